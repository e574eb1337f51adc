/* Preloaded into the serial probe: records every ioctl, fcntl, flock and termios call made
 * on one device, so a test can prove which requests reach the terminal.
 *
 *   VENTARO_SHIM_LOG     file the records are appended to, one line each
 *   VENTARO_SHIM_DEVICE  the device (as /proc/self/fd resolves it) whose calls are recorded
 *   VENTARO_SHIM_EIO     when "1", ioctls on the device fail with EIO, as after the adapter
 *                        was pulled out; read at every call so the probe can switch it
 *
 * Lines: "open <flags hex>", "ioctl <request hex> <arg>", "fcntl <cmd> <arg hex>",
 * "flock <op>", "close", "termios <function>"; "-> EIO" is appended to a failed ioctl.
 *
 * A pseudo-terminal has no modem lines, so the shim keeps them (and answers the modem-bit
 * requests with success where the pseudo-terminal refuses them): the levels the program
 * drove on RTS, DTR and break, and at the last close (a close() call, or the end of the
 * program with the port still open) what Linux does to a serial port there: with HUPCL set
 * in the terminal's settings RTS and DTR drop ("hangup"). When the program ends, the last
 * record is "lines rts=<0|1> dtr=<0|1> brk=<0|1>", the state the port is left in. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

/* dlsym returns an object pointer; copying it is the POSIX way to get the function. */
#define NEXT(var, name)                                                                            \
    do {                                                                                           \
        void* sym_ = dlsym(RTLD_NEXT, name);                                                       \
        memcpy(&(var), &sym_, sizeof sym_);                                                        \
    } while (0)

static int is_device(int fd) {
    const char* device = getenv("VENTARO_SHIM_DEVICE");
    char link[64];
    char target[512];
    ssize_t n;
    if (!device || fd < 0) return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    return strcmp(target, device) == 0;
}

static void record(const char* line) {
    const char* path = getenv("VENTARO_SHIM_LOG");
    int saved = errno;
    int fd;
    static int (*real_open)(const char*, int, ...);
    if (!path) return;
    if (!real_open) NEXT(real_open, "open");
    fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        size_t len = strlen(line);
        if (write(fd, line, len) != (ssize_t)len) (void)0;
        close(fd);
    }
    errno = saved;
}

static int eio_wanted(void) {
    const char* v = getenv("VENTARO_SHIM_EIO");
    return v && strcmp(v, "1") == 0;
}

/* The modem lines of the watched device, as last driven; -1 until driven. */
static int line_rts = -1, line_dtr = -1, line_brk = -1;
static int device_fd = -1; /* the watched device while the program holds it open */
static int device_seen = 0;

static void keep_lines(unsigned long request, void* arg) {
    if ((request == TIOCMBIS || request == TIOCMBIC) && arg) {
        const int bits = *(int*)arg;
        const int level = request == TIOCMBIS;
        if (bits & TIOCM_RTS) line_rts = level;
        if (bits & TIOCM_DTR) line_dtr = level;
    } else if (request == TIOCSBRK) {
        line_brk = 1;
    } else if (request == TIOCCBRK) {
        line_brk = 0;
    }
}

/* The kernel's rule at the last close of a serial port. */
static void last_close(int fd) {
    int (*real_tcgetattr)(int, struct termios*);
    struct termios t;
    NEXT(real_tcgetattr, "tcgetattr");
    if (real_tcgetattr(fd, &t) == 0 && (t.c_cflag & HUPCL)) {
        if (line_rts != -1) line_rts = 0;
        if (line_dtr != -1) line_dtr = 0;
        record("hangup\n");
    }
    device_fd = -1;
}

