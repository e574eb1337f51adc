// A relay carried by a device on the network (a Tasmota or Shelly plug or switch) instead of a
// serial line. Every call returns at once; what the device says comes later as a signal, so
// the window keeps drawing and the MQTT sessions keep running while a device is slow.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class TRelayDevice : public QObject {
    Q_OBJECT
  public:
    // Why the device could not be used.
    enum class TFailure {
        NoAnswer,  // no answer within the time limit, no connection, or the broker is gone
        Offline,   // the device said so itself (Tasmota's last will)
        Login,     // the device refused the login
        BadAnswer, // it answered, but not in a way that tells its state
        NoSwitch,  // it answered, but has no output with the configured number
    };

    using QObject::QObject;

    // Asks the device to switch its output. Sending the state it already has is harmless.
    virtual void Send(bool on) = 0;
    // Asks the device for its output state without switching it.
    virtual void Query() = 0;
    // Lets the event loop run until the device answered the last Send, or ms passed. True
    // when it answered (Reported or Failed came). Used while the program ends.
    virtual bool WaitForAnswer(int ms) = 0;
    // For log lines: "Tasmota plug-1", "Shelly 192.168.1.20 switch 0" (outside text: the
    // caller escapes it).
    virtual QString Describe() const = 0;

  signals:
    // The device told its output state: the answer to Send or Query, or unasked (switched by
    // hand, restarted).
    void Reported(bool on);
    // The last Send or Query failed, or the device went offline; detail is English, for the log.
    void Failed(TRelayDevice::TFailure why, const QString& detail);
    // The device is back (Tasmota's last will says Online); the wanted state may be resent.
    void Available();
    // The device's own protection stands (a Shelly's "errors": overpower, overtemp,
    // overvoltage) or ended (an empty list): while it stands the relay is not switched on.
    void DeviceErrors(const QStringList& errors);
};
