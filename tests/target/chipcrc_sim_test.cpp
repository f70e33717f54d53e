// The flash checksum helper run for real: written, started and read back by QZ_BL_ChipCrc on the
// virtual chip, whose core runs it (an emulated Cortex-M0). Its CRCs against the host's own for
// one model of every chip type, the time the host allows against the instructions the run took,
// and each way a run does not give CRCs: SRAM wiped or scrambled by the reset, GO refused, read
// protection, a core that runs nothing, too little SRAM, a range outside the flash.
#include "chipcrc.h"
#include "chipconfig.h"
#include "crcstub_image.h"
#include "mirxmap.h"
#include "target_sim.h"
#include "targetfactory.h"

#include <gtest/gtest.h>

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace chipcrc = mirx::chipcrc;
constexpr quint32 kFlash = 0x08000000;

// A flash image of `kb` KB: a pattern, with unit `blankFrom`.. (`blankBytes` bytes) left erased.
QByteArray flashImage(int kb, quint32 blankFrom = 0, int blankBytes = 0) {
    QByteArray flash = pattern(kb * 1024, kb);
    if (blankBytes > 0)
        flash.replace(int(blankFrom - kFlash), blankBytes, QByteArray(blankBytes, '\xFF'));
    return flash;
}

// The instructions of each run the core made, from the transcript's notes.
std::vector<quint64> runInstructions(const QByteArray &transcript) {
    std::vector<quint64> counts;
    static const QRegularExpression note(
        QStringLiteral("running user code: .*?, (\\d+) instructions, ended by ([^,]+)"));
    auto it = note.globalMatch(QString::fromLatin1(transcript));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        counts.push_back(m.captured(2).startsWith(QLatin1String("a system reset"))
                             ? m.captured(1).toULongLong()
                             : 0);
    }
    return counts;
}

class ChipCrcSim : public ::testing::Test {
protected:
    // Starts the chip (the flash and option bytes given, or the factory state) and connects a
    // target object of the model's class, in the fast link mode unless `standard`.
    void start(const QString &model, const QStringList &extra, const QByteArray &flash = {},
               const QByteArray &options = {}, bool standard = false) {
        BuildMap();
        const MirxMap m = MirxMapInfoList.value(model);
        QByteArray state;
        if (!flash.isEmpty())
            state = flash + (options.isEmpty() ? factoryOptions(m.ChipType) : options);
        sim = std::make_unique<TargetSim>(model, extra, state);
        ASSERT_TRUE(sim->ok()) << "mirx-sim did not start";
        target = connectTarget(*sim, model, nullptr);
        ASSERT_NE(target, nullptr) << "no bootloader on " << sim->tty().toStdString();
        target->QZ_SetFastLink(!standard);
        mark = sim->hostCommands().size();
    }
    std::vector<std::string> sent() {
        std::vector<std::string> texts = sim->hostTexts(mark);
        mark += texts.size();
        return texts;
    }
    // The host's CRC of each range of the chip's flash as its state file holds it.
    std::vector<quint32> expectedCrcs(const std::vector<mirx::Range> &ranges) {
        const QByteArray flash = sim->flash();
        std::vector<quint32> crcs;
        for (const mirx::Range &r : ranges)
            crcs.push_back(mirx::crc32(flash.mid(int(r.first - kFlash), int(r.size))));
        return crcs;
    }

    std::unique_ptr<TargetSim> sim;
    std::unique_ptr<MirxMCU> target;
    size_t mark = 0;
};

// One model of each chip type, the smallest SRAM of its type where there is a choice (three
// of them have 4 KB: exactly the helper's 2 KB above the bootloader's), half of them over the
// standard link, with its 240-byte frames and fixed waits.
struct ClassCase {
    const char *model;
    int chipType;
    bool standardLink;
};
const ClassCase kClassCases[] = {
    {"MirxF041CTN1", 0, false}, {"MirxF1C1CTN1", 1, true}, {"MirxH2F1CTN2", 2, false},
    {"MirxG3C1CTH3", 3, true},  {"MirxL441CTH1", 4, true}, {"MirxP5C1CTH2", 5, false},
    {"MirxE641FPH1", 6, false}, {"MirxQ7B1CTN4", 7, true},
};

