/*
 * Adapts the target operations to flash made of sectors and to option bytes held in two blocks.
 * Address and range lookups go through the shared sector geometry. Option bytes are read into
 * OptBytes and copied to OptBytesWork, the image that the write path sends, so a caller either
 * edits the copy after a read or passes a complete image.
 */
#include "mirxmcu_3215.h"

#include "chiptypes.h"

namespace {

// Wake-up attempts between the two option-block writes.
constexpr int kOptionWakeUpAttempts = 10;

// The image after construction: 0xFF but byte 0 (0xEF) and byte 9 (0x3F).
QByteArray defaultSectorOptionImage(int bytes) {
    QByteArray image(bytes, '\xFF');
    image[0] = '\xEF';
    image[9] = '\x3F';
    return image;
}

} // namespace

MirxMCU_3215::MirxMCU_3215() : SectorSize(mirx::kSectorCount, 0) {
    // Set here because a virtual call made during the base constructor would still resolve to the
    // base class.
    UidAddr = facts().uidAddress;
    OptBytes = defaultSectorOptionImage(QZ_OptionBytesSize());
    OptBytesWork = OptBytes;
    for (int s = 0; s < mirx::kSectorCount; ++s)
        SectorSize[static_cast<size_t>(s)] = mirx::sectorSizeKb(s);
}

MirxMCU_3215::~MirxMCU_3215() = default;

mirx::TargetClass MirxMCU_3215::targetClass() const {
    return mirx::TargetClass::Sector3215;
}

int MirxMCU_3215::QZ_BL_GetFlashSize() {
    int kb = 0;
    const int ok = readSizeField(facts().flashSizeAddress, &kb);
    // Stored even when the read fails, so a refusal leaves 0 here instead of the catalogue size.
    Map.FlashSize = kb;
    return ok;
}

int MirxMCU_3215::QZ_BL_GetSRAMSize() {
    int kb = 0;
    const int ok = readSizeField(facts().sramSizeAddress, &kb);
    Map.SramSize = static_cast<uint16_t>(kb);
    return ok;
}

int MirxMCU_3215::QZ_BL_ReadRange(int count, const quint16 *sectors, char *buffer) {
    if (count <= 0)
        return 1;
    if (sectors == nullptr || buffer == nullptr)
        return 0;
    for (int i = 0; i < count; ++i) {
        const mirx::Range r = mirx::sectorRange(sectors[i]);
        // A size of 0 marks a number with no sector; sectors read before it stay in the buffer.
        if (r.size == 0 || QZ_BL_UploadData(r.first, buffer, r.size) == 0)
            return 0;
        buffer += r.size;
    }
    return 1;
}

quint16 MirxMCU_3215::QZ_AddressToPageNo(quint64 address) {
    return mirx::sectorOfAddress(address);
}

int MirxMCU_3215::QZ_BL_GetOPTBytes() {
    const mirx::ChipTypeFacts &f = facts();
    // The reads below fill the array through a raw pointer, so it must already have room for both
    // blocks.
    if (OptBytes.size() < QZ_OptionBytesSize())
        OptBytes.append(QByteArray(QZ_OptionBytesSize() - OptBytes.size(), '\xFF'));
    int offset = 0;
    for (int i = 0; i < f.optionBlockCount; ++i) {
        const mirx::OptionBlock &block = f.optionBlocks[i];
        // If the second block fails, OptBytes already holds the new first block while OptBytesWork
        // keeps its previous content.
        if (Cmd.QZ_READ(static_cast<unsigned long>(block.address), block.bytes,
                        OptBytes.data() + offset) != basecommand::ResultOk)
            return 0;
        offset += block.bytes;
    }
    OptBytesWork = OptBytes;
    QZ_OPT2PageArray();
    return 1;
}

int MirxMCU_3215::QZ_BL_SetOptBytes() {
    const mirx::OptionBlock &first = facts().optionBlocks[0];
    const mirx::OptionBlock &second = facts().optionBlocks[1];
    if (OptBytesWork.size() < first.bytes + second.bytes)
        return 0;
    // With 16-byte blocks this sends bytes 16 to 31 of the image.
    if (Cmd.QZ_WRITE(static_cast<unsigned long>(second.address), second.bytes,
                     OptBytesWork.constData() + first.bytes) != basecommand::ResultOk)
        return 0;
    // The loop ends at the first answer; if none comes, only the second block has been written.
    bool awake = false;
    for (int attempt = 0; attempt < kOptionWakeUpAttempts && !awake; ++attempt)
        awake = QZ_BL_Init() == basecommand::ResultOk;
    if (!awake)
        return 0;
    return Cmd.QZ_WRITE(static_cast<unsigned long>(first.address), first.bytes,
                        OptBytesWork.constData()) == basecommand::ResultOk
               ? 1
               : 0;
}

mirx::Range MirxMCU_3215::unitRange(quint16 sector) const {
    return mirx::sectorRange(sector);
}

int MirxMCU_3215::QZ_BL_WriteOptionBytes(const QByteArray &image) {
    if (image.size() < QZ_OptionBytesSize())
        return 0;
    // The copy is replaced before anything is sent and stays so if the write fails; OptBytes
    // changes only at the next read.
    OptBytesWork = image;
    return QZ_BL_SetOptBytes();
}
