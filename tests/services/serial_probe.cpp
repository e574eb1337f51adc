// Runs the real serial class through a script given on the command line, so a test can run
// it in a child process under the recording shim (ioctl_shim.c).
//
//   serial_probe <device for COM1> <step>...
//   steps: open | close | rts=0|1 | dtr=0|1 | brk=0|1 | eio=0|1 | unplug | plug | termios |
//          raw | end | mark=<text>
//
// "unplug" removes the device path (a symlink, like /dev/serial/by-id) and "plug" makes it
// point at a fresh pseudo-terminal; "eio=1" makes the shim fail every ioctl on the device with EIO.
// "raw" opens the device without the serial class, sets HUPCL, asserts RTS and DTR and
// closes it again, as a program that leaves HUPCL set would. "end" ends the program at once
// with the port still open, as when the window is closed without closing the port.
// Prints "open ok" or "open failed <errno>" per open and "done" after the last step ("end"
// at an "end" step).
#include "serial_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: serial_probe <device> <step>...\n");
        return 2;
    }
    const std::string device = argv[1];
    TSerialLines lines(TComPorts(
        [device](const QString&, const QString&) { return QString::fromStdString(device); }));
    int handle = -1;
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "open") {
            handle = lines.OpenPort(QStringLiteral("COM1"));
            if (handle >= 0)
                std::printf("open ok\n");
            else
                std::printf("open failed %d\n", lines.LastOpenError());
        } else if (step == "close") {
            lines.ClosePort(handle);
            handle = -1;
        } else if (step.size() == 5 && step[3] == '=') {
            const bool on = step[4] == '1';
            const std::string what = step.substr(0, 3);
            if (what == "rts")
                lines.SetLine(handle, TSerialLine::RTS, on);
            else if (what == "dtr")
                lines.SetLine(handle, TSerialLine::DTR, on);
            else if (what == "brk")
                lines.SetLine(handle, TSerialLine::TxDBreak, on);
            else if (what == "eio")
                setenv("VENTARO_SHIM_EIO", on ? "1" : "0", 1);
            else
                return 2;
        } else if (step == "unplug") {
            if (unlink(device.c_str()) != 0) return 3;
        } else if (step == "plug") {
            // A re-plugged adapter is a new terminal: a fresh pseudo-terminal stands in.
            const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 3;
            const char* slave = ptsname(master);
            if (!slave || symlink(slave, device.c_str()) != 0) return 3;
            setenv("VENTARO_SHIM_DEVICE", slave, 1);
            std::printf("plugged %s\n", slave);
        } else if (step == "termios") {
            // What a termios-using program would do; shows the shim catches it.
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            termios t{};
            if (fd < 0 || ::tcgetattr(fd, &t) != 0 || ::ioctl(fd, TCGETS, &t) != 0) return 3;
            ::close(fd);
        } else if (step == "raw") {
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            termios t{};
            if (fd < 0 || ::tcgetattr(fd, &t) != 0) return 3;
            t.c_cflag |= HUPCL;
            int bits = TIOCM_RTS | TIOCM_DTR;
            if (::tcsetattr(fd, TCSANOW, &t) != 0) return 3;
            ::ioctl(fd, TIOCMBIS, &bits); // a terminal without modem lines refuses it
            ::close(fd);
        } else if (step == "end") {
            std::printf("end\n");
            std::fflush(stdout);
            std::exit(0);
        } else if (step.rfind("mark=", 0) == 0) {
            if (const char* log = std::getenv("VENTARO_SHIM_LOG")) {
                const std::string line = "mark " + step.substr(5) + "\n";
                const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    if (::write(fd, line.data(), line.size()) < 0) std::perror("write");
                    ::close(fd);
                }
            }
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
    }
    std::printf("done\n");
    return 0;
}
