// TIniFile against files as people and Windows programs leave them.
#include "ini_file.h"
#include "text_codec.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}

struct IniDir : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("ventaro.ini"));
};
} // namespace

TEST(IniInteger, ValueForms) {
    struct TCase {
        const char* text;
        bool ok;
        int value;
    };
    const TCase cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-1", true, -1},
        {"+7", true, 7},
        {"0x2", true, 2},
        {"0X1f", true, 31},
        {"0x7FFFFFFF", true, INT32_MAX},
        {"0xFFFFFFFF", true, -1},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"0x100000000", false, 0},
        {"0x", false, 0},
        {"0xg", false, 0},
        {"0x-1", false, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"1.5", false, 0},
        {"12abc", false, 0},
    };
    for (const TCase& c : cases) {
        int v = 12345;
        EXPECT_EQ(TIniFile::ParseInteger(QString::fromLatin1(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
    }
}

TEST_F(IniDir, MissingFileGivesDefaults) {
    TIniFile ini(path);
    EXPECT_TRUE(ini.ReadError().isEmpty());
    EXPECT_EQ(ini.ReadInteger("Settings", "Interval", 1), 1);
    EXPECT_EQ(ini.ReadBool("Settings", "Powerfox", true), true);
    EXPECT_EQ(ini.ReadString("Settings", "MQTTPort", "1883"), "1883");
    EXPECT_FALSE(QFile::exists(path)); // reading creates nothing
}

TEST_F(IniDir, NamesIgnoreCaseAndFirstOccurrenceWins) {
    WriteRaw(path, "[settings]\n"
                   "  INTERVAL = 0x2 \n"
                   "interval=5\n"
                   "; Port=3\n"
                   "Reverse=abc\n"
                   "Relais1=2\n"
                   "Relais2=\n"
                   "Topic = tele/meter/SENSOR\n"
                   "[SETTINGS]\n"
                   "Port=8\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Settings", "Interval", 1), 2);
    EXPECT_EQ(ini.ReadInteger("Settings", "Port", 0), 0); // commented out; second section unused
    EXPECT_EQ(ini.ReadBool("Settings", "Reverse", true), true);
    EXPECT_EQ(ini.ReadBool("Settings", "Relais1", false), true);
    EXPECT_EQ(ini.ReadBool("Settings", "Relais2", true), true); // empty: default
    EXPECT_EQ(ini.ReadString("Settings", "Topic", ""), "tele/meter/SENSOR");
    EXPECT_EQ(ini.ReadString("Settings", "Relais2", "x"), "");
    EXPECT_EQ(ini.ReadString("Window", "Top", "none"), "none");
}

TEST_F(IniDir, RewriteKeepsUnknownKeysSectionsAndComments) {
    WriteRaw(path, "; written by hand\n"
                   "[Window]\n"
                   "Top=10\n"
                   "\n"
                   "[Ports]\n"
                   "COM3=/dev/serial/by-id/usb-FTDI-if00\n"
                   "\n"
                   "[Settings]\n"
                   "Extra=keep me\n"
                   "interval=4\n"
                   "\n");
    TIniFile ini(path);
    ini.WriteInteger("Window", "Top", -20);
    ini.WriteInteger("Window", "Left", 30);
    ini.WriteInteger("Settings", "Interval", 6);
    ini.WriteBool("Settings", "Reverse", true);
    ini.WriteString("Other", "Key", "Wert");
    QString err;
    ASSERT_TRUE(ini.UpdateFile(&err)) << err.toStdString();
    EXPECT_EQ(ReadAll(path), QByteArray("; written by hand\n"
                                        "[Window]\n"
                                        "Top=-20\n"
                                        "Left=30\n"
                                        "\n"
                                        "[Ports]\n"
                                        "COM3=/dev/serial/by-id/usb-FTDI-if00\n"
                                        "\n"
                                        "[Settings]\n"
                                        "Extra=keep me\n"
                                        "Interval=6\n"
                                        "Reverse=1\n"
                                        "\n"
                                        "[Other]\n"
                                        "Key=Wert\n"));
    TIniFile again(path);
    EXPECT_EQ(again.ReadString("ports", "com3", ""), "/dev/serial/by-id/usb-FTDI-if00");
}

TEST_F(IniDir, WindowsFileWithCrLfAndCodePage1252) {
    // "München" and "Zählerstand €" as a Windows program writes them: 8-bit code page, CR LF.
    WriteRaw(path, "[Settings]\r\nBroker=M\xFCnchen.local\r\nTopic=Z\xE4hlerstand \x80\r\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Settings", "Broker", ""), QStringLiteral("München.local"));
    EXPECT_EQ(ini.ReadString("Settings", "Topic", ""), QStringLiteral("Zählerstand €"));
    ini.WriteString("Settings", "Port", "2");
    ASSERT_TRUE(ini.UpdateFile());
    // Rewritten in UTF-8, keeping the file's CR LF line ends.
    EXPECT_EQ(ReadAll(path), QStringLiteral("[Settings]\r\nBroker=München.local\r\n"
                                            "Topic=Zählerstand €\r\nPort=2\r\n")
                                 .toUtf8());
}

