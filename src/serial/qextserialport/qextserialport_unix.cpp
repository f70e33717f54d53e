// POSIX back end of QextSerialPortPrivate: open/close, termios mapping, time-outs, modem lines.
// Callers hold the port's lock where one is due; nothing here locks.
#include "qextserialport_p.h"

#include <QFile>
#include <QMessageLogger>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct SpeedEntry {
    int rate;
    speed_t constant;
};

const SpeedEntry speedTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000}};

struct ModemBit {
    int tiocm;
    unsigned long line;
};

const ModemBit modemBits[] = {
    {TIOCM_CTS, QextSerialPort::LineCTS}, {TIOCM_DSR, QextSerialPort::LineDSR},
    {TIOCM_CAR, QextSerialPort::LineDCD}, {TIOCM_RNG, QextSerialPort::LineRI},
    {TIOCM_RTS, QextSerialPort::LineRTS}, {TIOCM_DTR, QextSerialPort::LineDTR},
    {TIOCM_ST, QextSerialPort::LineST},   {TIOCM_SR, QextSerialPort::LineSR}};

struct ErrnoEntry {
    int error;
    unsigned long code;
};

const ErrnoEntry errnoTable[] = {
    {EINTR, QextSerialPort::ErrSignal},         {EBADF, QextSerialPort::ErrBadDescriptor},
    {ENOTTY, QextSerialPort::ErrBadDescriptor}, {EAGAIN, QextSerialPort::ErrLocked},
    {ENOMEM, QextSerialPort::ErrNoMemory},      {EACCES, QextSerialPort::ErrPermission}};

// The terminal's read timer counts tenths of a second in one byte: 25.5 s at most. Longer
// time-outs wait the longest the terminal can, rather than wrapping round to "no wait".
cc_t vtimeFor(qint64 timeoutMs) {
    return cc_t(std::clamp<qint64>(timeoutMs / 100, 0, 255));
}

void setModemBit(int fd, int bit, bool set) {
    int bits = 0;
    ioctl(fd, TIOCMGET, &bits);
    if (set)
        bits |= bit;
    else
        bits &= ~bit;
    ioctl(fd, TIOCMSET, &bits);
}

} // namespace

void QextSerialPortPrivate::platformSpecificInit() {
    fd = -1;
    readNotifier = nullptr;
}

void QextSerialPortPrivate::platformSpecificDestruct() {}

