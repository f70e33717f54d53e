// The arithmetic of the target layer as pure functions: where a page or sector lies, which page or
// sector holds an address, how a transfer is cut into frames, which pages the option bytes
// protect, and whether a range lies in the chip's memory. No port, no waits, no output.
#ifndef MIRX_GEOMETRY_H
#define MIRX_GEOMETRY_H

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace mirx {

// An address range: first byte and length in bytes.
struct Range {
    quint64 first = 0;
    quint64 size = 0;
    bool operator==(const Range &o) const { return first == o.first && size == o.size; }
};

// The page division of chip types 0 to 6: pages of pageSize bytes numbered from 0 at flashStart,
// and from bank2Start on pages of bank2PageSize bytes numbered from firstBank2Page.
struct PageGeometry {
    quint64 flashStart;
    quint64 pageSize;
    quint64 bank2Start;
    quint64 bank2PageSize;
    int firstBank2Page;
};

// Number of the page holding address (from flashStart on), cut to 16 bits. 0 when the geometry
// has no page size or the address lies below flashStart.
quint16 pageOfAddress(const PageGeometry &g, quint64 address);
// The bytes of page p: below firstBank2Page a page of pageSize bytes, from it on one of
// bank2PageSize bytes.
Range pageRange(const PageGeometry &g, int page);

// The sector division of chip type 7 (sectors 0..30 from the flash start).
Range sectorRange(int sector); // size 0 outside 0..30
// First sector holding address; 0 when no sector does.
quint16 sectorOfAddress(quint64 address);

// One frame of a transfer: offset from the transfer's start and length.
struct Frame {
    quint64 offset = 0;
    int length = 0;
    // Writes only: the 1 KB block the frame belongs to (1 based; 0 for the tail after the last
    // whole block), whether it completes that block, and whether it is the tail's closing frame
    // shorter than the tail chunk.
    qint64 block = 0;
    bool endsBlock = false;
    bool shortTailEnd = false;
};

// Reads: length bytes in frames of chunk bytes, then the remainder in one frame.
std::vector<Frame> transferPlan(quint64 length, int chunk);

// Write chunking: 1 KB blocks of the standard profile's frames (four of 240 bytes and one of 64);
// after the blocks, frames of that size and one shorter frame for the rest. With another frame
// size (the fast profile's) each block and the rest are cut into frames of that size (the last
// one shorter); the blocks, and the mark of the closing tail frame (set when the rest is not a
// multiple of the standard frame), stay those of the standard plan, so progress reads the same
// whichever frames carry the bytes. frameBytes 0: the standard profile's.
constexpr int kWriteBlockBytes = 1024;
std::vector<Frame> writePlan(qint64 size, int frameBytes = 0);
// Share of size written after `block` whole blocks, in per cent rounded down.
unsigned blockPercent(qint64 block, qint64 size);

// Write-protection tables, one entry per page (1 = protected) from the option-byte image; a
// cleared bit protects. Entries beyond pageCount are not stored.
// WRP0..WRP3 in bytes 8, 10, 12, 14: bit b guards pages b*perBit .. b*perBit + perBit - 1; bit 31
// guards every page from 31*perBit on.
std::vector<int32_t> protectionWrp32(const QByteArray &options, int perBit, int pageCount);
// WRP0 and WRP1 in bytes 8 and 10: bits 0..15 as above; nothing guards pages from 16*perBit on.
std::vector<int32_t> protectionWrp16(const QByteArray &options, int perBit, int pageCount);
// 31 entries, one per sector: bits 0..11 of the word in bytes 8-9 guard sectors 0..11, bits 0..10
// of the word in bytes 24-25 sectors 12..22, its bit 11 sectors 23..30.
std::vector<int32_t> protectionSectors(const QByteArray &options);

// Where a range of size bytes from address lies: wholly in the flash (flashStart .. flashEnd),
// wholly in the SRAM (kSramStart, sramBytes long), or elsewhere (also across the two, past the
// end of the address space, or a size below 1).
enum class MemoryRegion { Flash, Sram, Outside };
MemoryRegion regionOf(quint64 address, qint64 size, quint64 flashStart, quint64 flashEnd,
                      quint64 sramBytes);

} // namespace mirx

#endif // MIRX_GEOMETRY_H
