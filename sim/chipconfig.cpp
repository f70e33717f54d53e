/*
 * Derives a simulated chip's fixed properties from its configuration: type defaults, the division
 * of flash into erase units, and the meaning of its option bytes. Type 7 has sectors of uneven
 * size; other types have equal pages up to 512 KB and a second bank with its own base and page
 * size above that. The functions keep no state, but the layout and protection ones divide by
 * configured values, so ValidateConfig() has to accept a configuration before they are used.
 */
#include "chipconfig.h"

namespace sim {

namespace {

struct TypeTraits {
    uint16_t pid;
    uint8_t version;
    int64_t programUsPerByte;
};

const TypeTraits kTypes[8] = {
    {0x0410, 0x22, 26}, {0x0414, 0x22, 26}, {0x0430, 0x22, 26}, {0x0418, 0x22, 26},
    {0x0440, 0x22, 26}, {0x0428, 0x22, 26}, {0x0444, 0x22, 26}, {0x0419, 0x31, 4},
};

// A type outside 0..7 gets the row of type 0 instead of reading past the table.
const TypeTraits &Traits(int chipType) {
    return kTypes[(chipType >= 0 && chipType < 8) ? chipType : 0];
}

constexpr int kBank1Kb = 512;

// With 2048-byte pages, 256 KB gives 128 pages, while 1024 KB is capped at 512 KB and gives 256.
int PagesBelowBank2(const ChipConfig &cfg) {
    int kb = cfg.flashKb < kBank1Kb ? cfg.flashKb : kBank1Kb;
    return kb * 1024 / cfg.pageSize;
}

// Type 7 sectors wholly inside the flash.
int Type7Sectors(int flashKb) {
    // Running end of the sectors so far: for 128 KB, sectors 0 to 4 end exactly at 128 and sector
    // 5 would end at 256, so the result is 5.
    int end = 0;
    for (int s = 0; s < kType7SectorCount; ++s) {
        end += Type7SectorKb(s);
        if (end > flashKb)
            return s;
    }
    return kType7SectorCount;
}

int Type7SectorStartKb(int s) {
    int kb = 0;
    for (int i = 0; i < s; ++i)
        kb += Type7SectorKb(i);
    return kb;
}

} // namespace

uint16_t DefaultPid(int chipType) {
    return Traits(chipType).pid;
}
uint8_t BootloaderVersion(int chipType) {
    return Traits(chipType).version;
}
int64_t DefaultProgramUsPerByte(int chipType) {
    return Traits(chipType).programUsPerByte;
}

// Sizes go in low byte first: 512 KB (0x0200) gives 0x00, 0x02. Configurations equal in type and
// sizes share the same ID.
std::vector<uint8_t> DefaultUid(const ChipConfig &cfg) {
    return {'M',
            'I',
            'R',
            'X',
            uint8_t(cfg.chipType),
            uint8_t(cfg.flashKb & 0xFF),
            uint8_t(cfg.flashKb >> 8),
            uint8_t(cfg.sramKb & 0xFF),
            uint8_t(cfg.sramKb >> 8),
            0x5A,
            0xA5,
            0x01};
}

bool ParseUid(const std::string &text, std::vector<uint8_t> &uid) {
    if (text.size() != 2 * kUidBytes)
        return false;
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    // Collected separately, so uid keeps its old value when a later digit turns out bad.
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(uint8_t(high * 16 + low));
    }
    uid = bytes;
    return true;
}

int Type7SectorKb(int s) {
    if (s >= 24)
        return 256;
    // The 1024 KB pattern of 4 x 16, 64 and 7 x 128 KB occurs twice, so sector 12 is 16 KB again
    // and starts at 1024 KB.
    int r = s % 12;
    return r < 4 ? 16 : (r == 4 ? 64 : 128);
}

// Returns the first problem found, or an empty string for a valid configuration.
std::string ValidateConfig(const ChipConfig &cfg) {
    if (cfg.chipType < 0 || cfg.chipType > 7)
        return "chip type must be 0..7";
    if (cfg.flashKb <= 0 || cfg.flashKb > 4096)
        return "flash size must be 1..4096 KB";
    if (cfg.sramKb < 0 || cfg.sramKb > 1024)
        return "SRAM size must be 0..1024 KB";
    if (cfg.code.size() != 4)
        return "the code must have four characters";
    // UnitWriteProtected() divides by this.
    if (cfg.pagesPerProtectBit <= 0)
        return "pages per protection bit must be positive";
    if (!cfg.uid.empty() && cfg.uid.size() != size_t(kUidBytes))
        return "the unique ID must have 12 bytes";
    if (cfg.chipType == 7) {
        // Only a size that equals the sum of its whole sectors passes: 300 KB holds six sectors
        // ending at 256 KB and is refused.
        if (Type7SectorStartKb(Type7Sectors(cfg.flashKb)) != cfg.flashKb)
            return "type 7 flash size must end on a sector boundary (e.g. 128, 256, 512, 1024, "
                   "2048, 3072 KB)";
        return "";
    }
    // Checked before the modulo below, which would fail on a zero page size.
    if (cfg.pageSize != 1024 && cfg.pageSize != 2048)
        return "page size must be 1024 or 2048";
    if (cfg.flashKb > kBank1Kb) {
        if (cfg.pageSize != 2048)
            return "flash above 512 KB needs 2048-byte pages";
        if ((cfg.flashKb - kBank1Kb) % 4 != 0)
            return "flash above 512 KB must be a multiple of 4 KB";
    } else if (cfg.flashKb * 1024 % cfg.pageSize != 0) {
        return "flash size must be a whole number of pages";
    }
    return "";
}

