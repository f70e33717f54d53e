// The download plan as tables: (image segments, the geometry a target of each chip type gives,
// options) -> units to erase, bytes to keep, frames sent, ranges verified.
#include "chipcrc.h"
#include "flashplan.h"
#include "mirxmcu.h"
#include "programmer.h"
#include "targetfactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace mirx {
void PrintTo(const Range &r, std::ostream *os) {
    *os << "{0x" << std::hex << r.first << ", 0x" << r.size << std::dec << "}";
}
} // namespace mirx

namespace {

using mirx::Range;

constexpr quint64 kFlash = 0x08000000;
constexpr quint64 kBank2 = 0x08080000;
constexpr quint64 kSram = 0x20000000;
constexpr int kFrame = 240;

enum Mode : unsigned { Standard = 0, Erase = 1, Fast = 2, FlashErased = 4 };

struct Part {
    quint64 address;
    int size;
};

struct PlanCase {
    const char *name;
    int chipType;
    int pageSize; // bytes, as the catalogue has it (chip type 7 erases sectors all the same)
    int flashKb;
    std::vector<Part> parts;
    unsigned mode;
    std::vector<int> units;    // numbers of the units erased
    std::vector<Range> keep;   // bytes kept
    std::vector<Range> verify; // ranges verified
    quint64 writeAt;           // start of the write extent
    int sentFrames;            // frames sent (-1: not checked)
};

void PrintTo(const PlanCase &c, std::ostream *os) {
    *os << c.name;
}

// Bytes that differ from address to address, so that a misplaced segment shows.
std::vector<mirx::Segment> segmentsOf(const std::vector<Part> &parts) {
    std::vector<mirx::Segment> segments;
    for (const Part &p : parts) {
        QByteArray bytes(p.size, '\0');
        for (int i = 0; i < p.size; ++i)
            bytes[i] = static_cast<char>((p.address + static_cast<quint64>(i)) * 7 + 1);
        segments.push_back({p.address, bytes});
    }
    return segments;
}

mirx::PlanGeometry geometryOf(const PlanCase &c) {
    auto target = mirx::createTarget(c.chipType);
    target->Map.ChipType = c.chipType;
    target->Map.PageSize = c.pageSize;
    target->Map.FlashSize = c.flashKb;
    target->Map.SramSize = 64;
    return target->QZ_PlanGeometry();
}

// clang-format off
const std::vector<PlanCase> kCases = {
    // Two HEX records 8 KB apart: only their two pages, the 8 KB between them neither erased nor
    // written.
    {"TwoRecords8KApartType0", 0, 1024, 16, {{kFlash, 16}, {kFlash + 0x2000, 16}}, Erase,
     {0, 8}, {{kFlash + 16, 1008}, {kFlash + 0x2010, 1008}},
     {{kFlash, 1024}, {kFlash + 0x2000, 1024}}, kFlash, 10},
    {"TwoRecords8KApartType1Fast", 1, 2048, 64, {{kFlash, 16}, {kFlash + 0x2000, 16}}, Erase | Fast,
     {0, 4}, {{kFlash + 16, 2032}, {kFlash + 0x2010, 2032}},
     {{kFlash, 2048}, {kFlash + 0x2000, 2048}}, kFlash, 20},
    // A hole inside one page: the page once, the hole kept.
    {"HoleInsideOnePageType2", 2, 2048, 768, {{kFlash + 0x100, 0x100}, {kFlash + 0x300, 0x100}},
     Erase, {0}, {{kFlash, 0x100}, {kFlash + 0x200, 0x100}, {kFlash + 0x400, 0x400}},
     {{kFlash, 2048}}, kFlash, -1},
    // A page-aligned image: its page only, not the next one.
    {"PageAlignedType3", 3, 2048, 64, {{kFlash + 0x800, 0x800}}, Erase, {1}, {},
     {{kFlash + 0x800, 0x800}}, kFlash + 0x800, -1},
    // An image that ends exactly at a page boundary.
    {"EndsAtPageBoundaryType4", 4, 1024, 16, {{kFlash + 0x100, 0x700}}, Erase, {0, 1},
     {{kFlash, 0x100}}, {{kFlash, 0x800}}, kFlash, -1},
    // The last page of the flash.
    {"LastPageType6", 6, 1024, 16, {{kFlash + 0x3F00, 0x100}}, Erase, {15},
     {{kFlash + 0x3C00, 0x300}}, {{kFlash + 0x3C00, 0x400}}, kFlash + 0x3C00, -1},
    // The 4 KB pages from 0x08080000 on: an image across the start, and one wholly above it.
    {"AcrossBank2StartType5", 5, 2048, 1024, {{kBank2 - 16, 32}}, Erase, {255, 256},
     {{kBank2 - 2048, 2032}, {kBank2 + 16, 4080}}, {{kBank2 - 2048, 6144}}, kBank2 - 2048, -1},
    {"JustBelowBank2Type5", 5, 2048, 1024, {{kBank2 - 0x800, 0x800}}, Erase, {255}, {},
     {{kBank2 - 0x800, 0x800}}, kBank2 - 0x800, -1},
    {"InBank2Type2", 2, 2048, 768, {{kBank2 + 0x1000 + 100, 10}, {kBank2 + 0x3000, 4}}, Erase,
     {257, 259}, {{kBank2 + 0x1000, 100}, {kBank2 + 0x1000 + 110, 4096 - 110},
                  {kBank2 + 0x3004, 4092}},
     {{kBank2 + 0x1000, 4096}, {kBank2 + 0x3000, 4096}}, kBank2 + 0x1000, -1},
    // Chip type 7: segments in sectors 0 and 2; sector 1 is not touched.
    {"Sectors0And2Type7", 7, 1024, 128, {{kFlash, 0x100}, {kFlash + 0x8000, 0x100}}, Erase, {0, 2},
     {{kFlash + 0x100, 0x3F00}, {kFlash + 0x8100, 0x3F00}},
     {{kFlash, 0x4000}, {kFlash + 0x8000, 0x4000}}, kFlash, -1},
    // Across sectors 3 (16 KB) and 4 (64 KB).
    {"AcrossSectors3And4Type7", 7, 1024, 128, {{kFlash + 0x10000 - 8, 16}}, Erase, {3, 4},
     {{kFlash + 0xC000, 0x4000 - 8}, {kFlash + 0x10008, 0x10000 - 8}},
     {{kFlash + 0xC000, 0x14000}}, kFlash + 0xC000, -1},
    // An SRAM image: nothing to erase or keep.
    {"SramType0", 0, 1024, 16, {{kSram + 0x800, 0x100}}, Erase, {}, {}, {{kSram + 0x800, 0x100}},
     kSram + 0x800, 2},
    // Without --erase: the standard profile writes and verifies the flat image, holes too; the
    // fast one only the image's bytes.
    {"StandardFlatType0", 0, 1024, 16, {{kFlash, 16}, {kFlash + 0x2000, 16}}, Standard, {}, {},
     {{kFlash, 0x2010}}, kFlash, 41},
    {"FastSegmentsType3", 3, 2048, 64, {{kFlash, 16}, {kFlash + 0x2000, 16}}, Fast, {}, {},
     {{kFlash, 16}, {kFlash + 0x2000, 16}}, kFlash, 2},
    // The whole flash erased earlier: nothing erased again, nothing kept, only the image written.
    {"FlashErasedEarlierType5", 5, 2048, 256, {{kFlash, 16}, {kFlash + 0x2000, 16}},
     Erase | FlashErased, {}, {}, {{kFlash, 16}, {kFlash + 0x2000, 16}}, kFlash, 2},
};
// clang-format on

// Each erased unit is complete once its last frame is done: no later frame writes into it.
void expectCompleteAtLastFrame(const mirx::FlashPlan &plan) {
    ASSERT_EQ(plan.unitLastFrame.size(), plan.units.size());
    for (std::size_t u = 0; u < plan.units.size(); ++u) {
        const Range r = plan.units[u].range;
        for (std::size_t i = static_cast<std::size_t>(plan.unitLastFrame[u]) + 1;
             i < plan.frames.size(); ++i)
            EXPECT_FALSE(plan.frames[i].send && plan.frames[i].address < r.first + r.size &&
                         r.first < plan.frames[i].address +
                                       static_cast<quint64>(plan.frames[i].frame.length))
                << "unit " << plan.units[u].number;
    }
}

class FlashPlanTable : public testing::TestWithParam<PlanCase> {};

TEST_P(FlashPlanTable, UnitsKeptBytesFramesAndVerify) {
    const PlanCase &c = GetParam();
    const std::vector<mirx::Segment> segments = segmentsOf(c.parts);
    mirx::PlanOptions options;
    options.erase = (c.mode & Erase) != 0;
    options.fast = (c.mode & Fast) != 0;
    options.flashErased = (c.mode & FlashErased) != 0;
    options.writeFrameBytes = kFrame;
    const mirx::FlashPlan plan = mirx::planDownload(segments, geometryOf(c), options);
    ASSERT_TRUE(plan.valid);

    std::vector<int> units;
    for (const mirx::EraseUnit &u : plan.units)
        units.push_back(u.number);
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(plan.keep, c.keep);
    EXPECT_EQ(plan.verify, c.verify);
    EXPECT_EQ(plan.writeAt, c.writeAt);

    // The image's bytes sit at their place in the bytes to write.
    for (const mirx::Segment &s : segments)
        EXPECT_EQ(plan.bytes.mid(static_cast<int>(s.address - plan.writeAt), s.bytes.size()),
                  s.bytes)
            << "segment at 0x" << std::hex << s.address;

    // Every image and kept byte lies in a frame that is sent; with --erase or in the fast
    // profile, no frame sent holds only bytes outside them.
    std::vector<Range> held = plan.keep;
    for (const mirx::Segment &s : segments)
        held.push_back({s.address, static_cast<quint64>(s.bytes.size())});
    held = mirx::mergedRanges(held);
    const auto meetsHeld = [&held](quint64 a, quint64 n) {
        for (const Range &r : held)
            if (a < r.first + r.size && r.first < a + n)
                return true;
        return false;
    };
    int sent = 0;
    for (const mirx::PlanFrame &f : plan.frames) {
        const quint64 n = static_cast<quint64>(f.frame.length);
        if (f.send)
            ++sent;
        if ((c.mode & (Erase | Fast)) != 0) {
            EXPECT_EQ(f.send, meetsHeld(f.address, n)) << "frame at 0x" << std::hex << f.address;
        } else {
            EXPECT_TRUE(f.send);
        }
    }
    if (c.sentFrames >= 0) {
        EXPECT_EQ(sent, c.sentFrames);
    }
    expectCompleteAtLastFrame(plan);
}

INSTANTIATE_TEST_SUITE_P(Plans, FlashPlanTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PlanCase> &i) {
                             return std::string(i.param.name);
                         });

