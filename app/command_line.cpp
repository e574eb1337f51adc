/*
 * Reads the command line before any Qt application object exists, so the choice of face can be
 * made first. Parse registers the program's own options together with hidden copies of Qt's
 * options, so that arguments meant for QGuiApplication are accepted rather than refused. It then
 * fills the TCommandLine fields and returns -1 to run, 0 after help or version text, or 2 on an
 * error. AsksForHeadless runs Parse silently only to read the headless flag. ParseCommandLine runs
 * it again and prints what Parse left in out and err.
 */
#include "command_line.h"

#include "version_text.h"

#include <QCommandLineParser>
#include <cstdio>

namespace {
// Options QGuiApplication and QApplication take themselves; they are removed from the
// arguments only once the application object is made.
const char* const kQtValueOptions[] = {"platform",      "platformpluginpath",
                                       "platformtheme", "plugin",
                                       "style",         "stylesheet",
                                       "session",       "display",
                                       "geometry",      "qwindowgeometry",
                                       "qwindowtitle",  "qwindowicon",
                                       "name",          "title",
                                       "qmljsdebugger", "visual"};
// Flag options take no value; declaring them keeps the parser from reporting "-reverse" or "-sync"
// as unknown options.
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb",
                                      "dograb",  "sync",        "testability"};

// The text is converted to the local 8-bit encoding to match how arguments are read, and flushed
// at once so it is written before the caller returns an exit status.
void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

int TCommandLine::Parse(const QStringList& arguments, QString& out, QString& err) {
    QCommandLineParser parser;
    // Qt's options come with one dash ("-platform xcb"); ours are written with two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Ventaro switches relays on a serial port, or on Tasmota or Shelly smart "
                       "plugs, by the surplus of a photovoltaic system.\n"
                       "Relays on smart plugs: see the section \"Relays on smart plugs\" of the "
                       "user guide README.md."));
    // The returned option covers --help; "help-all" is tested by name further down because it has
    // no object of its own here.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    const QCommandLineOption startOpt(
        QStringLiteral("start"),
        QStringLiteral("Start automatic operation once the window is shown."));
    const QCommandLineOption headlessOpt(
        QStringLiteral("headless"),
        QStringLiteral("Run without a window and without a display (no window system is "
                       "used); implies --start. Message boxes go to the log; a failed start "
                       "check ends the program with exit status 2."));
    const QCommandLineOption configOpt(
        QStringLiteral("config"),
        QStringLiteral("Keep ventaro.ini and ventaro.dat in <folder> (created with mode 0700 "
                       "when missing; refused when group or others may write it or another "
                       "user owns it)."),
        QStringLiteral("folder"));
    const QCommandLineOption logOpt(
        QStringLiteral("log"),
        QStringLiteral("With a window, also write the log to standard error (--headless "
                       "always does)."));
    parser.addOptions({version, startOpt, headlessOpt, configOpt, logOpt});
    for (const char* name : kQtValueOptions) {
        // Giving each hidden option a value name makes the parser consume the next argument, so in
        // "-platform xcb" the "xcb" does not become a positional argument that the check below
        // would refuse.
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const char* name : kQtFlagOptions) {
        QCommandLineOption o(QString::fromLatin1(name));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }

    // parse, unlike process, neither prints nor exits, so the caller decides what is written and
    // which status is returned.
    if (!parser.parse(arguments)) {
        err = QStringLiteral("ventaro: %1\nTry 'ventaro --help' for the options.\n")
                  .arg(parser.errorText());
        return 2;
    }
    // Only the first stray argument is named; for "ventaro foo bar" the message names 'foo'.
    if (!parser.positionalArguments().isEmpty()) {
        err = QStringLiteral("ventaro: unexpected argument '%1'\nTry 'ventaro --help' for the "
                             "options.\n")
                  .arg(parser.positionalArguments().constFirst());
        return 2;
    }
    // Set before --help and --version: with --headless the headless program answers them.
    headless = parser.isSet(headlessOpt);
    // start and log are derived from headless here rather than in the caller, so every path that
    // reads the fields sees --headless imply both.
    start = headless || parser.isSet(startOpt);
    log = headless || parser.isSet(logOpt);
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser does not know the program's name.
        out = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                        QStringLiteral("ventaro"));
        return 0;
    }
    if (parser.isSet(version)) {
        out = QStringLiteral("Ventaro %1\n").arg(GetVersionText());
        return 0;
    }
    if (parser.isSet(configOpt)) {
        // "--config=" gives an empty value and ends with status 2 here; "--config" with nothing
        // after it already fails in parse.
        configDir = parser.value(configOpt);
        if (configDir.isEmpty()) {
            err = QStringLiteral("ventaro: --config needs a folder\n");
            return 2;
        }
    }
    // The fields stay set when status 0 or 2 is returned, which AsksForHeadless relies on for
    // --help beside --headless.
    return -1;
}

namespace {
QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    // argv[0] is kept because parse treats the first entry as the program's name.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}
} // namespace

bool AsksForHeadless(int argc, char** argv) {
    TCommandLine options;
    QString out;
    QString err;
    // A throwaway TCommandLine keeps this check from touching the caller's options. With
    // --headless --help the status is 0, so the result is true. A parse error returns before
    // headless is set, and an empty --config returns 2, so both give false.
    return options.Parse(Arguments(argc, argv), out, err) != 2 && options.headless;
}

int ParseCommandLine(int argc, char** argv, TCommandLine& options) {
    const QStringList arguments = Arguments(argc, argv);
    QString out;
    QString err;
    const int status = options.Parse(arguments, out, err);
    if (!out.isEmpty()) Print(stdout, out);
    if (!err.isEmpty()) Print(stderr, err);
    return status;
}
