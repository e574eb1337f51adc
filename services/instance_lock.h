// One program per settings folder: an flock on a file beside the settings file, held for the
// program's life. The kernel drops it with the descriptor, so a crash leaves nothing stale.
#pragma once

#include <QString>

class TInstanceLock {
  public:
    enum class TState {
        Held,  // this program holds it
        Taken, // another program holds it
        Failed // the file could not be opened or locked; see Error()
    };
    // Opens (creates, mode 0600) and locks the file; never follows a symbolic link there.
    explicit TInstanceLock(const QString& path);
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    TState State() const { return FState; }
    // errno of the failed step when Failed, else 0.
    int Error() const { return FError; }
    const QString& Path() const { return FPath; }

    // The lock file that belongs to a settings file: "ventaro.ini" -> "ventaro.lock".
    static QString ForSettings(const QString& settingsPath);

  private:
    QString FPath;
    int FFd = -1;
    TState FState = TState::Failed;
    int FError = 0;
};
