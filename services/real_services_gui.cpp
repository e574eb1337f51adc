#include "real_services.h"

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
    FillRealCoreServices(s);
    if (!s.dialog) s.dialog = std::make_shared<TRealDialog>();
    if (!s.openUrl) s.openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
}