// In the fast profile, frames over flash erased now or earlier are marked to be skipped when they
// hold only 0xFF; the standard profile sends them.
TEST(FlashPlan, FramesOverErasedFlashSkippedOnlyInTheFastProfile) {
    const PlanCase c{"", 3, 2048, 64, {{kFlash + 0x10, 16}}, Erase, {}, {}, {}, 0, 0};
    for (const bool fast : {false, true}) {
        mirx::PlanOptions options;
        options.erase = true;
        options.fast = fast;
        const mirx::FlashPlan plan =
            mirx::planDownload(segmentsOf(c.parts), geometryOf(c), options);
        ASSERT_FALSE(plan.frames.empty());
        for (const mirx::PlanFrame &f : plan.frames)
            EXPECT_EQ(f.skipIfErased, fast) << "frame at 0x" << std::hex << f.address;
    }
    // Without --erase, over pages erased earlier.
    mirx::PlanOptions options;
    options.fast = true;
    options.knownErased = {{kFlash, 0x800}};
    const mirx::FlashPlan plan =
        mirx::planDownload(segmentsOf({{kFlash + 0x700, 0x200}}), geometryOf(c), options);
    ASSERT_EQ(plan.frames.size(), 3u);
    EXPECT_TRUE(plan.frames[0].skipIfErased);  // 0x08000700 .. 0x080007EF
    EXPECT_FALSE(plan.frames[1].skipIfErased); // crosses into the page not erased
}

