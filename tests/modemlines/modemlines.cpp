// mirx_modemlines: DTR and RTS for a pseudo-terminal, preloaded (LD_PRELOAD) into a program that
// drives the lines of a serial port. A pty has no modem lines: the kernel refuses TIOCMGET,
// TIOCMSET, TIOCMBIS and TIOCMBIC on it. For the one port named by MIRX_MODEMLINES_PORT this
// library answers those requests itself, keeps the line state, and reports each open, close, line
// change and change of HUPCL to mirx-sim through the control socket MIRX_MODEMLINES_CONTROL.
// It also answers TIOCGSERIAL and TIOCSSERIAL (refused by the kernel on a pty) with the port's
// serial flags and reports each set's low-latency flag (or refuses both when
// MIRX_MODEMLINES_SERIAL=refuse, as a driver without them does). Each report waits for mirx-sim's
// "ok", so a change is in effect when the request returns. See README.md.

// The fortified inline versions of open() would clash with the definitions below.
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The port's descriptors in this process. The lines belong to the port, as in the kernel: all
// its descriptors see the same state.
constexpr int kMaxPortFds = 64;
int gPortFds[kMaxPortFds];
int gPortFdCount = 0;
int gLines = 0; // TIOCM_DTR | TIOCM_RTS as asserted
// The port's serial flags (serial_struct.flags), taken from MIRX_MODEMLINES_SERIAL at the port's
// first TIOCGSERIAL or TIOCSSERIAL.
int gSerialFlags = 0;
bool gSerialFlagsKnown = false;
constexpr int kLowLatency = int(ASYNC_LOW_LATENCY);
int gControl = -1;
bool gWarned = false;
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;

struct Guard {
    Guard() { pthread_mutex_lock(&gLock); }
    ~Guard() { pthread_mutex_unlock(&gLock); }
};

template <typename F> F Next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char *, int, ...);
using OpenAtFn = int (*)(int, const char *, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using TcsetattrFn = int (*)(int, int, const termios *);

int RealClose(int fd) {
    static const CloseFn real = Next<CloseFn>("close");
    return real(fd);
}

void Warn(const char *what) {
    if (gWarned)
        return;
    gWarned = true;
    std::fprintf(stderr, "mirx_modemlines: %s (%s)\n", what, std::strerror(errno));
}

// Sends one event line and waits for mirx-sim's answer. Without MIRX_MODEMLINES_CONTROL the
// lines are only emulated.
void Report(const char *event) {
    const char *path = std::getenv("MIRX_MODEMLINES_CONTROL");
    if (!path || !*path)
        return;
    if (gControl < 0) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
        gControl = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (gControl < 0 || connect(gControl, reinterpret_cast<sockaddr *>(&addr), sizeof addr)) {
            Warn("cannot reach mirx-sim's control socket");
            if (gControl >= 0)
                RealClose(gControl);
            gControl = -1;
            return;
        }
    }
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s\n", event);
    char answer[16];
    size_t got = 0;
    bool ok = send(gControl, line, size_t(n), MSG_NOSIGNAL) == n;
    while (ok && (got == 0 || answer[got - 1] != '\n') && got < sizeof answer) {
        const ssize_t r = read(gControl, answer + got, sizeof answer - got);
        if (r < 0 && errno == EINTR)
            continue;
        ok = r > 0;
        got += ok ? size_t(r) : 0;
    }
    if (!ok || got != 3 || std::memcmp(answer, "ok\n", 3) != 0) {
        Warn("mirx-sim did not take a line event");
        RealClose(gControl);
        gControl = -1;
    }
}

void ReportLines() {
    char event[32];
    std::snprintf(event, sizeof event, "lines %d %d", (gLines & TIOCM_DTR) ? 1 : 0,
                  (gLines & TIOCM_RTS) ? 1 : 0);
    Report(event);
}

void ReportHupcl(tcflag_t cflag) {
    Report((cflag & HUPCL) ? "hupcl 1" : "hupcl 0");
}

// MIRX_MODEMLINES_SERIAL: "refuse" (TIOCGSERIAL and TIOCSSERIAL fail with EINVAL), "low_latency"
// (the flags start with ASYNC_LOW_LATENCY set, as on an adapter set up with setserial), or unset
// (the flags start at 0).
bool SerialRefused() {
    const char *mode = std::getenv("MIRX_MODEMLINES_SERIAL");
    return mode && std::strcmp(mode, "refuse") == 0;
}

int &SerialFlags() {
    if (!gSerialFlagsKnown) {
        const char *mode = std::getenv("MIRX_MODEMLINES_SERIAL");
        gSerialFlags = mode && std::strcmp(mode, "low_latency") == 0 ? kLowLatency : 0;
        gSerialFlagsKnown = true;
    }
    return gSerialFlags;
}

// TIOCGSERIAL and TIOCSSERIAL on a port descriptor; the caller holds the lock. Every set is
// reported with its low-latency flag, even one that changes nothing.
int SerialRequest(unsigned long request, serial_struct *serial) {
    if (!serial) {
        errno = EFAULT;
        return -1;
    }
    if (SerialRefused()) {
        errno = EINVAL;
        return -1;
    }
    if (request == TIOCGSERIAL) {
        *serial = serial_struct{};
        serial->flags = SerialFlags();
        return 0;
    }
    SerialFlags() = serial->flags;
    Report((serial->flags & kLowLatency) ? "lowlatency 1" : "lowlatency 0");
    return 0;
}

