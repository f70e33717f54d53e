#include "geometry.h"

#include "chiptypes.h"
#include "linkprofile.h"

namespace mirx {

namespace {

// A bit of the option-byte image; a byte the image does not have reads as all ones.
bool bitCleared(const QByteArray &options, int byteIndex, int bit) {
    if (byteIndex >= options.size())
        return false;
    return (static_cast<unsigned char>(options.at(byteIndex)) & (1u << bit)) == 0;
}

void protectPages(std::vector<int32_t> &table, qint64 first, qint64 lastInclusive) {
    // Clamping both ends keeps bits that cover more pages than the chip has inside the table; an
    // empty table gives end -1 and no pass through the loop.
    const qint64 end = qMin<qint64>(lastInclusive, static_cast<qint64>(table.size()) - 1);
    for (qint64 p = qMax<qint64>(first, 0); p <= end; ++p)
        table[static_cast<size_t>(p)] = 1;
}

std::vector<int32_t> protectionTable(const QByteArray &options, int perBit, int pageCount, int bits,
                                     bool lastBitGuardsRest) {
    std::vector<int32_t> table(static_cast<size_t>(qMax(pageCount, 0)), 0);
    const qint64 n = perBit;
    for (int b = 0; b < bits; ++b) {
        // The protection bytes stand at every second offset from 8, so bit 17 is bit 1 of byte 12.
        if (!bitCleared(options, 8 + 2 * (b / 8), b % 8))
            continue;
        // With 2 pages per bit, bit 5 marks pages 10 and 11, while bit 31 of the 32-bit layout
        // marks page 62 and all after it.
        if (lastBitGuardsRest && b == bits - 1)
            protectPages(table, b * n, pageCount - 1);
        else
            protectPages(table, b * n, b * n + n - 1);
    }
    return table;
}

quint16 word16(const QByteArray &options, int low) {
    const auto at = [&](int i) {
        return i < options.size() ? static_cast<unsigned char>(options.at(i)) : 0xFFu;
    };
    // Low byte first: 0x34 followed by 0x12 gives 0x1234.
    return static_cast<quint16>(at(low) | at(low + 1) << 8);
}

} // namespace

quint16 pageOfAddress(const PageGeometry &g, quint64 address) {
    if (g.pageSize == 0 || g.bank2PageSize == 0 || address < g.flashStart)
        return 0;
    if (address < g.bank2Start)
        return static_cast<quint16>((address - g.flashStart) / g.pageSize);
    // If bank 2 begins with page 256 and has 4096-byte pages, an address 5000 bytes into it gives
    // 256 + 1 = 257.
    return static_cast<quint16>(static_cast<quint64>(g.firstBank2Page) +
                                (address - g.bank2Start) / g.bank2PageSize);
}

Range pageRange(const PageGeometry &g, int page) {
    if (page < g.firstBank2Page)
        return {g.flashStart + static_cast<quint64>(page) * g.pageSize, g.pageSize};
    return {g.bank2Start + static_cast<quint64>(page - g.firstBank2Page) * g.bank2PageSize,
            g.bank2PageSize};
}

Range sectorRange(int sector) {
    if (sector < 0 || sector >= kSectorCount)
        return {};
    quint64 start = kFlashStart;
    // Sectors differ in size, so a start is found only by adding up the sizes before it.
    for (int s = 0; s < sector; ++s)
        start += static_cast<quint64>(sectorSizeKb(s)) * 1024;
    return {start, static_cast<quint64>(sectorSizeKb(sector)) * 1024};
}

quint16 sectorOfAddress(quint64 address) {
    quint64 start = kFlashStart;
    for (int s = 0; s < kSectorCount; ++s) {
        const quint64 size = static_cast<quint64>(sectorSizeKb(s)) * 1024;
        if (address >= start && address <= start + size - 1)
            return static_cast<quint16>(s);
        start += size;
    }
    // 0 is also the number of the first sector, so a caller that must tell the two apart has to
    // check the range itself.
    return 0;
}

std::vector<Frame> transferPlan(quint64 length, int chunk) {
    std::vector<Frame> plan;
    if (chunk <= 0)
        return plan;
    const quint64 step = static_cast<quint64>(chunk);
    plan.reserve(static_cast<size_t>(length / step + 1));
    quint64 offset = 0;
    // The offset advances only while a whole step remains, so the unsigned difference cannot wrap.
    // 600 bytes in chunks of 256 give 256, 256 and then 88.
    for (; length - offset >= step; offset += step)
        plan.push_back({offset, chunk});
    if (offset < length)
        plan.push_back({offset, static_cast<int>(length - offset)});
    return plan;
}

std::vector<Frame> writePlan(qint64 size, int frameBytes) {
    const int standardFrame = standardProfile().writeFrameBytes;
    if (frameBytes == 0)
        frameBytes = standardFrame;
    std::vector<Frame> plan;
    if (size <= 0 || frameBytes <= 0)
        return plan;
    const qint64 blocks = size / kWriteBlockBytes;
    const qint64 rest = size % kWriteBlockBytes;
    plan.reserve(static_cast<size_t>(size / frameBytes + blocks + 1));
    quint64 offset = 0;
    for (qint64 i = 1; i <= blocks; ++i) {
        for (int done = 0; done < kWriteBlockBytes;) {
            const int length = qMin(frameBytes, kWriteBlockBytes - done);
            done += length;
            plan.push_back({offset, length, i, done == kWriteBlockBytes, false});
            offset += static_cast<quint64>(length);
        }
    }
    for (qint64 done = 0; done < rest;) {
        const int length = static_cast<int>(qMin<qint64>(frameBytes, rest - done));
        done += length;
        const bool last = done == rest;
        plan.push_back({offset, length, 0, false, last && rest % standardFrame != 0});
        offset += static_cast<quint64>(length);
    }
    return plan;
}

unsigned blockPercent(qint64 block, qint64 size) {
    if (size <= 0)
        return 0;
    // 102400 is 1024 * 100; multiplying before dividing keeps the precision. Block 1 of 1500 bytes
    // gives 102400 / 1500 = 68.
    return static_cast<unsigned>(static_cast<quint64>(block) * 102400u /
                                 static_cast<quint64>(size));
}

std::vector<int32_t> protectionWrp32(const QByteArray &options, int perBit, int pageCount) {
    return protectionTable(options, perBit, pageCount, 32, true);
}

std::vector<int32_t> protectionWrp16(const QByteArray &options, int perBit, int pageCount) {
    return protectionTable(options, perBit, pageCount, 16, false);
}

std::vector<int32_t> protectionSectors(const QByteArray &options) {
    std::vector<int32_t> table(kSectorCount, 0);
    const quint16 w1 = word16(options, 8);
    // A 16-byte image has no bytes 24 and 25, so this word reads 0xFFFF and sectors 12 to 30 stay
    // unprotected.
    const quint16 w2 = word16(options, 24);
    for (int i = 0; i < 12; ++i) {
        if ((w1 & (1u << i)) == 0)
            table[static_cast<size_t>(i)] = 1;
        if ((w2 & (1u << i)) == 0) {
            if (i < 11) {
                table[static_cast<size_t>(12 + i)] = 1;
            } else {
                for (int s = 23; s < kSectorCount; ++s)
                    table[static_cast<size_t>(s)] = 1;
            }
        }
    }
    return table;
}

MemoryRegion regionOf(quint64 address, qint64 size, quint64 flashStart, quint64 flashEnd,
                      quint64 sramBytes) {
    if (size < 1)
        return MemoryRegion::Outside;
    const quint64 last = address + static_cast<quint64>(size) - 1;
    if (last < address)
        return MemoryRegion::Outside; // past the end of the address space
    // An end below the start means that no flash is known. A range that starts in the flash and
    // runs past its end matches neither test.
    if (flashEnd >= flashStart && address >= flashStart && last <= flashEnd)
        return MemoryRegion::Flash;
    if (sramBytes > 0 && address >= kSramStart && last <= kSramStart + sramBytes - 1)
        return MemoryRegion::Sram;
    return MemoryRegion::Outside;
}

} // namespace mirx
