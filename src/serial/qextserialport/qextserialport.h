// QextSerialPort: a serial terminal device (tty) as a sequential QIODevice.
//
// The port holds a device name and the line settings (speed, character size, parity, stop bits,
// flow control, read time-out). Settings may be changed while the port is closed (they are
// applied at open) or while it is open (they are applied at once). The operating-system work is
// done by QextSerialPortPrivate (qextserialport_p.h, qextserialport_unix.cpp).
//
// Reads are bounded by the read time-out (setTimeout, default 100 ms):
//   - time-out -1: non-blocking reads;
//   - 0..99 ms: a read returns at once with what has arrived (possibly nothing);
//   - 100 ms or more: a read waits up to the time-out (in whole tenths of a second, at most
//     25.5 s) for the first byte, then returns what has arrived.
// Changing a setting on an open port waits for pending output and discards unread input.
#ifndef MIRX_QEXTSERIALPORT_H
#define MIRX_QEXTSERIALPORT_H

#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <memory>

struct termios;

// Plain 32-bit enumerations: a setter may be handed any value and refuses the unsupported ones.

enum BaudRateType : int {
    Baud50 = 50,
    Baud75 = 75,
    Baud110 = 110,
    Baud134 = 134,
    Baud150 = 150,
    Baud200 = 200,
    Baud300 = 300,
    Baud600 = 600,
    Baud1200 = 1200,
    Baud1800 = 1800,
    Baud2400 = 2400,
    Baud4800 = 4800,
    Baud9600 = 9600,
    Baud19200 = 19200,
    Baud38400 = 38400,
    Baud57600 = 57600,
    Baud115200 = 115200,
    Baud230400 = 230400,
    Baud460800 = 460800,
    Baud500000 = 500000,
    Baud576000 = 576000,
    Baud921600 = 921600,
    Baud1000000 = 1000000,
    Baud1152000 = 1152000,
    Baud1500000 = 1500000,
    Baud2000000 = 2000000,
    Baud2500000 = 2500000,
    Baud3000000 = 3000000,
    Baud3500000 = 3500000,
    Baud4000000 = 4000000
};

enum DataBitsType : int { DataBits5 = 5, DataBits6 = 6, DataBits7 = 7, DataBits8 = 8 };

enum ParityType : int { ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParitySpace = 3 };

// Note: two stop bits is the value 1.
enum StopBitsType : int { StopBitsOne = 0, StopBitsTwo = 1 };

enum FlowType : int { FlowOff = 0, FlowHardware = 1, FlowXonXoff = 2 };

struct PortSettings {
    BaudRateType baudRate;
    DataBitsType dataBits;
    ParityType parity;
    StopBitsType stopBits;
    FlowType flowControl;
    qint64 timeoutMs; // read time-out in ms; -1 means non-blocking reads
};

class QextSerialPortPrivate;

class QextSerialPort : public QIODevice {
    Q_OBJECT
    Q_PROPERTY(QString portName READ portName WRITE setPortName)
    Q_PROPERTY(QueryMode queryMode READ queryMode WRITE setQueryMode)

public:
    enum QueryMode : int { Polling = 0, EventDriven = 1 };
    Q_ENUM(QueryMode)

    // Error codes returned by lastError(); errorString() gives their text.
    enum ErrorCode : unsigned long {
        ErrNone = 0,
        ErrBadDescriptor = 1,
        ErrNoMemory = 2,
        ErrSignal = 3,
        ErrTimeout = 4,
        ErrNotDevice = 5,
        ErrBreak = 6,
        ErrFraming = 7,
        ErrIo = 8,
        ErrOverrun = 9,
        ErrRxOverflow = 10,
        ErrParity = 11,
        ErrTxOverflow = 12,
        ErrReadFailed = 13,
        ErrWriteFailed = 14,
        ErrNoFile = 15,
        ErrPermission = 16,
        ErrLocked = 17
    };

    // Line-status bits returned by lineStatus().
    enum LineStatusBits : unsigned long {
        LineCTS = 0x01,
        LineDSR = 0x02,
        LineDCD = 0x04,
        LineRI = 0x08,
        LineRTS = 0x10,
        LineDTR = 0x20,
        LineST = 0x40,
        LineSR = 0x80
    };

    // Port "/dev/ttyS0", default settings (9600 8N1, no flow control, 100 ms). Polling mode
    // suits callers without an event loop; EventDriven gathers input through a read notifier.
    explicit QextSerialPort(QueryMode mode = Polling, QObject *parent = nullptr);
    explicit QextSerialPort(const QString &name, QueryMode mode = Polling,
                            QObject *parent = nullptr);
    // Empty port name.
    explicit QextSerialPort(const PortSettings &settings, QueryMode mode = Polling,
                            QObject *parent = nullptr);
    QextSerialPort(const QString &name, const PortSettings &settings, QueryMode mode = Polling,
                   QObject *parent = nullptr);
    ~QextSerialPort() override;

    QString portName() const;
    // The device a port name opens: a bare name (no '/', like "ttyUSB0") lies under /dev/; any
    // name with a '/' is a path as given, relative to the working directory unless it starts
    // with '/'.
    static QString devicePath(const QString &name);
    QueryMode queryMode() const;
    BaudRateType baudRate() const;
    DataBitsType dataBits() const;
    ParityType parity() const;
    StopBitsType stopBits() const;
    FlowType flowControl() const;

