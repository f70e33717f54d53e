// MirxMCU_3215: chip type 7. Its flash is divided into 31 sectors of 16 to 256 KB instead of
// pages, it erases with EXTENDED ERASE (sector numbers), its size fields and unique ID sit in its
// own system memory, and its option bytes are two 16-byte blocks (a 32-byte image) whose 12-bit
// words guard the sectors of each bank.
#ifndef MIRX_MIRXMCU_3215_H
#define MIRX_MIRXMCU_3215_H

#include "mirxmcu.h"

#include <cstdint>
#include <vector>

class MirxMCU_3215 : public MirxMCU {
public:
    MirxMCU_3215();
    ~MirxMCU_3215() override;

    mirx::TargetClass targetClass() const override;

    int QZ_BL_GetFlashSize() override;
    int QZ_BL_GetSRAMSize() override;
    using MirxMCU::QZ_BL_ReadRange;
    // Reads whole sectors (numbers below 31) one after another.
    int QZ_BL_ReadRange(int count, const quint16 *sectors, char *buffer) override;
    // The sector holding address; 0 when none does.
    quint16 QZ_AddressToPageNo(quint64 address) override;
    // Both option-byte blocks into OptBytes, then OptBytesWork and PageProtect. A failed read
    // leaves PageProtect as it was.
    int QZ_BL_GetOPTBytes() override;
    // Writes OptBytesWork: the second block first, then (the chip resets after each block) wakes
    // the bootloader with up to 10 attempts and writes the first block.
    int QZ_BL_SetOptBytes() override;
    // Sets OptBytesWork to the 32-byte image and writes it as QZ_BL_SetOptBytes does.
    int QZ_BL_WriteOptionBytes(const QByteArray &image) override;

    std::vector<int32_t> SectorSize; // KB, one per sector

protected:
    mirx::Range unitRange(quint16 sector) const override;
};

#endif // MIRX_MIRXMCU_3215_H
