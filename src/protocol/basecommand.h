// basecommand: the protocol object that speaks the chip's serial bootloader protocol.
//
// It owns the one serial port of its owner and offers one blocking operation per bootloader
// command. Every operation writes its frames, waits for the bootloader's acknowledgements and
// returns a small result code (Result); nothing here prints, retries or throws. The wire trace
// (wiretrace.h) logs every frame and reply at debug level of the category "mirx.wire".
//
// Frames: a command is its command byte and the complement, written as two one-byte writes;
// every following field byte (address, count, pages, checksum) is written on its own with
// writechecksum, except the data block of WRITE MEMORY, written in one piece. An address field
// is the 32-bit address, most significant byte first, then the XOR of those four bytes.
#ifndef MIRX_BASECOMMAND_H
#define MIRX_BASECOMMAND_H

#include "failure.h"
#include "linkprofile.h"
#include "qextserialport.h"

#include <QString>
#include <QtGlobal>

// The GET command's list of supported commands. QZBL_GET leaves it untouched.
struct Commands {
    unsigned char count = 0;
    unsigned char codes[256] = {};
};

namespace mirx {
struct CommandCode;
struct Reply;
} // namespace mirx

class basecommand {
public:
    // Result codes: 1 is success, every other value a failure.
    enum Result {
        ResultOk = 1,
        ResultPortNotOpen = 3,        // Com_Open
        ResultNoWakeUpAnswer = 18,    // QZ_Init_BL
        ResultFailed = 20,            // a command not acknowledged or its answer incomplete
        ResultOptionWriteFailed = 32, // QZ_SETSIFData
        ResultReadRefused = 36        // QZ_READ refused; QZ_GETSIFData failed in any way
    };

    // ComTimeout 5000 ms, empty port name, line fields 57600 8E1, a closed port named
    // "/dev/ttyS0" in polling mode.
    basecommand();
    virtual ~basecommand();

    quint64 ComTimeout;  // base read time-out in ms, used by the short time-out exchanges
    QString ComPortName; // the settings last given to Com_Setting (or stored by the owner)
    BaudRateType ComBaudRate;
    DataBitsType ComDataBits;
    ParityType ComParity;
    StopBitsType ComStopBits;
    QextSerialPort *ComPort; // owned

    // Port operations.
    int Com_Setting(QString portName, BaudRateType baud, DataBitsType dataBits, ParityType parity,
                    StopBitsType stopBits); // always 1
    int Com_Open();                         // 1 when open afterwards, else 3
    int Com_Close();                        // always 1
    bool Com_IsOpen();
    void Com_SetTimeout(qint64 ms); // the port's read time-out; ComTimeout is not touched
    bool Com_SetDTR(bool set);      // returns its argument
    bool Com_SetRTS(bool set);      // returns its argument
    // The device went away (hang-up, EIO): nothing more can be exchanged on this port.
    bool Com_Lost();
    // Asserts or releases a modem line (QextSerialPort::LineDTR or LineRTS); false when refused.
    bool Com_SetLine(unsigned long line, bool asserted);
    // The path of the device that ComPortName opens.
    QString Com_DevicePath() const;
    // The speed the port is set to: an unsupported speed given to Com_Setting leaves it as it was.
    int Com_BaudRate() const;
    // Whether closing the port drops the modem lines (HUPCL).
    void Com_SetHangUpOnClose(bool drop);
    // Whether the port asks the serial driver for low latency while it is open.
    void Com_SetLowLatency(bool on);

    // Wake-up handshake: 0x7F, then more than 300 ms later one read of up to 2 bytes with the
    // short time-out. 1 on ACK (a 0x79 anywhere) or a lone NACK (already awake), else 18.
    // Leaves the port's read time-out at ComTimeout.
    int QZ_Init_BL();

    // Memory commands. Addresses are cut to 32 bits. QZ_READ and QZ_WRITE carry 1 to 256
    // bytes; other lengths fail with 20 before anything is sent.
    int QZ_READ(unsigned long address, int length, char *destination); // 1, 20 or 36
    int QZ_UPLOAD(unsigned long address, char *destination, unsigned long length);
    int QZ_WRITE(unsigned long address, int length, const char *source);
    int QZ_DNLOAD(unsigned long address, const char *source, unsigned long length, int unused);
    // count 0: whole flash; 1 to 255: that many pages from `pages` (low bytes only).
    int QZ_ERASE(quint8 count, const quint16 *pages);
    // count above 0xFFFC: special code (0xFFFF whole flash); otherwise a list of count pages.
    int QZ_Extened_ERASE(quint16 count, const quint16 *pages);
    int QZ_GO(unsigned long address);

    // Protection commands (the chip resets afterwards).
    int QZ_WRITE_PERM_UNPROTECT();
    int QZ_READOUT_PROTECT();
    int QZ_READOUT_PERM_UNPROTECT();

