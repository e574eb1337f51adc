/*
 * Adds the GUI services on top of the core ones: a message dialog that forwards to the global
 * MessageDlgNearCursor, and a URL opener. OpenWithDesktop runs the opener as a child process and
 * calls failed at most once, either when the process cannot start or when it exits abnormally or
 * nonzero within ten seconds.
 */
#include "real_services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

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
    if (!s.openUrl)
        s.openUrl = [](const QString& url, std::function<void()> failed) {
            OpenWithDesktop(url, std::move(failed));
        };
}

void OpenWithDesktop(const QString& url, std::function<void()> failed, const QString& opener) {
    // QDesktopServices cannot tell: it reports success once xdg-open has started, and
    // xdg-open's "no method available" goes to standard error only.
    constexpr qint64 kAnswerMs = 10000;
    // The application object is the parent, so the process is freed at the latest when the
    // application goes.
    auto* process = new QProcess(QCoreApplication::instance());
    auto since = std::make_shared<QElapsedTimer>();
    // The done flag is shared by the copies in both handlers, so failed runs at most once even
    // when both handlers fire.
    auto failOnce = [failed = std::move(failed), done = std::make_shared<bool>(false)] {
        if (*done) return;
        *done = true;
        if (failed) failed();
    };
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, failOnce](QProcess::ProcessError error) {
                         // Other errors, such as a crash, arrive through finished as well and are
                         // judged there.
                         if (error != QProcess::FailedToStart) return;
                         failOnce();
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, since, failOnce](int code, QProcess::ExitStatus status) {
                         // An exit code of 1 after 2 s counts as a failure; the same exit after 15
                         // s does not.
                         if ((code != 0 || status != QProcess::NormalExit) &&
                             since->elapsed() < kAnswerMs)
                             failOnce();
                         process->deleteLater();
                     });
    // The opener's output, including its standard error, goes to the program's own streams.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    since->start();
    process->start(opener, {url});
}
