// What differs between the chip types of the family, as data: one row per chip type.
//
// The target classes read their numbers from here; they exist because their behaviour differs
// (extended erase, the protection layouts, the sector division of chip type 7).
#ifndef MIRX_CHIPTYPES_H
#define MIRX_CHIPTYPES_H

#include <QByteArray>
#include <QtGlobal>

namespace mirx {

// Flash start of every chip of the family.
constexpr quint64 kFlashStart = 0x08000000;
// SRAM start of every chip of the family.
constexpr quint64 kSramStart = 0x20000000;
// The first bytes of SRAM, which the bootloader keeps for its own data on every chip type: it
// refuses READ, WRITE and GO there.
constexpr quint64 kBootloaderSramBytes = 2048;

// The erase command a chip type understands.
enum class EraseKind {
    Standard, // ERASE: page numbers of one byte, whole flash by the code 0xFF
    Extended  // EXTENDED ERASE: page or sector numbers of two bytes, whole flash by 0xFFFF
};

// How the write-protection bits of the option bytes map onto pages or sectors.
enum class ProtectLayout {
    Wrp32,        // WRP0..WRP3, 32 bits; the last bit guards the rest of the flash
    Wrp16,        // WRP0 and WRP1 only, 16 bits
    SectorPerBank // 12 bits in each of the two option blocks, one per sector
};

// The class that serves a chip type.
enum class TargetClass { Base, Ext3203, Wrp3205, Ext3209, Sector3215 };

// A run of equal sectors: sectors firstSector .. firstSector + count - 1, each sizeKb KB.
struct SectorRun {
    int firstSector;
    int count;
    int sizeKb;
};

// A block of option bytes in the chip's memory.
struct OptionBlock {
    quint64 address;
    int bytes;
};

// How a chip type's option-byte image reads: the byte that sets read protection and the value
// there that means none, and whether every even byte is followed by its complement.
struct OptionFormat {
    int readProtectionByte;
    quint8 noReadProtection;
    bool complementPairs;
};

struct ChipTypeFacts {
    int chipType;
    TargetClass targetClass;
    EraseKind erase;
    ProtectLayout protect;
    quint64 bank2Start;       // first address erased in pages of bank2PageSize (types 0..6)
    quint64 bank2PageSize;    // page size from bank2Start on
    int firstBank2Page;       // number of the first page at bank2Start
    const SectorRun *sectors; // type 7: the sector division of the flash; others: none
    int sectorRunCount;
    OptionBlock optionBlocks[2]; // in the order of the option-byte image
    int optionBlockCount;
    quint64 flashSizeAddress; // the chip's 16-bit flash size field (KB)
    quint64 sramSizeAddress;  // the chip's 16-bit SRAM size field (KB)
    quint64 uidAddress;       // the chip's 12-byte unique ID
    OptionFormat options;     // how the option-byte image reads
};

// The row of a chip type; a value outside 0..7 gives the row of chip type 0.
const ChipTypeFacts &chipTypeFacts(int chipType);
// The first chip type a class serves: the row whose facts the class reads.
int firstChipTypeOf(TargetClass cls);

// Number of sectors in the type 7 division, and the sector sizes in KB in sector order.
constexpr int kSectorCount = 31;
int sectorSizeKb(int sector); // 0 outside 0..30

// Size of a chip type's option-byte image (16, or 32 for chip type 7).
int optionImageBytes(int chipType);

// What an option-byte file would be on a chip type, told from its bytes alone.
struct OptionFileCheck {
    enum Verdict {
        Fits,           // the chip type's image
        WrongSize,      // not exactly optionImageBytes(chipType) bytes
        NotComplemented // a pair whose second byte is not the complement of the first
    };
    Verdict verdict = Fits;
    int byte = 0;                // NotComplemented: the offset of the second byte of the pair
    bool readProtects = false;   // Fits: the image turns read protection on
    quint8 readProtection = 0;   // Fits: the file's read-protection byte
    quint8 noReadProtection = 0; // the value of that byte that means no read protection
};
OptionFileCheck checkOptionFile(const QByteArray &file, int chipType);

} // namespace mirx

#endif // MIRX_CHIPTYPES_H
