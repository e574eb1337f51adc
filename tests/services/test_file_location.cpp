// Where the settings and credential files go.
#include "file_location.h"
#include "instance_lock.h"
#include "unattended.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
unsigned Mode(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}
} // namespace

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

// --config: a missing folder and its missing parents are made private from the start, under
// any umask; an existing folder that others may write or that another user owns is refused.
TEST(FolderLocation, PrepareMakesPrivateFoldersAndRefusesSharedOnes) {
    QTemporaryDir root;
    const mode_t oldMask = ::umask(0);
    const QString error = TFolderLocation::Prepare(root.filePath("a/b/c"));
    ::umask(oldMask);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    for (const char* part : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(Mode(root.filePath(part)), 0700u) << part;

    struct TCase {
        mode_t mode;
        bool otherOwner;
        const char* refusal; // null: accepted
    };
    const TCase cases[] = {
        {0700, false, nullptr},
        {0750, false, nullptr},
        {0755, false, nullptr},
        {0770, false, "may be written by group or others (mode 0770)"},
        {0702, false, "may be written by group or others (mode 0702)"},
        {01777, false, "may be written by group or others (mode 1777)"},
        {0700, true, "belongs to another user"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << " other owner " << c.otherOwner);
        const QString dir = root.filePath(QStringLiteral("existing"));
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(dir));
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), c.mode), 0);
        if (c.otherOwner) {
            // As root a folder is handed to nobody; otherwise one of root's is at hand.
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
            } else {
                ASSERT_TRUE(QDir().rmdir(dir));
                ASSERT_TRUE(QFile::link(QStringLiteral("/usr"), dir));
            }
        }
        const QString said = TFolderLocation::Prepare(dir);
        if (c.refusal)
            EXPECT_TRUE(said.contains(QString::fromLatin1(c.refusal))) << said.toStdString();
        else
            EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        QFile::remove(dir); // a link
    }
}

// One program per settings folder: a second lock on the same file is refused while the first
// is held (also within one process: flock locks belong to the open file), and free again once
// the holder is gone. The file is private and never a symbolic link's target.
TEST(InstanceLock, OneHolderPerFolder) {
    QTemporaryDir dir;
    EXPECT_EQ(TInstanceLock::ForSettings(dir.filePath("ventaro.ini")),
              dir.filePath("ventaro.lock"));
    EXPECT_EQ(TInstanceLock::ForSettings("/opt/v/my.prog.ini"), "/opt/v/my.prog.lock");
    const QString path = dir.filePath("ventaro.lock");
    {
        const TInstanceLock first(path);
        EXPECT_EQ(first.State(), TInstanceLock::TState::Held);
        EXPECT_EQ(Mode(path), 0600u);
        const TInstanceLock second(path);
        EXPECT_EQ(second.State(), TInstanceLock::TState::Taken);
        // Another folder is another program's business.
        const TInstanceLock elsewhere(dir.filePath("other.lock"));
        EXPECT_EQ(elsewhere.State(), TInstanceLock::TState::Held);
    }
    const TInstanceLock again(path);
    EXPECT_EQ(again.State(), TInstanceLock::TState::Held);

    const QString target = dir.filePath("target");
    const QString link = dir.filePath("link.lock");
    ASSERT_TRUE(QFile::link(target, link));
    const TInstanceLock viaLink(link);
    EXPECT_EQ(viaLink.State(), TInstanceLock::TState::Failed);
    EXPECT_EQ(viaLink.Error(), ELOOP);
    EXPECT_FALSE(QFileInfo::exists(target));
}
