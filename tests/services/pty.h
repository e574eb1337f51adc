// A pseudo-terminal for serial tests: a real terminal device with no hardware behind it.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

class TTestPty {
  public:
    TTestPty() {
        FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
            throw std::runtime_error("no pseudo-terminal");
        FSlave = ptsname(FMaster);
    }
    ~TTestPty() { ::close(FMaster); }
    TTestPty(const TTestPty&) = delete;
    TTestPty& operator=(const TTestPty&) = delete;
    // The terminal a serial port would be, e.g. /dev/pts/3.
    const std::string& Slave() const { return FSlave; }
    int Master() const { return FMaster; }

  private:
    int FMaster = -1;
    std::string FSlave;
};
