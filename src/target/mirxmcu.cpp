#include "mirxmcu.h"

#include "chiptypes.h"
#include "myHelper.h"
#include "stoprequest.h"

#include <cstdio>
#include <cstring>

using mirx::Frame;

namespace {

// The option-byte image after construction: RDP 0xA5, everything else 0xFF.
QByteArray defaultOptionImage() {
    QByteArray image(16, '\xFF');
    image[0] = '\xA5';
    return image;
}

constexpr int kUidBytes = 12;

// Whether every byte is 0xFF, what erased flash holds.
bool allErased(const char *bytes, int length) {
    for (int i = 0; i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) != 0xFF)
            return false;
    return true;
}

} // namespace

MirxMCU::MirxMCU()
    : ErasePageCount(0), FlashStartAddr(mirx::kFlashStart), FlashEndAddr(0),
      Bank2StartAddr(mirx::chipTypeFacts(0).bank2Start), Map(),
      UidAddr(mirx::chipTypeFacts(0).uidAddress),
      Bank2PageSize(mirx::chipTypeFacts(0).bank2PageSize), OptBytes(defaultOptionImage()),
      OptBytesWork(OptBytes) {}

MirxMCU::~MirxMCU() = default;

// --- port facade --------------------------------------------------------------------------------

int MirxMCU::QZ_SetComPara(QString portName, BaudRateType baud, DataBitsType dataBits,
                           ParityType parity, StopBitsType stopBits) {
    return Cmd.Com_Setting(portName, baud, dataBits, parity, stopBits) == basecommand::ResultOk ? 1
                                                                                                : 0;
}

int MirxMCU::QZ_OpenCom() {
    return Cmd.Com_Open() == basecommand::ResultOk ? 1 : 0;
}

int MirxMCU::QZ_CloseCom() {
    return Cmd.Com_Close() == basecommand::ResultOk ? 1 : 0;
}

int MirxMCU::QZ_IsComOpen() {
    return Cmd.Com_IsOpen() ? 1 : 0;
}

void MirxMCU::QZ_SetComTimeout(qint64 ms) {
    Cmd.Com_SetTimeout(ms);
}

int MirxMCU::QZ_BL_Init() {
    return Cmd.QZ_Init_BL();
}

int MirxMCU::QZ_BL_GetMapDetails(const QString &name) {
    if (Map.SetMapDetail(name) == 0)
        return 0;
    setEndAddress();
    return 1;
}

void MirxMCU::QZ_BL_SetMapDetails(const QString &name) {
    Map.SetMapDetail(name);
    setEndAddress();
}

void MirxMCU::setEndAddress() {
    FlashEndAddr =
        FlashStartAddr + static_cast<quint64>(static_cast<qint64>(Map.FlashSize)) * 1024 - 1;
}

mirx::PageGeometry MirxMCU::pageGeometry() const {
    return {FlashStartAddr, static_cast<quint64>(qMax(Map.PageSize, 0)), Bank2StartAddr,
            Bank2PageSize, mirx::chipTypeFacts(0).firstBank2Page};
}

mirx::MemoryRegion MirxMCU::regionOf(quint64 address, qint64 size) const {
    const quint64 flashBytes = static_cast<quint64>(qMax(Map.FlashSize, 0)) * 1024;
    const quint64 flashEnd = FlashStartAddr + flashBytes - 1;
    return mirx::regionOf(address, size, FlashStartAddr, flashBytes > 0 ? flashEnd : 0,
                          static_cast<quint64>(Map.SramSize) * 1024);
}

// --- sizes and identity -------------------------------------------------------------------------

int MirxMCU::QZ_BL_GetFlashSize() {
    const int kb = Cmd.QZ_GETDevFlashSize();
    if (kb == 0)
        return 0;
    Map.FlashSize = kb;
    return 1;
}

int MirxMCU::QZ_BL_ReadReportedFlashKb(int *kb) {
    const basecommand::ShortTimeout shortTimeout(Cmd);
    unsigned char field[2] = {};
    const quint64 address = mirx::chipTypeFacts(Map.ChipType).flashSizeAddress;
    if (Cmd.QZ_READ(static_cast<unsigned long>(address), 2, reinterpret_cast<char *>(field)) !=
        basecommand::ResultOk)
        return 0;
    *kb = field[0] + 256 * field[1];
    return 1;
}

int MirxMCU::QZ_BL_GetSRAMSize() {
    const int kb = Cmd.QZ_GETDevSRAMSize();
    if (kb == 0)
        return 0;
    Map.SramSize = static_cast<uint16_t>(kb);
    return 1;
}