// No page size: the units cannot be told, and nothing is planned.
TEST(FlashPlan, UnitsThatCannotBeToldRefuseThePlan) {
    const PlanCase c{"", 0, 0, 16, {{kFlash, 16}}, Erase, {}, {}, {}, 0, 0};
    mirx::PlanOptions options;
    options.erase = true;
    const mirx::FlashPlan plan = mirx::planDownload(segmentsOf(c.parts), geometryOf(c), options);
    EXPECT_FALSE(plan.valid);
    EXPECT_TRUE(plan.units.empty());
    EXPECT_TRUE(plan.frames.empty());
}

// --- The chip's CRCs applied to a plan with --erase. The chip is a flash image in the test; its
// CRCs are zlib's of its bytes over unitCheckRanges. The plan with them applied is then carried
// out on that image as flash behaves (erase gives 0xFF, a write clears bits), and must leave it
// holding the image with every other byte as it was.

std::vector<int> numbersOf(const std::vector<mirx::EraseUnit> &units) {
    std::vector<int> numbers;
    for (const mirx::EraseUnit &u : units)
        numbers.push_back(u.number);
    return numbers;
}

TEST(FlashPlan, CheckRangesAreEachUnitsImageStretchesThenTheUnit) {
    struct Case {
        const char *name;
        PlanCase plan;
        std::vector<Range> ranges;
    };
    // clang-format off
    const Case cases[] = {
        {"two stretches in one page",
         {"", 2, 2048, 768, {{kFlash + 0x100, 0x100}, {kFlash + 0x300, 0x100}}, Erase, {}, {}, {},
          0, 0},
         {{kFlash + 0x100, 0x100}, {kFlash + 0x300, 0x100}, {kFlash, 0x800}}},
        {"one stretch across two pages",
         {"", 0, 1024, 16, {{kFlash + 0x300, 0x200}}, Erase, {}, {}, {}, 0, 0},
         {{kFlash + 0x300, 0x100}, {kFlash, 0x400}, {kFlash + 0x400, 0x100},
          {kFlash + 0x400, 0x400}}},
        {"sectors 3 and 4",
         {"", 7, 1024, 128, {{kFlash + 0x10000 - 8, 16}}, Erase, {}, {}, {}, 0, 0},
         {{kFlash + 0x10000 - 8, 8}, {kFlash + 0xC000, 0x4000}, {kFlash + 0x10000, 8},
          {kFlash + 0x10000, 0x10000}}},
        {"without --erase: no units",
         {"", 0, 1024, 16, {{kFlash + 0x300, 0x200}}, Standard, {}, {}, {}, 0, 0}, {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        mirx::PlanOptions options;
        options.erase = (c.plan.mode & Erase) != 0;
        const mirx::FlashPlan plan =
            mirx::planDownload(segmentsOf(c.plan.parts), geometryOf(c.plan), options);
        EXPECT_EQ(mirx::unitCheckRanges(plan), c.ranges) << c.name;
    }
}

// What the chip holds in a unit of the plan.
enum Holds {
    Held,        // the image's bytes, other bytes not 0xFF
    Blank,       // 0xFF throughout
    Other,       // other bytes throughout
    LastDiffers, // the image's bytes but the unit's last image byte
};

struct CrcCase {
    const char *name;
    PlanCase plan;            // the download (its expectations not used)
    std::vector<Holds> chip;  // one per unit of the plan
    std::vector<int> erased;  // the units erased
    std::vector<int> blank;   // written without an erase
    std::vector<int> skipped; // neither erased nor written
    int sentFrames;
};

void PrintTo(const CrcCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const std::vector<CrcCase> kCrcCases = {
    // One page of four changed: only it is erased and written (5 frames of its 1 KB).
    {"OnePageOfFourChangedType0",
     {"", 0, 1024, 16, {{kFlash, 0x1000}}, Erase, {}, {}, {}, 0, 0},
     {Held, Other, Held, Held}, {1}, {}, {0, 2, 3}, 5},
    {"DifferentInItsLastImageByteType0",
     {"", 0, 1024, 16, {{kFlash, 0x1000}}, Erase | Fast, {}, {}, {}, 0, 0},
     {Held, Held, Held, LastDiffers}, {3}, {}, {0, 1, 2}, 4},
    // A blank page keeps nothing: the frames that held only its kept bytes are not sent.
    {"BlankPageWrittenWithoutEraseType1Fast",
     {"", 1, 2048, 64, {{kFlash + 0x100, 0x1000}}, Erase | Fast, {}, {}, {}, 0, 0},
     {Blank, Other, Held}, {1}, {0}, {2}, 15},
    // Two records 8 KB apart; every unit holds the image: nothing erased, nothing written.
    {"EveryPageHoldsTheImageType3",
     {"", 3, 2048, 64, {{kFlash, 16}, {kFlash + 0x2000, 16}}, Erase, {}, {}, {}, 0, 0},
     {Held, Held}, {}, {}, {0, 4}, 0},
    {"GapImageOnePageChangedType0",
     {"", 0, 1024, 16, {{kFlash, 16}, {kFlash + 0x2000, 16}}, Erase, {}, {}, {}, 0, 0},
     {Held, Other}, {8}, {}, {0}, 5},
    // Two stretches in one page, the second one different: the page is erased.
    {"SecondStretchDiffersType2",
     {"", 2, 2048, 768, {{kFlash + 0x100, 0x100}, {kFlash + 0x300, 0x100}}, Erase, {}, {}, {}, 0,
      0},
     {LastDiffers}, {0}, {}, {}, 10},
    {"EveryPageDiffersType4",
     {"", 4, 1024, 16, {{kFlash + 0x100, 0x700}}, Erase, {}, {}, {}, 0, 0},
     {Other, Other}, {0, 1}, {}, {}, 10},
    // Sectors 0, 2, 3 and 4 of chip type 7: the 16 KB sector 3 is erased and written whole (its
    // kept bytes), the blank sector 2 only where the image is.
    {"SectorsType7",
     {"", 7, 1024, 128, {{kFlash, 0x100}, {kFlash + 0x8000, 0x100}, {kFlash + 0x10000 - 8, 16}},
      Erase, {}, {}, {}, 0, 0},
     {Held, Blank, Other, Held}, {3}, {2}, {0, 4}, 82},
    {"AcrossBank2StartType5",
     {"", 5, 2048, 1024, {{kBank2 - 16, 32}}, Erase | Fast, {}, {}, {}, 0, 0},
     {Other, Blank}, {255}, {256}, {}, 9},
    // Pages of 512 bytes: the frame over 0x080001E0 .. 0x080002CF reaches into both pages; its
    // part in the page that holds the image is not sent.
    {"FrameCutAtASkippedPageHalfKPages",
     {"", 0, 512, 16, {{kFlash, 0x400}}, Erase, {}, {}, {}, 0, 0},
     {Held, Other}, {1}, {}, {0}, 3},
    {"FrameCutAtASkippedPageAboveHalfKPages",
     {"", 0, 512, 16, {{kFlash, 0x400}}, Erase, {}, {}, {}, 0, 0},
     {Other, Held}, {0}, {}, {1}, 3},
};
// clang-format on

class ChipCrcPlanTable : public testing::TestWithParam<CrcCase> {};

TEST_P(ChipCrcPlanTable, OnlyUnitsThatDifferAreErasedAndTheChipEndsHoldingTheImage) {
    const CrcCase &c = GetParam();
    const std::vector<mirx::Segment> segments = segmentsOf(c.plan.parts);
    const mirx::PlanGeometry g = geometryOf(c.plan);
    mirx::PlanOptions options;
    options.erase = true;
    options.fast = (c.plan.mode & Fast) != 0;
    options.writeFrameBytes = options.fast ? 256 : kFrame;
    const mirx::FlashPlan plan = mirx::planDownload(segments, g, options);
    ASSERT_TRUE(plan.valid);
    ASSERT_EQ(plan.units.size(), c.chip.size());

    // The chip: old bytes (not 0xFF) everywhere, then each unit of the plan as the row has it.
    QByteArray flash(static_cast<int>(g.flashBytes), '\0');
    for (int i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<char>((i * 13 + 5) % 251);
    const auto at = [&g](quint64 address) { return static_cast<int>(address - g.flashStart); };
    for (std::size_t u = 0; u < plan.units.size(); ++u) {
        const Range r = plan.units[u].range;
        if (c.chip[u] == Blank)
            flash.replace(at(r.first), static_cast<int>(r.size), QByteArray(int(r.size), '\xFF'));
        if (c.chip[u] != Held && c.chip[u] != LastDiffers)
            continue;
        quint64 last = 0;
        for (const mirx::Segment &s : segments)
            for (int i = 0; i < s.bytes.size(); ++i) {
                const quint64 a = s.address + static_cast<quint64>(i);
                if (a >= r.first && a < r.first + r.size) {
                    flash[at(a)] = s.bytes.at(i);
                    last = a;
                }
            }
        if (c.chip[u] == LastDiffers)
            flash[at(last)] = static_cast<char>(flash.at(at(last)) ^ 0x10);
    }
    std::vector<quint32> crcs;
    for (const Range &r : mirx::unitCheckRanges(plan))
        crcs.push_back(mirx::crc32(flash.mid(at(r.first), static_cast<int>(r.size))));

    std::vector<mirx::EraseUnit> skipped;
    mirx::FlashPlan applied = mirx::withChipCrcs(plan, crcs, &skipped);
    ASSERT_TRUE(applied.valid);
    EXPECT_EQ(numbersOf(applied.units), c.erased);
    EXPECT_EQ(numbersOf(applied.blank), c.blank);
    EXPECT_EQ(numbersOf(skipped), c.skipped);
    int sent = 0;
    for (const mirx::PlanFrame &f : applied.frames)
        sent += f.send ? 1 : 0;
    EXPECT_EQ(sent, c.sentFrames);
    expectCompleteAtLastFrame(applied);

    // The frames still tile the write extent, with the progress marks of the plan's, once each.
    quint64 offset = 0;
    int ends = 0;
    int tails = 0;
    for (const mirx::PlanFrame &f : applied.frames) {
        EXPECT_EQ(f.frame.offset, offset);
        EXPECT_EQ(f.address, applied.writeAt + f.frame.offset);
        offset += static_cast<quint64>(f.frame.length);
        ends += f.frame.endsBlock ? 1 : 0;
        tails += f.frame.shortTailEnd ? 1 : 0;
    }
    EXPECT_EQ(offset, static_cast<quint64>(applied.bytes.size()));
    int planEnds = 0;
    int planTails = 0;
    for (const mirx::PlanFrame &f : plan.frames) {
        planEnds += f.frame.endsBlock ? 1 : 0;
        planTails += f.frame.shortTailEnd ? 1 : 0;
    }
    EXPECT_EQ(ends, planEnds);
    EXPECT_EQ(tails, planTails);

    // Carried out: the kept bytes read, the units erased, each frame sent written over erased
    // flash only (a write into a unit not erased would be refused by a real chip).
    QByteArray chip = flash;
    for (const Range &k : applied.keep)
        applied.bytes.replace(static_cast<int>(k.first - applied.writeAt), static_cast<int>(k.size),
                              chip.mid(at(k.first), int(k.size)));
    for (const mirx::EraseUnit &u : applied.units)
        chip.replace(at(u.range.first), static_cast<int>(u.range.size),
                     QByteArray(int(u.range.size), '\xFF'));
    for (const mirx::PlanFrame &f : applied.frames) {
        if (!f.send)
            continue;
        for (int i = 0; i < f.frame.length; ++i) {
            const int b = at(f.address) + i;
            EXPECT_EQ(static_cast<quint8>(chip.at(b)), 0xFFu)
                << "frame at 0x" << std::hex << f.address << " writes over 0x"
                << (g.flashStart + static_cast<quint64>(b)) << ", not erased";
            chip[b] = static_cast<char>(chip.at(b) &
                                        applied.bytes.at(static_cast<int>(f.frame.offset) + i));
        }
    }
    QByteArray expected = flash;
    for (const mirx::Segment &s : segments)
        expected.replace(at(s.address), s.bytes.size(), s.bytes);
    EXPECT_TRUE(chip == expected) << "the chip does not hold the image and its other bytes";
    // The verify covers the image and passes on that chip.
    for (const Range &r : applied.verify)
        EXPECT_TRUE(applied.bytes.mid(static_cast<int>(r.first - applied.writeAt), int(r.size)) ==
                    chip.mid(at(r.first), int(r.size)))
            << "verify of 0x" << std::hex << r.first;
    for (const Range &r : applied.image)
        EXPECT_TRUE(std::any_of(applied.verify.begin(), applied.verify.end(),
                                [&r](const Range &v) {
                                    return r.first >= v.first &&
                                           r.first + r.size <= v.first + v.size;
                                }))
            << "image at 0x" << std::hex << r.first << " not verified";
}

INSTANTIATE_TEST_SUITE_P(ChipCrcs, ChipCrcPlanTable, testing::ValuesIn(kCrcCases),
                         [](const testing::TestParamInfo<CrcCase> &i) {
                             return std::string(i.param.name);
                         });

// An image of 0xFF on a blank unit holds the image already; CRCs that are not one per check range
// change nothing.
TEST(FlashPlan, AnImageOfErasedBytesOnABlankUnitIsSkippedAndWrongCrcCountsChangeNothing) {
    const PlanCase c{"", 0, 1024, 16, {}, Erase, {}, {}, {}, 0, 0};
    mirx::PlanOptions options;
    options.erase = true;
    const mirx::FlashPlan plan =
        mirx::planDownload({{kFlash + 0x400, QByteArray(0x100, '\xFF')}}, geometryOf(c), options);
    ASSERT_EQ(mirx::unitCheckRanges(plan).size(), 2u);
    std::vector<mirx::EraseUnit> skipped;
    const mirx::FlashPlan applied =
        mirx::withChipCrcs(plan, {mirx::blankCrc(0x100), mirx::blankCrc(0x400)}, &skipped);
    EXPECT_TRUE(applied.units.empty());
    EXPECT_TRUE(applied.blank.empty());
    EXPECT_TRUE(applied.keep.empty());
    EXPECT_EQ(numbersOf(skipped), std::vector<int>{1});
    for (const mirx::PlanFrame &f : applied.frames)
        EXPECT_FALSE(f.send) << "frame at 0x" << std::hex << f.address;

    for (const std::vector<quint32> &crcs :
         {std::vector<quint32>{}, std::vector<quint32>{mirx::blankCrc(0x100)},
          std::vector<quint32>(3, mirx::blankCrc(0x400))}) {
        const mirx::FlashPlan same = mirx::withChipCrcs(plan, crcs, &skipped);
        EXPECT_EQ(numbersOf(same.units), std::vector<int>{1});
        EXPECT_TRUE(same.blank.empty());
        EXPECT_TRUE(skipped.empty());
        EXPECT_EQ(same.keep, plan.keep);
        EXPECT_EQ(same.frames.size(), plan.frames.size());
    }
}
} // namespace

// --- The runner's reads of the bytes to keep, against a chip whose reads can disagree (no real
// line corrupts a read three different ways on request). Its erase is refused, so that the run
// ends there and hands back the unit as it should be: its kept bytes with the image's.
namespace {

class ReadsScripted : public MirxMCU {
public:
    // Read n (from 0) of every range gives the chip's bytes with flips[n] added to the byte at
    // offset 5 of the range.
    std::vector<int> flips;
    int reads = 0;
    int erases = 0;
    int QZ_BL_ReadRange(quint64 address, qint64 length, char *buffer) override {
        for (qint64 i = 0; i < length; ++i)
            buffer[i] = static_cast<char>((address + static_cast<quint64>(i)) * 3);
        const std::size_t n = static_cast<std::size_t>(reads++ % 3);
        if (length > 5 && n < flips.size())
            buffer[5] = static_cast<char>(buffer[5] + flips[n]);
        return 1;
    }
    using MirxMCU::QZ_BL_ReadRange;
    int QZ_BL_ErasePage(quint8, const quint16 *) override {
        ++erases;
        return 0;
    }
    using MirxMCU::QZ_BL_ErasePage;
};

struct KeptReadCase {
    const char *name;
    std::vector<int> flips;   // per read of the one kept range
    mirx::RunResult::End end; // EraseFailed: the reads gave an answer
    int reads;                // READ calls made
    int flipKept;             // the flip the kept byte carries in the rescue
};

TEST(Programmer, KeptBytesReadTwiceAndOutvotedOrRefused) {
    const KeptReadCase cases[] = {
        {"TwoReadsAgree", {0, 0}, mirx::RunResult::EraseFailed, 2, 0},
        {"FirstReadCorrupted", {1, 0, 0}, mirx::RunResult::EraseFailed, 3, 0},
        {"SecondReadCorrupted", {0, 1, 0}, mirx::RunResult::EraseFailed, 3, 0},
        {"NoTwoAgree", {1, 2, 3}, mirx::RunResult::KeptUnsteady, 3, 0},
    };
    for (const KeptReadCase &c : cases) {
        ReadsScripted chip;
        chip.Map.PageSize = 1024;
        chip.Map.FlashSize = 16;
        chip.flips = c.flips;
        mirx::PlanOptions options;
        options.erase = true;
        mirx::FlashPlan plan = mirx::planDownload(segmentsOf({{kFlash + 0x100, 0x300}}),
                                                  chip.QZ_PlanGeometry(), options);
        ASSERT_EQ(plan.keep.size(), 1u) << c.name; // 0x08000000 .. 0x080000FF
        mirx::Programmer programmer(chip, nullptr);
        const mirx::RunResult r = programmer.run(plan, {});
        EXPECT_EQ(r.end, c.end) << c.name;
        EXPECT_EQ(chip.reads, c.reads) << c.name;
        if (c.end == mirx::RunResult::KeptUnsteady) {
            EXPECT_EQ(chip.erases, 0) << c.name;
            EXPECT_EQ(r.address, kFlash + 5) << c.name;
            EXPECT_TRUE(r.rescue.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(r.rescue.size(), 1u) << c.name;
        EXPECT_EQ(r.rescue[0].address, kFlash);
        EXPECT_EQ(r.rescue[0].bytes.size(), 1024);
        EXPECT_EQ(static_cast<quint8>(r.rescue[0].bytes.at(5)),
                  static_cast<quint8>(((kFlash + 5) * 3) + c.flipKept))
            << c.name;
        EXPECT_EQ(r.rescue[0].bytes.mid(0x100, 0x300),
                  segmentsOf({{kFlash + 0x100, 0x300}})[0].bytes)
            << c.name;
    }
}

// A write-protected unit refuses the run before anything is read or erased: a unit to erase,
// and a blank unit, which is written without an erase (page 0 holds other bytes, page 4 reads
// erased by the chip's CRCs).
TEST(Programmer, ProtectedUnitRefusedBeforeAnyReadOrErase) {
    for (const bool blank : {false, true}) {
        SCOPED_TRACE(blank ? "blank unit" : "unit to erase");
        ReadsScripted chip;
        chip.Map.PageSize = 1024;
        chip.Map.FlashSize = 16;
        mirx::PlanOptions options;
        options.erase = true;
        mirx::FlashPlan plan =
            mirx::planDownload(segmentsOf({{kFlash + 0x100, 16}, {kFlash + 0x1100, 16}}),
                               chip.QZ_PlanGeometry(), options);
        if (blank) {
            plan = mirx::withChipCrcs(plan, {0, 0, 0, mirx::blankCrc(1024)}, nullptr);
            ASSERT_EQ(plan.units.size(), 1u);
            ASSERT_EQ(plan.blank.size(), 1u);
        }
        std::vector<int32_t> protection(16, 0);
        protection[4] = 1;
        const mirx::RunResult r = mirx::Programmer(chip, nullptr).run(plan, protection);
        EXPECT_EQ(r.end, mirx::RunResult::Protected);
        EXPECT_EQ(r.unit, 4);
        EXPECT_EQ(r.address, kFlash + 0x1000);
        EXPECT_EQ(chip.reads, 0);
        EXPECT_EQ(chip.erases, 0);
    }
}

} // namespace
