// Where the port names "COM1".."COM9" of the settings tab live on this system.
//
// COMn is /dev/ttyUSB(n-1) unless the [Ports] section of the settings file names another
// device for it (COM3=/dev/serial/by-id/usb-FTDI_...-port0). USB adapters are renumbered
// when plugged in a different order, so the by-id names are the stable choice. The program
// only reads that section; it never writes it.
#pragma once

#include <QString>
#include <functional>

// Value of one key of the [Ports] section, or def when the key is missing.
using TPortsReader = std::function<QString(const QString& key, const QString& def)>;

class TComPorts {
  public:
    explicit TComPorts(TPortsReader reader = {});

    // Device for "COM1".."COM9"; empty for any other name. A relative override is taken
    // below /dev (COM2=ttyACM0 is /dev/ttyACM0).
    QString DevicePath(const QString& comName) const;

    static QString DefaultDevicePath(int number);

  private:
    TPortsReader FReader;
};

// Reads [Ports] from the settings file at each look-up, so an edit takes effect at the
// next open. settingsPath is asked each time; an empty path means no overrides.
TPortsReader PortsFromSettingsFile(std::function<QString()> settingsPath);