int MirxMCU::QZ_BL_ReadoutProtectConfig(int) {
    return 1;
}

int MirxMCU::QZ_BL_GetUID() {
    char uid[kUidBytes] = {};
    if (Cmd.QZ_READ(static_cast<unsigned long>(UidAddr), kUidBytes, uid) != basecommand::ResultOk)
        return 0;
    UidText = myHelper::byteArrayToHexStr(QByteArray(uid, kUidBytes));
    return 1;
}

int MirxMCU::QZ_BL_WriteDataToSRAM(const char *, qint64, quint64) {
    return 1;
}

// --- reading ------------------------------------------------------------------------------------

quint64 MirxMCU::unitBytes(quint16 unit) const {
    return mirx::pageRange(pageGeometry(), unit).size;
}

void MirxMCU::announceWholeErase() {
    Cmd.setEraseSize(static_cast<quint64>(qMax(Map.FlashSize, 0)));
}

void MirxMCU::announceErase(int count, const quint16 *units) {
    quint64 bytes = 0;
    for (int i = 0; units != nullptr && i < count; ++i)
        bytes += unitBytes(units[i]);
    Cmd.setEraseSize((bytes + 1023) / 1024);
}

int MirxMCU::readFrames(quint64 address, char *buffer, quint64 length, int chunk) {
    if (length > 0 && buffer == nullptr)
        return 0;
    for (const Frame &f : mirx::transferPlan(length, chunk)) {
        if (mirx::stopRequested())
            return 0;
        if (Cmd.QZ_READ(static_cast<unsigned long>(address + f.offset), f.length,
                        buffer + f.offset) != basecommand::ResultOk)
            return 0;
    }
    return 1;
}

int MirxMCU::QZ_BL_UploadData(quint64 address, char *buffer, quint64 length) {
    return readFrames(address, buffer, length, Cmd.linkProfile().readFrameBytes);
}

int MirxMCU::QZ_BL_ReadRange(quint64 address, qint64 length, char *buffer) {
    if (length < 1)
        return 1;
    return readFrames(address, buffer, static_cast<quint64>(length),
                      Cmd.linkProfile().readFrameBytes);
}

int MirxMCU::QZ_BL_ReadRange(int count, const quint16 *pages, char *buffer) {
    if (count <= 0)
        return 1;
    if (pages == nullptr || buffer == nullptr)
        return 0;
    const mirx::PageGeometry g = pageGeometry();
    for (int i = 0; i < count; ++i) {
        const mirx::Range r = mirx::pageRange(g, pages[i]);
        if (QZ_BL_UploadData(r.first, buffer, r.size) == 0)
            return 0;
        buffer += r.size;
    }
    return 1;
}

int MirxMCU::QZ_BL_ReadFullChip(char *buffer) {
    if (buffer == nullptr || Map.PageSize <= 0)
        return 0;
    for (quint64 address = FlashStartAddr; address <= FlashEndAddr;) {
        const quint64 step =
            address < Bank2StartAddr ? static_cast<quint64>(Map.PageSize) : Bank2PageSize;
        if (Cmd.QZ_UPLOAD(static_cast<unsigned long>(address), buffer,
                          static_cast<unsigned long>(step)) != basecommand::ResultOk)
            return 0;
        address += step;
        buffer += step;
    }
    return 1;
}

// --- erasing ------------------------------------------------------------------------------------

int MirxMCU::QZ_BL_EraseAll() {
    announceWholeErase();
    if (Cmd.QZ_ERASE(0, nullptr) != basecommand::ResultOk)
        return 0;
    wholeFlashErased_ = true;
    return 1;
}

int MirxMCU::QZ_BL_EraseBank1All() {
    return 1;
}

int MirxMCU::QZ_BL_EraseBank2All() {
    return 1;
}

quint16 MirxMCU::QZ_AddressToPageNo(quint64 address) {
    return mirx::pageOfAddress(pageGeometry(), address);
}

int MirxMCU::QZ_BL_ErasePage(quint8 count, const quint16 *pages) {
    announceErase(count, pages);
    return Cmd.QZ_ERASE(count, pages) == basecommand::ResultOk ? 1 : 0;
}

