// ventaro.env: the lines as systemd reads them, the file read only when it is the user's own
// and private, the environment winning over it, and what the start says about it.
#include "environment_file.h"
#include "fake_services.h"
#include "qstring_print.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The four login variables the start reads; CleanEnvironment clears exactly these, so a test sees
// only what the file or the test itself sets.
const char* const kNames[] = {"VENTARO_MQTT_USER", "VENTARO_MQTT_PASSWORD", "VENTARO_PUBLISH_USER",
                              "VENTARO_PUBLISH_PASSWORD"};

// The login variables unset for the test, set again afterwards as they were.
class CleanEnvironment : public ::testing::Test {
  protected:
    // Only variables set before the test are saved, so one that was unset is unset again at
    // TearDown rather than keeping a test's value.
    void SetUp() override {
        for (const char* n : kNames) {
            // The saved name points into kNames, which lives for the whole program, so the pointer
            // stays valid until TearDown uses it.
            if (qEnvironmentVariableIsSet(n)) FSaved.emplace_back(n, qgetenv(n));
            qunsetenv(n);
        }
    }
    void TearDown() override {
        for (const char* n : kNames)
            qunsetenv(n);
        for (const auto& [n, v] : FSaved)
            qputenv(n, v);
    }

  private:
    std::vector<std::pair<const char*, QByteArray>> FSaved;
};

