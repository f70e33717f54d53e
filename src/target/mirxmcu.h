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
// prints except QZ_BL_WriteData's progress.
#ifndef MIRX_MIRXMCU_H
#define MIRX_MIRXMCU_H

#include "basecommand.h"
#include "geometry.h"
#include "mirxmap.h"

#include <QByteArray>
#include <QString>
#include <QTextStream>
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
    // Reads the whole flash page by page; buffer holds FlashSize * 1024 bytes.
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
    // Looks the model up (exact name) into Map and sets FlashEndAddr; 0 when it is unknown.
    int QZ_BL_GetMapDetails(const QString &name);

    // Reads the flash size the chip reports in its size field (KB) into *kb, in one exchange with
    // the short time-out; Map is left as it is. 0 when the chip refuses the read (read
    // protection) or does not answer.
    int QZ_BL_ReadReportedFlashKb(int *kb);
    // Reads the 12-byte unique ID at UidAddr into UidText (upper-case hex, spaces between).
    int QZ_BL_GetUID();
    // The lookup of QZ_BL_GetMapDetails without a result.
    void QZ_BL_SetMapDetails(const QString &name);
    int QZ_BL_WriteDataToSRAM(const char *data, qint64 length, quint64 address); // does nothing, 1

    // Whether size bytes from address lie wholly in the model's flash or wholly in its SRAM.
    mirx::MemoryRegion regionOf(quint64 address, qint64 size) const;
    // Where QZ_BL_WriteData prints its progress; standard output unless set. Not owned.
    void setProgressOutput(QTextStream *out);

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
    mirx::PageGeometry pageGeometry() const;
    void setEndAddress();
    // Bytes of the page with this number (a sector for chip type 7), for the erase deadline.
    virtual quint64 unitBytes(quint16 unit) const;
    // Tells the protocol object how much the next erase erases: the whole flash, or the units.
    void announceWholeErase();
    void announceErase(int count, const quint16 *units);
    // Set by a successful whole-flash erase: flash then holds 0xFF everywhere, and frames of
    // 0xFF need not be written when the link profile skips them.
    bool wholeFlashErased_ = false;
    // One READ of up to 256 bytes per frame of the plan.
    int readFrames(quint64 address, char *buffer, quint64 length, int chunk);

private:
    QTextStream &progress();

    std::unique_ptr<QTextStream> stdoutStream_;
    QTextStream *progress_ = nullptr;

    Q_DISABLE_COPY(MirxMCU)
};

#endif // MIRX_MIRXMCU_H