int MirxMCU::QZ_BL_ErasePage(quint64 address, qint64 length) {
    if (length <= 0)
        return 1;
    if (Map.PageSize <= 0)
        return 0; // no model: no page size to step by
    const quint64 end = address + static_cast<quint64>(length);
    // Step from the start of the page holding the first byte, so that a range beginning inside a
    // page still reaches every page it touches.
    quint64 a = address;
    if (a >= FlashStartAddr)
        a = mirx::pageRange(pageGeometry(), mirx::pageOfAddress(pageGeometry(), a)).first;
    while (a < end) {
        const quint64 step =
            a < Bank2StartAddr ? static_cast<quint64>(Map.PageSize) : Bank2PageSize;
        const quint16 page = QZ_AddressToPageNo(a);
        announceErase(1, &page);
        if (Cmd.QZ_ERASE(1, &page) != basecommand::ResultOk)
            return 0;
        a += step;
    }
    return 1;
}

int MirxMCU::QZ_BL_EraseBank1Page(quint64) {
    return 1;
}

int MirxMCU::QZ_BL_EraseBank2Page(quint64) {
    return 1;
}

// --- writing and verifying ----------------------------------------------------------------------

void MirxMCU::setProgressOutput(QTextStream *out) {
    progress_ = out;
}

QTextStream &MirxMCU::progress() {
    if (progress_ != nullptr)
        return *progress_;
    if (!stdoutStream_)
        stdoutStream_ = std::make_unique<QTextStream>(stdout, QIODevice::WriteOnly);
    return *stdoutStream_;
}

int MirxMCU::QZ_BL_WriteData(const char *data, qint64 size, quint64 address, int /*flag*/) {
    if (size == 0)
        return 1;
    if (size < 0 || data == nullptr || regionOf(address, size) == mirx::MemoryRegion::Outside)
        return 0;
    QTextStream &out = progress();
    const mirx::LinkProfile &link = Cmd.linkProfile();
    const bool skipErased = link.skipErasedFrames && wholeFlashErased_ &&
                            regionOf(address, size) == mirx::MemoryRegion::Flash;
    for (const Frame &f : mirx::writePlan(size, link.writeFrameBytes)) {
        if (mirx::stopRequested())
            return 0; // stopped between two frames; the console says so
        if (f.block == 1 && f.offset == 0)
            out << "downloading      " << Qt::flush;
        const bool erased = skipErased && allErased(data + f.offset, f.length);
        if (!erased && Cmd.QZ_WRITE(static_cast<unsigned long>(address + f.offset), f.length,
                                    data + f.offset) != basecommand::ResultOk) {
            out << "\b\b\b"
                << " failed";
            if (f.block > 0)
                out << Qt::endl;
            out << Qt::flush;
            return 0;
        }
        if (f.endsBlock) {
            const unsigned p = mirx::blockPercent(f.block, size);
            out << (p > 9 ? "\b\b\b" : "\b\b") << p << "%" << Qt::flush;
        } else if (f.shortTailEnd) {
            out << "\b\b\b"
                << "100% \n"
                << Qt::endl;
        }
    }
    return 1;
}

int MirxMCU::QZ_BL_VerifyData(const char *expected, qint64 size, quint64 address) {
    if (size <= 0 || expected == nullptr || regionOf(address, size) == mirx::MemoryRegion::Outside)
        return 0;
    std::vector<char> buffer(static_cast<size_t>(size));
    for (const Frame &f :
         mirx::transferPlan(static_cast<quint64>(size), Cmd.linkProfile().verifyFrameBytes)) {
        if (mirx::stopRequested())
            return 0;
        char *part = buffer.data() + f.offset;
        if (Cmd.QZ_READ(static_cast<unsigned long>(address + f.offset), f.length, part) !=
            basecommand::ResultOk)
            return 0;
        if (std::memcmp(part, expected + f.offset, static_cast<size_t>(f.length)) != 0)
            return 0;
    }
    return 1;
}

// --- option bytes -------------------------------------------------------------------------------

int MirxMCU::QZ_BL_GetOPTBytes() {
    if (OptBytes.size() < 16)
        OptBytes.append(QByteArray(16 - OptBytes.size(), '\xFF'));
    char *b = OptBytes.data();
    const int result =
        Cmd.QZ_GETSIFData(b + 2, b + 3, b + 0, b + 1, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9,
                          b + 10, b + 11, b + 12, b + 13, b + 14, b + 15);
    if (result != basecommand::ResultOk) {
        QZ_OPT2PageArray();
        return 0;
    }
    OptBytesWork = OptBytes.left(16);
    QZ_OPT2PageArray();
    return 1;
}

int MirxMCU::QZ_BL_SetOptBytes() {
    return 1;
}

void MirxMCU::QZ_OPT2PageArray() {
    setEndAddress();
    PageProtect = mirx::protectionWrp32(OptBytes, Map.PagesPerProtectBit, Map.PageCount);
}
