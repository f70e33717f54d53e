#include "mirxmcu.h"

#include "chiptypes.h"
#include "linkprofile.h"
#include "myHelper.h"
#include "protocoltiming.h"
#include "stoprequest.h"

#include <chrono>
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
// EXTENDED ERASE's count that erases the whole flash.
constexpr quint16 kExtendedWholeFlash = 0xFFFF;

// Whether every byte is 0xFF, what erased flash holds.
bool allErased(const char *bytes, int length) {
    for (int i = 0; i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) != 0xFF)
            return false;
    return true;
}

} // namespace

// Until a model is chosen, the bank 2 values and the UID address are those of chip type 0 and no
// flash end is known.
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

const mirx::Failure &MirxMCU::QZ_LastFailure() const {
    return Cmd.lastFailure();
}

mirx::TargetClass MirxMCU::targetClass() const {
    return mirx::TargetClass::Base;
}

const mirx::ChipTypeFacts &MirxMCU::facts() const {
    // The row follows the class, not Map.ChipType: chip types served by one class share the row of
    // the first of them.
    return mirx::chipTypeFacts(mirx::firstChipTypeOf(targetClass()));
}

void MirxMCU::QZ_SetComDefaults(const QString &portName, int baud, int dataBits, int parity,
                                quint64 timeoutMs) {
    // Fills the fields of Cmd directly, without the Com_Setting call that QZ_SetComPara makes.
    // Stop bits are fixed at one here.
    Cmd.ComPortName = portName;
    Cmd.ComBaudRate = static_cast<BaudRateType>(baud);
    Cmd.ComDataBits = static_cast<DataBitsType>(dataBits);
    Cmd.ComParity = static_cast<ParityType>(parity);
    Cmd.ComStopBits = StopBitsOne;
    Cmd.ComTimeout = timeoutMs;
}

int MirxMCU::QZ_SetComSettings(const QString &portName, int baud, int dataBits, int parity,
                               int stopBits) {
    return QZ_SetComPara(portName, static_cast<BaudRateType>(baud),
                         static_cast<DataBitsType>(dataBits), static_cast<ParityType>(parity),
                         static_cast<StopBitsType>(stopBits));
}

void MirxMCU::QZ_SetFastLink(bool fast) {
    // The profile also supplies the frame sizes, the pause style and the skipping of erased frames
    // used further down, so it belongs before a transfer, not within one.
    Cmd.setLinkProfile(fast ? mirx::fastProfile() : mirx::standardProfile());
    // The fast profile collects replies as they come: the adapter must not hold bytes back.
    Cmd.Com_SetLowLatency(fast);
}

void MirxMCU::QZ_SetHangUpOnClose(bool drop) {
    Cmd.Com_SetHangUpOnClose(drop);
}

bool MirxMCU::QZ_PortLost() {
    return Cmd.Com_Lost();
}

QString MirxMCU::QZ_PortName() const {
    return Cmd.ComPortName;
}

QString MirxMCU::QZ_PortPath() const {
    return Cmd.Com_DevicePath();
}

int MirxMCU::QZ_PortBaud() const {
    return Cmd.Com_BaudRate();
}

bool MirxMCU::QZ_SetLine(Line line, bool asserted) {
    return Cmd.Com_SetLine(line == Line::Dtr ? QextSerialPort::LineDTR : QextSerialPort::LineRTS,
                           asserted);
}

int MirxMCU::QZ_BL_Go(quint64 address) {
    return Cmd.QZ_GO(static_cast<unsigned long>(address)) == basecommand::ResultOk ? 1 : 0;
}

int MirxMCU::QZ_BL_ReadoutProtect() {
    return Cmd.QZ_READOUT_PROTECT() == basecommand::ResultOk ? 1 : 0;
}

int MirxMCU::QZ_BL_ReadoutUnprotect() {
    return Cmd.QZ_READOUT_PERM_UNPROTECT() == basecommand::ResultOk ? 1 : 0;
}

int MirxMCU::QZ_BL_WriteUnprotect() {
    return Cmd.QZ_WRITE_PERM_UNPROTECT() == basecommand::ResultOk ? 1 : 0;
}