__attribute__((destructor)) static void program_end(void) {
    char line[64];
    if (!device_seen) return;
    if (device_fd >= 0 && is_device(device_fd)) last_close(device_fd);
    snprintf(line, sizeof line, "lines rts=%d dtr=%d brk=%d\n", line_rts, line_dtr, line_brk);
    record(line);
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real_ioctl)(int, unsigned long, ...);
    va_list ap;
    void* arg;
    char line[128];
    int watched;
    va_start(ap, request);
    arg = va_arg(ap, void*);
    va_end(ap);
    if (!real_ioctl) NEXT(real_ioctl, "ioctl");
    watched = is_device(fd);
    if (watched) {
        /* The modem-bit requests carry a pointer to the bits; show the bits themselves. */
        if ((request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET) && arg)
            snprintf(line, sizeof line, "ioctl 0x%lx %d", request, *(int*)arg);
        else
            snprintf(line, sizeof line, "ioctl 0x%lx -", request);
        if (eio_wanted()) {
            strncat(line, " -> EIO\n", sizeof line - strlen(line) - 1);
            record(line);
            errno = EIO;
            return -1;
        }
        strncat(line, "\n", sizeof line - strlen(line) - 1);
        record(line);
        keep_lines(request, arg);
        /* A pseudo-terminal refuses the modem bits; the shim carries them as an adapter would. */
        if (request == TIOCMBIS || request == TIOCMBIC) {
            const int result = real_ioctl(fd, request, arg);
            if (result != 0 && (errno == ENOTTY || errno == EINVAL)) return 0;
            return result;
        }
    }
    return real_ioctl(fd, request, arg);
}

static int after_open(int fd, int flags) {
    if (fd >= 0 && is_device(fd)) {
        char line[64];
        snprintf(line, sizeof line, "open 0x%x\n", (unsigned)flags);
        record(line);
        device_fd = fd;
        device_seen = 1;
    }
    return fd;
}

int open(const char* path, int flags, ...) {
    static int (*real)(const char*, int, ...);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (!real) NEXT(real, "open");
    return after_open(real(path, flags, mode), flags);
}

int open64(const char* path, int flags, ...) {
    static int (*real)(const char*, int, ...);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (!real) NEXT(real, "open64");
    return after_open(real(path, flags, mode), flags);
}

static int fcntl_common(const char* name, int fd, int cmd, long arg) {
    int (*real)(int, int, ...);
    NEXT(real, name);
    if (is_device(fd)) {
        char line[96];
        if (cmd == F_SETFL)
            snprintf(line, sizeof line, "fcntl F_SETFL 0x%lx\n", arg);
        else
            snprintf(line, sizeof line, "fcntl %s -\n", cmd == F_GETFL ? "F_GETFL" : "other");
        record(line);
    }
    return real(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...) {
    va_list ap;
    long arg;
    va_start(ap, cmd);
    arg = va_arg(ap, long);
    va_end(ap);
    return fcntl_common("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    long arg;
    va_start(ap, cmd);
    arg = va_arg(ap, long);
    va_end(ap);
    return fcntl_common("fcntl64", fd, cmd, arg);
}

int flock(int fd, int op) {
    int (*real)(int, int);
    NEXT(real, "flock");
    if (is_device(fd)) {
        char line[32];
        snprintf(line, sizeof line, "flock %d\n", op);
        record(line);
    }
    return real(fd, op);
}

int close(int fd) {
    static int (*real)(int);
    if (!real) NEXT(real, "close");
    if (is_device(fd)) {
        record("close\n");
        if (fd == device_fd) last_close(fd);
    }
    return real(fd);
}

/* glibc's termios functions reach the kernel without going through ioctl(), so each is
 * caught by name. None of them may ever be called on the device. */
#define TERMIOS_FD(name, params, args)                                                             \
    int name params {                                                                              \
        int(*real) params;                                                                         \
        NEXT(real, #name);                                                                         \
        if (is_device(fd)) record("termios " #name "\n");                                          \
        return real args;                                                                          \
    }

TERMIOS_FD(tcgetattr, (int fd, struct termios* t), (fd, t))
TERMIOS_FD(tcsetattr, (int fd, int when, const struct termios* t), (fd, when, t))
TERMIOS_FD(tcflush, (int fd, int q), (fd, q))
TERMIOS_FD(tcdrain, (int fd), (fd))
TERMIOS_FD(tcflow, (int fd, int action), (fd, action))
TERMIOS_FD(tcsendbreak, (int fd, int duration), (fd, duration))
