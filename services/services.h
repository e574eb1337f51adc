// Seams between the main window and the outside world. The program injects the real
// implementations; tests inject fakes that record what the window asked for.
#pragma once

#include "log.h"
#include "message_dialog.h"
#include "mqtt_client.h"
#include "mqtt_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>

// The three control lines that carry the relays.
enum class TSerialLine { RTS = 0, DTR = 1, TxDBreak = 2 };

class ISerialLines {
  public:
    virtual ~ISerialLines() = default;
    // Opens the port named "COM1".."COM9" without touching its line settings.
    // Returns a handle, or -1 when the port cannot be opened.
    virtual int OpenPort(const QString& comName) = 0;
    // Drives one line; false when the system refused (an adapter without modem lines answers
    // ENOTTY, a pulled one EIO), with the reason in LineError().
    virtual bool SetLine(int handle, TSerialLine line, bool asserted) = 0;
    virtual void ClosePort(int handle) = 0;
    // Why the last OpenPort failed, as the system says it; empty when not known.
    virtual QString OpenError() const { return {}; }
    // Why the last SetLine failed, as the system says it.
    virtual QString LineError() const { return {}; }
};

// Why a request failed, so that the window and the log can name it instead of blaming the
// network for everything.
struct THttpFailure {
    enum class TKind {
        None,         // the request succeeded, or the client does not tell
        Login,        // the server refused the login (HTTP 401 or 403)
        Status,       // any other answer outside 2xx
        Timeout,      // no connection or no full answer in time
        Certificate,  // the server's certificate or host name was not accepted
        NoHost,       // the host name could not be resolved
        NoConnection, // the connection was refused or could not be made
        TooLarge,     // the answer was longer than the client takes
        Other,        // anything else, described in Detail
    };
    TKind Kind = TKind::None;
    long HttpStatus = 0; // 0 when no answer came
    QString Detail;      // the HTTP library's own words, English; may be empty
};

class IHttpClient {
  public:
    virtual ~IHttpClient() = default;
    // GET with basic authentication sent up front. Returns false on every failure
    // (network, name resolution, TLS, certificate, non-2xx answer); body holds the
    // answer on success.
    virtual bool Get(const QString& url, const QString& user, const QString& password,
                     QByteArray& body) = 0;
    // Why the last Get failed; Kind None after a success.
    virtual THttpFailure LastFailure() const { return {}; }
};

// Message kinds and buttons are those of the message dialog (utilities).

class IMessageDialog {
  public:
    virtual ~IMessageDialog() = default;
    // Shows a modal box next to the cursor; returns the modal result.
    virtual int MessageDlgNearCursor(const QString& text, const QString& caption, TMsgDlgType kind,
                                     TMsgDlgButtons buttons) = 0;
};

// Where the settings file and the credential file live. A file is read from its source,
// which differs from the path it is saved to only while an existing file seeds a new one.
class IFileLocation {
  public:
    virtual ~IFileLocation() = default;
    virtual QString SettingsPath() const = 0;   // ".ini"
    virtual QString CredentialPath() const = 0; // ".dat"
    virtual QString SettingsSource() const { return SettingsPath(); }
    virtual QString CredentialSource() const { return CredentialPath(); }
};

// Everything the window needs from outside. The window builds none of them and reads no
// environment: main.cpp fills in the real ones (FillRealServices), tests their fakes.
struct TFormServices {
    std::shared_ptr<ISerialLines> serial;
    std::shared_ptr<IHttpClient> http;
    std::shared_ptr<IMessageDialog> dialog;
    std::shared_ptr<IFileLocation> files;
    // "Let pending window events run"; tests hook in here to act in the middle of a handler.
    std::function<void()> processEvents;
    // Opens a URL (web page or local file) with the desktop's default application; calls
    // failed, later from the event loop, when no application took it.
    std::function<void(const QString& url, std::function<void()> failed)> openUrl;
    // Makes the MQTT client of the Tasmota reading; the window gives it its settings.
    std::function<std::unique_ptr<TMQTTClient>()> mqttClientFactory;
    // The MQTT client's login; empty until filled in.
    std::optional<TMqttLogin> mqttLogin;
    // The state publisher's own login; empty until filled in.
    std::optional<TPublishLogin> publishLogin;
    // The web page's password (VENTARO_WEB_PASSWORD); empty until filled in.
    std::optional<std::string> webPassword;
    // The logins of relays on devices; empty until filled in.
    std::optional<TOutputLogins> outputLogins;
    // Where the powerfox request goes.
    QString powerfoxUrl;
    // The log of events and the service manager; none by default (nothing is reported).
    std::shared_ptr<ILog> log;
    std::shared_ptr<IServiceManager> serviceManager;
    // Makes the device that carries a relay ("tasmota" with its topic, "shelly" with its host
    // and switch); unset: the real ones.
    std::function<std::unique_ptr<class TRelayDevice>(const QString& kind, const QString& address,
                                                      int switchId)>
        relayDeviceFactory;
    // Milliseconds of a monotonic clock; tests set a manual one.
    std::function<qint64()> clockMs;
    // The wall clock (an instant) and the time zone the time rules read it in; unset: the
    // system's. Durations never come from the wall clock, which may be set back or forward.
    std::function<QDateTime()> wallClock;
    std::optional<QTimeZone> timeZone;
};