int FindPortFd(int fd) {
    for (int i = 0; i < gPortFdCount; ++i)
        if (gPortFds[i] == fd)
            return i;
    return -1;
}

bool IsPortFd(int fd) {
    Guard guard;
    return FindPortFd(fd) >= 0;
}

// Whether the file just opened as fd is the port: the same file as MIRX_MODEMLINES_PORT once
// symbolic links are resolved.
bool OpensThePort(int fd) {
    const char *port = std::getenv("MIRX_MODEMLINES_PORT");
    if (!port || !*port || fd < 0)
        return false;
    char portPath[PATH_MAX];
    if (!realpath(port, portPath))
        return false;
    char link[64], opened[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, opened, sizeof opened - 1);
    if (n <= 0)
        return false;
    opened[n] = '\0';
    return std::strcmp(opened, portPath) == 0;
}

// After a successful open: a new descriptor of the port asserts DTR and RTS, as the kernel does
// at every open of a serial port.
int AfterOpen(int fd) {
    if (!OpensThePort(fd))
        return fd;
    const int savedErrno = errno;
    Guard guard;
    if (gPortFdCount < kMaxPortFds)
        gPortFds[gPortFdCount++] = fd;
    gLines = TIOCM_DTR | TIOCM_RTS;
    termios tio{};
    const bool hupcl = tcgetattr(fd, &tio) != 0 || (tio.c_cflag & HUPCL);
    Report(hupcl ? "open 1" : "open 0");
    errno = savedErrno;
    return fd;
}

bool TakesMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    static const OpenFn real = Next<OpenFn>("open");
    int mode = 0;
    if (TakesMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    return AfterOpen(real(path, flags, mode));
}

int open64(const char *path, int flags, ...) {
    static const OpenFn real = Next<OpenFn>("open64");
    int mode = 0;
    if (TakesMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    return AfterOpen(real(path, flags, mode));
}

int openat(int dirfd, const char *path, int flags, ...) {
    static const OpenAtFn real = Next<OpenAtFn>("openat");
    int mode = 0;
    if (TakesMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    return AfterOpen(real(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char *path, int flags, ...) {
    static const OpenAtFn real = Next<OpenAtFn>("openat64");
    int mode = 0;
    if (TakesMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    return AfterOpen(real(dirfd, path, flags, mode));
}

// The checked entry points a program built with _FORTIFY_SOURCE calls instead.
int __open_2(const char *path, int flags) {
    static const OpenFn real = Next<OpenFn>("open");
    return AfterOpen(real(path, flags));
}

int __open64_2(const char *path, int flags) {
    static const OpenFn real = Next<OpenFn>("open64");
    return AfterOpen(real(path, flags));
}

int __openat_2(int dirfd, const char *path, int flags) {
    static const OpenAtFn real = Next<OpenAtFn>("openat");
    return AfterOpen(real(dirfd, path, flags));
}

int __openat64_2(int dirfd, const char *path, int flags) {
    static const OpenAtFn real = Next<OpenAtFn>("openat64");
    return AfterOpen(real(dirfd, path, flags));
}

int close(int fd) {
    Guard guard;
    const int at = FindPortFd(fd);
    const int result = RealClose(fd);
    if (at >= 0) {
        const int savedErrno = errno;
        gPortFds[at] = gPortFds[--gPortFdCount];
        Report("close");
        errno = savedErrno;
    }
    return result;
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    static const IoctlFn real = Next<IoctlFn>("ioctl");
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!IsPortFd(fd))
        return real(fd, request, arg);
    Guard guard;
    int *bits = static_cast<int *>(arg);
    const bool lineRequest =
        request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (lineRequest && !bits) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
    case TIOCMGET:
        *bits = gLines;
        return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC: {
        const int lines = *bits & (TIOCM_DTR | TIOCM_RTS);
        gLines = request == TIOCMSET   ? lines
                 : request == TIOCMBIS ? (gLines | lines)
                                       : (gLines & ~lines);
        ReportLines();
        return 0;
    }
    case TIOCGSERIAL:
    case TIOCSSERIAL:
        return SerialRequest(request, static_cast<serial_struct *>(arg));
    case TCSETS:
    case TCSETSW:
    case TCSETSF: {
        // The kernel's termios starts like the C library's: c_cflag at the same place.
        const int result = real(fd, request, arg);
        if (result == 0)
            ReportHupcl(static_cast<const termios *>(arg)->c_cflag);
        return result;
    }
    default:
        return real(fd, request, arg);
    }
}

int tcsetattr(int fd, int actions, const termios *tio) noexcept {
    static const TcsetattrFn real = Next<TcsetattrFn>("tcsetattr");
    const int result = real(fd, actions, tio);
    if (result == 0 && IsPortFd(fd)) {
        const int savedErrno = errno;
        Guard guard;
        ReportHupcl(tio->c_cflag);
        errno = savedErrno;
    }
    return result;
}

} // extern "C"
