// The relays' serial port on Linux: the device is opened only to drive RTS, DTR and the
// break state of TxD. Speed, framing and the other line settings stay as the system left
// them (QSerialPort would reconfigure the port on open); the one termios change is clearing
// HUPCL, so that closing the port or ending the program leaves the lines as last driven.
#pragma once

#include "com_ports.h"
#include "services.h"

#include <cerrno>
#include <map>
#include <memory>
#include <termios.h>

// The system calls the serial class makes, behind one seam so tests can fail them (EIO from
// a pulled adapter, EBUSY, EACCES) without hardware. Each returns -1 and sets errno on failure.
class ITtyCalls {
  public:
    virtual ~ITtyCalls() = default;
    virtual int Open(const char* path, int flags) = 0;
    // arg is passed as the ioctl's third argument; nullptr for requests without one.
    virtual int Ioctl(int fd, unsigned long request, int* arg) = 0;
    virtual int SetFlags(int fd, int flags) = 0; // fcntl F_SETFL
    virtual int GetFlags(int fd) = 0;            // fcntl F_GETFL
    virtual int Lock(int fd) = 0;                // flock LOCK_EX | LOCK_NB
    virtual int Close(int fd) = 0;
    // tcgetattr / tcsetattr(TCSANOW). Seams without terminal settings report ENOTTY, and
    // the open then goes on without touching them.
    virtual int GetAttr(int /*fd*/, termios* /*t*/) {
        errno = ENOTTY;
        return -1;
    }
    virtual int SetAttr(int /*fd*/, const termios* /*t*/) {
        errno = ENOTTY;
        return -1;
    }
};

std::shared_ptr<ITtyCalls> SystemTtyCalls();

class TSerialLines final : public ISerialLines {
  public:
    explicit TSerialLines(TComPorts ports, std::shared_ptr<ITtyCalls> calls = SystemTtyCalls());
    ~TSerialLines() override;
    TSerialLines(const TSerialLines&) = delete;
    TSerialLines& operator=(const TSerialLines&) = delete;

    int OpenPort(const QString& comName) override;
    bool SetLine(int handle, TSerialLine line, bool asserted) override;
    QString LineError() const override { return FLineError; }
    void ClosePort(int handle) override;
    // The device and the system's text of LastOpenError().
    QString OpenError() const override;

    // errno of the last failed open (ENOENT, EBUSY, EACCES, ENOTTY, ...), 0 after a success.
    int LastOpenError() const { return FLastOpenError; }
    // The device the last open tried.
    const QString& LastDevice() const { return FLastDevice; }

  private:
    TComPorts FPorts;
    QString FLineError;
    std::shared_ptr<ITtyCalls> FCalls;
    // Handles are not file descriptors: a stale handle must not reach a descriptor number
    // the system has since given to another file.
    std::map<int, int> FOpen; // handle -> fd
    int FNextHandle = 1;
    int FLastOpenError = 0;
    QString FLastDevice;
};
