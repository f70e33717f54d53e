// MirxMCU: the attached target chip. It owns the bootloader protocol object (and through it the
// serial port), holds the chip's catalogue record, memory map and option-byte image, and turns
// read, write, verify, erase and option-byte requests into bootloader commands with the family's
// chunk sizes and page arithmetic. It serves chip types 0 and 1; the other chip types are served
// by the classes derived from it (mirxmcu_3203.h, mirxmcu_3205.h, mirxmcu_3209.h,
// mirxmcu_3215.h).
//
// Every operation returns 1 for success and 0 for failure unless said otherwise, and stops at the
// first protocol step that fails. The transfer loops also stop, returning 0 and printing nothing
// more, when a stop was requested (stoprequest.h): between frames, never inside one. Nothing here
// prints: QZ_BL_WriteData reports its progress as events to the sink the console sets.
#ifndef MIRX_MIRXMCU_H
#define MIRX_MIRXMCU_H

#include "basecommand.h"
#include "chipcrc.h"
#include "chiptypes.h"
#include "flashplan.h"
#include "geometry.h"
#include "mirxmap.h"
#include "progress.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <vector>

class MirxMCU {
public:
    MirxMCU();
    virtual ~MirxMCU();

    // Chip size fields (KB) into Map.FlashSize / Map.SramSize; a failed read keeps the record.
    virtual int QZ_BL_GetFlashSize();
    virtual int QZ_BL_GetSRAMSize();
    virtual int QZ_BL_ReadoutProtectConfig(int); // does nothing, 1
    // Reads length bytes of flash from address into buffer, 240 bytes per READ.
    virtual int QZ_BL_UploadData(quint64 address, char *buffer, quint64 length);
    // Reads whole pages (sectors for chip type 7) one after another into buffer.
    virtual int QZ_BL_ReadRange(int count, const quint16 *pages, char *buffer);
    // Reads length bytes from address, 240 bytes per READ; a length below 1 reads nothing.
    virtual int QZ_BL_ReadRange(quint64 address, qint64 length, char *buffer);
    // Reads the whole flash, as the uploads read; buffer holds FlashSize * 1024 bytes.
    virtual int QZ_BL_ReadFullChip(char *buffer);
    virtual int QZ_BL_EraseAll();
    virtual int QZ_BL_EraseBank1All(); // does nothing, 1
    virtual int QZ_BL_EraseBank2All(); // does nothing, 1
    // Number of the page (sector for chip type 7) holding address.
    virtual quint16 QZ_AddressToPageNo(quint64 address);
    // Erases the count listed pages (sectors for chip type 7).
    virtual int QZ_BL_ErasePage(quint8 count, const quint16 *pages);
    // Erases every page the range touches, one ERASE per page, from the page holding address.
    virtual int QZ_BL_ErasePage(quint64 address, qint64 length);
    virtual int QZ_BL_EraseBank1Page(quint64 address); // does nothing, 1
    virtual int QZ_BL_EraseBank2Page(quint64 address); // does nothing, 1
    // Writes size bytes from data at address in 1 KB blocks (four 240-byte and one 64-byte
    // WRITE), then the rest in 240-byte frames and one shorter frame, redrawing the percentage
    // after each block. flag is carried along; the write does not depend on it. A range that lies
    // neither wholly in the model's flash nor wholly in its SRAM is not written: 0, nothing sent
    // or printed. Size 0 returns 1 at once.
    virtual int QZ_BL_WriteData(const char *data, qint64 size, quint64 address, int flag);
    // One WRITE of length bytes (1 to 256) at address, as the download plan's runner sends it.
    int QZ_BL_WriteFrame(quint64 address, const char *data, int length);
    // Reads size bytes from address in 242-byte READs and compares them with expected. Size 0,
    // or a range outside the model's flash and SRAM, gives 0 with nothing sent.
    virtual int QZ_BL_VerifyData(const char *expected, qint64 size, quint64 address);
    // Option bytes into OptBytes (and OptBytesWork on success); PageProtect is rebuilt in every
    // case.
    virtual int QZ_BL_GetOPTBytes();
    virtual int QZ_BL_SetOptBytes(); // does nothing, 1
    // Rebuilds PageProtect from OptBytes.
    virtual void QZ_OPT2PageArray();