// The mode is set with chmod after writing, so the file ends with exactly the given mode whatever
// the umask or an earlier round left.
void Write(const QString& path, const QByteArray& text, mode_t mode) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// One parse case: the file text, the variables expected from it and the skip messages expected in
// order.
struct TParseCase {
    const char* name;
    QByteArray text;
    TVariables values;
    QStringList skipped;
};
// A case is printed by its name alone, so a failing case is named without its values being shown.
void PrintTo(const TParseCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvironmentFileLines : public ::testing::TestWithParam<TParseCase> {};

// Both outputs are compared whole, so an extra variable or an extra skip message fails the case
// just as a missing one does.
TEST_P(EnvironmentFileLines, AsSystemdReadsThem) {
    TVariables values;
    QStringList skipped;
    TEnvironmentFile::Parse(GetParam().text, values, skipped);
    EXPECT_EQ(values, GetParam().values);
    EXPECT_EQ(skipped, GetParam().skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentFileLines,
    ::testing::Values(
        TParseCase{"Plain",
                   "VENTARO_MQTT_USER=zähler\nVENTARO_MQTT_PASSWORD=s3cret\n",
                   {{"VENTARO_MQTT_USER", "zähler"}, {"VENTARO_MQTT_PASSWORD", "s3cret"}},
                   {}},
        TParseCase{"CommentsAndBlankLines",
                   "# the broker's login\n\n  ; also a comment\n\tVENTARO_MQTT_USER=a\n"
                   "#VENTARO_MQTT_PASSWORD=old\n",
                   {{"VENTARO_MQTT_USER", "a"}},
                   {}},
        TParseCase{"BlanksAroundNameAndValue",
                   "  VENTARO_MQTT_USER =  admin  \n",
                   {{"VENTARO_MQTT_USER", "admin"}},
                   {}},
        TParseCase{"HashAndSemicolonInsideAValue",
                   "VENTARO_MQTT_PASSWORD=ab#cd ; ef\n",
                   {{"VENTARO_MQTT_PASSWORD", "ab#cd ; ef"}},
                   {}},
        TParseCase{
            "DoubleQuotes",
            R"(VENTARO_MQTT_PASSWORD=" s p a c e d "
VENTARO_MQTT_USER="a\"b\\c\$d\`e\x")",
            {{"VENTARO_MQTT_PASSWORD", " s p a c e d "}, {"VENTARO_MQTT_USER", "a\"b\\c$d`e\\x"}},
            {}},
        // A line break in a value: the variable is named, never its value, and not used.
        TParseCase{"DoubleQuotesOverLinesAreRefused",
                   "VENTARO_MQTT_PASSWORD=\"one\ntwo\"\n",
                   {},
                   {"line 1: the value of VENTARO_MQTT_PASSWORD holds a control character"}},
        TParseCase{"UnclosedQuoteSwallowsTheLinesAfterIt",
                   "VENTARO_MQTT_USER=\"ventaro\nVENTARO_MQTT_PASSWORD=secret\n",
                   {},
                   {"line 1: the value of VENTARO_MQTT_USER holds a control character"}},
        TParseCase{"ControlCharactersAreRefused",
                   "VENTARO_MQTT_USER='a\tb'\nVENTARO_MQTT_PASSWORD=x\x01y\n"
                   "VENTARO_PUBLISH_USER=\"z\x7F\"\nVENTARO_PUBLISH_PASSWORD=fine\n",
                   {{"VENTARO_PUBLISH_PASSWORD", "fine"}},
                   {"line 1: the value of VENTARO_MQTT_USER holds a control character",
                    "line 2: the value of VENTARO_MQTT_PASSWORD holds a control character",
                    "line 3: the value of VENTARO_PUBLISH_USER holds a control character"}},
        TParseCase{"ARefusedLastValueDropsTheEarlierOne",
                   "VENTARO_MQTT_USER=first\nVENTARO_MQTT_USER=\"sec\nond\"\n",
                   {},
                   {"line 2: the value of VENTARO_MQTT_USER holds a control character"}},
        TParseCase{"ByteOrderMarkBeforeTheFirstName",
                   "\xEF\xBB\xBFVENTARO_MQTT_USER=admin\nVENTARO_MQTT_PASSWORD=pw\n",
                   {{"VENTARO_MQTT_USER", "admin"}, {"VENTARO_MQTT_PASSWORD", "pw"}},
                   {}},
        TParseCase{"ByteOrderMarkBeforeACommentAndWindowsLineEnds",
                   "\xEF\xBB\xBF# login\r\nVENTARO_MQTT_USER=admin\r\n",
                   {{"VENTARO_MQTT_USER", "admin"}},
                   {}},
        TParseCase{"ByteOrderMarkOnlyAtTheStart",
                   "VENTARO_MQTT_USER=a\n\xEF\xBB\xBFVENTARO_MQTT_PASSWORD=b\n",
                   {{"VENTARO_MQTT_USER", "a"}},
                   {"line 2: no variable name before \"=\""}},
        TParseCase{"SingleQuotesTakeEverything",
                   R"(VENTARO_MQTT_PASSWORD='a\"b $c')",
                   {{"VENTARO_MQTT_PASSWORD", R"(a\"b $c)"}},
                   {}},
        TParseCase{"BackslashOutsideQuotes",
                   "VENTARO_MQTT_PASSWORD=a\\ b\\\\c\nVENTARO_MQTT_USER=con\\\ntinued\n",
                   {{"VENTARO_MQTT_PASSWORD", "a b\\c"}, {"VENTARO_MQTT_USER", "continued"}},
                   {}},
        TParseCase{"EmptyValueAndNoFinalLineBreak",
                   "VENTARO_MQTT_PASSWORD=\nVENTARO_MQTT_USER=last",
                   {{"VENTARO_MQTT_PASSWORD", ""}, {"VENTARO_MQTT_USER", "last"}},
                   {}},
        TParseCase{"WindowsLineEnds",
                   "VENTARO_MQTT_USER=admin\r\nVENTARO_MQTT_PASSWORD=\"pw\"\r\n",
                   {{"VENTARO_MQTT_USER", "admin"}, {"VENTARO_MQTT_PASSWORD", "pw"}},
                   {}},
        TParseCase{"TheLastOfEqualNamesCounts",
                   "VENTARO_MQTT_USER=first\nVENTARO_MQTT_USER=second\n",
                   {{"VENTARO_MQTT_USER", "second"}},
                   {}},
        TParseCase{"AnyVentaroNameIsKept",
                   "VENTARO_SHELLY_PASSWORD=x\n",
                   {{"VENTARO_SHELLY_PASSWORD", "x"}},
                   {}},
        TParseCase{"LinesLeftOut",
                   "PATH=/tmp\njust text\n1BAD=x\nexport VENTARO_MQTT_USER=a\n"
                   "VENTARO_MQTT_PASSWORD=\xff\xfe\nVENTARO_MQTT_USER=kept\n",
                   {{"VENTARO_MQTT_USER", "kept"}},
                   {"line 1: PATH is no VENTARO_ variable", "line 2: no \"=\"",
                    "line 3: no variable name before \"=\"",
                    "line 4: no variable name before \"=\"",
                    "line 5: the value of VENTARO_MQTT_PASSWORD is not UTF-8"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Read only when it is the user's own regular file and no one else may read or write it.
TEST(EnvironmentFileRead, OnlyAPrivateFileOfTheUser) {
    struct TCase {
        mode_t mode;
        TEnvironmentFile::TState state;
    };
    // Only owner bits may be set: 0600, 0400 and 0700 are read, while any group or other bit, read
    // or write, refuses the file, for example 0640 through group read or 0602 through other write.
    const TCase cases[] = {
        {0600, TEnvironmentFile::TState::Read},    {0400, TEnvironmentFile::TState::Read},
        {0700, TEnvironmentFile::TState::Read},    {0640, TEnvironmentFile::TState::Refused},
        {0620, TEnvironmentFile::TState::Refused}, {0604, TEnvironmentFile::TState::Refused},
        {0602, TEnvironmentFile::TState::Refused}, {0644, TEnvironmentFile::TState::Refused},
        {0666, TEnvironmentFile::TState::Refused},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("ventaro.env");
    // The same path is rewritten each round; Write truncates it and sets the mode, so each case
    // sees only its own mode.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.mode);
        Write(path, "VENTARO_MQTT_PASSWORD=s3cret\n", c.mode);
        const TEnvironmentFile f = TEnvironmentFile::Read(path);
        EXPECT_EQ(f.state, c.state);
        // A refused file yields no values at all, not just a state.
        EXPECT_EQ(f.values.count("VENTARO_MQTT_PASSWORD"),
                  c.state == TEnvironmentFile::TState::Read ? 1u : 0u);
    }
}

TEST(EnvironmentFileRead, LinksFifosFoldersAndOtherOwnersAreRefused) {
    QTemporaryDir dir;
    const QString target = dir.filePath("real.env");
    Write(target, "VENTARO_MQTT_PASSWORD=s3cret\n", 0600);
    const QString link = dir.filePath("link.env");
    // The link points at a private file of the user, so refusing it shows the link itself is
    // judged, not its target.
    ASSERT_TRUE(QFile::link(target, link));
    const QString fifo = dir.filePath("fifo.env");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath("folder.env");
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString& path : {link, fifo, folder}) {
        SCOPED_TRACE(path.toStdString());
        const TEnvironmentFile f = TEnvironmentFile::Read(path);
        EXPECT_EQ(f.state, TEnvironmentFile::TState::Refused);
        EXPECT_TRUE(f.values.empty());
    }
    EXPECT_EQ(TEnvironmentFile::Read(link).why, "it is a symbolic link");
    // A file that does not exist is its own state, Missing, rather than Refused.
    EXPECT_EQ(TEnvironmentFile::Read(dir.filePath("none.env")).state,
              TEnvironmentFile::TState::Missing);

    // Giving the file to another owner needs root; without it the test ends as skipped after the
    // checks above have run.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, static_cast<gid_t>(-1)), 0);
    const TEnvironmentFile f = TEnvironmentFile::Read(target);
    EXPECT_EQ(f.state, TEnvironmentFile::TState::Refused);
    EXPECT_EQ(f.why, "it belongs to another user (uid 65534)");
}

// What the start does with the file beside the settings file.
struct TStart {
    // Each TStart has its own temporary files, fake dialog and log; they are held by shared
    // pointer because Run hands the same objects to the services it builds.
    std::shared_ptr<TTempFiles> files = std::make_shared<TTempFiles>();
    std::shared_ptr<TFakeDialog> dialog = std::make_shared<TFakeDialog>();
    std::shared_ptr<TLinesLog> log = std::make_shared<TLinesLog>();
    // The environment file is looked up in the directory of the settings file.
    QString Path() const { return QFileInfo(files->SettingsPath()).dir().filePath("ventaro.env"); }
    // Run builds fresh services around the fakes and calls ReadEnvironmentFile, the start step;
    // the logins it sets are read from the returned services.
    TFormServices Run() {
        TFormServices s;
        s.files = files;
        s.dialog = dialog;
        s.log = log;
        ReadEnvironmentFile(s);
        return s;
    }
};

using EnvironmentFileStart = CleanEnvironment;

// The misspelt VENTARO_MQTT_PASWORD is still read and listed, then named again as not used; the
// log lists names in sorted order and never values, and the quoted password keeps its inner blank.
TEST_F(EnvironmentFileStart, LoginsComeFromTheFile) {
    TStart start;
    Write(start.Path(),
          "# MQTT\nVENTARO_MQTT_USER=zähler\nVENTARO_MQTT_PASSWORD=\"s3 cret\"\n"
          "VENTARO_PUBLISH_PASSWORD=pub-s3cret\nVENTARO_MQTT_PASWORD=typo\n",
          0600);
    const TFormServices s = start.Run();
    EXPECT_EQ(s.mqttLogin->UserName, "zähler");
    EXPECT_EQ(s.mqttLogin->Password, "s3 cret");
    // The file sets no publish user, so that user has no value at all rather than an empty one.
    EXPECT_FALSE(s.publishLogin->UserName.has_value());
    EXPECT_EQ(s.publishLogin->Password, "pub-s3cret");
    EXPECT_TRUE(start.dialog->shown.empty());
    EXPECT_EQ(start.log->lines,
              QStringList{start.Path() +
                          " read: VENTARO_MQTT_PASSWORD, VENTARO_MQTT_PASWORD, "
                          "VENTARO_MQTT_USER, VENTARO_PUBLISH_PASSWORD; not used by this "
                          "version: VENTARO_MQTT_PASWORD"});
}

// What reaches the broker login at the start: a byte-order mark costs no variable, and a
// value that swallowed lines is named in the log, never shown and never used.
TEST_F(EnvironmentFileStart, MarkSkippedAndBrokenValuesNotUsed) {
    // Each case gives the log lines expected, without the file path that starts every line.
    struct TCase {
        const char* name;
        QByteArray text;
        std::string user, password;
        QStringList logged; // after the path
    };
    // In the unclosed-quote case the password swallows the rest of the text, so it stays empty and
    // VENTARO_X is never read; when the user value is refused, the user falls back to the default
    // "admin" while the password from the next line is still used.
    const TCase cases[] = {
        {"mark",
         "\xEF\xBB\xBFVENTARO_MQTT_USER=zähler\nVENTARO_MQTT_PASSWORD=s3cret\n",
         "zähler",
         "s3cret",
         {" read: VENTARO_MQTT_PASSWORD, VENTARO_MQTT_USER"}},
        {"unclosed quote",
         "VENTARO_MQTT_USER=zähler\nVENTARO_MQTT_PASSWORD=\"s3cret\n# old\nVENTARO_X=1\n",
         "zähler",
         "",
         {" line 2: the value of VENTARO_MQTT_PASSWORD holds a control character, left out",
          " read: VENTARO_MQTT_USER"}},
        {"mark and a user over two lines",
         "\xEF\xBB\xBFVENTARO_MQTT_USER=\"zäh\nler\"\nVENTARO_MQTT_PASSWORD=s3cret\n",
         "admin",
         "s3cret",
         {" line 1: the value of VENTARO_MQTT_USER holds a control character, left out",
          " read: VENTARO_MQTT_PASSWORD"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TStart start;
        Write(start.Path(), c.text, 0600);
        const TFormServices s = start.Run();
        EXPECT_EQ(s.mqttLogin->UserName, c.user);
        EXPECT_EQ(s.mqttLogin->Password, c.password);
        QStringList expected;
        for (const QString& l : c.logged)
            expected << start.Path() + l;
        EXPECT_EQ(start.log->lines, expected);
        // No log line may hold any part of the secrets, not even the start of a refused value.
        for (const QString& line : start.log->lines)
            EXPECT_FALSE(line.contains("s3cret") || line.contains("zäh")) << line.toStdString();
        EXPECT_TRUE(start.dialog->shown.empty());
    }
}

// A variable set in the environment wins over the file; one set to an empty value counts as set,
// so the publish password is empty.
TEST_F(EnvironmentFileStart, TheEnvironmentWins) {
    TStart start;
    Write(start.Path(), "VENTARO_MQTT_USER=file-user\nVENTARO_MQTT_PASSWORD=file-s3cret\n", 0600);
    qputenv("VENTARO_MQTT_USER", "env-user");
    qputenv("VENTARO_PUBLISH_PASSWORD", ""); // set, even empty, counts
    const TFormServices s = start.Run();
    EXPECT_EQ(s.mqttLogin->UserName, "env-user");
    EXPECT_EQ(s.mqttLogin->Password, "file-s3cret");
    EXPECT_EQ(s.publishLogin->Password, "");
    // VENTARO_PUBLISH_PASSWORD is not in the file, so only VENTARO_MQTT_USER is named as a
    // conflict and one log line is written.
    ASSERT_EQ(start.log->lines.size(), 1);
    EXPECT_TRUE(
        start.log->lines[0].endsWith("; the environment's value wins for VENTARO_MQTT_USER"))
        << start.log->lines[0].toStdString();
}

// Without a file neither a box nor a log line appears; the user is the default "admin" and the
// password comes from the environment.
TEST_F(EnvironmentFileStart, NoFileNothingSaid) {
    TStart start;
    qputenv("VENTARO_MQTT_PASSWORD", "env-s3cret");
    const TFormServices s = start.Run();
    EXPECT_EQ(s.mqttLogin->UserName, "admin");
    EXPECT_EQ(s.mqttLogin->Password, "env-s3cret");
    EXPECT_TRUE(start.dialog->shown.empty());
    EXPECT_TRUE(start.log->lines.isEmpty());
}

// Refused: a German box and an English log line naming the file; none of its values is used,
// and no secret reaches either text.
TEST_F(EnvironmentFileStart, ARefusedFileIsSaidInABoxAndTheLog) {
    // Mode 0644 lets others read it, so the file is refused and none of its values is used: the
    // user is the default and the password stays empty.
    TStart start;
    Write(start.Path(), "VENTARO_MQTT_USER=zähler\nVENTARO_MQTT_PASSWORD=s3cret\n", 0644);
    const TFormServices s = start.Run();
    EXPECT_EQ(s.mqttLogin->UserName, "admin");
    EXPECT_EQ(s.mqttLogin->Password, "");
    ASSERT_EQ(start.dialog->shown.size(), 1u);
    const auto& box = start.dialog->shown[0];
    EXPECT_EQ(box.text, "ventaro.env wird nicht gelesen: andere Benutzer dürfen die Datei lesen "
                        "oder ändern.\nAbhilfe: chmod 600 " +
                            start.Path());
    EXPECT_EQ(box.caption, "Ventaro");
    EXPECT_EQ(box.kind, TMsgDlgType::mtWarning);
    EXPECT_EQ(start.log->lines,
              QStringList{start.Path() + " not read: group or others may read or write it "
                                         "(mode 0644); chmod 600 it; the MQTT logins come from "
                                         "the environment alone"});
    // Both the log lines and the dialog texts are searched, so no secret from the refused file
    // reaches either.
    for (const QString& text : start.log->lines + start.dialog->Texts())
        EXPECT_FALSE(text.contains("s3cret") || text.contains("zähler")) << text.toStdString();
}
} // namespace
