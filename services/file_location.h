// Where the settings and credential files live: beside the executable, named after it
// (".ini", ".dat"); when that directory cannot be written (an installed program), they are
// saved in $XDG_CONFIG_HOME/ventaro/ (default ~/.config/ventaro/). A file beside the
// executable is still read then, until a saved copy exists in that directory.
#pragma once

#include "services.h"

#include <functional>

// Creates the folder and its missing parents, each with mode 0700 from the start (never
// wider, whatever the umask). True when the folder exists afterwards.
bool MakePrivateFolder(const QString& path);

class TFileLocation final : public IFileLocation {
  public:
    // The running program's path and the real environment.
    TFileLocation();
    // Another program's path (the one a helper program serves) and the real environment.
    explicit TFileLocation(const QString& executable);
    // For tests: the executable path, the user's configuration directory and the writability
    // check are given.
    TFileLocation(const QString& executable, const QString& configHome,
                  const std::function<bool(const QString& dir)>& writable);

    QString SettingsPath() const override { return FBase + QStringLiteral(".ini"); }
    QString CredentialPath() const override { return FBase + QStringLiteral(".dat"); }
    QString SettingsSource() const override { return FSettingsSource; }
    QString CredentialSource() const override { return FCredentialSource; }

    // The path without extension both files share.
    static QString BesideExecutable(const QString& executable);
    // $XDG_CONFIG_HOME when absolute, else ~/.config.
    static QString ConfigHome();

  private:
    QString FBase;
    QString FSettingsSource;
    QString FCredentialSource;
};