    // Port facade.
    int QZ_SetComPara(QString portName, BaudRateType baud, DataBitsType dataBits, ParityType parity,
                      StopBitsType stopBits);
    int QZ_OpenCom();
    int QZ_CloseCom();
    int QZ_IsComOpen();
    void QZ_SetComTimeout(qint64 ms);
    // Wakes the bootloader: QZ_Init_BL's result code, unchanged (1 when it answered).
    int QZ_BL_Init();
    // Sends the wake-up byte until the bootloader answers, at most kWakeUpAttempts times, as the
    // activation does; ends early when the port is lost or a stop is requested. True when it
    // answered.
    static constexpr int kWakeUpAttempts = 11;
    bool QZ_BL_Wake();
    // Looks the model up (exact name) into Map and sets FlashEndAddr; 0 when it is unknown.
    int QZ_BL_GetMapDetails(const QString &name);

    // Reads the flash size the chip reports in its size field (KB) into *kb, in one exchange with
    // the short time-out; Map is left as it is. kReadRefused when the chip refuses the read (a
    // NACK to the READ command: read protection); 0 when it does not answer or the answer is
    // broken.
    int QZ_BL_ReadReportedFlashKb(int *kb);
    static constexpr int kReadRefused = 2;
    // Reads the 12-byte unique ID at UidAddr into UidText (upper-case hex, spaces between).
    int QZ_BL_GetUID();
    // The lookup of QZ_BL_GetMapDetails without a result.
    void QZ_BL_SetMapDetails(const QString &name);
    int QZ_BL_WriteDataToSRAM(const char *data, qint64 length, quint64 address); // does nothing, 1

    // --- What the console asks of the chip besides the memory operations ------------------------
    // The pages (sectors for chip type 7) that hold any byte of size bytes from address, in
    // address order; none for a range outside the flash.
    struct Unit {
        quint16 number;
        quint64 first;
        quint64 size;
    };
    std::vector<Unit> QZ_UnitsCovering(quint64 address, qint64 size);
    // The link profile's WRITE frame size, and whether it leaves out frames of 0xFF over erased
    // flash (the fast profile).
    int QZ_WriteFrameBytes() const { return Cmd.linkProfile().writeFrameBytes; }
    bool QZ_SkipsErasedFrames() const { return Cmd.linkProfile().skipErasedFrames; }
    // The model's erase units, flash and SRAM, as the download plan takes them.
    mirx::PlanGeometry QZ_PlanGeometry() const;
    // Flash erased in this object's life, as QZ_NoteErased noted it.
    const std::vector<mirx::Range> &QZ_ErasedRanges() const { return erasedRanges_; }
    // Notes that these bytes of flash were erased: in the fast link profile a frame of 0xFF that
    // falls wholly inside them is not written, as after a whole-flash erase.
    void QZ_NoteErased(quint64 first, quint64 size);
    // Forgets every erase noted: the chip on the port may be another one now.
    void QZ_ForgetErased();
    // Where QZ_BL_VerifyData found the first difference: its address, the expected and the read
    // byte there, how many bytes differ in the frame that was read, and whether the chip's bytes
    // there only lack bits that the image has set (flash that was not erased: programming can
    // only clear bits). found is false when the last verify failed for another reason.
    struct Mismatch {
        bool found = false;
        quint64 address = 0;
        quint8 expected = 0;
        quint8 actual = 0;
        int differing = 0;
        int frameBytes = 0;
        bool onlyClearedBits = false;
    };
    const Mismatch &QZ_LastMismatch() const { return mismatch_; }
    // Why the last exchange with the chip failed (command, stage, NACK or silence, address);
    // empty after one that succeeded.
    const mirx::Failure &QZ_LastFailure() const;
    // The class of this object (the row of the chip-type table it reads its facts from).
    virtual mirx::TargetClass targetClass() const;
    // Port settings as the run starts: device name, speed, data bits and parity (the values of
    // the port's enumerations), one stop bit, and the base time-out in ms.
    void QZ_SetComDefaults(const QString &portName, int baud, int dataBits, int parity,
                           quint64 timeoutMs);
    // QZ_SetComPara with the values of the port's enumerations.
    int QZ_SetComSettings(const QString &portName, int baud, int dataBits, int parity,
                          int stopBits);
    // The fast link profile, or the standard one. The fast one also has the port ask the serial
    // driver for low latency while it is open.
    void QZ_SetFastLink(bool fast);
    // Whether closing the port drops the modem lines.
    void QZ_SetHangUpOnClose(bool drop);
    // The device went away (hang-up, EIO): nothing more can be exchanged on this port.
    bool QZ_PortLost();
    // The port name as given, and the path of the device it opens.
    QString QZ_PortName() const;
    QString QZ_PortPath() const;
    // The speed the port runs at (an unsupported speed set leaves the one before in force).
    int QZ_PortBaud() const;
    // Asserts or releases a modem line; false when the port cannot drive it.
    enum class Line { Dtr, Rts };
    bool QZ_SetLine(Line line, bool asserted);
    // QZ_BL_Init's result when the bootloader answered.
    static constexpr int kAwake = basecommand::ResultOk;

