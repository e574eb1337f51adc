// A controller without any widget: its host with the recording fakes, a view that records
// what the controller asked of its face, and a manual clock.
#pragma once

#include "fake_services.h"
#include "host.h"
#include "presenter_of.h"
#include "qstring_print.h"

#include <functional>
#include <memory>
#include <vector>

// The same on the controller's values, with or without a presenter.
inline void UseRelays(TController& f, const TRelaySetup& s = {}) {
    f.SetChecked(TInput::Use3, s.relay3);
    f.SetChecked(TInput::Use1, s.relay1);
    f.SetChecked(TInput::Use2, s.relay2);
    f.SetIndex(TInput::Line1, 0);
    f.SetIndex(TInput::Line2, 1);
    f.SetIndex(TInput::Line3, 2);
    f.SetText(TInput::Load1, QStringLiteral("1000"));
    f.SetText(TInput::Load2, QStringLiteral("2000"));
    for (TInput reserve : {TInput::Reserve1, TInput::Reserve2})
        f.SetIndex(reserve, int(InputInfo(reserve).choices->indexOf(QStringLiteral("100"))));
    if (s.runOn)
        f.SetIndex(TInput::RunOn,
                   int(InputInfo(TInput::RunOn).choices->indexOf(QString::fromLatin1(s.runOn))));
    if (s.together) f.SetChecked(TInput::Combined, true);
}

// Answers as the window does and remembers what it was asked: the tab in front, the outer
// height the window would take, whether the controller closed it.
class TRecordingView : public IControllerView {
  public:
    const TController* core = nullptr;
    TPage page = TPage::Overview;
    int height = 0;
    std::vector<TPage> shown; // every ShowPage, in order
    int closed = 0;
    std::function<void()> onClose;

    bool SettingsPageShown() const override { return page == TPage::Settings; }
    void ShowPage(TPage p) override {
        page = p;
        shown.push_back(p);
        if (p == TPage::Settings)
            height = 498;
        else
            height = core && core->Settings().Simulation() ? 300 : 236;
    }
    void SimulationLayout(bool simulating) override { height = simulating ? 300 : 247; }
    int WindowEdge(TWindowEdge edge) const override { return FEdges[int(edge)]; }
    void SetWindowEdge(TWindowEdge edge, int value) override { FEdges[int(edge)] = value; }
    void Close() override {
        ++closed;
        if (onClose) onClose();
    }

  private:
    int FEdges[2] = {0, 0};
};

struct TCoreFixture : TFakes {
    TRecordingView view;
    std::unique_ptr<TControllerHost> host;

    // s may bring services of the test's own (an HTTP client, an MQTT client factory); the
    // fakes fill in the rest.
    // texts: the table the presenter words the window's texts with.
    explicit TCoreFixture(bool show = true, std::shared_ptr<ILog> log = nullptr,
                          TFormServices s = {}, const TTextTable& texts = TTextTable::German()) {
        if (log) s.log = std::move(log);
        s = Services(std::move(s));
        FillRealCoreServices(s);
        host = std::make_unique<TControllerHost>(s, nullptr, true, texts);
        view.core = &host->Controller();
        view.onClose = [this] { host->FormClose(); };
        host->Controller().SetView(&view);
        if (show) FormShow();
    }
    ~TCoreFixture() { host->Controller().SetView(nullptr); }
    TCoreFixture(const TCoreFixture&) = delete;
    TCoreFixture& operator=(const TCoreFixture&) = delete;

    // What the window's start does: the overview at its first height, then the host's start.
    void FormShow() {
        view.page = TPage::Overview;
        view.height = 247;
        host->FormShow();
    }
    TController& f() { return host->Controller(); }
    void AdvanceSeconds(qint64 s) { nowMs += s * 1000; }
};

// A relay is on.
inline bool RelayOn(const TRelayIndicator* s) {
    return s->On();
}
