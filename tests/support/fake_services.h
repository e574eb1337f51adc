// Fakes for the controller's services: they record what it asked for, so tests can assert
// the lines driven and the messages shown without hardware or modal boxes. No widget here.
#pragma once

#include "powerfox_client.h"
#include "real_services.h"
#include "services.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

struct TLineEvent {
    int handle;
    TSerialLine line;
    bool asserted;
    bool operator==(const TLineEvent&) const = default;
};

// The configuration values a fresh installation has, so tests do not depend on the
// environment they run in.
inline void UseDefaultConfig(TFormServices& s) {
    if (!s.mqttLogin) s.mqttLogin = TMqttLogin{};
    if (!s.publishLogin) s.publishLogin = TMqttLogin{};
    if (!s.outputLogins) s.outputLogins = TOutputLogins{};
    if (s.powerfoxUrl.isEmpty()) s.powerfoxUrl = TPowerfoxConfig{}.Url();
}

class TFakeSerialLines : public ISerialLines {
  public:
    bool failOpen = false;
    int nextHandle = 7;
    std::vector<QString> opened;
    std::vector<int> closed;
    std::vector<TLineEvent> events;
    int OpenPort(const QString& comName) override {
        opened.push_back(comName);
        return failOpen ? -1 : nextHandle;
    }
    // Lines the system refuses to drive (an adapter without modem lines): with the reason.
    std::vector<TSerialLine> refused;
    bool SetLine(int handle, TSerialLine line, bool asserted) override {
        events.push_back({handle, line, asserted});
        return std::find(refused.begin(), refused.end(), line) == refused.end();
    }
    QString LineError() const override { return QStringLiteral("Inappropriate ioctl for device"); }
    void ClosePort(int handle) override { closed.push_back(handle); }
    // Level a line was last driven to; -1 when never driven.
    int Level(TSerialLine line) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->line == line) return it->asserted ? 1 : 0;
        return -1;
    }
};

class TFakeDialog : public IMessageDialog {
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
        if (whileOpen) whileOpen();
        return 1;
    }
    QStringList Texts() const {
        QStringList l;
        for (const auto& s : shown)
            l << s.text;
        return l;
    }
};

class TFakeHttp : public IHttpClient {
  public:
    bool ok = true;
    QByteArray body;
    THttpFailure failure; // what LastFailure tells after a failed request
    std::vector<QString> urls;
    bool Get(const QString& url, const QString&, const QString&, QByteArray& out) override {
        urls.push_back(url);
        if (ok) out = body;
        return ok;
    }
    THttpFailure LastFailure() const override { return ok ? THttpFailure{} : failure; }
};

// Records the credentials and URL of every request and answers with a fixed body.
class TRecordingHttp : public IHttpClient {
  public:
    struct Call {
        QString url, user, password;
    };
    bool ok = true;
    QByteArray body;
    std::vector<Call> calls;
    std::function<void()> during; // runs inside the request
    bool Get(const QString& url, const QString& user, const QString& password,
             QByteArray& out) override {
        calls.push_back({url, user, password});
        if (during) during();
        if (ok) out = body;
        return ok;
    }
};

class TTempFiles : public IFileLocation {
  public:
    QTemporaryDir dir;
    QString SettingsPath() const override { return dir.filePath(QStringLiteral("ventaro.ini")); }
    QString CredentialPath() const override { return dir.filePath(QStringLiteral("ventaro.dat")); }
};

// The recording fakes every fixture starts from, and the services made of them.
// Every log line, in order.
class TLinesLog : public ILog {
  public:
    QStringList lines;
    void Write(TLogPriority, const QString& line) override { lines << line; }
};

struct TFakes {
    std::shared_ptr<TFakeSerialLines> serial = std::make_shared<TFakeSerialLines>();
    std::shared_ptr<TFakeDialog> dialog = std::make_shared<TFakeDialog>();
    std::shared_ptr<TFakeHttp> http = std::make_shared<TFakeHttp>();
    std::shared_ptr<TTempFiles> files = std::make_shared<TTempFiles>();
    std::function<void()> onProcessEvents; // hook for "let pending events run"
    qint64 nowMs = 1'000'000;              // the controller's clock; tests move it by hand

    // The fakes where s brings none of its own, the manual clock always.
    TFormServices Services(TFormServices s) {
        if (!s.serial) s.serial = serial;
        if (!s.dialog) s.dialog = dialog;
        if (!s.http) s.http = http;
        if (!s.files) s.files = files;
        if (!s.processEvents)
            s.processEvents = [this] {
                if (onProcessEvents) onProcessEvents();
            };
        s.clockMs = [this] { return nowMs; };
        UseDefaultConfig(s);
        return s;
    }
};

// Picks a combo box's entry by its text (a widget or the controller's state).
template <class TBox> void Choose(TBox* box, const char* item) {
    const int i = box->findText(QString::fromLatin1(item));
    ASSERT_GE(i, 0) << item;
    box->SetItemIndex(i);
}

// The relay setup most tests start from: relay 1 on RTS (1000 W + 100 W), relay 2 on
// DTR (2000 W + 100 W), relay 3 on TxD. Which relays are in use, relay 3's run-on and "both
// together" are the test's choice.
struct TRelaySetup {
    bool relay1 = true;
    bool relay2 = true;
    bool relay3 = false;
    bool together = false;
    const char* runOn = nullptr; // a Nachlauf entry; left as it is when null
};

// f: the window or the controller, whose controls carry the same names.
template <class TFace> void UseRelays(TFace& f, const TRelaySetup& s = {}) {
    f.Relais3->setChecked(s.relay3);
    f.Relais1->setChecked(s.relay1);
    f.Relais2->setChecked(s.relay2);
    f.COMPin1->SetItemIndex(0);
    f.COMPin2->SetItemIndex(1);
    f.COMPin3->SetItemIndex(2);
    f.Last1->SetText(QStringLiteral("1000"));
    f.Last2->SetText(QStringLiteral("2000"));
    Choose(f.Res1, "100");
    Choose(f.Res2, "100");
    if (s.runOn) Choose(f.Nachlauf, s.runOn);
    if (s.together) f.Relais1u2->setChecked(true);
}

inline const QRegularExpression kClientIdStatus(QStringLiteral("^Client-ID: CID[0-9]+$"));
