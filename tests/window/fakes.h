// Fakes for the window's services: they record what the window asked for, so tests can
// assert the lines driven and the messages shown without hardware or modal boxes.
#pragma once

#include "form1.h"
#include "powerfox_client.h"
#include "real_services.h"

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

struct LineEvent {
    int handle;
    TSerialLine line;
    bool asserted;
    bool operator==(const LineEvent&) const = default;
};

// The configuration values a fresh installation has, so tests do not depend on the
// environment they run in.
inline void UseDefaultConfig(TFormServices& s) {
    if (!s.mqttLogin) s.mqttLogin = TMqttLogin{};
    if (s.powerfoxUrl.isEmpty()) s.powerfoxUrl = TPowerfoxConfig{}.Url();
}

class FakeSerialLines : public ISerialLines {
public:
    bool failOpen = false;
    int nextHandle = 7;
    std::vector<QString> opened;
    std::vector<int> closed;
    std::vector<LineEvent> events;
    int OpenPort(const QString& comName) override {
        opened.push_back(comName);
        return failOpen ? -1 : nextHandle;
    }
    void SetLine(int handle, TSerialLine line, bool asserted) override {
        events.push_back({handle, line, asserted});
    }
    void ClosePort(int handle) override { closed.push_back(handle); }
    // Level a line was last driven to; -1 when never driven.
    int Level(TSerialLine line) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->line == line)
                return it->asserted ? 1 : 0;
        return -1;
    }
};

class FakeDialog : public IMessageDialog {
public:
    struct Shown {
        QString text, caption;
        TMsgDlgType kind;
        TMsgDlgButtons buttons;
    };
    std::vector<Shown> shown;
    std::function<void()> whileOpen; // runs as if events were handled while the box waits
    int MessageDlgNearCursor(const QString& text, const QString& caption, TMsgDlgType kind,
                             TMsgDlgButtons buttons) override {
        shown.push_back({text, caption, kind, buttons});
        if (whileOpen)
            whileOpen();
        return 1;
    }
    QStringList Texts() const {
        QStringList l;
        for (const auto& s : shown)
            l << s.text;
        return l;
    }
};

class FakeHttp : public IHttpClient {
public:
    bool ok = true;
    QByteArray body;
    std::vector<QString> urls;
    bool Get(const QString& url, const QString&, const QString&, QByteArray& out) override {
        urls.push_back(url);
        if (ok)
            out = body;
        return ok;
    }
};

class TempFiles : public IFileLocation {
public:
    QTemporaryDir dir;
    QString SettingsPath() const override { return dir.filePath(QStringLiteral("ventaro.ini")); }
    QString CredentialPath() const override { return dir.filePath(QStringLiteral("ventaro.dat")); }
};

// A real TForm1 on the offscreen platform with recording fakes.
struct FormFixture {
    std::shared_ptr<FakeSerialLines> serial = std::make_shared<FakeSerialLines>();
    std::shared_ptr<FakeDialog> dialog = std::make_shared<FakeDialog>();
    std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
    std::shared_ptr<TempFiles> files = std::make_shared<TempFiles>();
    std::function<void()> onProcessEvents; // hook for "let pending events run"
    std::unique_ptr<TForm1> form;

    explicit FormFixture(bool show = true) {
        TFormServices s;
        s.serial = serial;
        s.dialog = dialog;
        s.http = http;
        s.files = files;
        s.processEvents = [this] {
            if (onProcessEvents)
                onProcessEvents();
        };
        s.openUrl = [](const QString&) {};
        UseDefaultConfig(s);
        FillRealServices(s);
        form = std::make_unique<TForm1>(s);
        if (show)
            form->FormShow();
    }
    TForm1& f() { return *form; }
};