bool MirxMCU::QZ_PauseAfterReset(ResetPause pause) {
    const int ms = pause == ResetPause::ReadProtection ? mirx::timing::kAfterReadProtectionChangeMs
                   : pause == ResetPause::WriteUnprotect ? mirx::timing::kAfterWriteUnprotectMs
                                                         : mirx::timing::kAfterOptionBytesWriteMs;
    if (Cmd.linkProfile().sleepingPauses)
        return mirx::sleepUnlessStopped(ms);
    // The busy wait of myHelper::sleep, looking at the stop request on every turn.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    while (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() <=
           ms) {
        if (mirx::stopRequested())
            return false;
    }
    return !mirx::stopRequested();
}

void MirxMCU::QZ_Wait(int ms) {
    mirx::timing::waitMoreThan(ms);
}

int MirxMCU::QZ_OptionBytesSize() const {
    return mirx::optionImageBytes(mirx::firstChipTypeOf(targetClass()));
}

mirx::OptionFileCheck MirxMCU::QZ_CheckOptionFile(const QByteArray &file) const {
    return mirx::checkOptionFile(file, mirx::firstChipTypeOf(targetClass()));
}

bool MirxMCU::QZ_OptionWriteReopensPort() const {
    return facts().optionBlockCount > 1;
}

int MirxMCU::QZ_BL_WriteOptionBytes(const QByteArray &image) {
    // The check comes first because 16 bytes are read from the image below, whatever its length.
    if (image.size() < QZ_OptionBytesSize())
        return 0;
    // OptBytes takes the new image before the command goes out and keeps it if the command fails;
    // OptBytesWork is left alone.
    OptBytes = image;
    const auto b = [&](int k) { return static_cast<unsigned char>(image.at(k)); };
    return Cmd.QZ_SETSIFData(b(0), b(1), b(2), b(3), b(4), b(5), b(6), b(7), b(8), b(9), b(10),
                             b(11), b(12), b(13), b(14), b(15)) == basecommand::ResultOk
               ? 1
               : 0;
}

int MirxMCU::QZ_BL_Init() {
    return Cmd.QZ_Init_BL();
}

bool MirxMCU::QZ_BL_Wake() {
    for (int attempt = 0; attempt < kWakeUpAttempts; ++attempt) {
        if (mirx::stopRequested() || QZ_PortLost())
            return false;
        if (QZ_BL_Init() == kAwake)
            return true;
    }
    return false;
}

int MirxMCU::QZ_BL_GetMapDetails(const QString &name) {
    if (Map.SetMapDetail(name) == 0)
        return 0;
    // FlashEndAddr is derived from Map.FlashSize, so it has to be worked out again once the record
    // changes.
    setEndAddress();
    return 1;
}

void MirxMCU::QZ_BL_SetMapDetails(const QString &name) {
    // An unknown name leaves Map as it was and the caller is not told; use QZ_BL_GetMapDetails
    // where that matters.
    Map.SetMapDetail(name);
    setEndAddress();
}

void MirxMCU::setEndAddress() {
    // The end is the last byte, not the one after it: 64 KB from 0x08000000 give 0x0800FFFF.
    FlashEndAddr =
        FlashStartAddr + static_cast<quint64>(static_cast<qint64>(Map.FlashSize)) * 1024 - 1;
}

mirx::PageGeometry MirxMCU::pageGeometry() const {
    // A negative page size becomes 0, which pageOfAddress answers with page 0 instead of dividing
    // by it.
    return {FlashStartAddr, static_cast<quint64>(qMax(Map.PageSize, 0)), Bank2StartAddr,
            Bank2PageSize, mirx::chipTypeFacts(0).firstBank2Page};
}

mirx::MemoryRegion MirxMCU::regionOf(quint64 address, qint64 size) const {
    // Worked out from Map each time rather than taken from FlashEndAddr, so a size just read by
    // QZ_BL_GetFlashSize counts at once.
    const quint64 flashBytes = static_cast<quint64>(qMax(Map.FlashSize, 0)) * 1024;
    const quint64 flashEnd = FlashStartAddr + flashBytes - 1;
    // With no flash size, the end is passed as 0, which lies below the flash start, and no address
    // counts as flash.
    return mirx::regionOf(address, size, FlashStartAddr, flashBytes > 0 ? flashEnd : 0,
                          static_cast<quint64>(Map.SramSize) * 1024);
}

// --- sizes and identity -------------------------------------------------------------------------

int MirxMCU::QZ_BL_GetFlashSize() {
    const int kb = Cmd.QZ_GETDevFlashSize();
    // A size of 0 counts as failure and leaves the size already in Map untouched.
    if (kb == 0)
        return 0;
    Map.FlashSize = kb;
    return 1;
}