TEST_F(IniDir, Utf8WithAndWithoutBom) {
    const QByteArray body = QStringLiteral("[Settings]\r\nTopic=Straße/ü\r\n").toUtf8();
    for (const QByteArray& bytes : {QByteArray("\xEF\xBB\xBF") + body, body}) {
        WriteRaw(path, bytes);
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("Settings", "Topic", ""), QStringLiteral("Straße/ü"));
        EXPECT_FALSE(ini.Text().startsWith(QChar(0xFEFF)));
    }
}

TEST(TextCodec, Windows1252Table) {
    EXPECT_EQ(DecodeWindows1252("\x80\x81\x8A\x9F\xA0\xDF\xFF"),
              QString::fromUtf16(u"\u20AC\u0081\u0160\u0178\u00A0\u00DF\u00FF"));
    EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\n\nb\n"), QStringList({"a", "", "b"}));
}

TEST_F(IniDir, DeleteKeyThenWriteAppends) {
    WriteRaw(path, "[S]\nb=1\nother=x\nB=2\n\n[T]\nb=3\n");
    TIniFile ini(path);
    ini.DeleteKey("s", "b");
    ini.WriteString("S", "b", "4");
    EXPECT_EQ(ini.Text(), "[S]\nother=x\nb=4\n\n[T]\nb=3\n");
}

// A value written keeps its line and the comments above it; a new key ends its section,
// above a comment block that a blank line sets apart (it speaks of what follows).
TEST(IniWrite, KeysKeepTheirLinesAndNewOnesEndTheSection) {
    struct TCase {
        const char* file;
        const char* key;
        const char* written;
    };
    const TCase cases[] = {
        {"[S]\n; about a\na=1\n; about b\nb=2\n", "a", "[S]\n; about a\na=9\n; about b\nb=2\n"},
        {"[S]\n; about b\nb=2\n\n[T]\nc=3\n", "a", "[S]\n; about b\nb=2\na=9\n\n[T]\nc=3\n"},
        {"[S]\nb=2\n\n; about T\n[T]\n", "a", "[S]\nb=2\na=9\n\n; about T\n[T]\n"},
        {"[S]\nb=2\n; a=example\n\n[T]\n", "a", "[S]\nb=2\n; a=example\na=9\n\n[T]\n"},
        {"[S]\n; the section\n\n[T]\n", "a", "[S]\n; the section\na=9\n\n[T]\n"},
        {"[S]\n\n; about T\n[T]\n", "a", "[S]\na=9\n\n; about T\n[T]\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TIniFile ini = TIniFile::FromBytes(c.file);
        ASSERT_TRUE(ini.WriteString("S", c.key, "9"));
        EXPECT_EQ(ini.Text(), QString::fromUtf8(c.written));
    }
}

// Repeats of a key go, its first line (where it is read from) and other keys stay.
TEST(IniWrite, DeleteRepeatsKeepsTheFirst) {
    TIniFile ini = TIniFile::FromBytes("[S]\n; a\nA=1\nx=0\na=2\n; b\nb=3\nB=4\nA=5\n[T]\na=6\n");
    ini.DeleteRepeats("s", {"a", "B"});
    EXPECT_EQ(ini.Text(), "[S]\n; a\nA=1\nx=0\n; b\nb=3\n[T]\na=6\n");
}

TEST_F(IniDir, LineBreakInValueIsRefused) {
    TIniFile ini(path);
    EXPECT_FALSE(ini.WriteString("Settings", "Topic", "a\nb"));
    EXPECT_FALSE(ini.ValueExists("Settings", "Topic"));
}

TEST_F(IniDir, NewFileModeAndExistingModeKept) {
    TIniFile ini(path);
    ini.WriteString("S", "K", "1");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ModeOf(path), 0644u);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ini.WriteString("S", "K", "2");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ModeOf(path), 0640u);
}

