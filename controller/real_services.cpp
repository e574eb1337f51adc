#include "real_services.h"

#include "file_location.h"
#include "powerfox_client.h"

#include "serial_lines.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
// The message box next to the cursor, in front of the always-on-top main window.
class TRealDialog final : public IMessageDialog {
public:
    int MessageDlgNearCursor(const QString& text, const QString& caption, TMsgDlgType kind,
                             TMsgDlgButtons buttons) override {
        return ::MessageDlgNearCursor(text, caption, kind, buttons);
    }
};
} // namespace

void FillRealServices(TFormServices& s) {
    if (!s.http)
        s.http = std::make_shared<TPowerfoxHttpClient>();
    if (!s.dialog)
        s.dialog = std::make_shared<TRealDialog>();
    if (!s.files)
        s.files = std::make_shared<TFileLocation>();
    if (!s.serial) {
        // The [Ports] overrides live in the settings file.
        std::shared_ptr<IFileLocation> files = s.files;
        s.serial = std::make_shared<TSerialLines>(
            TComPorts(PortsFromSettingsFile([files] { return files->SettingsSource(); })));
    }
    if (!s.openUrl)
        s.openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
}