// The units of the first and the last 64 KB of the flash (all of it on the small parts), a blank
// one among them, plus ranges that start and end off word boundaries, one byte, and a whole-flash
// range that takes several runs by itself on the larger parts.
TEST_F(ChipCrcSim, CrcsOfEveryChipClassEqualTheHostsAndTheEstimateCoversEachRun) {
    for (const ClassCase &c : kClassCases) {
        SCOPED_TRACE(c.model);
        BuildMap();
        const MirxMap m = MirxMapInfoList.value(QString::fromLatin1(c.model));
        ASSERT_EQ(m.ChipType, c.chipType);
        const quint64 flashBytes = quint64(m.FlashSize) * 1024;
        // The second unit is left erased (the first 1 KB of it where units are larger).
        mirx::Range second;
        {
            std::unique_ptr<MirxMCU> probe = mirx::createTarget(m.ChipType);
            probe->QZ_BL_SetMapDetails(QString::fromLatin1(c.model));
            const std::vector<MirxMCU::Unit> units =
                probe->QZ_UnitsCovering(kFlash, qint64(qMin<quint64>(flashBytes, 65536)));
            ASSERT_GE(units.size(), 2u);
            second = {units[1].first, qMin<quint64>(units[1].size, 1024)};
        }
        start(QString::fromLatin1(c.model), {QStringLiteral("--instant")},
              flashImage(m.FlashSize, quint32(second.first), int(second.size)), {}, c.standardLink);
        if (HasFatalFailure())
            return;

        std::vector<mirx::Range> ranges;
        const quint64 span = qMin<quint64>(flashBytes, 65536);
        for (const MirxMCU::Unit &u : target->QZ_UnitsCovering(kFlash, qint64(span)))
            ranges.push_back({u.first, u.size});
        for (const MirxMCU::Unit &u :
             target->QZ_UnitsCovering(kFlash + flashBytes - span, qint64(span)))
            ranges.push_back({u.first, u.size});
        ranges.push_back(second);
        ranges.push_back({kFlash + 1, 1021});
        ranges.push_back({kFlash + flashBytes - 7, 7});
        ranges.push_back({kFlash + 0x102, 1});
        ranges.push_back({kFlash, flashBytes});

        chipcrc::Outcome outcome;
        ASSERT_EQ(target->QZ_BL_ChipCrc(ranges, &outcome), 1)
            << chipcrc::endText(outcome.end) << ": " << chipcrc::verdictText(outcome.verdict);
        EXPECT_EQ(outcome.crcs, expectedCrcs(ranges));
        EXPECT_EQ(outcome.crcs[ranges.size() - 5], mirx::blankCrc(second.size));
        EXPECT_EQ(sim->flash(), flashImage(m.FlashSize, quint32(second.first), int(second.size)))
            << "the helper changed the flash";

        // Each run the core made ended by its reset, within the instructions the host allowed it.
        const std::vector<chipcrc::Run> runs = chipcrc::planRuns(ranges);
        const std::vector<quint64> made = runInstructions(sim->transcript());
        ASSERT_EQ(made.size(), runs.size());
        EXPECT_EQ(outcome.runs, int(runs.size()));
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_GT(made[i], 0u) << "run " << i << " did not end by its reset";
            EXPECT_LE(made[i], chipcrc::estimateInstructions(runs[i])) << "run " << i;
            EXPECT_LT(chipcrc::estimateUs(runs[i]), chipcrc::kRunLimitUs) << "run " << i;
        }
    }
}

