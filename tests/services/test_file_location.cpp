// Where the settings and credential files go.
#include "file_location.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(FileLocation, NamedAfterTheExecutable) {
    struct Case {
        const char* exe;
        const char* base;
    };
    const Case cases[] = {
        {"/opt/ventaro/ventaro", "/opt/ventaro/ventaro"},
        {"/opt/ventaro/ventaro.exe", "/opt/ventaro/ventaro"},
        {"/opt/v1.2/my.prog.bin", "/opt/v1.2/my.prog"},
        {"/opt/tools/.ventaro", "/opt/tools/.ventaro"},
    };
    for (const Case& c : cases) {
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
