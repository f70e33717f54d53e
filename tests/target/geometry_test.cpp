// The target arithmetic at its boundaries: address to page or sector, page and sector ranges,
// the chunk plans of writes and reads, the write percentages and where a range lies.
#include "chiptypes.h"
#include "geometry.h"
#include "mirxmap.h"
#include "mirxmcu_3215.h"
#include "targetfactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr quint64 kFlash = 0x08000000;
constexpr quint64 kBank2 = 0x08080000;

// --- address to page, chip types 0 to 6 ------------------------------------------------------

struct PageCase {
    int pageSize;
    quint64 address;
    quint16 page;
};

// clang-format off
const PageCase kPageCases[] = {
    {2048, kFlash, 0},          {2048, kFlash + 2047, 0},     {2048, kFlash + 2048, 1},
    {2048, kBank2 - 1, 255},    {2048, kBank2, 256},          {2048, kBank2 + 4095, 256},
    {2048, kBank2 + 4096, 257}, {2048, kFlash + 3072 * 1024 - 1, 895}, // last page of 3072 KB
    {1024, kFlash, 0},          {1024, kFlash + 1023, 0},     {1024, kFlash + 1024, 1},
    {1024, kFlash + 128 * 1024 - 1, 127},                              // last page of 128 KB
    {1024, kBank2 - 1, 511},    {1024, kBank2, 256},          {1024, kBank2 + 4096, 257},
};
// clang-format on

// The page classes share the base numbering.
TEST(AddressToPage, PagesOfPageSizeThenBank2PagesOf4096) {
    for (int chipType : {0, 1, 2, 3, 4, 5, 6}) {
        for (const PageCase &c : kPageCases) {
            auto target = mirx::createTarget(chipType);
            target->Map.PageSize = c.pageSize;
            EXPECT_EQ(target->QZ_AddressToPageNo(c.address), c.page)
                << "chip type " << chipType << ", page size " << c.pageSize << ", address 0x"
                << std::hex << c.address;
        }
    }
}

TEST(PageRange, PagesBelow256ArePageSizeAboveBank2They4096) {
    const mirx::PageGeometry g{kFlash, 2048, kBank2, 4096, 256};
    struct Case {
        int page;
        mirx::Range range;
    };
    const Case cases[] = {
        {0, {kFlash, 2048}},          {1, {kFlash + 2048, 2048}},
        {255, {kBank2 - 2048, 2048}}, {256, {kBank2, 4096}},
        {257, {kBank2 + 4096, 4096}}, {895, {kFlash + 3072 * 1024 - 4096, 4096}},
    };
    for (const Case &c : cases) {
        const mirx::Range r = mirx::pageRange(g, c.page);
        EXPECT_EQ(r.first, c.range.first) << "page " << c.page;
        EXPECT_EQ(r.size, c.range.size) << "page " << c.page;
        // Both ends of the range map back to the page.
        EXPECT_EQ(mirx::pageOfAddress(g, r.first), c.page);
        EXPECT_EQ(mirx::pageOfAddress(g, r.first + r.size - 1), c.page);
    }
}

// --- sectors of chip type 7 --------------------------------------------------------------------

struct Sector {
    int offsetKb;
    int sizeKb;
};

// The sector division: 16, 16, 16, 16, 64 and 7 x 128 KB in each 1 MB bank, then 7 x 256 KB.
// clang-format off
const Sector kSectors[31] = {
    {0, 16},     {16, 16},    {32, 16},    {48, 16},    {64, 64},    {128, 128},  {256, 128},
    {384, 128},  {512, 128},  {640, 128},  {768, 128},  {896, 128},
    {1024, 16},  {1040, 16},  {1056, 16},  {1072, 16},  {1088, 64},  {1152, 128}, {1280, 128},
    {1408, 128}, {1536, 128}, {1664, 128}, {1792, 128}, {1920, 128},
    {2048, 256}, {2304, 256}, {2560, 256}, {2816, 256}, {3072, 256}, {3328, 256}, {3584, 256},
};
// clang-format on

TEST(Sectors, EverySectorStartAndEndGivesItsNumber) {
    MirxMCU_3215 target;
    for (int s = 0; s < 31; ++s) {
        const quint64 start = kFlash + quint64(kSectors[s].offsetKb) * 1024;
        const quint64 end = start + quint64(kSectors[s].sizeKb) * 1024 - 1;
        EXPECT_EQ(target.QZ_AddressToPageNo(start), s) << "start of sector " << s;
        EXPECT_EQ(target.QZ_AddressToPageNo(end), s) << "end of sector " << s;
        const mirx::Range r = mirx::sectorRange(s);
        EXPECT_EQ(r.first, start) << "sector " << s;
        EXPECT_EQ(r.size, quint64(kSectors[s].sizeKb) * 1024) << "sector " << s;
        EXPECT_EQ(target.SectorSize[size_t(s)], kSectors[s].sizeKb) << "sector " << s;
    }
    EXPECT_EQ(target.SectorSize.size(), 31u);
}

TEST(Sectors, AddressesInNoSectorGiveZero) {
    MirxMCU_3215 target;
    EXPECT_EQ(target.QZ_AddressToPageNo(kFlash + 3840 * 1024), 0); // just past the table
    EXPECT_EQ(target.QZ_AddressToPageNo(kFlash + 3840 * 1024 + 0x100000), 0);
    EXPECT_EQ(target.QZ_AddressToPageNo(kFlash - 1), 0);
    EXPECT_EQ(target.QZ_AddressToPageNo(0x20000000), 0);
    for (int outside : {-1, 31, 100}) {
        EXPECT_EQ(mirx::sectorRange(outside).size, 0u) << "sector " << outside;
        EXPECT_EQ(mirx::sectorSizeKb(outside), 0) << "sector " << outside;
    }
}