QString QextSerialPortPrivate::devicePath(const QString &name) {
    return name.contains(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

bool QextSerialPortPrivate::open_sys(QIODevice::OpenMode openMode) {
    const QString path = devicePath(deviceName);
    // The path in the file system's own encoding, as the name was decoded from the command line.
    // Close-on-exec: a program started while the port is open must not hold the device.
    const QByteArray encoded = QFile::encodeName(path);
    const int opened = ::open(encoded.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened == -1) {
        const int error = errno;
        QMessageLogger("qextserialport/qextserialport_unix", __LINE__, Q_FUNC_INFO)
            .warning("Cannot open %s: %s", encoded.constData(), std::strerror(error));
        translateError(error);
        return false;
    }
    // One program per port: two writers would interleave their bytes on the line.
    if (::flock(opened, LOCK_EX | LOCK_NB) == -1 && errno == EWOULDBLOCK) {
        ::close(opened);
        QMessageLogger("qextserialport/qextserialport_unix", __LINE__, Q_FUNC_INFO)
            .warning("Cannot open %s: it is locked by another program", encoded.constData());
        errorCode = QextSerialPort::ErrLocked;
        return false;
    }
    fd = opened;
    owner->QIODevice::open(openMode);

    haveSavedTermios = tcgetattr(fd, &savedTermios) == 0;
    activeTermios = savedTermios;
    cfmakeraw(&activeTermios);
    activeTermios.c_cflag |= CREAD | CLOCAL;
    activeTermios.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL);
    activeTermios.c_cc[VMIN] = 0;
    activeTermios.c_iflag &= ~tcflag_t(PARMRK | ISTRIP | IGNCR | ICRNL | IXANY);
    // Parity is checked on input and a byte that fails it is dropped by the kernel: the reply
    // then comes back short instead of carrying a wrong byte as data.
    activeTermios.c_iflag |= INPCK | IGNPAR;
    activeTermios.c_oflag &= ~tcflag_t(OPOST);
    const cc_t disabled = cc_t(fpathconf(fd, _PC_VDISABLE) & 0xff);
    for (int index : {VINTR, VQUIT, VSTART, VSTOP, VSUSP})
        activeTermios.c_cc[index] = disabled;

    if (!hangUpOnClose)
        activeTermios.c_cflag &= ~tcflag_t(HUPCL);
    lost = false;
    hangUpSeen = false;

    dirtyFlags = DirtyAll;
    updatePortSettings();
    lowLatencySet = false;
    if (lowLatency)
        requestLowLatency_sys();

    if (mode == QextSerialPort::EventDriven) {
        readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
        QObject::connect(readNotifier, SIGNAL(activated(int)), owner, SLOT(_q_canRead()));
    }
    return true;
}

bool QextSerialPortPrivate::close_sys() {
    // The notifier goes first, so it never watches a descriptor that is already closed.
    delete readNotifier;
    readNotifier = nullptr;
    if (fd >= 0) {
        tcdrain(fd);
        restoreLowLatency_sys();
        if (haveSavedTermios)
            tcsetattr(fd, TCSAFLUSH, &savedTermios);
        ::flock(fd, LOCK_UN);
        ::close(fd);
        fd = -1;
    }
    return true;
}

void QextSerialPortPrivate::updatePortSettings() {
    if (!isOpen() || dirtyFlags == 0)
        return;
    tcflag_t &cflag = activeTermios.c_cflag;

    if (dirtyFlags & DirtyBaudRate) {
        for (const SpeedEntry &entry : speedTable) {
            if (entry.rate == int(settings.baudRate)) {
                // Input speed follows output speed when the input-speed bits are clear.
                cflag &= ~tcflag_t(CBAUD | CIBAUD);
                cflag |= entry.constant;
            }
        }
    }
    if (dirtyFlags & DirtyParity) {
        cflag &= ~tcflag_t(CMSPAR);
        switch (settings.parity) {
        case ParityNone:
            cflag &= ~tcflag_t(PARENB);
            break;
        case ParityOdd:
            cflag |= PARENB | PARODD;
            break;
        case ParityEven:
            cflag |= PARENB;
            cflag &= ~tcflag_t(PARODD);
            break;
        default:
            break;
        }
        // The character size depends on the parity (space parity is built from it), so it is
        // rebuilt with every parity change, also when leaving space parity.
        dirtyFlags |= DirtyDataBits;
    }
    if (dirtyFlags & DirtyDataBits) {
        static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8}; // for 5..8 bits
        const int bits = std::clamp(int(settings.dataBits), 5, 8);
        cflag &= ~tcflag_t(CSIZE);
        if (settings.parity == ParitySpace) {
            cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR);
            if (bits < 8)
                cflag |= sizes[bits + 1 - 5]; // one bit wider; its top bit is always 0
            else
                cflag |= CS8 | PARENB | CMSPAR; // stick parity, PARODD clear: always 0
        } else {
            cflag |= sizes[bits - 5];
        }
    }
    if (dirtyFlags & DirtyStopBits) {
        if (settings.stopBits == StopBitsTwo)
            cflag |= CSTOPB;
        else
            cflag &= ~tcflag_t(CSTOPB);
    }
    if (dirtyFlags & DirtyFlow) {
        const tcflag_t software = IXON | IXOFF | IXANY;
        cflag &= ~tcflag_t(CRTSCTS);
        activeTermios.c_iflag &= ~software;
        if (settings.flowControl == FlowHardware)
            cflag |= CRTSCTS;
        else if (settings.flowControl == FlowXonXoff)
            activeTermios.c_iflag |= software;
    }
    if (dirtyFlags & DirtyLineMask)
        tcsetattr(fd, TCSAFLUSH, &activeTermios);

    if (dirtyFlags & DirtyTimeout) {
        fcntl(fd, F_SETFL, settings.timeoutMs == -1 ? O_NONBLOCK : O_SYNC);
        // activeTermios is kept as built rather than read back: a terminal may report fewer
        // bits than were set (a pty forces CS8 and drops PARENB), and the next change starts
        // from what the port asked for.
        activeTermios.c_cc[VTIME] = vtimeFor(settings.timeoutMs);
        tcsetattr(fd, TCSAFLUSH, &activeTermios);
    }
    dirtyFlags = 0;
}

qint64 QextSerialPortPrivate::readData_sys(char *data, qint64 size) {
    const ssize_t got = fd >= 0 ? ::read(fd, data, size_t(size)) : -1;
    if (got == -1) {
        errorCode = QextSerialPort::ErrReadFailed;
        noteFailure(errno);
    } else if (got == 0 && size > 0) {
        // Nothing came: a time-out, or the end of input of a line that hung up.
        pollfd entry = {fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0)
            lost = true;
    }
    return got;
}

qint64 QextSerialPortPrivate::writeData_sys(const char *data, qint64 size) {
    const ssize_t put = fd >= 0 && size >= 0 ? ::write(fd, data, size_t(size)) : -1;
    if (put == -1) {
        errorCode = QextSerialPort::ErrWriteFailed;
        noteFailure(errno);
    }
    return put;
}

