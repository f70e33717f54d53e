// The host's half of the flash checksum helper, with no port: zlib's CRC-32 and its combination,
// the blank-unit CRC, the room per model, the split of work into runs, the SRAM image and
// parameter block, and which results are believed. The results come from the helper itself,
// run in-process on the virtual chip's core (an emulated Cortex-M0) over a flash and SRAM of the
// test's own, so the layout on both sides is the one the helper was built with.
#include "catalogue_data.h"
#include "chipcrc.h"
#include "cpu.h"
#include "crcstub_image.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace chipcrc = mirx::chipcrc;
using mirx::crcstub::kLayout;
constexpr quint32 kFlash = 0x08000000;

QByteArray bytesOf(const char *text) {
    return QByteArray(text);
}

QByteArray pattern(int n, int seed) {
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(seed * 31 + i * 7 + i / 251);
    return bytes;
}

quint32 word(const QByteArray &b, int at) {
    quint32 v = 0;
    std::memcpy(&v, b.constData() + at, 4); // the host is little-endian, as the chip
    return v;
}

void setWord(QByteArray &b, int at, quint32 v) {
    std::memcpy(b.data() + at, &v, 4);
}

// --- CRC-32 ---------------------------------------------------------------------------------

TEST(ChipCrc, Crc32IsZlibs) {
    struct Case {
        QByteArray bytes;
        quint32 crc;
    };
    const Case cases[] = {
        {QByteArray(), 0},
        {bytesOf("a"), 0xE8B7BE43},
        {bytesOf("123456789"), 0xCBF43926},
        {bytesOf("The quick brown fox jumps over the lazy dog"), 0x414FA339},
        {QByteArray(1, '\xFF'), 0xFF000000},
        {QByteArray(4, '\0'), 0x2144DF1C},
        {QByteArray(32, '\xFF'), 0xFF6CAB0B},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(mirx::crc32(c.bytes), c.crc);
        // Continued from the CRC of a first part.
        for (int cut = 0; cut <= c.bytes.size(); ++cut)
            EXPECT_EQ(mirx::crc32(c.bytes.mid(cut), mirx::crc32(c.bytes.left(cut))), c.crc);
    }
}

TEST(ChipCrc, CombinedCrcIsTheCrcOfTheWhole) {
    const QByteArray whole = pattern(200000, 3);
    for (int cut : {0, 1, 3, 4, 1000, 1024, 65536, 131071, 199999, 200000}) {
        SCOPED_TRACE(cut);
        const QByteArray a = whole.left(cut), b = whole.mid(cut);
        EXPECT_EQ(mirx::crc32Combine(mirx::crc32(a), mirx::crc32(b), quint64(b.size())),
                  mirx::crc32(whole));
    }
}

TEST(ChipCrc, BlankCrcIsTheCrcOfThatManyFFBytes) {
    for (quint64 n : {0, 1, 3, 1024, 2048, 4095, 4096, 4097, 16384, 131072, 262144 + 5}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(mirx::blankCrc(n), mirx::crc32(QByteArray(int(n), '\xFF')));
    }
    EXPECT_NE(mirx::blankCrc(1024), mirx::blankCrc(2048));
}

// --- Room and place -------------------------------------------------------------------------

TEST(ChipCrc, TheHelperTakesTheTop2KbWhereThereIsRoomAboveTheBootloader) {
    struct Case {
        int sramKb;
        bool room;
        quint32 base;
    };
    const Case cases[] = {
        {0, false, 0},          {2, false, 0},           {3, false, 0},
        {4, true, 0x20000800},  {5, true, 0x20000C00},   {6, true, 0x20001000},
        {20, true, 0x20004800}, {256, true, 0x2003F800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sramKb);
        EXPECT_EQ(chipcrc::hasRoom(c.sramKb), c.room);
        EXPECT_EQ(chipcrc::helperBase(c.sramKb), c.base);
    }
    // Every model of the catalogue has room, and the helper ends at the top of its SRAM, above
    // the bootloader's 2 KB.
    for (std::size_t i = 0; i < kCatalogueRowCount; ++i) {
        const CatalogueRow &row = kCatalogueRows[i];
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(chipcrc::hasRoom(row.sramKb));
        const quint32 base = chipcrc::helperBase(row.sramKb);
        EXPECT_GE(base, chipcrc::kSramStart + chipcrc::kBootloaderSramBytes);
        EXPECT_EQ(base + kLayout.footprint, chipcrc::kSramStart + quint32(row.sramKb) * 1024);
    }
}

