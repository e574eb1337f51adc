// ventaro.env in the settings folder: the secrets a desktop start (a menu or autostart entry)
// cannot put into the environment, as NAME=value lines of a systemd environment file. It is
// read only when it is the user's own regular file that nobody else may read or write; a
// variable set in the environment wins over the file.
#pragma once

#include "mqtt_config.h"
#include "services.h"

#include <QString>
#include <QStringList>

struct TEnvironmentFile {
    enum class TState { Missing, Read, Refused, Unreadable };
    TState state = TState::Missing;
    QString path;
    // Why it was not read: an English text for the log, a German one for the box.
    QString why, whyGerman;
    // The VENTARO_ variables it sets; of equal names the last counts.
    TVariables values;
    // Lines left out, for the log: line number and why, never a value.
    QStringList skipped;

    // The file beside the settings file.
    static QString PathFor(const QString& settingsPath);
    static TEnvironmentFile Read(const QString& path);
    // The text as systemd reads an environment file: "#" and ";" start comment lines, values
    // may be in double or single quotes, a backslash escapes the next character or continues
    // the line. A leading UTF-8 byte-order mark is skipped. Names that are not VENTARO_
    // variables are left out, and so are values that are not UTF-8 or hold a control character
    // (a line break, say).
    static void Parse(const QByteArray& text, TVariables& values, QStringList& skipped);
};

// Reads ventaro.env beside the services' settings file and sets both MQTT logins from the
// environment and the file. A refused or unreadable file is said in a box and in the log;
// what was read is logged by name only.
void ReadEnvironmentFile(TFormServices& s);
