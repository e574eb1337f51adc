#include "com_ports.h"

#include "ini_file.h"

#include <QRegularExpression>

TComPorts::TComPorts(TPortsReader reader) : FReader(std::move(reader)) {}

QString TComPorts::DefaultDevicePath(int number) {
    return QStringLiteral("/dev/ttyUSB%1").arg(number - 1);
}

QString TComPorts::DevicePath(const QString& comName) const {
    static const QRegularExpression name(QStringLiteral("^COM([1-9])$"));
    const auto m = name.match(comName);
    if (!m.hasMatch()) return {};
    const QString def = DefaultDevicePath(m.captured(1).toInt());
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
