// QextSerialPortPrivate: the state of a QextSerialPort and its operating-system half.
// Not part of the library's public interface.
#ifndef MIRX_QEXTSERIALPORT_P_H
#define MIRX_QEXTSERIALPORT_P_H

#include "qextserialport.h"

#include <QReadWriteLock>
#include <QString>

#include <memory>
#include <termios.h>

class QSocketNotifier;

// Bytes gathered by the read notifier in event-driven mode, consumed from `head`.
struct ReceiveBuffer {
    static constexpr int blockSize = 4096; // minimum allocation

    int count = 0;        // unread bytes held
    char *head = nullptr; // first unread byte
    std::unique_ptr<char[]> storage;
    int capacity = 0;

    // Makes room for n more bytes after the unread ones; returns where they go.
    char *reserve(int n);
    // Takes back the last n reserved bytes that were not filled.
    void chop(int n);
    // Copies up to maxSize unread bytes to data and consumes them; returns how many.
    int take(char *data, qint64 maxSize);
    void reset();
    bool containsLineFeed() const;
};

class QextSerialPortPrivate {
public:
    enum DirtyFlag {
        DirtyBaudRate = 0x001,
        DirtyParity = 0x002,
        DirtyStopBits = 0x004,
        DirtyDataBits = 0x008,
        DirtyFlow = 0x010,
        DirtyTimeout = 0x100,
        DirtyAll = 0xfff,
        DirtyLineMask = 0x0ff
    };

    explicit QextSerialPortPrivate(QextSerialPort *q);
    ~QextSerialPortPrivate();

    // Settings model: validate, store, mark dirty, apply at once when `update` and open.
    void setBaudRate(BaudRateType baudRate, bool update);
    void setDataBits(DataBitsType dataBits, bool update);
    void setParity(ParityType parity, bool update);
    void setStopBits(StopBitsType stopBits, bool update);
    void setFlowControl(FlowType flow, bool update);
    void setTimeout(long millisec, bool update);
    void setPortSettings(const PortSettings &settings, bool update);

    bool sendByte(char byte);
    qint64 readData_dev(char *data, qint64 size);
    void _q_canRead();

    // POSIX back end (qextserialport_unix.cpp). Callers hold the lock where one is due.
    void platformSpecificInit();
    void platformSpecificDestruct();
    // See QextSerialPort::devicePath.
    static QString devicePath(const QString &name);
    bool open_sys(QIODevice::OpenMode mode);
    bool close_sys();
    void updatePortSettings();
    qint64 readData_sys(char *data, qint64 size);
    qint64 writeData_sys(const char *data, qint64 size);
    qint64 bytesAvailable_sys() const;
    bool flush_sys();
    int clear_sys();
    void setDtr_sys(bool set);
    void setRts_sys(bool set);
    unsigned long lineStatus_sys() const;
    void translateError(unsigned long error);
    // Waits up to the read time-out for input; true when some is there (or a hang-up, which the
    // following read reports; hangUpSeen notes it).
    bool waitForInput_sys();
    // Sleeps while `bytes` more bytes travel on the line at its speed (a block read in pieces).
    void awaitLine(qint64 bytes) const;
    // Notes a failed read or write that means the device is gone.
    void noteFailure(int error);
    void applyHangUpOnClose();
    bool setLineAsserted_sys(unsigned long line, bool asserted); // LineDTR or LineRTS
    // Sets the driver's ASYNC_LOW_LATENCY flag when it is clear (and notes that it did so), or
    // puts it back clear when this port set it. Silent when the driver refuses.
    void requestLowLatency_sys();
    void restoreLowLatency_sys();

    bool hasDescriptor() const { return fd >= 0; }
    bool isOpen() const { return owner->isOpen(); }

    mutable QReadWriteLock settingsLock{QReadWriteLock::Recursive};
    QString deviceName;
    PortSettings settings;
    ReceiveBuffer receiveBuffer;
    int dirtyFlags = DirtyAll;
    unsigned long errorCode = QextSerialPort::ErrNone;
    QextSerialPort::QueryMode mode = QextSerialPort::Polling;
    int fd = -1;
    QSocketNotifier *readNotifier = nullptr; // owned; exists only while open event-driven
    struct termios activeTermios {};
    struct termios savedTermios {};
    bool haveSavedTermios = false; // savedTermios was read from the terminal at open
    bool hangUpOnClose = true;     // HUPCL
    bool lowLatency = false;       // ASYNC_LOW_LATENCY asked for (see setLowLatency)
    bool lowLatencySet = false;    // this port set the driver's flag, which was clear before
    bool hangUpSeen = false;       // the last wait for input ended on a hang-up
    bool lost = false;             // the device is gone (see QextSerialPort::lineLost)
    QextSerialPort *owner;         // not owned

private:
    Q_DISABLE_COPY(QextSerialPortPrivate)
};

#endif // MIRX_QEXTSERIALPORT_P_H
