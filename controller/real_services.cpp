#include "real_services.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
// Stand-ins until the real implementations land: every open fails, every request fails.
class NullSerialLines final : public ISerialLines {
public:
    int OpenPort(const QString&) override { return -1; }
    void SetLine(int, TSerialLine, bool) override {}
    void ClosePort(int) override {}
};
class NullHttpClient final : public IHttpClient {
public:
    bool Get(const QString&, const QString&, const QString&, QByteArray&) override { return false; }
};
class NullDialog final : public IMessageDialog {
public:
    int MessageDlgNearCursor(const QString&, const QString&, TMsgDlgType, TMsgDlgButtons) override {
        return 0;
    }
};
class NullFiles final : public IFileLocation {
public:
    QString SettingsPath() const override { return {}; }
    QString CredentialPath() const override { return {}; }
};
} // namespace

void FillRealServices(TFormServices& s) {
    if (!s.serial)
        s.serial = std::make_shared<NullSerialLines>();
    if (!s.http)
        s.http = std::make_shared<NullHttpClient>();
    if (!s.dialog)
        s.dialog = std::make_shared<NullDialog>();
    if (!s.files)
        s.files = std::make_shared<NullFiles>();
    if (!s.openUrl)
        s.openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
}
