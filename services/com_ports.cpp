#include "com_ports.h"

#include "ini_file.h"

TComPorts::TComPorts(TPortsReader reader) : FReader(std::move(reader)) {}

QString TComPorts::DefaultDevicePath(int number) {
    return QStringLiteral("/dev/ttyUSB%1").arg(number - 1);
}

QString TComPorts::DevicePath(const QString& comName) const {
    // COM1 to COM9, checked by hand: a regular expression here would load the PCRE2 compiler
    // into every start of the program for one name.
    if (comName.size() != 4 || !comName.startsWith(QLatin1String("COM")) || comName[3] < u'1' ||
        comName[3] > u'9')
        return {};
    const QString def = DefaultDevicePath(comName[3].digitValue());
    if (!FReader) return def;
    const QString value = FReader(comName, QString()).trimmed();
    if (value.isEmpty()) return def;
    if (value.startsWith(QLatin1Char('/'))) return value;
    return QStringLiteral("/dev/") + value;
}

TPortsReader PortsFromSettingsFile(std::function<QString()> settingsPath) {
    return [settingsPath = std::move(settingsPath)](const QString& key, const QString& def) {
        const QString path = settingsPath ? settingsPath() : QString();
        if (path.isEmpty()) return def;
        return TIniFile(path).ReadString(QStringLiteral("Ports"), key, def);
    };
}