// 1024 KB with 2048-byte pages has 256 + 128 = 384 units, as the upper bank counts in 4 KB steps.
int EraseUnitCount(const ChipConfig &cfg) {
    if (cfg.chipType == 7)
        return Type7Sectors(cfg.flashKb);
    int n = PagesBelowBank2(cfg);
    if (cfg.flashKb > kBank1Kb)
        n += (cfg.flashKb - kBank1Kb) / 4;
    return n;
}

EraseUnit EraseUnitAt(const ChipConfig &cfg, int n) {
    if (cfg.chipType == 7)
        return {uint32_t(Type7SectorStartKb(n)) * 1024, uint32_t(Type7SectorKb(n)) * 1024};
    int below = PagesBelowBank2(cfg);
    if (n < below)
        return {uint32_t(n) * uint32_t(cfg.pageSize), uint32_t(cfg.pageSize)};
    // Unit numbers run on across the banks, but offsets restart at the second bank's base.
    return {kBank2Base - kFlashBase + uint32_t(n - below) * kBank2PageSize, kBank2PageSize};
}

// The inverse of EraseUnitAt(). For type 7 the first sector ending beyond the offset wins: 0x10000
// is the end of sector 3, so it belongs to sector 4. Offsets past the last sector give that
// sector; for other types the result is not limited to the units the chip has.
int EraseUnitOf(const ChipConfig &cfg, uint32_t offset) {
    if (cfg.chipType == 7) {
        for (int s = 0; s < kType7SectorCount; ++s) {
            EraseUnit u = EraseUnitAt(cfg, s);
            if (offset < u.offset + u.size)
                return s;
        }
        return kType7SectorCount - 1;
    }
    const uint32_t bank2 = kBank2Base - kFlashBase;
    if (offset < bank2)
        return int(offset / uint32_t(cfg.pageSize));
    return PagesBelowBank2(cfg) + int((offset - bank2) / kBank2PageSize);
}

int OptionAreaSize(int chipType) {
    return chipType == 7 ? 2 * kOptionBlockSize : kOptionBlockSize;
}

std::vector<uint8_t> FactoryOptionBytes(int chipType) {
    if (chipType == 7) {
        std::vector<uint8_t> opt(2 * kOptionBlockSize, 0xFF);
        opt[0] = 0xEF; // user options
        opt[1] = 0xAA; // RDP: no read protection
        // Bits 8 to 13 stay set, so together with the 0xFF before it no sector from 0 to 11 is
        // write protected.
        opt[9] = 0x3F;
        return opt;
    }
    std::vector<uint8_t> opt(kOptionBlockSize);
    // Each value is followed by its complement; the 0xFF values leave every write protection bit
    // set, meaning unprotected.
    for (int i = 0; i < kOptionBlockSize; i += 2) {
        opt[i] = 0xFF;
        opt[i + 1] = 0x00;
    }
    opt[0] = 0xA5;
    opt[1] = 0x5A;
    return opt;
}

// Any value but the one unlocking byte counts as protected, and so does a missing one.
bool ReadProtected(int chipType, const std::vector<uint8_t> &opt) {
    if (chipType == 7)
        return opt.size() < 2 || opt[1] != 0xAA;
    return opt.empty() || opt[0] != 0xA5;
}

// A cleared bit means protected. An option area that is too short protects nothing, unlike in
// ReadProtected().
bool UnitWriteProtected(const ChipConfig &cfg, const std::vector<uint8_t> &opt, int n) {
    if (opt.size() < size_t(OptionAreaSize(cfg.chipType)))
        return false;
    if (cfg.chipType == 7) {
        unsigned w1 = opt[8] | (opt[9] << 8);
        unsigned w2 = opt[24] | (opt[25] << 8);
        if (n < 12)
            return !(w1 & (1u << n));
        if (n < 23)
            return !(w2 & (1u << (n - 12)));
        // Sector 23 and all later ones share bit 11.
        return !(w2 & (1u << 11));
    }
    const bool sixteenBits = cfg.chipType == 4 || cfg.chipType == 6;
    uint32_t bits = opt[8] | (opt[10] << 8);
    if (!sixteenBits)
        bits |= (uint32_t(opt[12]) << 16) | (uint32_t(opt[14]) << 24);
    else
        bits |= 0xFFFF0000u;
    // With 4 pages per bit, page 10 falls under bit 2; pages past the last bit share bit 31.
    int b = n / cfg.pagesPerProtectBit;
    if (b > 31)
        b = 31;
    // With only 16 bits there is no sharing: at 4 pages per bit, page 64 would need bit 16 and is
    // never protected.
    if (sixteenBits && n / cfg.pagesPerProtectBit > 15)
        return false;
    return !(bits & (1u << b));
}

} // namespace sim
