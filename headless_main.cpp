// The headless program: the controller with the real services and no window, on Qt Core and
// Network alone (no GUI library is loaded). `ventaro --headless` becomes this program in place
// (app/headless_exec.h); run on its own it is headless whatever the options say.
#include "command_line.h"
#include "environment_file.h"
#include "file_location.h"
#include "headless.h"
#include "headless_exec.h"
#include "instance_lock.h"
#include "log.h"
#include "program.h"
#include "real_services.h"
#include "start.h"

#include <QFile>
#include <QFileInfo>
#include <sys/prctl.h>

namespace {
// The program this one serves: ventaro for ventaro-headless. Its settings (ventaro.ini beside
// ventaro) are used, and its name is taken as the process name, so that `pkill ventaro`, `ps -C
// ventaro` and top find the run as before.
QString ServedProgram() {
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    return QFile::decodeName(ServedProgramPath(self.toStdString()).c_str());
}
} // namespace

int main(int argc, char** argv) {
    TCommandLine options;
    if (const int status = ParseCommandLine(argc, argv, options); status >= 0) return status;
    options.headless = options.start = options.log = true;
    if (!PrepareConfigFolder(options)) return 2;

    THeadlessApplication app(argc, argv);
    THeadlessApplication::setApplicationName(QStringLiteral("Ventaro"));
    const QString served = ServedProgram();
    ::prctl(PR_SET_NAME, QFile::encodeName(QFileInfo(served).fileName()).constData(), 0, 0, 0);
    std::shared_ptr<TStreamLog> log;
    TFormServices services = OptionServices(options, log);
    app.ShowReportBox = [log](const QString& message) {
        log->Write(TLogPriority::Error, QStringLiteral("error: ") + message);
    };
    app.LogReport = app.ShowReportBox;
    if (!services.files) services.files = std::make_shared<TFileLocation>(served);
    FillRealCoreServices(services);
    const TInstanceLock lock(TInstanceLock::ForSettings(services.files->SettingsPath()));
    if (!FirstOnFolder(lock, services, false)) return 2;
    ReadEnvironmentFile(services);
    LogSerialLines(services);
    THeadlessFace face(std::move(services));
    face.FormShow();
    StartWhenShown(face.Core(), true);
    return THeadlessApplication::exec();
}
