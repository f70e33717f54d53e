// What a virtual chip is: its type, geometry, identity and how long its flash operations take.
// The geometry helpers are pure functions of the configuration.
#ifndef MIRX_SIM_CHIPCONFIG_H
#define MIRX_SIM_CHIPCONFIG_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kBank2Base = 0x08080000; // 4096-byte pages from here on (types 0..6)
constexpr uint32_t kBank2PageSize = 4096;
constexpr uint32_t kSramBase = 0x20000000;
// The first bytes of SRAM, which the bootloader keeps for itself: READ, WRITE and GO refuse them.
constexpr uint32_t kBootloaderSramSize = 2048;
constexpr uint32_t kOptionBase = 0x1FFFF800;    // types 0..6, 16 bytes
constexpr uint32_t kOption7Block1 = 0x1FFFC000; // type 7, 16 bytes each
constexpr uint32_t kOption7Block2 = 0x1FFEC000;
constexpr int kOptionBlockSize = 16;
constexpr int kType7SectorCount = 31;

// Durations of the chip's own work, in microseconds; pacing of its replies on the line.
struct ChipTiming {
    int64_t pageEraseUs = 20000;
    int64_t sectorErase128kUs = 1100000; // other sectors in proportion to their size
    int64_t massEraseUs = 40000;
    int64_t programUsPerByte = 26;
    int64_t optionWriteUs = 40000;
    int baud = 0;      // 0: the speed the host set on the line
    bool paced = true; // false: replies go out at once
    int cpuMhz = 8;    // the core's clock, 1.5 cycles an instruction; 0: code runs in no time
};

struct ChipConfig {
    int chipType = 0;
    int flashKb = 64;
    int pageSize = 1024;
    int pagesPerProtectBit = 4;
    int sramKb = 20;
    uint16_t pid = 0x0410;
    std::string code = "MIRX"; // four characters, answered by command 0x06
    // The 96-bit unique ID in address order (--uid); empty: DefaultUid.
    std::vector<uint8_t> uid;
    ChipTiming timing;
    uint64_t cpuBudget = 20000000; // instructions one run of user code may take
};

constexpr int kUidBytes = 12;

// Defaults that depend on the chip type only.
uint16_t DefaultPid(int chipType);
uint8_t BootloaderVersion(int chipType);
int64_t DefaultProgramUsPerByte(int chipType);

// The unique ID a chip has unless --uid gives one: "MIRX", the chip type, the flash KB and the
// SRAM KB (two bytes each, low first), then 0x5A 0xA5 0x01.
std::vector<uint8_t> DefaultUid(const ChipConfig &cfg);
// The bytes of a unique ID written as exactly 24 hex digits (either case, nothing else), first
// byte first; false, with uid untouched, for any other text.
bool ParseUid(const std::string &text, std::vector<uint8_t> &uid);

// Empty when the configuration describes a chip the model can serve, else why not.
std::string ValidateConfig(const ChipConfig &cfg);

// A contiguous erase unit of flash: page (types 0..6) or sector (type 7).
struct EraseUnit {
    uint32_t offset; // from kFlashBase
    uint32_t size;
};

// Number of erase units (pages or sectors) of the flash.
int EraseUnitCount(const ChipConfig &cfg);
// Page or sector number n (0 <= n < EraseUnitCount); pages from 256 on lie above kBank2Base.
EraseUnit EraseUnitAt(const ChipConfig &cfg, int n);
// Number of the page or sector holding flash offset `offset` (< flash size).
int EraseUnitOf(const ChipConfig &cfg, uint32_t offset);
// Sector size in KB of type-7 sector s (0..30).
int Type7SectorKb(int s);

// Option-byte area size: 16, or 32 for type 7 (block 1 then block 2).
int OptionAreaSize(int chipType);
// Factory option bytes.
std::vector<uint8_t> FactoryOptionBytes(int chipType);
// Whether the option bytes switch read protection on.
bool ReadProtected(int chipType, const std::vector<uint8_t> &opt);
// Whether erase unit n is write protected by the option bytes.
bool UnitWriteProtected(const ChipConfig &cfg, const std::vector<uint8_t> &opt, int n);

} // namespace sim

#endif