    // GO at address.
    int QZ_BL_Go(quint64 address);
    // The protection changes; the chip resets after each one that succeeds.
    int QZ_BL_ReadoutProtect();
    int QZ_BL_ReadoutUnprotect();
    int QZ_BL_WriteUnprotect();
    // The pause that lets the chip come out of the reset after a change, as the link profile
    // wants it (spun in the standard profile, slept in the fast one). A stop request ends it
    // (one made before it too): false then.
    enum class ResetPause { ReadProtection, WriteUnprotect, OptionBytes };
    bool QZ_PauseAfterReset(ResetPause pause);
    // A plain wait on the monotonic clock (the steps of the reset and BOOT0 pins).
    void QZ_Wait(int ms);

    // The zlib CRC-32 of each range of flash, computed on the chip by the checksum helper
    // (chipcrc.h): per run, the helper is written to the top 2 KB of SRAM and started with GO;
    // the input is flushed; after the run's estimated time and the chip's start-up the bootloader
    // is woken as the activation wakes it, and the results are read back and checked. 1 with
    // outcome->crcs, one per range; 0 with the reason in outcome->end. The chip resets after
    // every run; when it stays silent (ChipSilent) only a reset brings the bootloader back.
    int QZ_BL_ChipCrc(const std::vector<mirx::Range> &ranges, mirx::chipcrc::Outcome *outcome);

    // Size of the option-byte image (16 bytes; 32 where the chip has two blocks).
    int QZ_OptionBytesSize() const;
    // What an option-byte file would be on this chip, told from the file's bytes alone.
    mirx::OptionFileCheck QZ_CheckOptionFile(const QByteArray &file) const;
    // Writes an option-byte image of QZ_OptionBytesSize() bytes: one 16-byte block here, the
    // two blocks of chip type 7 in its class. 0 when the chip refused or the image is short.
    virtual int QZ_BL_WriteOptionBytes(const QByteArray &image);
    // Whether the port must be opened again after an option-byte write (the chip's reset
    // between its two blocks drops the line on some adapters).
    bool QZ_OptionWriteReopensPort() const;

    // Whether size bytes from address lie wholly in the model's flash or wholly in its SRAM.
    mirx::MemoryRegion regionOf(quint64 address, qint64 size) const;
    // Where QZ_BL_WriteData reports its progress; none unless set. Not owned.
    void setProgressSink(mirx::WriteProgress *sink);

    int32_t ErasePageCount;
    std::vector<quint16> ErasePageList;
    quint64 FlashStartAddr;
    quint64 FlashEndAddr;
    quint64 Bank2StartAddr;
    MirxMap Map;
    QString UidText;
    quint64 UidAddr;
    quint64 Bank2PageSize;
    QByteArray OptBytes;     // the option-byte image as last read (16 bytes; 32 for type 7)
    QByteArray OptBytesWork; // the working copy written by QZ_BL_SetOptBytes
    std::vector<int32_t> PageProtect;
    basecommand Cmd;

protected:
    // The row of the chip-type table this object's class serves.
    const mirx::ChipTypeFacts &facts() const;
    mirx::PageGeometry pageGeometry() const;
    void setEndAddress();
    // The page with this number (a sector for chip type 7), and its size for the erase deadline.
    virtual mirx::Range unitRange(quint16 unit) const;
    quint64 unitBytes(quint16 unit) const;
    // Tells the protocol object how much the next erase erases: the whole flash, or the units.
    void announceWholeErase();
    void announceErase(int count, const quint16 *units);
    // Flash erased in this object's life (the whole flash, or the pages of an image): frames
    // of 0xFF that fall wholly inside need not be written when the link profile skips them.
    std::vector<mirx::Range> erasedRanges_;
    // Reads a chip's 16-bit size field (KB) in one exchange with the short time-out: 1 and
    // *value, or 0 and *value 0 when the chip refuses or does not answer. *refused, when given,
    // tells whether the chip refused the READ command.
    int readSizeField(quint64 address, int *value, bool *refused = nullptr);
    Mismatch mismatch_;
    // Whether a frame of length bytes at address lies in flash known to be erased.
    bool knownErased(quint64 address, quint64 length) const;
    void noteMismatch(const char *expected, const char *actual, int length, quint64 address);
    // One READ of up to 256 bytes per frame of the plan.
    int readFrames(quint64 address, char *buffer, quint64 length, int chunk);

private:
    mirx::WriteProgress *progress_ = nullptr;

    Q_DISABLE_COPY(MirxMCU)
};

#endif // MIRX_MIRXMCU_H