int MirxMCU::readSizeField(quint64 address, int *value, bool *refused) {
    const basecommand::ShortTimeout shortTimeout(Cmd);
    unsigned char field[2] = {};
    const int result =
        Cmd.QZ_READ(static_cast<unsigned long>(address), 2, reinterpret_cast<char *>(field));
    *value = result == basecommand::ResultOk ? field[0] + 256 * field[1] : 0;
    if (refused)
        *refused = result == basecommand::ResultReadRefused;
    return result == basecommand::ResultOk ? 1 : 0;
}

int MirxMCU::QZ_BL_ReadReportedFlashKb(int *kb) {
    int value = 0;
    bool refused = false;
    if (readSizeField(mirx::chipTypeFacts(Map.ChipType).flashSizeAddress, &value, &refused) == 0)
        return refused ? kReadRefused : 0;
    *kb = value;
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
    // UidText changes only after a complete read, so a failed one leaves the earlier text in
    // place.
    if (Cmd.QZ_READ(static_cast<unsigned long>(UidAddr), kUidBytes, uid) != basecommand::ResultOk)
        return 0;
    UidText = myHelper::byteArrayToHexStr(QByteArray(uid, kUidBytes));
    return 1;
}

int MirxMCU::QZ_BL_WriteDataToSRAM(const char *, qint64, quint64) {
    return 1;
}

// --- reading ------------------------------------------------------------------------------------

mirx::Range MirxMCU::unitRange(quint16 unit) const {
    // A unit is a page here. The ranges must agree with the numbers QZ_AddressToPageNo gives,
    // since QZ_UnitsCovering combines the two.
    return mirx::pageRange(pageGeometry(), unit);
}

quint64 MirxMCU::unitBytes(quint16 unit) const {
    return unitRange(unit).size;
}

std::vector<MirxMCU::Unit> MirxMCU::QZ_UnitsCovering(quint64 address, qint64 size) {
    std::vector<Unit> units;
    // An empty list is the answer for an empty range, for one not wholly in the flash and for a
    // missing model alike.
    if (size <= 0 || regionOf(address, size) != mirx::MemoryRegion::Flash || Map.PageSize <= 0)
        return units;
    const quint64 end = address + static_cast<quint64>(size);
    for (quint64 a = address; a < end;) {
        const quint16 n = QZ_AddressToPageNo(a);
        const mirx::Range r = unitRange(n);
        // Without this check a unit of size 0, or one lying before the address, could keep the
        // loop from moving forward.
        if (r.size == 0 || a < r.first || a - r.first >= r.size)
            return {}; // the numbering does not hold this address: nothing to rely on
        units.push_back({n, r.first, r.size});
        // Going on from the unit's end, not by a fixed step, handles a start inside a unit. With 1
        // KB pages, 0x400 bytes from 0x08000200 give pages 0 and 1.
        a = r.first + r.size;
    }
    return units;
}

mirx::PlanGeometry MirxMCU::QZ_PlanGeometry() const {
    mirx::PlanGeometry g;
    g.sectors = facts().sectors != nullptr;
    g.pages = pageGeometry();
    g.flashStart = FlashStartAddr;
    g.flashBytes = static_cast<quint64>(qMax(Map.FlashSize, 0)) * 1024;
    g.sramBytes = static_cast<quint64>(Map.SramSize) * 1024;
    return g;
}

void MirxMCU::QZ_NoteErased(quint64 first, quint64 size) {
    // Later writes rely on this record to leave out frames, so a range may be added only after its
    // erase has succeeded.
    erasedRanges_.push_back({first, size});
}

void MirxMCU::QZ_ForgetErased() {
    erasedRanges_.clear();
}

bool MirxMCU::knownErased(quint64 address, quint64 length) const {
    // The stretch must lie within one noted range; neighbouring ranges are not joined. A stretch
    // across two of them counts as not erased, which only means its frame is sent.
    for (const mirx::Range &r : erasedRanges_)
        if (address >= r.first && address - r.first + length <= r.size)
            return true;
    return false;
}

void MirxMCU::announceWholeErase() {
    Cmd.setEraseSize(static_cast<quint64>(qMax(Map.FlashSize, 0)));
}

void MirxMCU::announceErase(int count, const quint16 *units) {
    quint64 bytes = 0;
    // A null list adds nothing, so the announced size is then 0.
    for (int i = 0; units != nullptr && i < count; ++i)
        bytes += unitBytes(units[i]);
    // Rounds up to whole KB: 512 bytes give (512 + 1023) / 1024 = 1, not 0.
    Cmd.setEraseSize((bytes + 1023) / 1024);
}