// On a line paced at 115200 bit/s with the core at 8 MHz and the chip's 20 ms start-up, the
// host's first wake-up byte after each run is taken: none is lost to the run or dropped by the
// start-up. And the helper writes no SRAM below its own 2 KB.
TEST_F(ChipCrcSim, TheHostWaitsOutEachRunAndTheHelperKeepsToItsOwnSram) {
    const QString model = QStringLiteral("MirxF082CTH1"); // 64 KB, 20 KB of SRAM
    start(model, {}, flashImage(64));
    ASSERT_FALSE(HasFatalFailure());
    const quint32 base = chipcrc::helperBase(20);
    ASSERT_EQ(base, 0x20004800u);
    const QByteArray below = pattern(1024, 9);
    ASSERT_EQ(target->QZ_BL_WriteData(below.constData(), below.size(), base - 1024, 0), 1);

    std::vector<mirx::Range> ranges;
    for (const MirxMCU::Unit &u : target->QZ_UnitsCovering(kFlash, 65536))
        ranges.push_back({u.first, u.size});
    mark = sim->hostCommands().size();
    chipcrc::Outcome outcome;
    ASSERT_EQ(target->QZ_BL_ChipCrc(ranges, &outcome), 1) << chipcrc::endText(outcome.end);
    EXPECT_EQ(outcome.crcs, expectedCrcs(ranges));
    EXPECT_EQ(outcome.runs, 2); // 64 pages: more than one run takes
    // The waits after the GOs: at least each run's estimate and the start-up.
    qint64 waits = 0;
    for (const chipcrc::Run &run : chipcrc::planRuns(ranges))
        waits += chipcrc::estimateUs(run) + chipcrc::kStartUpMs * 1000;
    EXPECT_GE(outcome.runUs, waits);
    EXPECT_GT(outcome.writeUs, 0);
    EXPECT_GT(outcome.wakeUs, 0);
    EXPECT_GT(outcome.readUs, 0);

    const QByteArray transcript = sim->transcript();
    EXPECT_FALSE(transcript.contains("chip resetting")) << transcript.toStdString();
    EXPECT_FALSE(transcript.contains("overrun")) << transcript.toStdString();
    int wakes = 0;
    for (const std::string &t : sent())
        wakes += t == "wake";
    EXPECT_EQ(wakes, outcome.runs);

    QByteArray after(below.size(), '\0');
    ASSERT_EQ(target->QZ_BL_ReadRange(base - 1024, after.size(), after.data()), 1);
    EXPECT_EQ(after, below);
}

// Each way a run gives no CRCs, with what reached the chip.
struct FailureCase {
    const char *name;
    QStringList faults;
    bool readProtected;
    chipcrc::End end;
    chipcrc::Verdict verdict;
    // The host's commands from the first one of the helper's on.
    std::vector<std::string> sent;
    // The bootloader answers afterwards: the flash can be read back instead.
    bool readBack;
};

TEST_F(ChipCrcSim, ARunThatGivesNoCrcsSaysWhy) {
    const QString model = QStringLiteral("MirxF042CTN1"); // 16 KB, 6 KB of SRAM
    const quint32 base = chipcrc::helperBase(6);
    const std::string image = "write " + QString::number(base, 16).toUpper().toStdString();
    const std::string go = "go " + QString::number(base, 16).toUpper().toStdString();
    const std::string results =
        "read " +
        QString::number(base + mirx::crcstub::kLayout.results, 16).toUpper().toStdString() + " 28";
    std::vector<std::string> silent = {image + " 256", "write 20001100 88", go};
    silent.insert(silent.end(), MirxMCU::kWakeUpAttempts, "wake");
    QByteArray locked = factoryOptions(0);
    locked[0] = '\x00';
    locked[1] = '\xFF';
    const FailureCase cases[] = {
        {"SRAM cleared by the reset",
         {"--fault", "sram-clear-on-reset"},
         false,
         chipcrc::End::Unconfirmed,
         chipcrc::Verdict::NoMagic,
         {image + " 256", "write 20001100 88", go, "wake", results},
         true},
        {"SRAM scrambled by the reset",
         {"--fault", "sram-random-on-reset"},
         false,
         chipcrc::End::Unconfirmed,
         chipcrc::Verdict::NoMagic,
         {image + " 256", "write 20001100 88", go, "wake", results},
         true},
        {"GO refused",
         {"--fault", "nack:go:1"},
         false,
         chipcrc::End::GoRefused,
         chipcrc::Verdict::Believed,
         {image + " 256", "write 20001100 88", "go (unfinished)"},
         true},
        {"read protection",
         {},
         true,
         chipcrc::End::ReadProtection,
         chipcrc::Verdict::Believed,
         {"write (unfinished)"},
         false},
        {"a core that runs nothing",
         {"--fault", "no-cpu"},
         false,
         chipcrc::End::ChipSilent,
         chipcrc::Verdict::Believed,
         silent,
         false},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        start(model, QStringList{"--instant"} + c.faults, flashImage(16),
              c.readProtected ? locked : QByteArray());
        if (HasFatalFailure())
            return;
        std::vector<mirx::Range> ranges;
        for (quint32 p = 0; p < 2; ++p)
            ranges.push_back({kFlash + p * 1024, 1024});
        chipcrc::Outcome outcome;
        EXPECT_EQ(target->QZ_BL_ChipCrc(ranges, &outcome), 0);
        EXPECT_EQ(outcome.end, c.end) << chipcrc::endText(outcome.end);
        EXPECT_EQ(outcome.verdict, c.verdict) << chipcrc::verdictText(outcome.verdict);
        EXPECT_TRUE(outcome.crcs.empty());
        EXPECT_EQ(sent(), c.sent);
        if (c.readBack) {
            QByteArray page(1024, '\0');
            EXPECT_EQ(target->QZ_BL_ReadRange(kFlash, page.size(), page.data()), 1);
            EXPECT_EQ(page, flashImage(16).left(1024));
        }
    }
}

