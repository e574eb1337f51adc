// TIniFile against files as people and Windows programs leave them.
#include "ini_file.h"
#include "text_codec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case cases[] = {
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
    for (const Case& c : cases) {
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
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"ventaro.ini"}));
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
    EXPECT_EQ(ReadAll(path), QByteArray("[Settings]\nInterval=3\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"ventaro.ini"}));
}

TEST_F(IniDir, MissingDirectoryIsReported) {
    TIniFile ini(dir.filePath(QStringLiteral("no/such/dir/ventaro.ini")));
    ini.WriteString("S", "K", "1");
    QString err;
    EXPECT_FALSE(ini.UpdateFile(&err));
    EXPECT_TRUE(err.contains(QStringLiteral("ventaro.ini"))) << err.toStdString();
}