// A save that fails between the complete temporary file and the rename keeps the old file
// and leaves no temporary file behind.
TEST_F(IniDir, FailureBeforeRenameKeepsOldFile) {
    WriteRaw(path, "[Settings]\nInterval=3\n");
    TIniFile ini(path);
    ini.WriteInteger("Settings", "Interval", 5);
    QString seenTemp;
    TAtomicWriteOptions opt;
    opt.beforeRename = [&](const QString& temp) {
        seenTemp = temp;
        EXPECT_EQ(ReadAll(temp), QByteArray("[Settings]\nInterval=5\n"));
        return false;
    };
    QString err;
    EXPECT_FALSE(ini.UpdateFile(&err, opt));
    EXPECT_TRUE(err.contains(path)) << err.toStdString();
    EXPECT_EQ(ReadAll(path), QByteArray("[Settings]\nInterval=3\n"));
    EXPECT_FALSE(seenTemp.isEmpty());
    EXPECT_FALSE(QFile::exists(seenTemp));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"ventaro.ini"}));
}

// A write that runs out of space (here: the file size limit) keeps the old file.
TEST_F(IniDir, FailedWriteKeepsOldFile) {
    WriteRaw(path, "[Settings]\nInterval=3\n");
    TIniFile ini(path);
    ini.WriteString("Settings", "Topic", QString(200, u'x'));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString err;
    const bool ok = ini.UpdateFile(&err);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(err.contains(path)) << err.toStdString();
    // German, with the system's reason in parentheses.
    EXPECT_TRUE(err.contains(QStringLiteral("Die Datei lässt sich nicht schreiben (")))
        << err.toStdString();
    EXPECT_EQ(ReadAll(path), QByteArray("[Settings]\nInterval=3\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"ventaro.ini"}));
}

TEST_F(IniDir, MissingDirectoryIsReported) {
    TIniFile ini(dir.filePath(QStringLiteral("no/such/dir/ventaro.ini")));
    ini.WriteString("S", "K", "1");
    QString err;
    EXPECT_FALSE(ini.UpdateFile(&err));
    EXPECT_TRUE(err.contains(QStringLiteral("ventaro.ini"))) << err.toStdString();
}

// Each line is decoded on its own: a stray Windows byte on one line leaves the UTF-8 of the
// others as it is, and the rewrite is UTF-8 throughout.
TEST_F(IniDir, EncodingIsDecidedPerLine) {
    struct TCase {
        QByteArray file;
        const char* key;
        QString value;
    };
    const QByteArray mixed =
        "; Z\xE4hler\n[S]\nA=g\xC3\xBCod\nB=M\xFCnchen\r\nC=\xE2\x82\xAC \x80\n";
    const TCase cases[] = {
        {mixed, "A", QStringLiteral("güod")},
        {mixed, "B", QStringLiteral("München")},
        {mixed, "C", QStringLiteral("â‚¬ €")},       // a line that is not UTF-8 is read as a whole
        {"[S]\nA=\xC3\n", "A", QStringLiteral("Ã")}, // a sequence cut off at the line end
        {"[S]\nA=\xC3\xBC\nB=\xFC\n", "A", QStringLiteral("ü")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        WriteRaw(path, c.file);
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("S", c.key, ""), c.value);
    }
    WriteRaw(path, mixed);
    TIniFile ini(path);
    ini.WriteString("S", "D", "1");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(QString::fromUtf8(ReadAll(path)),
              QStringLiteral("; Zähler\n[S]\nA=güod\nB=München\nC=â‚¬ €\nD=1\n"));
}

// A file with a UTF-16 byte-order mark, as some Windows editors save it, is read and written
// back in the same form.
TEST_F(IniDir, Utf16FilesWithBom) {
    const QString text = QStringLiteral("[Settings]\r\nBroker=Zähler-München\r\nInterval=3\r\n");
    struct TCase {
        const char* name;
        QStringConverter::Encoding encoding;
    };
    for (const TCase& c :
         {TCase{"LE", QStringConverter::Utf16LE}, {"BE", QStringConverter::Utf16BE}}) {
        SCOPED_TRACE(c.name);
        QStringEncoder enc(c.encoding, QStringEncoder::Flag::WriteBom);
        const QByteArray bytes = enc(text);
        ASSERT_TRUE(
            bytes.startsWith(c.encoding == QStringConverter::Utf16LE ? "\xFF\xFE" : "\xFE\xFF"));
        WriteRaw(path, bytes);
        TIniFile ini(path);
        EXPECT_TRUE(ini.ReadError().isEmpty());
        EXPECT_EQ(ini.ReadString("Settings", "Broker", ""), QStringLiteral("Zähler-München"));
        EXPECT_EQ(ini.ReadInteger("Settings", "Interval", 0), 3);
        ini.WriteInteger("Settings", "Interval", 4);
        ASSERT_TRUE(ini.UpdateFile());
        QStringEncoder again(c.encoding, QStringEncoder::Flag::WriteBom);
        EXPECT_EQ(ReadAll(path), QByteArray(again(QStringLiteral(
                                     "[Settings]\r\nBroker=Zähler-München\r\nInterval=4\r\n"))));
    }
}

// A FIFO or a directory at the file's name is reported at once instead of waited on, and it
// is never replaced.
TEST_F(IniDir, NonRegularFilesAreReportedNotWaitedOn) {
    struct TCase {
        const char* name;
        std::function<void(const QByteArray&)> make;
    };
    const TCase cases[] = {
        {"fifo", [](const QByteArray& p) { ASSERT_EQ(::mkfifo(p.constData(), 0644), 0); }},
        {"directory", [](const QByteArray& p) { ASSERT_EQ(::mkdir(p.constData(), 0755), 0); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir d;
        const QString p = d.filePath("ventaro.ini");
        c.make(QFile::encodeName(p));
        TIniFile ini(p);
        EXPECT_TRUE(ini.ReadError().contains(p)) << ini.ReadError().toStdString();
        EXPECT_TRUE(ini.ReadError().contains(QStringLiteral("Keine gewöhnliche Datei")));
        QString err;
        EXPECT_FALSE(WriteFileAtomically(p, "x", {}, &err));
        EXPECT_TRUE(err.contains(p)) << err.toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
        EXPECT_EQ(QDir(d.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                           QDir::NoDotAndDotDot),
                  QStringList({"ventaro.ini"}));
    }
    // A link to a FIFO is the same.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("pipe"), path));
    EXPECT_FALSE(TIniFile(path).ReadError().isEmpty());
}

// A settings file that is a symbolic link stays one: its final target is replaced, with the
// temporary file in the target's directory.
TEST_F(IniDir, SymbolicLinksAreFollowed) {
    struct TCase {
        const char* name;
        QString link;   // relative to dir
        QString points; // what the link holds
        QString target; // the file finally written, relative to dir
        bool targetExists;
    };
    const TCase cases[] = {
        {"absolute", "a.ini", "", "real/a.ini", true},
        {"relative", "b.ini", "real/b.ini", "real/b.ini", true},
        {"chain", "c.ini", "c2.ini", "real/c.ini", true},
        {"dangling", "d.ini", "real/d.ini", "real/d.ini", false},
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = dir.filePath(c.target);
        if (c.targetExists) WriteRaw(target, "[S]\nK=old\n");
        const QString link = dir.filePath(c.link);
        const QByteArray linkName = QFile::encodeName(link);
        if (QString(c.name) == "chain") {
            ASSERT_EQ(::symlink("c2.ini", linkName.constData()), 0);
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                                QFile::encodeName(dir.filePath("c2.ini")).constData()),
                      0);
        } else {
            const QByteArray points =
                c.points.isEmpty() ? QFile::encodeName(target) : QFile::encodeName(c.points);
            ASSERT_EQ(::symlink(points.constData(), linkName.constData()), 0);
        }
        TIniFile ini(link);
        ini.WriteString("S", "K", "new");
        QString err;
        ASSERT_TRUE(ini.UpdateFile(&err)) << err.toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(ReadAll(target), "[S]\nK=new\n");
        EXPECT_EQ(TIniFile(link).ReadString("S", "K", ""), "new");
    }
    // No temporary file stayed in either directory.
    for (const QString& d : {dir.path(), dir.filePath("real")})
        for (const QString& name : QDir(d).entryList(QDir::Files | QDir::Hidden | QDir::System))
            EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
}

// The temporary files of a save that was killed are removed by the next save of the same
// file; names that only look similar, and the file of a save still running, stay.
TEST_F(IniDir, LeftoversOfKilledSavesAreRemoved) {
    struct TCase {
        QString name;
        bool removed;
    };
    const TCase cases[] = {
        {AtomicTempName("ventaro.ini", "a1B2c3"), true},
        {AtomicTempName("ventaro.ini", "ZZZZZZ"), true},
        {AtomicTempName("ventaro.ini", "held01"), false}, // a save in progress holds it
        {AtomicTempName("ventaro.ini", "abc"), false},
        {AtomicTempName("ventaro.ini", "abcdefg"), false},
        {AtomicTempName("ventaro.ini", "ab-def"), false},
        {AtomicTempName("ventaro.dat", "a1B2c3"), false},
        {"ventaro.ini.backup", false},
        {"ventaro.ini.a1B2c3", false},
    };
    for (const TCase& c : cases)
        WriteRaw(dir.filePath(c.name), "x");
    const int held = ::open(QFile::encodeName(dir.filePath(cases[2].name)).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    TIniFile ini(path);
    ini.WriteString("S", "K", "1");
    ASSERT_TRUE(ini.UpdateFile());
    ::close(held);
    for (const TCase& c : cases)
        EXPECT_EQ(QFile::exists(dir.filePath(c.name)), !c.removed) << c.name.toStdString();
}

// A file the user may not write is not replaced behind its back, even where the directory
// would allow the rename. Root may write anything, so the saves run as an ordinary user
// (nobody) in a child process when the tests run as root.
TEST_F(IniDir, FilesTheUserMayNotWriteAreRefused) {
    const uid_t nobody = 65534;
    const bool root = ::geteuid() == 0;
    struct TCase {
        const char* name;
        mode_t mode;
        bool otherOwner; // owned by root (or by us when not root) and written by nobody
    };
    const TCase cases[] = {
        {"read-only, own", 0444, false},
        {"owned by another user", 0644, true},
    };
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && c.otherOwner) continue; // needs a second user
        WriteRaw(path, "[S]\nK=old\n");
        if (root && !c.otherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        int status = 0;
        if (root) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
                QString err;
                const bool ok = WriteFileAtomically(path, "new", {}, &err);
                const bool named = err.contains(path) &&
                                   err.contains(QStringLiteral("darf nicht geschrieben werden"));
                ::_exit(ok ? 1 : named ? 0 : 2);
            }
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced, 2: message, 3: no user";
        } else {
            QString err;
            EXPECT_FALSE(WriteFileAtomically(path, "new", {}, &err));
            EXPECT_TRUE(err.contains(path)) << err.toStdString();
        }
        EXPECT_EQ(ReadAll(path), "[S]\nK=old\n");
        EXPECT_EQ(ModeOf(path), c.mode);
        ::unlink(QFile::encodeName(path).constData());
    }
}

// 200,000 repeated keys: the first one counts, and the rewrite keeps one of each of ours
// and every other line. Each step is one pass over the file.
TEST_F(IniDir, ManyRepeatedKeys) {
    const int n = 200000;
    QByteArray file = "[Ports]\nCOM1=/dev/ttyUSB7\n[Window]\n";
    file.reserve(n * 12);
    for (int i = 0; i < n; ++i)
        file += "Top=" + QByteArray::number(i) + "\nLeft=" + QByteArray::number(-i) + "\n";
    file += "Note=keep\n";
    WriteRaw(path, file);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Window", "Top", -1), 0);
    EXPECT_EQ(ini.ReadInteger("Window", "Left", -1), 0);
    EXPECT_EQ(ini.ReadString("Window", "Note", ""), "keep");
    ini.DeleteKeys("window", {"top", "LEFT"});
    ini.WriteInteger("Window", "Top", 5);
    ini.WriteInteger("Window", "Left", 6);
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadAll(path), "[Ports]\nCOM1=/dev/ttyUSB7\n[Window]\nNote=keep\nTop=5\nLeft=6\n");
}