// --- chunk plans -------------------------------------------------------------------------------

// A write plan written as its frame lengths: "64|" ends a 1 KB block, "40." is the short frame
// that closes the tail.
struct WritePlanCase {
    qint64 size;
    const char *frames;
};

const WritePlanCase kWritePlans[] = {
    {0, ""},
    {1, "1."},
    {239, "239."},
    {240, "240"},
    {480, "240 240"},
    {1000, "240 240 240 240 40."},
    {1023, "240 240 240 240 63."},
    {1024, "240 240 240 240 64|"},
    {1025, "240 240 240 240 64| 1."},
    {1264, "240 240 240 240 64| 240"},
    {2048, "240 240 240 240 64| 240 240 240 240 64|"},
    {3000, "240 240 240 240 64| 240 240 240 240 64| 240 240 240 232."},
};

std::string describe(const std::vector<mirx::Frame> &plan) {
    std::string text;
    for (const mirx::Frame &f : plan) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(f.length);
        if (f.endsBlock)
            text += '|';
        if (f.shortTailEnd)
            text += '.';
    }
    return text;
}

TEST(WritePlan, BlocksOfFourChunksAndA64ByteFrameThenTheTail) {
    for (const WritePlanCase &c : kWritePlans) {
        const std::vector<mirx::Frame> plan = mirx::writePlan(c.size);
        EXPECT_EQ(describe(plan), c.frames) << "size " << c.size;
        // Frames follow each other without gap, numbered by their block; the tail is block 0.
        quint64 offset = 0;
        for (const mirx::Frame &f : plan) {
            EXPECT_EQ(f.offset, offset) << "size " << c.size;
            const qint64 block =
                qint64(offset) < c.size / 1024 * 1024 ? qint64(offset) / 1024 + 1 : 0;
            EXPECT_EQ(f.block, block) << "size " << c.size << ", offset " << offset;
            offset += quint64(f.length);
        }
        EXPECT_EQ(offset, quint64(c.size));
    }
    EXPECT_TRUE(mirx::writePlan(-1).empty());
}

TEST(WritePlan, PercentAfterABlockIsRoundedDown) {
    struct Case {
        qint64 block, size;
        unsigned percent;
    };
    const Case cases[] = {
        {1, 1024, 100},
        {1, 1264, 81},
        {1, 3000, 34},
        {2, 3000, 68},
        {1, 1025, 99},
        {3, 3072, 100},
        {1, 102400, 1},
        {1, 102401, 0},
        {4194304, 4294967296LL, 100}, // 4 GiB: no overflow in the product
        {1, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mirx::blockPercent(c.block, c.size), c.percent)
            << "block " << c.block << " of size " << c.size;
}

TEST(TransferPlan, WholeChunksThenTheRemainder) {
    struct Case {
        quint64 length;
        int chunk;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        {0, 240, {}},
        {1, 240, {1}},
        {240, 240, {240}},
        {480, 240, {240, 240}},
        {481, 240, {240, 240, 1}},
        {243, 242, {242, 1}},
        {2048, 240, {240, 240, 240, 240, 240, 240, 240, 240, 128}},
        {5, 0, {}},
    };
    for (const Case &c : cases) {
        std::vector<int> lengths;
        quint64 offset = 0;
        for (const mirx::Frame &f : mirx::transferPlan(c.length, c.chunk)) {
            EXPECT_EQ(f.offset, offset) << c.length << " in chunks of " << c.chunk;
            offset += quint64(f.length);
            lengths.push_back(f.length);
        }
        EXPECT_EQ(lengths, c.lengths) << c.length << " in chunks of " << c.chunk;
    }
}

// --- where a range lies ------------------------------------------------------------------------

TEST(RegionOf, WhollyInFlashOrWhollyInSramElseOutside) {
    BuildMap();
    auto target = mirx::createTarget(0);
    ASSERT_EQ(target->QZ_BL_GetMapDetails("MirxF041FPN1"), 1); // 16 KB flash, 4 KB SRAM
    using R = mirx::MemoryRegion;
    struct Case {
        quint64 address;
        qint64 size;
        R region;
    };
    const Case cases[] = {
        {kFlash, 1, R::Flash},
        {kFlash, 16384, R::Flash},
        {kFlash + 16383, 1, R::Flash},
        {kFlash, 16385, R::Outside},     // one byte past the flash
        {kFlash + 16384, 1, R::Outside}, // first byte after the flash
        {kFlash - 1, 2, R::Outside},     // starts below the flash
        {0x20000000, 4096, R::Sram},
        {0x20000FFF, 1, R::Sram},
        {0x20000FFF, 2, R::Outside},                                   // past the SRAM
        {0x1FFFFFFF, 2, R::Outside},                                   // starts below the SRAM
        {kFlash + 16383, 0x20000000 - kFlash - 16383 + 1, R::Outside}, // flash end to SRAM start
        {0x1FFFF800, 16, R::Outside},                                  // option bytes
        {kFlash, 0, R::Outside},
        {kFlash, -1, R::Outside},
        {0xFFFFFFFFFFFFFFF0ULL, 0x20, R::Outside}, // past the end of the address space
    };
    for (const Case &c : cases)
        EXPECT_EQ(target->regionOf(c.address, c.size), c.region)
            << "0x" << std::hex << c.address << std::dec << " size " << c.size;

    // No model yet: no flash and no SRAM.
    auto fresh = mirx::createTarget(0);
    EXPECT_EQ(fresh->regionOf(kFlash, 1), R::Outside);
    EXPECT_EQ(fresh->regionOf(0x20000000, 1), R::Outside);
}

} // namespace
