// Where the settings and credential files go.
#include "file_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(FileLocation, NamedAfterTheExecutable) {
    struct TCase {
        const char* exe;
        const char* base;
    };
    const TCase cases[] = {
        {"/opt/ventaro/ventaro", "/opt/ventaro/ventaro"},
        {"/opt/ventaro/ventaro.exe", "/opt/ventaro/ventaro"},
        {"/opt/v1.2/my.prog.bin", "/opt/v1.2/my.prog"},
        {"/opt/tools/.ventaro", "/opt/tools/.ventaro"},
    };
    for (const TCase& c : cases) {
        const TFileLocation loc(c.exe, "/unused", [](const QString&) { return true; });
        EXPECT_EQ(loc.SettingsPath(), QString::fromLatin1(c.base) + ".ini") << c.exe;
        EXPECT_EQ(loc.CredentialPath(), QString::fromLatin1(c.base) + ".dat") << c.exe;
    }
}

TEST(FileLocation, UnwritableDirectoryFallsBackToTheConfigDirectory) {
    QTemporaryDir home;
    QString asked;
    const TFileLocation loc("/usr/bin/ventaro", home.filePath("config"), [&](const QString& d) {
        asked = d;
        return false;
    });
    EXPECT_EQ(asked, "/usr/bin");
    EXPECT_EQ(loc.SettingsPath(), home.filePath("config/ventaro/ventaro.ini"));
    EXPECT_EQ(loc.CredentialPath(), home.filePath("config/ventaro/ventaro.dat"));
    // Created at once, private to the user.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(home.filePath("config/ventaro")).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FileLocation, ConfigHomeFollowsXdg) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/srv/cfg");
    EXPECT_EQ(TFileLocation::ConfigHome(), "/srv/cfg");
    qputenv("XDG_CONFIG_HOME", "relative/cfg"); // not absolute: ignored, as XDG says
    EXPECT_EQ(TFileLocation::ConfigHome(), QDir::homePath() + "/.config");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TFileLocation::ConfigHome(), QDir::homePath() + "/.config");
    if (!saved.isNull()) qputenv("XDG_CONFIG_HOME", saved);
}

// The program's own location: this test binary's directory is writable.
TEST(FileLocation, BesideTheRunningProgram) {
    const TFileLocation loc;
    const QString exe = QCoreApplication::applicationFilePath();
    EXPECT_EQ(loc.SettingsPath(), QFileInfo(exe).absolutePath() + "/test_file_location.ini");
}

// An existing file beside a program whose folder cannot be written is still read; the save
// goes to the user's folder, whose copy is read from then on. Each file is decided alone.
TEST(FileLocation, FileBesideAnUnwritableFolderSeedsTheUsersCopy) {
    QTemporaryDir root;
    const QString exe = root.filePath("opt/ventaro");
    ASSERT_TRUE(QDir().mkpath(root.filePath("opt")));
    const QString config = root.filePath("config");
    auto touch = [](const QString& p) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    auto locate = [&] { return TFileLocation(exe, config, [](const QString&) { return false; }); };

    const TFileLocation none = locate();
    EXPECT_EQ(none.SettingsSource(), none.SettingsPath());
    EXPECT_EQ(none.SettingsPath(), config + "/ventaro/ventaro.ini");

    touch(root.filePath("opt/ventaro.ini"));
    const TFileLocation seeded = locate();
    EXPECT_EQ(seeded.SettingsSource(), root.filePath("opt/ventaro.ini"));
    EXPECT_EQ(seeded.SettingsPath(), config + "/ventaro/ventaro.ini");
    EXPECT_EQ(seeded.CredentialSource(), seeded.CredentialPath()); // no .dat beside it

    touch(config + "/ventaro/ventaro.ini"); // the first save made the user's copy
    const TFileLocation saved = locate();
    EXPECT_EQ(saved.SettingsSource(), saved.SettingsPath());

    // A writable folder: beside the program for both, whatever the user's folder holds.
    const TFileLocation beside(exe, config, [](const QString&) { return true; });
    EXPECT_EQ(beside.SettingsSource(), root.filePath("opt/ventaro.ini"));
    EXPECT_EQ(beside.SettingsPath(), root.filePath("opt/ventaro.ini"));
}
