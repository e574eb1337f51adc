// A real TForm1 for the reading tests: recording serial lines, dialog and files as in
// TFormFixture, with the HTTP client of the test's choice (null: the real libcurl client,
// configured from the environment) and, when asked, the real "let pending events run".
#pragma once

#include "fakes.h"
#include "qstring_print.h"

#include <QTest>

struct TReadingsForm {
    std::shared_ptr<TFakeSerialLines> serial = std::make_shared<TFakeSerialLines>();
    std::shared_ptr<TFakeDialog> dialog = std::make_shared<TFakeDialog>();
    std::shared_ptr<TTempFiles> files = std::make_shared<TTempFiles>();
    std::function<void()> onProcessEvents;
    std::unique_ptr<TForm1> form;

    // realEvents: "let pending events run" runs the event loop, as in the program. s may bring
    // the MQTT client factory, the login or the powerfox address; the rest is filled in here.
    explicit TReadingsForm(std::shared_ptr<IHttpClient> http, bool realEvents,
                           TFormServices s = {}) {
        s.serial = serial;
        s.dialog = dialog;
        s.http = std::move(http);
        s.files = files;
        if (!realEvents)
            s.processEvents = [this] {
                if (onProcessEvents) onProcessEvents();
            };
        s.openUrl = [](const QString&, const std::function<void()>&) {};
        UseDefaultConfig(s);
        FillRealServices(s);
        form = std::make_unique<TForm1>(s);
        form->FormShow();
    }
    TForm1& f() { return *form; }

    // Relay 1 alone in use, on RTS, with load 1000 and reserve 100.
    void UseRelay1() {
        TForm1& w = f();
        w.CBCOMPort->SetItemIndex(0);
        w.Relais1->setChecked(true);
        w.COMPin1->SetItemIndex(0);
        w.Last1->SetText(QStringLiteral("1000"));
        w.Res1->SetItemIndex(w.Res1->findText(QStringLiteral("100")));
        w.Last2->SetText(QStringLiteral("2000")); // checked even with relay 2 out of use
    }
    bool Relay1On() const { return form->K1s->BrushColor() == clr::red; }
};
