// QextSerialPort: public face, settings model with its validation rules, locking.
#include "qextserialport.h"
#include "qextserialport_p.h"

#include <QMessageLogger>
#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>
#include <cstring>

// Must stay a macro: __LINE__ and Q_FUNC_INFO then name the method that warns instead of one
// shared helper.
#define PORT_WARNING QMessageLogger("qextserialport/qextserialport", __LINE__, Q_FUNC_INFO).warning

namespace {

// The initialiser is positional, so it must follow the field order of PortSettings; the last value
// is the read time-out in milliseconds.
const PortSettings defaultSettings = {Baud9600, DataBits8, ParityNone, StopBitsOne, FlowOff, 100};

// Speeds every supported platform offers: stored without a word.
const int portableRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Speeds this system offers but others do not: stored after a portability warning.
const int posixOnlyRates[] = {50,      75,      134,     150,     200,     1800,    230400,
                              460800,  500000,  576000,  921600,  1000000, 1152000, 1500000,
                              2000000, 2500000, 3000000, 3500000, 4000000};

template <size_t N> bool contains(const int (&table)[N], int value) {
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

} // namespace

// ---- receive buffer (event-driven mode) ----

char *ReceiveBuffer::reserve(int n) {
    // Returns the place for n more bytes and counts them as held at once, so the caller must give
    // back with chop() whatever it did not fill. The held bytes stay in one piece starting at
    // head. With a capacity of 1024, head at offset 1000, 10 bytes held and n = 100, the tail
    // would end at 1110; as 110 bytes do fit the block, the held bytes move to its start and
    // nothing is allocated.
    const int before = storage ? int(head - storage.get()) : 0;
    if (before + count + n > capacity) {
        int newCapacity = std::max(capacity, int(blockSize));
        // Only the held and the new bytes count here, not the gap before head, because both
        // branches below close that gap.
        while (newCapacity < count + n)
            newCapacity *= 2;
        if (newCapacity > capacity) {
            std::unique_ptr<char[]> grown(new char[newCapacity]);
            if (count > 0)
                std::memcpy(grown.get(), head, size_t(count));
            // Replacing storage frees the old block that head still points into, so the copy has
            // to come before this and head is set again afterwards.
            storage = std::move(grown);
            capacity = newCapacity;
        } else if (count > 0) {
            // Source and target lie in the same block and may overlap, which memcpy does not
            // allow.
            std::memmove(storage.get(), head, size_t(count));
        }
        head = storage.get();
    }
    char *tail = head + count;
    count += n;
    return tail;
}

void ReceiveBuffer::chop(int n) {
    // Drops bytes from the end, the ones added last; an n larger than the content empties the
    // buffer instead of making count negative.
    count -= std::min(n, count);
    if (count == 0)
        head = storage.get();
}

int ReceiveBuffer::take(char *data, qint64 maxSize) {
    // A negative maxSize counts as 0, so nothing is copied and the result is 0.
    const int n = int(std::min<qint64>(count, std::max<qint64>(maxSize, 0)));
    if (n > 0) {
        std::memcpy(data, head, size_t(n));
        head += n;
        count -= n;
    }
    // Once empty, head returns to the start of the block, so the next reserve() has the full
    // capacity before it must move or grow anything.
    if (count == 0)
        head = storage.get();
    return n;
}

void ReceiveBuffer::reset() {
    count = 0;
    head = storage.get();
}

bool ReceiveBuffer::containsLineFeed() const {
    // The count test comes first because head is null after reset() on a buffer that has no block
    // yet.
    return count > 0 && std::memchr(head, '\n', size_t(count)) != nullptr;
}

// ---- private object: settings model ----

QextSerialPortPrivate::QextSerialPortPrivate(QextSerialPort *q)
    : settings(defaultSettings), owner(q) {
    platformSpecificInit();
}

QextSerialPortPrivate::~QextSerialPortPrivate() {
    platformSpecificDestruct();
}

void QextSerialPortPrivate::setBaudRate(BaudRateType baudRate, bool update) {
    // This and the following setters take no lock themselves; the public methods call them with
    // settingsLock held for writing. A rate of 115200 is stored silently, 230400 is stored after a
    // warning, and 12345 is in neither table, so it returns before the setting or its dirty flag
    // changes.
    const int rate = int(baudRate);
    if (contains(posixOnlyRates, rate)) {
        PORT_WARNING(
            "%s %d",
            "QextSerialPort Portability Warning: Windows does not support baudRate:", rate);
    } else if (!contains(portableRates, rate)) {
        PORT_WARNING("%s %d", "QextSerialPort does not support baudRate:", rate);
        return;
    }
    settings.baudRate = baudRate;
    // The flag records which setting changed; without update or on a closed port nothing is
    // applied here and the flag stays set.
    dirtyFlags |= DirtyBaudRate;
    if (update && isOpen())
        updatePortSettings();
}

void QextSerialPortPrivate::setDataBits(DataBitsType dataBits, bool update) {
    switch (dataBits) {
    case DataBits5:
        // Five data bits and two stop bits exclude each other, and setStopBits() holds the other
        // half of the rule. Whichever is asked for second is refused: with two stop bits already
        // stored, a request for 5 data bits keeps the old size.
        if (settings.stopBits == StopBitsTwo) {
            PORT_WARNING("%s", "QextSerialPort: 5 Data bits cannot be used with 2 stop bits.");
        } else {
            settings.dataBits = dataBits;
            dirtyFlags |= DirtyDataBits;
        }
        break;
    case DataBits6:
    case DataBits7:
    case DataBits8:
        settings.dataBits = dataBits;
        dirtyFlags |= DirtyDataBits;
        break;
    default:
        PORT_WARNING("%s %d", "QextSerialPort does not support Data bits:", int(dataBits));
        break;
    }
    if (update && isOpen())
        updatePortSettings();
}

void QextSerialPortPrivate::setParity(ParityType parity, bool update) {
    if (parity == ParitySpace) {
        // Judged against the data bits stored at this moment, so the size has to be set before the
        // parity for the warning to fit the final pair.
        if (settings.dataBits == DataBits8)
            PORT_WARNING("%s", "Space parity with 8 data bits is not supported by POSIX systems.");
    } else if (int(parity) < 0 || int(parity) > 3) {
        PORT_WARNING("%s %d", "QextSerialPort does not support Parity:", int(parity));
    }
    settings.parity = parity;
    dirtyFlags |= DirtyParity;
    if (update && isOpen())
        updatePortSettings();
}

void QextSerialPortPrivate::setStopBits(StopBitsType stopBits, bool update) {
    switch (stopBits) {
    case StopBitsOne:
        settings.stopBits = stopBits;
        dirtyFlags |= DirtyStopBits;
        break;
    case StopBitsTwo:
        // Counterpart of the test in setDataBits(): with 5 data bits stored, the stop bits stay as
        // they were.
        if (settings.dataBits == DataBits5) {
            PORT_WARNING("%s", "QextSerialPort: 2 stop bits cannot be used with 5 data bits");
        } else {
            settings.stopBits = stopBits;
            dirtyFlags |= DirtyStopBits;
        }
        break;
    default:
        PORT_WARNING("%s %d", "QextSerialPort does not support stop bits: ", int(stopBits));
        break;
    }
    if (update && isOpen())
        updatePortSettings();
}

void QextSerialPortPrivate::setFlowControl(FlowType flow, bool update) {
    settings.flowControl = flow;
    dirtyFlags |= DirtyFlow;
    if (update && isOpen())
        updatePortSettings();
}

void QextSerialPortPrivate::setTimeout(long millisec, bool update) {
    settings.timeoutMs = millisec;
    dirtyFlags |= DirtyTimeout;
    if (update && isOpen())
        updatePortSettings();
}

void QextSerialPortPrivate::setPortSettings(const PortSettings &s, bool update) {
    // Each setter runs with update off, so an open port is reconfigured once at the end instead of
    // six times. The order matters, since the checks look at values already stored: on the default
    // settings, a request for 5 data bits with 2 stop bits stores the 5 and then refuses the
    // second stop bit. Data bits also precede parity, so that the space parity warning sees the
    // new size.
    setBaudRate(s.baudRate, false);
    setDataBits(s.dataBits, false);
    setStopBits(s.stopBits, false);
    setParity(s.parity, false);
    setFlowControl(s.flowControl, false);
    setTimeout(long(s.timeoutMs), false);
    // Marks every setting, including those whose new value was refused, so the next update covers
    // the whole set.
    dirtyFlags = DirtyAll;
    if (update && isOpen())
        updatePortSettings();
}

void QextSerialPortPrivate::_q_canRead() {
    // Bounded per call: the rest is picked up on the next notification.
    const qint64 available = std::min<qint64>(bytesAvailable_sys(), 1 << 20);
    // Covers both an empty terminal and a negative count from a failed query; readyRead is not
    // emitted in either case.
    if (available <= 0)
        return;
    // The limit of 1048576 above keeps this conversion to int from overflowing.
    const int n = int(available);
    char *target = receiveBuffer.reserve(n);
    const qint64 got = readData_sys(target, n);
    // Gives back the reserved bytes that were not filled: with 64 reserved and 60 read, 4 are
    // dropped; a failed read of -1 counts as 0 and drops all 64, so the buffer never exposes
    // unwritten bytes.
    receiveBuffer.chop(n - int(std::max<qint64>(got, 0)));
    emit owner->readyRead();
}

// ---- public object ----

QextSerialPort::QextSerialPort(QueryMode mode, QObject *parent)
    : QIODevice(parent), d(new QextSerialPortPrivate(this)) {
    setPortName(QStringLiteral("/dev/ttyS0"));
    setQueryMode(mode);
}

QextSerialPort::QextSerialPort(const QString &name, QueryMode mode, QObject *parent)
    : QIODevice(parent), d(new QextSerialPortPrivate(this)) {
    setQueryMode(mode);
    setPortName(name);
}

QextSerialPort::QextSerialPort(const PortSettings &settings, QueryMode mode, QObject *parent)
    : QIODevice(parent), d(new QextSerialPortPrivate(this)) {
    setQueryMode(mode);
    // Taken only after setQueryMode(), which locks settingsLock itself.
    QWriteLocker locker(&d->settingsLock);
    // The port is not open yet, so this only stores the values and leaves them marked as changed.
    d->setPortSettings(settings, true);
}

QextSerialPort::QextSerialPort(const QString &name, const PortSettings &settings, QueryMode mode,
                               QObject *parent)
    : QIODevice(parent), d(new QextSerialPortPrivate(this)) {
    setPortName(name);
    setQueryMode(mode);
    QWriteLocker locker(&d->settingsLock);
    d->setPortSettings(settings, true);
}

QextSerialPort::~QextSerialPort() {
    // Must happen here: once the QIODevice destructor runs, this class's close() can no longer be
    // reached and d is already destroyed.
    if (isOpen())
        close();
}

QString QextSerialPort::portName() const {
    // Getters share the lock for reading, so they do not block each other but do wait for a setter
    // or a transfer in progress. The value is copied out before the lock is released.
    QReadLocker locker(&d->settingsLock);
    return d->deviceName;
}

QString QextSerialPort::devicePath(const QString &name) {
    return QextSerialPortPrivate::devicePath(name);
}

QextSerialPort::QueryMode QextSerialPort::queryMode() const {
    QReadLocker locker(&d->settingsLock);
    return d->mode;
}

BaudRateType QextSerialPort::baudRate() const {
    QReadLocker locker(&d->settingsLock);
    return d->settings.baudRate;
}

DataBitsType QextSerialPort::dataBits() const {
    QReadLocker locker(&d->settingsLock);
    return d->settings.dataBits;
}

ParityType QextSerialPort::parity() const {
    QReadLocker locker(&d->settingsLock);
    return d->settings.parity;
}

StopBitsType QextSerialPort::stopBits() const {
    QReadLocker locker(&d->settingsLock);
    return d->settings.stopBits;
}

FlowType QextSerialPort::flowControl() const {
    QReadLocker locker(&d->settingsLock);
    return d->settings.flowControl;
}

unsigned long QextSerialPort::lastError() const {
    QReadLocker locker(&d->settingsLock);
    return d->errorCode;
}

termios QextSerialPort::activeTermios() const {
    QReadLocker locker(&d->settingsLock);
    return d->activeTermios;
}

void QextSerialPort::setPortName(const QString &name) {
    QWriteLocker locker(&d->settingsLock);
    d->deviceName = name;
}

void QextSerialPort::setQueryMode(QueryMode mode) {
    QWriteLocker locker(&d->settingsLock);
    // Only stores the mode; nothing here reconfigures a port that is already open.
    if (mode != d->mode)
        d->mode = mode;
}

void QextSerialPort::setBaudRate(BaudRateType baudRate) {
    QWriteLocker locker(&d->settingsLock);
    // Compared with the stored value. A refused rate was not stored, so asking for it again is
    // checked and warned about again.
    if (d->settings.baudRate != baudRate)
        d->setBaudRate(baudRate, true);
}

void QextSerialPort::setDataBits(DataBitsType dataBits) {
    QWriteLocker locker(&d->settingsLock);
    if (d->settings.dataBits != dataBits)
        d->setDataBits(dataBits, true);
}

void QextSerialPort::setParity(ParityType parity) {
    QWriteLocker locker(&d->settingsLock);
    if (d->settings.parity != parity)
        d->setParity(parity, true);
}

void QextSerialPort::setStopBits(StopBitsType stopBits) {
    QWriteLocker locker(&d->settingsLock);
    if (d->settings.stopBits != stopBits)
        d->setStopBits(stopBits, true);
}

void QextSerialPort::setFlowControl(FlowType flow) {
    QWriteLocker locker(&d->settingsLock);
    if (d->settings.flowControl != flow)
        d->setFlowControl(flow, true);
}

void QextSerialPort::setTimeout(long millisec) {
    QWriteLocker locker(&d->settingsLock);
    if (d->settings.timeoutMs != millisec)
        d->setTimeout(millisec, true);
}

bool QextSerialPort::open(OpenMode mode) {
    QWriteLocker locker(&d->settingsLock);
    // A port that is already open keeps its present mode, whatever mode is passed, and NotOpen
    // does not close it.
    if (mode != NotOpen && !isOpen())
        d->open_sys(mode);
    // Asks for the state again because open_sys() may have failed; its outcome is read from the
    // device state, not from a return value.
    return isOpen();
}

void QextSerialPort::close() {
    QWriteLocker locker(&d->settingsLock);
    if (!isOpen())
        return;
    // Ends the QIODevice state first, which also discards that class's own read buffer; the
    // terminal follows, and last the gathered bytes, so the next open does not deliver input from
    // this session.
    QIODevice::close();
    d->close_sys();
    d->receiveBuffer.reset();
}

void QextSerialPort::flush() {
    QWriteLocker locker(&d->settingsLock);
    if (isOpen())
        d->flush_sys();
}

void QextSerialPort::clear() {
    if (d->hasDescriptor())
        d->clear_sys();
}

bool QextSerialPort::isSequential() const {
    return true;
}

qint64 QextSerialPort::bytesAvailable() const {
    QWriteLocker locker(&d->settingsLock);
    if (!isOpen())
        return 0;
    const qint64 queued = d->bytesAvailable_sys();
    if (queued < 0)
        return -1;
    // Unread bytes can wait in three places: the terminal, QIODevice's own buffer and the receive
    // buffer. A byte is in one of them at a time, so the sum counts none twice: 5 queued, 3 in
    // QIODevice and 2 gathered give 10.
    return queued + QIODevice::bytesAvailable() + d->receiveBuffer.count;
}

bool QextSerialPort::canReadLine() const {
    QReadLocker locker(&d->settingsLock);
    // QIODevice looks only at its own buffer, so the bytes gathered by _q_canRead() need a search
    // of their own.
    return QIODevice::canReadLine() || d->receiveBuffer.containsLineFeed();
}

qint64 QextSerialPort::readData(char *data, qint64 maxSize) {
    QWriteLocker locker(&d->settingsLock);
    if (maxSize < 0)
        return -1;
    // Gathered bytes arrived before those still in the terminal, so they must go out first to keep
    // the stream in order.
    const qint64 fromBuffer = d->receiveBuffer.take(data, maxSize);
    // Also ends a request for 0 bytes, which never reaches the terminal.
    if (fromBuffer == maxSize)
        return fromBuffer;
    if (fromBuffer > 0) {
        // Bytes are already there: add only what the terminal holds now, never wait, and
        // never lose the gathered bytes to a failed read.
        if (d->bytesAvailable_sys() <= 0)
            return fromBuffer;
        // Appends behind the gathered bytes. Asked for 10 with 4 gathered and 3 in the terminal,
        // this returns 7; if the read fails, the 4 are still returned.
        const qint64 more = d->readData_sys(data + fromBuffer, maxSize - fromBuffer);
        return fromBuffer + std::max<qint64>(more, 0);
    }
    // Nothing was gathered, so this read may wait for the time-out. settingsLock stays held for
    // writing meanwhile, and calls from other threads that need it wait as long.
    return d->readData_sys(data, maxSize);
}

qint64 QextSerialPort::writeData(const char *data, qint64 size) {
    QWriteLocker locker(&d->settingsLock);
    return d->writeData_sys(data, size);
}

QByteArray QextSerialPort::readAll() {
    // No lock is taken here, because bytesAvailable() and the readData() reached through
    // QIODevice::read() each take it themselves. QIODevice::readAll() is not virtual, so a call
    // through a QIODevice pointer does not come here.
    const qint64 available = bytesAvailable();
    if (available > 0)
        return QIODevice::read(available);
    return QByteArray();
}

unsigned long QextSerialPort::lineStatus() {
    QWriteLocker locker(&d->settingsLock);
    return isOpen() ? d->lineStatus_sys() : 0;
}

void QextSerialPort::setDtr(bool set) {
    QWriteLocker locker(&d->settingsLock);
    if (isOpen())
        d->setDtr_sys(set);
}

void QextSerialPort::setRts(bool set) {
    QWriteLocker locker(&d->settingsLock);
    if (isOpen())
        d->setRts_sys(set);
}

bool QextSerialPort::lineLost() const {
    QReadLocker locker(&d->settingsLock);
    return d->lost;
}

void QextSerialPort::setHangUpOnClose(bool drop) {
    QWriteLocker locker(&d->settingsLock);
    if (d->hangUpOnClose == drop)
        return;
    // Stored before the open test, so a closed port keeps the choice.
    d->hangUpOnClose = drop;
    if (isOpen())
        d->applyHangUpOnClose();
}

void QextSerialPort::setLowLatency(bool on) {
    QWriteLocker locker(&d->settingsLock);
    if (d->lowLatency == on)
        return;
    d->lowLatency = on;
    if (!isOpen())
        return;
    if (on)
        d->requestLowLatency_sys();
    else
        d->restoreLowLatency_sys();
}

bool QextSerialPort::lowLatency() const {
    QReadLocker locker(&d->settingsLock);
    return d->lowLatency;
}

bool QextSerialPort::setLineAsserted(unsigned long line, bool asserted) {
    QWriteLocker locker(&d->settingsLock);
    // Accepts exactly one line per call: LineDTR | LineRTS is 0x30, equals neither constant and is
    // refused.
    if (!isOpen() || (line != LineDTR && line != LineRTS))
        return false;
    return d->setLineAsserted_sys(line, asserted);
}

qint64 QextSerialPort::readData_add(char *data, qint64 size) {
    const qint64 sum = d->readData_dev(data, size);
    // Folds every negative result into -1, so callers have a single failure value to test.
    return sum < 0 ? -1 : sum;
}

void QextSerialPort::writechecksum(char byte) {
    QWriteLocker locker(&d->settingsLock);
    d->sendByte(byte);
}

void QextSerialPort::_q_canRead() {
    d->_q_canRead();
}

QString QextSerialPort::errorString() const {
    QReadLocker locker(&d->settingsLock);
    // The text follows the code recorded last. A code without a case of its own is shown by
    // number, so 42 gives "Unknown error: 42" when untranslated.
    switch (d->errorCode) {
    case ErrNone:
        return tr("No Error has occurred");
    case ErrBadDescriptor:
        return tr("Invalid file descriptor (port was not opened correctly)");
    case ErrNoMemory:
        return tr("Unable to allocate memory tables (POSIX)");
    case ErrSignal:
        return tr("Caught a non-blocked signal (POSIX)");
    case ErrTimeout:
        return tr("Operation timed out (POSIX)");
    case ErrNotDevice:
        return tr("The file opened by the port is not a valid device");
    case ErrBreak:
        return tr("The port detected a break condition");
    case ErrFraming:
        return tr("The port detected a framing error (usually caused by incorrect baud rate "
                  "settings)");
    case ErrIo:
        return tr("There was an I/O error while communicating with the port");
    case ErrOverrun:
        return tr("Character buffer overrun");
    case ErrRxOverflow:
        return tr("Receive buffer overflow");
    case ErrParity:
        return tr("The port detected a parity error in the received data");
    case ErrTxOverflow:
        return tr("Transmit buffer overflow");
    case ErrReadFailed:
        return tr("General read operation failure");
    case ErrWriteFailed:
        return tr("General write operation failure");
    case ErrNoFile:
        return tr("The %1 file doesn't exists").arg(portName());
    case ErrPermission:
        return tr("Permission denied");
    case ErrLocked:
        return tr("Device is already locked");
    default:
        return tr("Unknown error: %1").arg(d->errorCode);
    }
}