    // Option-byte block (16 bytes at 0x1FFFF800). QZ_GETSIFData stores block bytes 2, 3, 0, 1
    // through its first four destinations and bytes 4..15 through the other twelve; it writes
    // nothing unless it returns 1 (else 36). QZ_SETSIFData writes its arguments in order (1,
    // else 32).
    int QZ_GETSIFData(char *b2, char *b3, char *b0, char *b1, char *b4, char *b5, char *b6,
                      char *b7, char *b8, char *b9, char *b10, char *b11, char *b12, char *b13,
                      char *b14, char *b15);
    int QZ_SETSIFData(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                      unsigned char b4, unsigned char b5, unsigned char b6, unsigned char b7,
                      unsigned char b8, unsigned char b9, unsigned char b10, unsigned char b11,
                      unsigned char b12, unsigned char b13, unsigned char b14, unsigned char b15);

    // The chip's own size fields in KB, 0 on failure (short time-out exchanges).
    int QZ_GETDevFlashSize();
    int QZ_GETDevSRAMSize();
    // 12-byte unique ID from 0x1FFFF7AC (selector 1) or 0x1FFFF7E8; result of QZ_READ.
    int QZ_GETDevUID(char *destination, int selector);
    // GET: stores the bootloader version byte; 1 or 20.
    int QZBL_GET(unsigned char *version, Commands *commands);
    // Device identification: copies the identification bytes into destination, at most
    // `capacity` of them and at most as many as the chip announced; 1 or 20.
    int QZ_GETQZDevID(unsigned char *destination, int capacity);

    // How the link is driven (linkprofile.h); the standard profile unless set.
    void setLinkProfile(const mirx::LinkProfile &profile);
    const mirx::LinkProfile &linkProfile() const { return *profile_; }
    // Size of what the next erase command erases, in KB: the fast profile's erase deadline grows
    // with it. The target object sets it before each erase.
    void setEraseSize(quint64 kb) { eraseKb_ = kb; }

    // Sets the port's read time-out to the short one (ComTimeout / 100, or `ms` when given) for
    // its lifetime and puts ComTimeout back when it ends, whichever way the exchange in between
    // returns.
    class ShortTimeout {
    public:
        explicit ShortTimeout(basecommand &command, qint64 ms = -1);
        ~ShortTimeout();
        ShortTimeout(const ShortTimeout &) = delete;
        ShortTimeout &operator=(const ShortTimeout &) = delete;

    private:
        basecommand &command_;
        quint64 base_;
    };

    // Why the last command failed; empty (failed() false) after one that succeeded. Every
    // command starts with it cleared.
    const mirx::Failure &lastFailure() const { return failure_; }

private:
    // Starts a command: the failure record cleared and the command (and its address) noted.
    void begin(const char *command);
    void begin(const char *command, unsigned long address);
    // Records that the current command failed at `stage` with what `reply` holds (expected:
    // the bytes that stage waits for), and returns code.
    int failAt(const char *stage, const mirx::Reply &reply, int expected, int code);
    int failAt(const char *stage, mirx::Failure::Answer answer, int code);
    int failAt(const char *stage, mirx::Failure::Answer answer, qint64 received, int expected,
               int code);
    // The second reply of a protection command: its command ACK came, the one that reports the
    // change did not.
    int failAtSecondReply(const mirx::Reply &reply, int code);
    // A protection command's result from its two replies: both must be ACK.
    int protectionResult(const mirx::Reply &reply);
    // A command's first frame: input still pending (the rest of an earlier, failed reply) is
    // cleared, then the command byte and its complement are sent.
    void sendCommand(const mirx::CommandCode &command);
    void sendPair(const mirx::CommandCode &command);
    void sendFields(const char *what, const QByteArray &bytes);
    void sendAddress(unsigned long address);
    // One reply. Standard profile: after the fixed wait of waitMs, one read of up to `asked`
    // bytes. Fast profile: no wait; the `expected` bytes collected until they are in or the port's
    // read time-out passes with no new byte (a first byte NACK ends the reply at once).
    void readReply(mirx::Reply &reply, int asked, int expected, int waitMs);
    // The fixed wait before a reply, when the profile makes fixed waits.
    void waitBefore(int waitMs);
    // Counted reply (ACK, N, N + 1 bytes, ACK): collects the first two bytes and, when the first
    // is ACK, the N + 2 announced ones, each part until complete or one read time-out passes
    // with no new byte. No fixed wait.
    void readCountedReply(mirx::Reply &reply);
    void setPortTimeout(qint64 ms);
    int readSizeField(unsigned long address);

    mirx::Failure failure_; // the last failure
    mirx::Failure current_; // the command under way, its address
    qint64 portTimeoutMs_;  // the read time-out last given to the port
    const mirx::LinkProfile *profile_;
    quint64 eraseKb_ = 0;

    // Fast profile: the port's read time-out raised to the erase deadline for one erase command.
    class EraseDeadline {
    public:
        explicit EraseDeadline(basecommand &command);
        ~EraseDeadline();
        EraseDeadline(const EraseDeadline &) = delete;
        EraseDeadline &operator=(const EraseDeadline &) = delete;

    private:
        basecommand &command_;
        qint64 previous_;
        bool raised_ = false;
    };

    Q_DISABLE_COPY(basecommand)
};

#endif // MIRX_BASECOMMAND_H