TEST(ChipCrc, TheHelpersPartsFitInItsFootprint) {
    EXPECT_LE(kLayout.footprint, 2048u);
    EXPECT_LE(quint32(mirx::crcstub::kCodeBytes), kLayout.params);
    const chipcrc::Run most(size_t(kLayout.maxRanges), chipcrc::Piece{kFlash, 4, 0});
    EXPECT_LE(kLayout.params + quint32(chipcrc::parameterBlock(0, most).size()), kLayout.results);
    EXPECT_LE(kLayout.results + quint32(chipcrc::resultBytes(most)), kLayout.stackTop);
    EXPECT_LE(kLayout.stackTop, kLayout.table);
    EXPECT_EQ(kLayout.table + 1024, kLayout.footprint);
}

// --- Runs -----------------------------------------------------------------------------------

std::vector<mirx::Range> pages(int count, quint64 size = 1024, quint64 from = kFlash) {
    std::vector<mirx::Range> ranges;
    for (int i = 0; i < count; ++i)
        ranges.push_back({from + quint64(i) * size, size});
    return ranges;
}

TEST(ChipCrc, WorkIsSplitIntoFullRunsEachUnder100Ms) {
    struct Case {
        const char *name;
        std::vector<mirx::Range> ranges;
        std::vector<int> piecesPerRun;
    };
    std::vector<mirx::Range> withEmpty = pages(3);
    withEmpty[1].size = 0;
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one page", pages(1), {1}},
        {"an empty range takes no piece", withEmpty, {2}},
        {"as many pages as one run takes", pages(kLayout.maxRanges), {kLayout.maxRanges}},
        {"one page more", pages(kLayout.maxRanges + 1), {kLayout.maxRanges, 1}},
        {"64 KB of 1 KB pages", pages(64), {kLayout.maxRanges, 64 - kLayout.maxRanges}},
        {"64 KB of 2 KB pages", pages(32, 2048), {32}},
        {"a 128 KB sector", pages(1, 131072), {1, 1}},
        {"256 KB of 2 KB pages", pages(128, 2048), {40, 40, 40, 8}},
        {"a 256 KB sector, unaligned", {{kFlash + 3, 262144}}, {1, 1, 1, 1}},
        {"2 MB", pages(1, 2 * 1024 * 1024), std::vector<int>(26, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<chipcrc::Run> runs = chipcrc::planRuns(c.ranges);
        std::vector<int> counts;
        for (const chipcrc::Run &run : runs)
            counts.push_back(int(run.size()));
        EXPECT_EQ(counts, c.piecesPerRun);

        // The pieces of each range, in order, are the range.
        std::vector<quint64> next(c.ranges.size()), covered(c.ranges.size(), 0);
        for (size_t i = 0; i < c.ranges.size(); ++i)
            next[i] = c.ranges[i].first;
        for (size_t r = 0; r < runs.size(); ++r) {
            SCOPED_TRACE(r);
            EXPECT_LT(chipcrc::estimateUs(runs[r]), chipcrc::kRunLimitUs);
            for (const chipcrc::Piece &p : runs[r]) {
                ASSERT_LT(size_t(p.range), c.ranges.size());
                EXPECT_EQ(p.address, next[size_t(p.range)]);
                EXPECT_GT(p.length, 0u);
                next[size_t(p.range)] += p.length;
                covered[size_t(p.range)] += p.length;
            }
            // A run before the last one is full: it could not take the next run's first piece,
            // nor, when that continues its own last range, 4 bytes more of it.
            if (r + 1 < runs.size() && int(runs[r].size()) < kLayout.maxRanges) {
                chipcrc::Run more = runs[r];
                if (more.back().range == runs[r + 1].front().range)
                    more.back().length += 4;
                else
                    more.push_back(runs[r + 1].front());
                EXPECT_GE(chipcrc::estimateUs(more), chipcrc::kRunLimitUs);
            }
        }
        for (size_t i = 0; i < c.ranges.size(); ++i)
            EXPECT_EQ(covered[i], c.ranges[i].size) << "range " << i;
    }
}

TEST(ChipCrc, TheEstimateIsInstructionsAtOneAndAHalfCyclesAt8Mhz) {
    EXPECT_EQ(chipcrc::estimateInstructions({}), chipcrc::kRunInstructions);
    // 64 KB in one piece: 16384 words.
    const chipcrc::Run run{{kFlash, 65536, 0}};
    const quint64 n = chipcrc::kRunInstructions + chipcrc::kRangeInstructions +
                      16384 * chipcrc::kWordInstructions;
    EXPECT_EQ(chipcrc::estimateInstructions(run), n);
    EXPECT_EQ(chipcrc::estimateUs(run), qint64((n * 3 + 15) / 16));
    EXPECT_EQ(
        chipcrc::estimateUs({{kFlash, 1, 0}}),
        qint64(((chipcrc::kRunInstructions + chipcrc::kRangeInstructions + 25) * 3 + 15) / 16));
}

TEST(ChipCrc, PiecesJoinIntoTheCrcOfEachRange) {
    const QByteArray flash = pattern(300000, 5);
    const std::vector<mirx::Range> ranges = {
        {kFlash, 1024}, {kFlash + 1024, 0}, {kFlash + 7, 262144}, {kFlash + 2048, 2048}};
    const std::vector<chipcrc::Run> runs = chipcrc::planRuns(ranges);
    std::vector<quint32> pieceCrcs;
    for (const chipcrc::Run &run : runs)
        for (const chipcrc::Piece &p : run)
            pieceCrcs.push_back(mirx::crc32(flash.mid(int(p.address - kFlash), int(p.length))));
    std::vector<quint32> expected;
    for (const mirx::Range &r : ranges)
        expected.push_back(mirx::crc32(flash.mid(int(r.first - kFlash), int(r.size))));
    EXPECT_EQ(chipcrc::joinPieces(int(ranges.size()), runs, pieceCrcs), expected);
    pieceCrcs.pop_back();
    EXPECT_TRUE(chipcrc::joinPieces(int(ranges.size()), runs, pieceCrcs).empty());
}

// --- What is written ------------------------------------------------------------------------

TEST(ChipCrc, TheParameterBlockIsNonceCountAndRanges) {
    const chipcrc::Run run{{0x08000400, 0x400, 0}, {0x08010003, 0x1FD, 1}};
    EXPECT_EQ(chipcrc::parameterBlock(0x11223344, run).toHex(), QByteArray("44332211"
                                                                           "02000000"
                                                                           "00040008"
                                                                           "00040000"
                                                                           "03000108"
                                                                           "fd010000"));
    EXPECT_EQ(chipcrc::parameterBlock(7, {}).toHex(), QByteArray("0700000000000000"));
}

TEST(ChipCrc, TheSramImageIsTheCodeSetForItsPlaceAndTheParameters) {
    const chipcrc::Run run{{kFlash, 1024, 0}, {kFlash + 1024, 1024, 1}, {kFlash + 4096, 8, 2}};
    const QByteArray code(reinterpret_cast<const char *>(mirx::crcstub::kCode),
                          mirx::crcstub::kCodeBytes);
    for (quint32 base : {0x20000800u, 0x20004800u}) {
        SCOPED_TRACE(base);
        const QByteArray image = chipcrc::sramImage(base, 0xCAFEF00D, run);
        ASSERT_EQ(image.size(), int(kLayout.params) + 8 + 3 * 8);
        EXPECT_EQ(word(image, 0), base + kLayout.stackTop);
        EXPECT_EQ(word(image, 4), base + word(code, 4));
        EXPECT_EQ(word(image, 4) & 1, 1u) << "the entry's Thumb bit";
        EXPECT_EQ(image.mid(8, code.size() - 8), code.mid(8));
        EXPECT_EQ(image.mid(code.size(), int(kLayout.params) - code.size()),
                  QByteArray(int(kLayout.params) - code.size(), '\0'));
        EXPECT_EQ(image.mid(int(kLayout.params)), chipcrc::parameterBlock(0xCAFEF00D, run));
        EXPECT_EQ(image.size() % 4, 0) << "WRITE MEMORY takes whole words";
        EXPECT_EQ(chipcrc::resultsAddress(base), base + kLayout.results);
        EXPECT_EQ(chipcrc::resultBytes(run), 4 * (4 + 3 + 1));
    }
}

// --- The helper on the core, and what the host believes ---------------------------------------

// A run of the helper on the core: a 300 KB flash of a pattern and a 6 KB SRAM of another,
// the helper at the top of it. The SRAM afterwards, and how the run ended.
struct CoreRun {
    QByteArray flash = pattern(300 * 1024, 1);
    QByteArray sram = pattern(6 * 1024, 2);
    QByteArray sramBefore;
    quint32 base = chipcrc::helperBase(6);
    QByteArray parameters;
    sim::CpuRun run;

    // count: the range count the helper finds, when not that of the pieces.
    CoreRun(quint32 nonce, const chipcrc::Run &pieces, int count = -1) {
        QByteArray image = chipcrc::sramImage(base, nonce, pieces);
        if (count >= 0)
            setWord(image, int(kLayout.params) + 4, quint32(count));
        sram.replace(int(base - chipcrc::kSramStart), image.size(), image);
        sramBefore = sram;
        parameters = chipcrc::parameterBlock(nonce, pieces);
        const std::vector<sim::CpuArea> areas = {{kFlash, reinterpret_cast<uint8_t *>(flash.data()),
                                                  uint32_t(flash.size()), false, true},
                                                 {chipcrc::kSramStart,
                                                  reinterpret_cast<uint8_t *>(sram.data()),
                                                  uint32_t(sram.size()), true, true}};
        run = sim::RunCortexM0(areas, base, 20000000);
    }
    QByteArray results(const chipcrc::Run &pieces) const {
        return sram.mid(int(base + kLayout.results - chipcrc::kSramStart),
                        chipcrc::resultBytes(pieces));
    }
};

TEST(ChipCrc, TheHelperOnTheCoreGivesZlibsCrcsWritesOnlyItsOwnSramAndResets) {
    const chipcrc::Run pieces = {{kFlash, 1024, 0},
                                 {kFlash + 1025, 1023, 1},
                                 {kFlash + 2050, 2, 2},
                                 {kFlash + 3, 1, 3},
                                 {kFlash + 4096, 0, 4},
                                 {kFlash + 8192, 77777, 5},
                                 {kFlash + 300 * 1024 - 5, 5, 6}};
    const CoreRun core(0x5EED1234, pieces);
    EXPECT_EQ(core.run.end, sim::CpuEnd::Reset) << sim::DescribeRun(core.run);
    EXPECT_LE(core.run.instructions, chipcrc::estimateInstructions(pieces));

    std::vector<quint32> crcs;
    ASSERT_EQ(chipcrc::checkResults(core.results(pieces), 0x5EED1234, core.parameters, &crcs),
              chipcrc::Verdict::Believed);
    std::vector<quint32> expected;
    for (const chipcrc::Piece &p : pieces)
        expected.push_back(mirx::crc32(core.flash.mid(int(p.address - kFlash), int(p.length))));
    EXPECT_EQ(crcs, expected);

    // Only the results and the table changed.
    const int results = int(core.base + kLayout.results - chipcrc::kSramStart);
    const int table = int(core.base + kLayout.table - chipcrc::kSramStart);
    for (int i = 0; i < core.sram.size(); ++i) {
        const bool own = (i >= results && i < results + chipcrc::resultBytes(pieces)) ||
                         (i >= table && i < table + 1024);
        if (!own && core.sram[i] != core.sramBefore[i]) {
            ADD_FAILURE() << "SRAM changed at 0x" << std::hex << chipcrc::kSramStart + i;
            break;
        }
    }
}

TEST(ChipCrc, AResultIsBelievedOnlyWhenMagicNonceParameterCrcAndSealMatch) {
    const chipcrc::Run pieces = {{kFlash, 1024, 0}, {kFlash + 1024, 1024, 1}};
    const quint32 nonce = 0x0BADCAFE;
    const CoreRun core(nonce, pieces);
    const QByteArray good = core.results(pieces);
    ASSERT_EQ(chipcrc::checkResults(good, nonce, core.parameters, nullptr),
              chipcrc::Verdict::Believed);

    // A result block with one word changed, the seal made again when `reseal`.
    const auto changed = [&good](int wordIndex, quint32 value, bool reseal) {
        QByteArray b = good;
        setWord(b, 4 * wordIndex, value);
        if (reseal)
            setWord(b, b.size() - 4, mirx::crc32(b.mid(4, b.size() - 8)));
        return b;
    };
    const chipcrc::Run otherPieces = {{kFlash, 1024, 0}, {kFlash + 2048, 1024, 1}};
    struct Case {
        const char *name;
        QByteArray results;
        quint32 nonce;
        QByteArray parameters;
        chipcrc::Verdict verdict;
    };
    const Case cases[] = {
        {"cut short", good.left(good.size() - 1), nonce, core.parameters, chipcrc::Verdict::Short},
        {"SRAM cleared", QByteArray(good.size(), '\0'), nonce, core.parameters,
         chipcrc::Verdict::NoMagic},
        {"SRAM random", pattern(good.size(), 9), nonce, core.parameters, chipcrc::Verdict::NoMagic},
        {"another magic", changed(0, kLayout.magic ^ 1, false), nonce, core.parameters,
         chipcrc::Verdict::NoMagic},
        {"another run's results", good, nonce + 1, core.parameters, chipcrc::Verdict::WrongNonce},
        {"the nonce changed and sealed", changed(1, nonce + 1, true), nonce, core.parameters,
         chipcrc::Verdict::WrongNonce},
        {"other parameters", good, nonce, chipcrc::parameterBlock(nonce, otherPieces),
         chipcrc::Verdict::WrongParameterCrc},
        {"the parameter CRC changed", changed(2, word(good, 8) ^ 0x80, true), nonce,
         core.parameters, chipcrc::Verdict::WrongParameterCrc},
        {"a range CRC changed", changed(4, word(good, 16) ^ 1, false), nonce, core.parameters,
         chipcrc::Verdict::WrongSeal},
        {"the status changed", changed(3, 1, false), nonce, core.parameters,
         chipcrc::Verdict::WrongSeal},
        {"the seal changed", changed(6, word(good, 24) ^ 0x10000, false), nonce, core.parameters,
         chipcrc::Verdict::WrongSeal},
        {"status 1, sealed", changed(3, 1, true), nonce, core.parameters,
         chipcrc::Verdict::Refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<quint32> crcs = {1, 2, 3};
        EXPECT_EQ(chipcrc::checkResults(c.results, c.nonce, c.parameters, &crcs), c.verdict);
        EXPECT_EQ(crcs, (std::vector<quint32>{1, 2, 3})) << "CRCs given for a result not believed";
    }
}

TEST(ChipCrc, TheHelperRefusesMoreRangesThanItTakes) {
    const chipcrc::Run most(size_t(kLayout.maxRanges), chipcrc::Piece{kFlash, 16, 0});
    const CoreRun full(1, most);
    EXPECT_EQ(chipcrc::checkResults(full.results(most), 1, full.parameters, nullptr),
              chipcrc::Verdict::Believed);
    // A count above what it takes: status 1, no range read, the parameter CRC over the nonce and
    // the count alone, and the seal.
    const CoreRun refused(2, most, kLayout.maxRanges + 1);
    EXPECT_EQ(refused.run.end, sim::CpuEnd::Reset) << sim::DescribeRun(refused.run);
    const QByteArray results = refused.results({});
    QByteArray header(8, '\0');
    setWord(header, 0, 2);
    setWord(header, 4, quint32(kLayout.maxRanges + 1));
    EXPECT_EQ(word(results, 0), kLayout.magic);
    EXPECT_EQ(word(results, 4), 2u);
    EXPECT_EQ(word(results, 8), mirx::crc32(header));
    EXPECT_EQ(word(results, 12), 1u);
    EXPECT_EQ(word(results, 16), mirx::crc32(results.mid(4, 12)));
    EXPECT_EQ(chipcrc::checkResults(results, 2, header, nullptr), chipcrc::Verdict::Refused);
}

} // namespace