void QextSerialPortPrivate::awaitLine(qint64 bytes) const {
    // The rest of a block comes at the line's pace: sleep until it can be there instead of
    // waking for every byte or two (at most a tenth of a second; below 1200 bit/s not at all).
    const qint64 baud = settings.baudRate;
    if (baud < 1200)
        return;
    const qint64 us = std::min<qint64>(bytes * 11 * 1000000 / baud, 100000);
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void QextSerialPortPrivate::noteFailure(int error) {
    if (fd >= 0 && (error == EIO || error == ENXIO || error == ENODEV))
        lost = true;
}

void QextSerialPortPrivate::applyHangUpOnClose() {
    if (hangUpOnClose)
        activeTermios.c_cflag |= HUPCL;
    else
        activeTermios.c_cflag &= ~tcflag_t(HUPCL);
    if (fd >= 0)
        tcsetattr(fd, TCSANOW, &activeTermios);
}

bool QextSerialPortPrivate::setLineAsserted_sys(unsigned long line, bool asserted) {
    int bit = 0;
    for (const ModemBit &entry : modemBits) {
        if (entry.line == line)
            bit = entry.tiocm;
    }
    return fd >= 0 && bit != 0 && ioctl(fd, asserted ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

void QextSerialPortPrivate::requestLowLatency_sys() {
    constexpr int lowLatencyFlag = int(ASYNC_LOW_LATENCY);
    serial_struct serial{};
    if (fd < 0 || lowLatencySet || ioctl(fd, TIOCGSERIAL, &serial) == -1 ||
        (serial.flags & lowLatencyFlag) != 0)
        return;
    serial.flags |= lowLatencyFlag;
    lowLatencySet = ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void QextSerialPortPrivate::restoreLowLatency_sys() {
    constexpr int lowLatencyFlag = int(ASYNC_LOW_LATENCY);
    if (fd < 0 || !lowLatencySet)
        return;
    lowLatencySet = false;
    // Only the flag this port set goes back; the driver's other flags stay as they are now.
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == -1)
        return;
    serial.flags &= ~lowLatencyFlag;
    ioctl(fd, TIOCSSERIAL, &serial);
}

qint64 QextSerialPortPrivate::bytesAvailable_sys() const {
    int queued = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &queued) == -1)
        return -1;
    return queued;
}

bool QextSerialPortPrivate::flush_sys() {
    if (fd >= 0)
        tcdrain(fd);
    return true;
}

int QextSerialPortPrivate::clear_sys() {
    return fd >= 0 ? tcflush(fd, TCIOFLUSH) : -1;
}

void QextSerialPortPrivate::setDtr_sys(bool set) {
    setModemBit(fd, TIOCM_DTR, set);
}

void QextSerialPortPrivate::setRts_sys(bool set) {
    setModemBit(fd, TIOCM_RTS, set);
}

unsigned long QextSerialPortPrivate::lineStatus_sys() const {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) == -1)
        return 0;
    unsigned long status = 0;
    for (const ModemBit &entry : modemBits) {
        if (bits & entry.tiocm)
            status |= entry.line;
    }
    return status;
}

void QextSerialPortPrivate::translateError(unsigned long error) {
    for (const ErrnoEntry &entry : errnoTable) {
        if (entry.error == int(error)) {
            errorCode = entry.code;
            return;
        }
    }
}

bool QextSerialPortPrivate::sendByte(char byte) {
    if (fd < 0)
        return false;
    if (::write(fd, &byte, 1) > 0)
        return true;
    noteFailure(errno);
    return false;
}

bool QextSerialPortPrivate::waitForInput_sys() {
    using Clock = std::chrono::steady_clock;
    const qint64 timeoutMs = std::clamp<qint64>(settings.timeoutMs, 0, INT_MAX);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry = {fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(std::max<qint64>(left.count(), 0)));
        hangUpSeen = ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (ready > 0)
            return true; // input, or a hang-up/error the following read reports
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

qint64 QextSerialPortPrivate::readData_dev(char *data, qint64 size) {
    if (fd < 0)
        return -1;
    if (size <= 0)
        return 0;
    qint64 got = receiveBuffer.take(data, size);
    bool failed = false;
    // Collect the block piece by piece; stop after one time-out without a new byte.
    while (got < size && waitForInput_sys()) {
        const ssize_t piece = ::read(fd, data + got, size_t(size - got));
        if (piece > 0) {
            got += piece;
            if (got < size)
                awaitLine(size - got);
        } else if (piece == 0 || errno != EINTR) {
            failed = piece < 0 && errno != EAGAIN;
            if (failed)
                noteFailure(errno);
            else if (piece == 0 && hangUpSeen)
                lost = true; // end of input after a hang-up
            break;
        }
    }
    return got > 0 ? got : (failed ? -1 : 0);
}