int MirxMCU::readFrames(quint64 address, char *buffer, quint64 length, int chunk) {
    // A null buffer is accepted for length 0, where the plan is empty and the result is 1.
    if (length > 0 && buffer == nullptr)
        return 0;
    for (const Frame &f : mirx::transferPlan(length, chunk)) {
        // A stop takes effect between two frames, never within one. It returns 0 like a failed
        // read, with the earlier frames already in the buffer.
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
        // Pages are packed in list order whatever their addresses, so the buffer must hold the sum
        // of their sizes, and a page listed twice is stored twice.
        buffer += r.size;
    }
    return 1;
}

int MirxMCU::QZ_BL_ReadFullChip(char *buffer) {
    // A page size of 0 means that no model is chosen. The buffer must hold Map.FlashSize KB.
    if (buffer == nullptr || Map.PageSize <= 0)
        return 0;
    const quint64 flashBytes = static_cast<quint64>(qMax(Map.FlashSize, 0)) * 1024;
    return readFrames(FlashStartAddr, buffer, flashBytes, Cmd.linkProfile().readFrameBytes);
}

// --- erasing ------------------------------------------------------------------------------------

int MirxMCU::QZ_BL_EraseAll() {
    announceWholeErase();
    // The whole flash is asked for by the count 0xFFFF in the extended command and by count 0 in
    // the standard one, both without a page list.
    const int result = facts().erase == mirx::EraseKind::Extended
                           ? Cmd.QZ_Extened_ERASE(kExtendedWholeFlash, nullptr)
                           : Cmd.QZ_ERASE(0, nullptr);
    if (result != basecommand::ResultOk)
        return 0;
    // Reached only after success. QZ_BL_WriteData may then leave out frames of 0xFF anywhere in
    // the flash.
    QZ_NoteErased(FlashStartAddr, static_cast<quint64>(qMax(Map.FlashSize, 0)) * 1024);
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

// The count is one byte, so a call covers at most 255 pages. Nothing is noted as erased here; that
// takes a call of QZ_NoteErased.
int MirxMCU::QZ_BL_ErasePage(quint8 count, const quint16 *pages) {
    announceErase(count, pages);
    const int result = facts().erase == mirx::EraseKind::Extended
                           ? Cmd.QZ_Extened_ERASE(count, pages)
                           : Cmd.QZ_ERASE(count, pages);
    return result == basecommand::ResultOk ? 1 : 0;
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
    // With 1 KB pages, 0x200 bytes from 0x08000300 start at 0x08000000 and take pages 0 and 1. A
    // failure returns at once, with the earlier pages already erased.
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

void MirxMCU::setProgressSink(mirx::WriteProgress *sink) {
    progress_ = sink;
}

int MirxMCU::QZ_BL_WriteData(const char *data, qint64 size, quint64 address, int /*flag*/) {
    // Nothing to write is a success, even with null data or an address outside the memory, so this
    // test must stay ahead of the next one.
    if (size == 0)
        return 1;
    // The whole range is checked before the first frame, so one that leaves the memory partway
    // writes nothing at all.
    if (size < 0 || data == nullptr || regionOf(address, size) == mirx::MemoryRegion::Outside)
        return 0;
    const mirx::LinkProfile &link = Cmd.linkProfile();
    const bool inFlash = regionOf(address, size) == mirx::MemoryRegion::Flash;
    // Only flash reads as 0xFF after an erase, so a frame for the SRAM is always sent.
    const bool skipErased = link.skipErasedFrames && inFlash;
    for (const Frame &f : mirx::writePlan(size, link.writeFrameBytes)) {
        if (mirx::stopRequested())
            return 0; // stopped between two frames; the console says so
        // Only a first whole block triggers this. Data shorter than 1024 bytes has tail frames
        // alone, numbered block 0, and gives no start call.
        if (f.block == 1 && f.offset == 0 && progress_ != nullptr)
            progress_->writeStarted();
        // Both conditions are needed: 0xFF data over a place not known to be erased must be sent,
        // or old contents would pass for written ones. A skipped frame still counts as progress
        // below.
        const bool erased = skipErased &&
                            knownErased(address + f.offset, static_cast<quint64>(f.length)) &&
                            allErased(data + f.offset, f.length);
        if (!erased && Cmd.QZ_WRITE(static_cast<unsigned long>(address + f.offset), f.length,
                                    data + f.offset) != basecommand::ResultOk) {
            // The block number is 0 when a tail frame failed.
            if (progress_ != nullptr)
                progress_->writeFailed(f.block);
            return 0;
        }
        if (progress_ == nullptr)
            continue;
        // 1500 bytes report 68 per cent after the first block and then the tail. A tail that is a
        // multiple of 240 bytes ends without a call.
        if (f.endsBlock)
            progress_->blockWritten(mirx::blockPercent(f.block, size));
        else if (f.shortTailEnd)
            progress_->tailWritten();
    }
    return 1;
}

int MirxMCU::QZ_BL_WriteFrame(quint64 address, const char *data, int length) {
    if (data == nullptr || length < 1 || length > 256)
        return 0;
    return Cmd.QZ_WRITE(static_cast<unsigned long>(address), length, data) == basecommand::ResultOk
               ? 1
               : 0;
}

int MirxMCU::QZ_BL_VerifyData(const char *expected, qint64 size, quint64 address) {
    // Cleared first, so that after a 0 mismatch_.found tells differing bytes from a stop, a failed
    // read or bad arguments.
    mismatch_ = Mismatch{};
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
        // Ends at the first frame that differs: mismatch_ describes that frame alone and the rest
        // of the range is not read.
        if (std::memcmp(part, expected + f.offset, static_cast<size_t>(f.length)) != 0) {
            noteMismatch(expected + f.offset, part, f.length, address + f.offset);
            return 0;
        }
    }
    return 1;
}

void MirxMCU::noteMismatch(const char *expected, const char *actual, int length, quint64 address) {
    mismatch_ = Mismatch{};
    mismatch_.found = true;
    mismatch_.frameBytes = length;
    // Starts true and is dropped by the first byte with a bit set that the image has clear. For
    // 0x0F expected, 0x05 keeps it, while 0x1F leaves 0x10 and drops it.
    mismatch_.onlyClearedBits = true;
    for (int i = 0; i < length; ++i) {
        const quint8 want = static_cast<quint8>(expected[i]);
        const quint8 got = static_cast<quint8>(actual[i]);
        if (want == got)
            continue;
        // The count goes on over the whole frame, but only the first difference, where it was
        // still 0, sets the address and the two byte values.
        if (mismatch_.differing++ == 0) {
            mismatch_.address = address + static_cast<quint64>(i);
            mismatch_.expected = want;
            mismatch_.actual = got;
        }
        // Unerased flash reads back as old AND new: no bit set that the image has clear.
        if ((got & static_cast<quint8>(~want)) != 0)
            mismatch_.onlyClearedBits = false;
    }
}

// --- option bytes -------------------------------------------------------------------------------

int MirxMCU::QZ_BL_GetOPTBytes() {
    // The sixteen pointers below need as many bytes behind them; those added read as unprotected.
    if (OptBytes.size() < 16)
        OptBytes.append(QByteArray(16 - OptBytes.size(), '\xFF'));
    // Taken after the append, which may move the bytes. data() also detaches OptBytes from any
    // copy sharing its storage, so OptBytesWork does not change with it.
    char *b = OptBytes.data();
    const int result =
        Cmd.QZ_GETSIFData(b + 2, b + 3, b + 0, b + 1, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9,
                          b + 10, b + 11, b + 12, b + 13, b + 14, b + 15);
    if (result != basecommand::ResultOk) {
        // After a failed read the table is still rebuilt from what OptBytes holds, so the two
        // agree. OptBytesWork keeps its former image.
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
    // Map.FlashSize may have been replaced by QZ_BL_GetFlashSize, which does not update the end
    // address itself.
    setEndAddress();
    // The layout comes from the class's row, but the pages per bit and the page count from Map, so
    // the table is rebuilt properly only once the model is set.
    switch (facts().protect) {
    case mirx::ProtectLayout::Wrp32:
        PageProtect = mirx::protectionWrp32(OptBytes, Map.PagesPerProtectBit, Map.PageCount);
        break;
    case mirx::ProtectLayout::Wrp16:
        PageProtect = mirx::protectionWrp16(OptBytes, Map.PagesPerProtectBit, Map.PageCount);
        break;
    case mirx::ProtectLayout::SectorPerBank:
        PageProtect = mirx::protectionSectors(OptBytes);
        break;
    }
}