// A flash bit that did not program: the chip's CRC of its page is that of what the flash holds,
// not of what was written; the other page's is the image's.
TEST_F(ChipCrcSim, AWeakBitShowsInTheCrcOfItsPage) {
    const QString model = QStringLiteral("MirxF041CTN1");
    start(model, {QStringLiteral("--instant"), QStringLiteral("--fault"),
                  QStringLiteral("weak-bit:0x08000401")});
    ASSERT_FALSE(HasFatalFailure());
    QByteArray image = pattern(2048, 4);
    image[0x401] = char(image[0x401] & ~1); // a byte whose bit 0 is to be cleared
    ASSERT_EQ(target->QZ_BL_WriteData(image.constData(), image.size(), kFlash, 0), 1);
    chipcrc::Outcome outcome;
    ASSERT_EQ(target->QZ_BL_ChipCrc({{kFlash, 1024}, {kFlash + 1024, 1024}}, &outcome), 1);
    EXPECT_EQ(outcome.crcs[0], mirx::crc32(image.left(1024)));
    EXPECT_NE(outcome.crcs[1], mirx::crc32(image.mid(1024)));
    EXPECT_EQ(outcome.crcs, expectedCrcs({{kFlash, 1024}, {kFlash + 1024, 1024}}));
}

// Nothing is sent for a model without room for the helper, or for a range outside the flash.
TEST_F(ChipCrcSim, NothingIsSentWithoutRoomOrOutsideTheFlash) {
    start(QStringLiteral("MirxF041CTN1"), {QStringLiteral("--instant")});
    ASSERT_FALSE(HasFatalFailure());
    chipcrc::Outcome outcome;
    target->Map.SramSize = 3;
    EXPECT_EQ(target->QZ_BL_ChipCrc({{kFlash, 1024}}, &outcome), 0);
    EXPECT_EQ(outcome.end, chipcrc::End::NoRoom);
    target->Map.SramSize = 4;
    EXPECT_EQ(target->QZ_BL_ChipCrc({{kFlash + 15 * 1024, 1025}}, &outcome), 0);
    EXPECT_EQ(outcome.end, chipcrc::End::NotFlash);
    EXPECT_EQ(target->QZ_BL_ChipCrc({{0x20000800, 16}}, &outcome), 0);
    EXPECT_EQ(outcome.end, chipcrc::End::NotFlash);
    EXPECT_TRUE(sent().empty());
    // The same target then runs it.
    EXPECT_EQ(target->QZ_BL_ChipCrc({{kFlash + 15 * 1024, 1024}}, &outcome), 1);
    EXPECT_EQ(outcome.crcs, std::vector<quint32>{mirx::blankCrc(1024)});
}

} // namespace
