#include "chiptypes.h"

#include "commandcodes.h"

#include <iterator>

namespace mirx {

namespace {

// Chip type 7: 16, 16, 16, 16, 64, 7 x 128 KB in each of the two 1 MB banks, then 7 x 256 KB.
constexpr SectorRun kSectorRuns[] = {
    {0, 4, 16}, {4, 1, 64}, {5, 7, 128}, {12, 4, 16}, {16, 1, 64}, {17, 7, 128}, {24, 7, 256},
};

// With 2 KB pages from 0x08000000, page 256 starts exactly here: 256 x 2048 = 0x80000. This
// address and kFirstBank2Page describe the same boundary and must change together.
constexpr quint64 kBank2Start = 0x08080000;
constexpr quint64 kBank2PageSize = 4096;
constexpr int kFirstBank2Page = 256;

// The addresses that the bootloader protocol's own device-information commands read on chip
// types 0 to 6 (commandcodes.h) are written there once and named here.
constexpr OptionBlock kOptionBlock = {kOptionBlockAddress, kOptionBlockBytes};
constexpr OptionBlock kSectorOptionBlock1 = {0x1FFFC000, 16};
// Lies 64 KB below the first block, so the two cannot be described as one contiguous range.
constexpr OptionBlock kSectorOptionBlock2 = {0x1FFEC000, 16};
// Fills the unused second slot of one-block rows; their block count of 1 keeps loops from reaching
// it.
constexpr OptionBlock kNoBlock = {0, 0};

constexpr quint64 kFlashSizeField = kFlashSizeAddress;
constexpr quint64 kSramSizeField = kSramSizeAddress;
constexpr quint64 kUid = kUniqueIdAddress;
constexpr quint64 kUid3205 = kUniqueIdAltAddress;
// Sits two bytes above the SRAM size field, so a read wider than 16 bits at that field would also
// take in this one.
constexpr quint64 kFlashSizeField7 = 0x1FFF7A22;
constexpr quint64 kSramSizeField7 = 0x1FFF7A20;
constexpr quint64 kUid7 = 0x1FFF7A10;

// Types 0 to 6: RDP in byte 0, 0xA5 for no protection, each byte followed by its complement.
// Type 7: its user options in byte 0, RDP in byte 1, 0xAA for no protection, no complements.
constexpr OptionFormat kPairedOptions = {0, 0xA5, true};
constexpr OptionFormat kSectorOptions = {1, 0xAA, false};

// clang-format off
constexpr ChipTypeFacts kFacts[] = {
  // type class                     erase                protection                    bank 2 split and page                      sectors                                   option-byte blocks                                size fields and unique ID         option format
    {0, TargetClass::Base,       EraseKind::Standard, ProtectLayout::Wrp32,         kBank2Start, kBank2PageSize, kFirstBank2Page, nullptr, 0,                                 {kOptionBlock, kNoBlock}, 1,                         kFlashSizeField,  kSramSizeField,  kUid,     kPairedOptions},
    {1, TargetClass::Base,       EraseKind::Standard, ProtectLayout::Wrp32,         kBank2Start, kBank2PageSize, kFirstBank2Page, nullptr, 0,                                 {kOptionBlock, kNoBlock}, 1,                         kFlashSizeField,  kSramSizeField,  kUid,     kPairedOptions},
    {2, TargetClass::Ext3203,    EraseKind::Extended, ProtectLayout::Wrp32,         kBank2Start, kBank2PageSize, kFirstBank2Page, nullptr, 0,                                 {kOptionBlock, kNoBlock}, 1,                         kFlashSizeField,  kSramSizeField,  kUid,     kPairedOptions},
    {3, TargetClass::Ext3203,    EraseKind::Extended, ProtectLayout::Wrp32,         kBank2Start, kBank2PageSize, kFirstBank2Page, nullptr, 0,                                 {kOptionBlock, kNoBlock}, 1,                         kFlashSizeField,  kSramSizeField,  kUid,     kPairedOptions},
    {4, TargetClass::Wrp3205,    EraseKind::Standard, ProtectLayout::Wrp16,         kBank2Start, kBank2PageSize, kFirstBank2Page, nullptr, 0,                                 {kOptionBlock, kNoBlock}, 1,                         kFlashSizeField,  kSramSizeField,  kUid3205, kPairedOptions},
    {5, TargetClass::Ext3209,    EraseKind::Extended, ProtectLayout::Wrp32,         kBank2Start, kBank2PageSize, kFirstBank2Page, nullptr, 0,                                 {kOptionBlock, kNoBlock}, 1,                         kFlashSizeField,  kSramSizeField,  kUid,     kPairedOptions},
    {6, TargetClass::Wrp3205,    EraseKind::Standard, ProtectLayout::Wrp16,         kBank2Start, kBank2PageSize, kFirstBank2Page, nullptr, 0,                                 {kOptionBlock, kNoBlock}, 1,                         kFlashSizeField,  kSramSizeField,  kUid3205, kPairedOptions},
    {7, TargetClass::Sector3215, EraseKind::Extended, ProtectLayout::SectorPerBank, kBank2Start, kBank2PageSize, kFirstBank2Page, kSectorRuns, int(std::size(kSectorRuns)), {kSectorOptionBlock1, kSectorOptionBlock2}, 2, kFlashSizeField7, kSramSizeField7, kUid7, kSectorOptions},
};
// clang-format on

constexpr bool factsIndexedByChipType() {
    int i = 0;
    for (const ChipTypeFacts &f : kFacts)
        if (f.chipType != i++)
            return false;
    // After the loop i equals the number of rows, so a missing or extra row fails here even when
    // the order is right.
    return i == 8;
}
static_assert(factsIndexedByChipType(), "kFacts must list chip types 0 to 7 in order");

constexpr bool sectorRunsCoverAllSectors() {
    int next = 0;
    for (const SectorRun &r : kSectorRuns) {
        if (r.firstSector != next)
            return false;
        // The running total goes 4, 5, 12, 16, 17, 24, 31; a gap or overlap makes the next run's
        // firstSector differ from it.
        next += r.count;
    }
    return next == kSectorCount;
}
static_assert(sectorRunsCoverAllSectors(), "the sector runs must number sectors 0..30 in order");

} // namespace

// Several types can share a class, and the lowest one wins: Wrp3205 gives 4, not 6. A class
// without a row gives 0, the same answer as Base.
int firstChipTypeOf(TargetClass cls) {
    for (const ChipTypeFacts &f : kFacts)
        if (f.targetClass == cls)
            return f.chipType;
    return 0;
}

const ChipTypeFacts &chipTypeFacts(int chipType) {
    // Out-of-range types, negative ones included, get the row of type 0, so callers cannot tell
    // them from a real type 0 by the result.
    if (chipType < 0 || chipType >= static_cast<int>(std::size(kFacts)))
        return kFacts[0];
    return kFacts[chipType];
}

int sectorSizeKb(int sector) {
    // Each run is half-open: sector 16 misses {12, 4, 16} and matches {16, 1, 64}, giving 64.
    // Sectors outside 0..30 give 0, which callers must not use as a divisor.
    for (const SectorRun &r : kSectorRuns)
        if (sector >= r.firstSector && sector < r.firstSector + r.count)
            return r.sizeKb;
    return 0;
}

int optionImageBytes(int chipType) {
    const ChipTypeFacts &f = chipTypeFacts(chipType);
    int bytes = 0;
    // Type 7 sums two blocks, 16 + 16 = 32 bytes; the other types count kOptionBlockBytes once.
    for (int i = 0; i < f.optionBlockCount; ++i)
        bytes += f.optionBlocks[i].bytes;
    return bytes;
}

OptionFileCheck checkOptionFile(const QByteArray &file, int chipType) {
    const OptionFormat &format = chipTypeFacts(chipType).options;
    OptionFileCheck check;
    check.noReadProtection = format.noReadProtection;
    if (file.size() != optionImageBytes(chipType)) {
        check.verdict = OptionFileCheck::WrongSize;
        return check;
    }
    if (format.complementPairs) {
        for (int i = 0; i + 1 < file.size(); i += 2) {
            if (static_cast<quint8>(file.at(i + 1)) != static_cast<quint8>(~file.at(i))) {
                check.verdict = OptionFileCheck::NotComplemented;
                check.byte = i + 1;
                return check;
            }
        }
    }
    check.readProtection = static_cast<quint8>(file.at(format.readProtectionByte));
    check.readProtects = check.readProtection != format.noReadProtection;
    return check;
}

} // namespace mirx