    // Opens the device (path "/dev/<name>" unless the name starts with '/') read-write in raw
    // mode, takes an exclusive advisory lock on it and applies every setting. Returns whether the
    // port is open afterwards (true at once if it already was). On failure lastError() holds the
    // code (16 no permission, 17 locked by another port or program; a missing device leaves the
    // previous code).
    bool open(OpenMode mode) override;
    // Restores the terminal attributes found at open (and the driver's low-latency flag, see
    // setLowLatency), releases the lock and the descriptor.
    void close() override;
    // Waits until all written output has been transmitted (open port only).
    void flush();
    // Discards unread input and untransmitted output held by the terminal. No effect on a port
    // without a descriptor.
    void clear();

    bool isSequential() const override;
    // 0 when closed; else unread bytes held by the terminal and the device; -1 when the
    // terminal's count cannot be read.
    qint64 bytesAvailable() const override;
    // True when a line feed is among the bytes already gathered (does not ask the terminal).
    bool canReadLine() const override;

    // One read of up to maxSize bytes. Bytes gathered in event-driven mode come first; when
    // there are some, only what the terminal already holds is added (no wait). Otherwise one
    // read call: with a time-out of 100 ms or more it returns as soon as any byte is there, or 0
    // when the time-out (whole tenths) passes without input; with 0..99 ms or -1 it returns at
    // once with what is there (0 when nothing). Returns -1 on a failed read (ErrReadFailed) and
    // on a port without a descriptor (never opened, failed open, closed).
    qint64 readData(char *data, qint64 maxSize) override;
    // One write of all size bytes, unbuffered. Returns what was written, -1 on failure
    // (ErrWriteFailed), including on a port without a descriptor.
    qint64 writeData(const char *data, qint64 size) override;

    // Every byte available now (none, i.e. an empty array, when the port is closed or idle);
    // does not wait.
    QByteArray readAll();

    // 0 when closed, else the LineXXX bits of the modem lines.
    unsigned long lineStatus();
    unsigned long lastError() const;
    QString errorString() const;

    // Block read of `size` bytes into data[0..size). Reads on from where the buffer is filled
    // until all `size` bytes are in, or until one read time-out (the port's time-out in ms; with
    // -1 no wait) passes with no new byte. Returns `size` only when the whole block is in the
    // buffer from its start; otherwise the shorter count that is there (0 if nothing came).
    // Returns -1 when nothing came and a read failed, and on a port without a descriptor (never
    // opened, failed open, closed). Never discards received bytes; bytes after the block stay
    // for the next read. Records no error code.
    qint64 readData_add(char *data, qint64 size);
    // Puts one byte on the line at once (one write call); nothing on a port without a
    // descriptor. Errors are not recorded.
    void writechecksum(char byte);

    // True once a read or write on the open port found the device gone: the line hung up (end of
    // input after a hang-up, or EIO, ENXIO, ENODEV). Cleared by open.
    bool lineLost() const;
    // Whether closing the port drops the modem lines (the terminal's HUPCL, on by default).
    // Applied at open and, on an open port, at once.
    void setHangUpOnClose(bool drop);
    // Whether the port asks the serial driver for low latency (ASYNC_LOW_LATENCY, as
    // `setserial low_latency`: a USB adapter hands on each received byte at once instead of
    // holding it for its latency timer). Off by default. Applied at open and, on an open port, at
    // once. The driver's flag is put back as it was found when the port closes or the request is
    // withdrawn; a driver that already has it set is left alone. A driver that does not support
    // the request (a pty, for one) is left as it is: no warning, no error code.
    void setLowLatency(bool on);
    bool lowLatency() const;
    // Asserts (TIOCMBIS) or releases (TIOCMBIC) one modem line, LineDTR or LineRTS. False on a
    // closed port or when the terminal refuses.
    bool setLineAsserted(unsigned long line, bool asserted);

    // For tests and diagnostics only: the terminal attributes the port last built and applied.
    // Meaningful while open (the last ones built otherwise).
    termios activeTermios() const;

public Q_SLOTS:
    // Setters: a value equal to the current one does nothing. Otherwise the value is checked
    // (refusals warn through qWarning), stored, and on an open port applied at once, which waits
    // for pending output and discards unread input; on a closed port it is applied at open.
    void setPortName(const QString &name);
    void setQueryMode(QueryMode mode);
    void setBaudRate(BaudRateType baudRate);
    void setDataBits(DataBitsType dataBits);
    void setParity(ParityType parity);
    void setStopBits(StopBitsType stopBits);
    void setFlowControl(FlowType flow);
    void setTimeout(long millisec);
    void setDtr(bool set = true);
    void setRts(bool set = true);

Q_SIGNALS:
    void dsrChanged(bool status);

private Q_SLOTS:
    void _q_canRead();

private:
    friend class QextSerialPortPrivate;
    std::unique_ptr<QextSerialPortPrivate> const d;

    Q_DISABLE_COPY(QextSerialPort)
};

#endif // MIRX_QEXTSERIALPORT_H
