// The target classes against the virtual chip (mirx-sim --instant on a pty): the download progress
// byte for byte, the chunking of writes, verifies and reads on the wire, the guard against ranges
// outside the chip, and for one model of each class a write, verify, read back and erase, and
// the option bytes, checked in the chip's memory through its state file.
#include "chipconfig.h"
#include "chipcrc.h"
#include "flashplan.h"
#include "mirxmap.h"
#include "programmer.h"
#include "progresstext.h"
#include "target_sim.h"
#include "targetfactory.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTextStream>

#include <functional>
#include <memory>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

namespace {

constexpr quint32 kFlash = 0x08000000;
const QString kSmallModel = QStringLiteral("MirxF041FPN1"); // type 0, 16 KB flash, 1 KB pages

// A run of `count` commands `kind` of `length` bytes each at consecutive addresses from `first`.
struct Run {
    const char *kind;
    quint32 first;
    int length;
    int count;
};

std::vector<std::string> expand(const std::vector<Run> &runs) {
    std::vector<std::string> texts;
    for (const Run &r : runs)
        for (int i = 0; i < r.count; ++i)
            texts.push_back(
                QString::asprintf("%s %08X %d", r.kind, r.first + quint32(i * r.length), r.length)
                    .toStdString());
    return texts;
}

class TargetSimTest : public ::testing::Test {
protected:
    // Starts the chip and connects a target object of the model's class to it.
    void start(const QString &model, const QStringList &extra = {},
               const QByteArray &initialState = {}) {
        sim = std::make_unique<TargetSim>(model, QStringList{"--instant"} + extra, initialState);
        ASSERT_TRUE(sim->ok()) << "mirx-sim did not start";
        target = connectTarget(*sim, model, &progressSink);
        ASSERT_NE(target, nullptr) << "no bootloader on " << sim->tty().toStdString();
        mark = sim->hostCommands().size();
    }
    // The host's commands since the last call (or since the connection).
    std::vector<std::string> sent() {
        std::vector<std::string> texts = sim->hostTexts(mark);
        mark += texts.size();
        return texts;
    }
    QString printed() {
        progress.flush();
        return progressText;
    }

    // The progress events as the console prints them.
    QString progressText;
    QTextStream progress{&progressText};
    isp::DownloadProgressText progressSink{progress};
    std::unique_ptr<TargetSim> sim;
    std::unique_ptr<MirxMCU> target;
    size_t mark = 0;
};

// --- download progress -------------------------------------------------------------------------

struct ProgressCase {
    const char *name;
    int size;
    const char *fault; // empty: none
    const char *text;
    int result;
    int written; // bytes of the image in flash afterwards
};

void PrintTo(const ProgressCase &c, std::ostream *os) {
    *os << c.name;
}

const ProgressCase kProgressCases[] = {
    {"Nothing", 0, "", "", 1, 0},
    {"OneBlock", 1024, "", "downloading      \b\b\b100%", 1, 1024},
    {"TailOnly", 1000, "", "\b\b\b100% \n\n", 1, 1000},
    {"BlockAndWholeChunk", 1264, "", "downloading      \b\b\b81%", 1, 1264},
    {"BlocksAndTail", 3000, "", "downloading      \b\b\b34%\b\b\b68%\b\b\b100% \n\n", 1, 3000},
    // The last write of block 3 is refused: blocks 1 and 2 and four chunks of block 3 stay.
    {"FailsInThirdBlock", 4096, "nack:write:15",
     "downloading      \b\b\b25%\b\b\b50%\b\b\b failed\n", 0, 2048 + 960},
    {"FailsInFirstWrite", 1024, "nack:write:1", "downloading      \b\b\b failed\n", 0, 0},
    {"FailsInTailChunk", 1264, "nack:write:6", "downloading      \b\b\b81%\b\b\b failed", 0, 1024},
    {"FailsInShortTail", 1000, "nack:write:5", "\b\b\b failed", 0, 960},
};

class WriteProgress : public TargetSimTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(WriteProgress, PrintsItsProgressAndLeavesWhatWasWritten) {
    const ProgressCase &c = GetParam();
    QStringList extra;
    if (*c.fault != '\0')
        extra << "--fault" << c.fault;
    ASSERT_NO_FATAL_FAILURE(start(kSmallModel, extra));

    const QByteArray image = pattern(c.size);
    EXPECT_EQ(target->QZ_BL_WriteData(image.constData(), c.size, kFlash, 0), c.result);
    EXPECT_EQ(printed().toStdString(), c.text);

    QByteArray expected(16 * 1024, '\xFF');
    expected.replace(0, c.written, image.left(c.written));
    EXPECT_EQ(sim->flash().toHex(), expected.toHex());
}

INSTANTIATE_TEST_SUITE_P(Sizes, WriteProgress, ::testing::ValuesIn(kProgressCases),
                         [](const ::testing::TestParamInfo<ProgressCase> &info) {
                             return std::string(info.param.name);
                         });

// --- chunking on the wire ----------------------------------------------------------------------

struct WireCase {
    const char *name;
    std::function<int(MirxMCU &)> op;
    int result;
    std::vector<Run> frames;
};

void PrintTo(const WireCase &c, std::ostream *os) {
    *os << c.name;
}

const QByteArray kImage = pattern(3000);

int writeImage(MirxMCU &t, int size) {
    return t.QZ_BL_WriteData(kImage.constData(), size, kFlash, 0);
}

int verifyErased(MirxMCU &t, int size) {
    const QByteArray erased(size, '\xFF');
    return t.QZ_BL_VerifyData(erased.constData(), size, kFlash);
}

int upload(MirxMCU &t, quint64 size) {
    QByteArray buffer(int(size) + 1, '\0');
    return t.QZ_BL_UploadData(kFlash, buffer.data(), size);
}

// clang-format off
const WireCase kWireCases[] = {
    {"Write3000", [](MirxMCU &t) { return writeImage(t, 3000); }, 1,
     {{"write", kFlash, 240, 4}, {"write", kFlash + 960, 64, 1},
      {"write", kFlash + 1024, 240, 4}, {"write", kFlash + 1984, 64, 1},
      {"write", kFlash + 2048, 240, 3}, {"write", kFlash + 2768, 232, 1}}},
    {"Write1000", [](MirxMCU &t) { return writeImage(t, 1000); }, 1,
     {{"write", kFlash, 240, 4}, {"write", kFlash + 960, 40, 1}}},
    {"Write0", [](MirxMCU &t) { return writeImage(t, 0); }, 1, {}},
    {"Verify0", [](MirxMCU &t) { return verifyErased(t, 0); }, 0, {}},
    {"Verify243", [](MirxMCU &t) { return verifyErased(t, 243); }, 1,
     {{"read", kFlash, 242, 1}, {"read", kFlash + 242, 1, 1}}},
    {"Verify484StopsAtTheFirstDifference",
     [](MirxMCU &t) { return t.QZ_BL_VerifyData(kImage.constData(), 484, kFlash); }, 0,
     {{"read", kFlash, 242, 1}}},
    {"Upload0", [](MirxMCU &t) { return upload(t, 0); }, 1, {}},
    {"Upload480", [](MirxMCU &t) { return upload(t, 480); }, 1, {{"read", kFlash, 240, 2}}},
    {"Upload481", [](MirxMCU &t) { return upload(t, 481); }, 1,
     {{"read", kFlash, 240, 2}, {"read", kFlash + 480, 1, 1}}},
};
// clang-format on

class Chunking : public TargetSimTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(Chunking, FramesOnTheWire) {
    ASSERT_NO_FATAL_FAILURE(start(kSmallModel));
    EXPECT_EQ(GetParam().op(*target), GetParam().result);
    EXPECT_EQ(sent(), expand(GetParam().frames));
    // What the writes carried is the image, in order.
    QByteArray written;
    for (const HostCommand &c : sim->hostCommands())
        written += c.data;
    EXPECT_EQ(written.toHex(), kImage.left(written.size()).toHex());
}

INSTANTIATE_TEST_SUITE_P(Transfers, Chunking, ::testing::ValuesIn(kWireCases),
                         [](const ::testing::TestParamInfo<WireCase> &info) {
                             return std::string(info.param.name);
                         });

// A range that is not wholly in the model's flash or wholly in its SRAM is neither written nor
// read: 0, nothing sent, nothing printed. SRAM itself may be written.
TEST_F(TargetSimTest, RangesOutsideTheModelSendAndPrintNothing) {
    ASSERT_NO_FATAL_FAILURE(start(kSmallModel)); // 16 KB flash, 4 KB SRAM
    struct Range {
        quint64 address;
        int size;
    };
    const Range outside[] = {
        {0x40000000, 16},               // no memory
        {kFlash + 16 * 1024 - 4, 8},    // over the end of the flash
        {kFlash + 16 * 1024, 1024},     // just past the flash
        {kFlash - 4, 8},                // below the flash
        {0x20000000 + 4 * 1024 - 4, 8}, // over the end of the SRAM
        {0x1FFFF800, 16},               // option bytes
    };
    const QByteArray data = pattern(1024);
    for (const Range &r : outside) {
        EXPECT_EQ(target->QZ_BL_WriteData(data.constData(), r.size, r.address, 0), 0)
            << std::hex << r.address;
        EXPECT_EQ(target->QZ_BL_VerifyData(data.constData(), r.size, r.address), 0)
            << std::hex << r.address;
    }
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(printed(), QString());
    EXPECT_EQ(sim->flash(), QByteArray(16 * 1024, '\xFF'));

    // Above the bootloader's own 2 KB.
    EXPECT_EQ(target->QZ_BL_WriteData(data.constData(), 16, 0x20000800, 0), 1);
    EXPECT_EQ(target->QZ_BL_VerifyData(data.constData(), 16, 0x20000800), 1);
    EXPECT_EQ(sent(), (std::vector<std::string>{"write 20000800 16", "read 20000800 16"}));
}

// The range form of the page erase steps through the range a page at a time, one ERASE each,
// from the page holding its first byte: a range that starts inside a page reaches every page it
// touches.
TEST_F(TargetSimTest, ErasePageRangeErasesPageByPage) {
    ASSERT_NO_FATAL_FAILURE(start(kSmallModel));
    const QByteArray image = pattern(4096);
    ASSERT_EQ(target->QZ_BL_WriteData(image.constData(), 4096, kFlash, 0), 1);
    sent();
    EXPECT_EQ(target->QZ_BL_ErasePage(quint64(kFlash + 1024), 1025), 1); // pages 1 and 2
    EXPECT_EQ(target->QZ_BL_ErasePage(quint64(kFlash), 0), 1);
    EXPECT_EQ(sent(), (std::vector<std::string>{"erase 1", "erase 2"}));
    QByteArray expected(16 * 1024, '\xFF');
    expected.replace(0, 1024, image.left(1024));
    expected.replace(3072, 1024, image.mid(3072));
    EXPECT_EQ(sim->flash().toHex(), expected.toHex());

    EXPECT_EQ(target->QZ_BL_ErasePage(quint64(kFlash + 1000), 100), 1); // bytes 1000..1099
    EXPECT_EQ(sent(), (std::vector<std::string>{"erase 0", "erase 1"}));
    expected.replace(0, 1024, QByteArray(1024, '\xFF'));
    EXPECT_EQ(sim->flash().toHex(), expected.toHex());
}

// --- one model of each class -------------------------------------------------------------------

struct ClassModel {
    const char *model;
    mirx::TargetClass cls;
    int chipType;
    int flashKb;
    int sramKb;
    quint16 unit;      // a page or sector the test image starts 1000 bytes below
    quint32 unitStart; // its first address
    int unitBytes;     // its size
    int lowUnitBytes;  // size of units 0 to 2
    const char *erase; // "erase" or "xerase"
    const char *wholeErase;
};

void PrintTo(const ClassModel &m, std::ostream *os) {
    *os << m.model;
}

// clang-format off
const ClassModel kClassModels[] = {
    {"MirxF041FPN1", mirx::TargetClass::Base,       0, 16,  4,   1,   kFlash + 0x400,  1024,  1024,  "erase",  "erase all"},
    {"MirxH2F1CTN2", mirx::TargetClass::Ext3203,    2, 768, 80,  256, 0x08080000,      4096,  2048,  "xerase", "xerase FFFF"},
    {"MirxL441CTN1", mirx::TargetClass::Wrp3205,    4, 16,  4,   1,   kFlash + 0x400,  1024,  1024,  "erase",  "erase all"},
    {"MirxP5C1CTN2", mirx::TargetClass::Ext3209,    5, 256, 128, 1,   kFlash + 0x800,  2048,  2048,  "xerase", "xerase FFFF"},
    {"MirxQ7B1FPN4", mirx::TargetClass::Sector3215, 7, 128, 5,   1,   kFlash + 0x4000, 16384, 16384, "xerase", "xerase FFFF"},
};
// clang-format on

class EachClass : public TargetSimTest, public ::testing::WithParamInterface<ClassModel> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(GetParam().model)); }
    void eraseInExpectation(QByteArray &flash, quint32 address, int bytes) {
        flash.replace(int(address - kFlash), bytes, QByteArray(bytes, '\xFF'));
    }
};

TEST_P(EachClass, SizesAndUniqueIdFromTheChip) {
    const ClassModel &m = GetParam();
    ASSERT_EQ(mirx::targetClassOf(*target), m.cls);
    target->Map.FlashSize = 0;
    target->Map.SramSize = 0;
    EXPECT_EQ(target->QZ_BL_GetFlashSize(), 1);
    EXPECT_EQ(target->QZ_BL_GetSRAMSize(), 1);
    EXPECT_EQ(target->Map.FlashSize, m.flashKb);
    EXPECT_EQ(target->Map.SramSize, m.sramKb);

    ASSERT_EQ(target->QZ_BL_GetUID(), 1);
    QByteArray uid("MIRX");
    for (int v : {m.chipType, m.flashKb & 0xFF, m.flashKb >> 8, m.sramKb & 0xFF, m.sramKb >> 8,
                  0x5A, 0xA5, 0x01})
        uid += static_cast<char>(v);
    EXPECT_EQ(QByteArray::fromHex(target->UidText.toLatin1()).toHex(), uid.toHex())
        << target->UidText.toStdString();
}

TEST_P(EachClass, WriteVerifyReadBackAndErase) {
    const ClassModel &m = GetParam();
    const int flashBytes = m.flashKb * 1024;
    const QByteArray image = pattern(3000, m.chipType);
    const quint32 at = m.unitStart - 1000;

    ASSERT_EQ(target->QZ_BL_EraseAll(), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{m.wholeErase});

    ASSERT_EQ(target->QZ_BL_WriteData(image.constData(), image.size(), at, 0), 1);
    QByteArray expected(flashBytes, '\xFF');
    expected.replace(int(at - kFlash), image.size(), image);
    EXPECT_EQ(sim->flash().toHex(), expected.toHex());
    EXPECT_EQ(sim->options().toHex(), factoryOptions(m.chipType).toHex());

    EXPECT_EQ(target->QZ_BL_VerifyData(image.constData(), image.size(), at), 1);
    QByteArray changed = image;
    changed[2999] = static_cast<char>(~changed[2999]);
    EXPECT_EQ(target->QZ_BL_VerifyData(changed.constData(), changed.size(), at), 0);

    QByteArray back(image.size(), '\0');
    ASSERT_EQ(target->QZ_BL_UploadData(at, back.data(), quint64(back.size())), 1);
    EXPECT_EQ(back.toHex(), image.toHex());

    // The whole unit by its number.
    QByteArray unit(m.unitBytes, '\0');
    ASSERT_EQ(target->QZ_BL_ReadRange(1, &m.unit, unit.data()), 1);
    EXPECT_EQ(unit.toHex(), expected.mid(int(m.unitStart - kFlash), m.unitBytes).toHex());
    sent();

    // Erasing the unit by its number erases the bytes the chip keeps under that number.
    ASSERT_EQ(target->QZ_BL_ErasePage(1, &m.unit), 1);
    EXPECT_EQ(sent(),
              std::vector<std::string>{std::string(m.erase) + " " + std::to_string(m.unit)});
    eraseInExpectation(expected, m.unitStart, m.unitBytes);
    EXPECT_EQ(sim->flash().toHex(), expected.toHex());
    EXPECT_EQ(target->QZ_BL_VerifyData(image.constData(), image.size(), at), 0);
    sent();

    // A list of two.
    const quint16 two[] = {2, 0};
    ASSERT_EQ(target->QZ_BL_ErasePage(2, two), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{std::string(m.erase) + " 0 2"});
    eraseInExpectation(expected, kFlash, m.lowUnitBytes);
    eraseInExpectation(expected, kFlash + 2 * m.lowUnitBytes, m.lowUnitBytes);
    EXPECT_EQ(sim->flash().toHex(), expected.toHex());

    ASSERT_EQ(target->QZ_BL_EraseAll(), 1);
    EXPECT_EQ(sim->flash(), QByteArray(flashBytes, '\xFF'));
    EXPECT_EQ(sim->options().toHex(), factoryOptions(m.chipType).toHex());
}

INSTANTIATE_TEST_SUITE_P(Classes, EachClass, ::testing::ValuesIn(kClassModels),
                         [](const ::testing::TestParamInfo<ClassModel> &info) {
                             return std::string(info.param.model);
                         });

// --- a download cut down by the chip's CRCs -----------------------------------------------------

// An image over pages 0 to 7 (with bytes kept below and above it) is flashed by the runner; then
// one page of the image changes (and, in one row, another page of it is erased behind the host's
// back). The chip's CRCs from the helper, applied to the plan of the new image, leave only the
// changed page to erase and write, and the blank one to write: the chip then holds the new image
// and every other byte of its flash as before.
struct SkipCase {
    const char *name;
    bool fast;
    int changedPage;
    int blankPage;             // -1: none
    std::vector<Run> commands; // after the erase of the changed page
};

TEST_F(TargetSimTest, ChipCrcsLeaveOnlyTheChangedPageToEraseAndWrite) {
    const QString model = QStringLiteral("MirxF082CTH1"); // type 0, 64 KB, 1 KB pages, 20 KB SRAM
    const SkipCase cases[] = {
        {"fast link, one page changed", true, 5, -1, {{"write", kFlash + 0x1400, 256, 4}}},
        {"standard link, one page changed and one blank",
         false,
         5,
         2,
         {{"write", kFlash + 0x0800, 240, 4},
          {"write", kFlash + 0x0BC0, 64, 1},
          {"write", kFlash + 0x1400, 240, 4},
          {"write", kFlash + 0x17C0, 64, 1}}},
    };
    for (const SkipCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray old = pattern(64 * 1024, 3);
        start(model, {}, old + factoryOptions(0));
        if (HasFatalFailure())
            return;
        target->QZ_SetFastLink(c.fast);
        mirx::PlanOptions options;
        options.erase = true;
        options.fast = target->QZ_SkipsErasedFrames();
        options.writeFrameBytes = target->QZ_WriteFrameBytes();
        const quint32 at = kFlash + 0x40;
        const QByteArray image = pattern(0x2000 - 0x80, 8);
        mirx::FlashPlan first =
            mirx::planDownload({{at, image}}, target->QZ_PlanGeometry(), options);
        ASSERT_EQ(first.units.size(), 8u);
        ASSERT_EQ(mirx::Programmer(*target, nullptr).run(first, {}).end, mirx::RunResult::Done);
        QByteArray expected = old;
        expected.replace(int(at - kFlash), image.size(), image);
        ASSERT_TRUE(sim->flash() == expected);

        // The next build: one page of it changed.
        target->QZ_ForgetErased();
        QByteArray next = image;
        const int changedAt = c.changedPage * 1024 - int(at - kFlash);
        for (int i = changedAt; i < changedAt + 1024; ++i)
            next[i] = static_cast<char>(next.at(i) ^ 0x5A);
        expected.replace(int(at - kFlash), next.size(), next);
        if (c.blankPage >= 0) {
            const quint16 page = quint16(c.blankPage);
            ASSERT_EQ(target->QZ_BL_ErasePage(1, &page), 1);
        }
        mirx::FlashPlan plan = mirx::planDownload({{at, next}}, target->QZ_PlanGeometry(), options);
        mirx::chipcrc::Outcome outcome;
        ASSERT_EQ(target->QZ_BL_ChipCrc(mirx::unitCheckRanges(plan), &outcome), 1)
            << mirx::chipcrc::endText(outcome.end);
        std::vector<mirx::EraseUnit> skipped;
        mirx::FlashPlan applied = mirx::withChipCrcs(plan, outcome.crcs, &skipped);
        EXPECT_EQ(skipped.size(), c.blankPage >= 0 ? 6u : 7u);
        sent();

        ASSERT_EQ(mirx::Programmer(*target, nullptr).run(applied, {}).end, mirx::RunResult::Done);
        std::vector<std::string> commands = {"erase " + std::to_string(c.changedPage)};
        for (const std::string &t : expand(c.commands))
            commands.push_back(t);
        EXPECT_EQ(sent(), commands);
        EXPECT_EQ(sim->flash().toHex(), expected.toHex());
        // The erased page and the blank one are noted as erased flash.
        std::vector<mirx::Range> erased = {{kFlash + quint64(c.changedPage) * 1024, 1024}};
        if (c.blankPage >= 0)
            erased.push_back({kFlash + quint64(c.blankPage) * 1024, 1024});
        EXPECT_EQ(mirx::mergedRanges(target->QZ_ErasedRanges()), mirx::mergedRanges(erased));
        EXPECT_EQ(mirx::Programmer(*target, nullptr)
                      .verify(applied.bytes, applied.writeAt, applied.verify)
                      .end,
                  mirx::RunResult::Done);
    }
}

// --- option bytes ------------------------------------------------------------------------------

// The chip's state: erased flash and the given option bytes.
QByteArray stateWith(int flashKb, const QByteArray &options) {
    return QByteArray(flashKb * 1024, '\xFF') + options;
}

struct OptionCase {
    const char *model;
    int flashKb;
    const char *options; // as stored in the chip
    std::vector<std::pair<int, int>> protectedPages;
    int entries;
};

void PrintTo(const OptionCase &c, std::ostream *os) {
    *os << c.model;
}

// clang-format off
const OptionCase kOptionCases[] = {
    // 16 pages, 4 per bit: WRP0 bits 1 and 3.
    {"MirxF041FPN1", 16,  "A55AFF00FF00FF00F50AFF00FF00FF00", {{4, 7}, {12, 15}}, 16},
    // 3205, 128 pages, 4 per bit: WRP0 and WRP1 all cleared, WRP3 bit 31 counts not.
    {"MirxL4B1FPN1", 128, "A55AFF00FF00FF000000000000FF7F80", {{0, 63}}, 128},
    // 3203, 320 pages, 2 per bit: bit 31 guards 62 and up.
    {"MirxH2F1CTN2", 768, "A55AFF00FF00FF00FF00FF00FF007F80", {{62, 319}}, 320},
    // 3215: W1 bit 0 (sector 0), W2 bit 11 (sectors 23 to 30).
    {"MirxQ7B1FPN4", 128, "EFAAFFFFFFFFFFFFFE3FFFFFFFFFFFFF" "FFFFFFFFFFFFFFFFFFF7FFFFFFFFFFFF", {{0, 0}, {23, 30}}, 31},
};
// clang-format on

class OptionBytes : public TargetSimTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionBytes, ReadIntoTheImageAndTheProtectionTable) {
    const OptionCase &c = GetParam();
    const QByteArray options = QByteArray::fromHex(c.options);
    ASSERT_NO_FATAL_FAILURE(start(c.model, {}, stateWith(c.flashKb, options)));

    ASSERT_EQ(target->QZ_BL_GetOPTBytes(), 1);
    EXPECT_EQ(target->OptBytes.toHex(), options.toHex());
    EXPECT_EQ(target->OptBytesWork.toHex(), options.toHex());
    std::vector<int32_t> expected(size_t(c.entries), 0);
    for (const auto &range : c.protectedPages)
        for (int p = range.first; p <= range.second; ++p)
            expected[size_t(p)] = 1;
    EXPECT_EQ(target->PageProtect, expected);
    const std::vector<std::string> reads =
        options.size() == 32 ? std::vector<std::string>{"read 1FFFC000 16", "read 1FFEC000 16"}
                             : std::vector<std::string>{"read 1FFFF800 16"};
    EXPECT_EQ(sent(), reads);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OptionBytes, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase> &info) {
                             return std::string(info.param.model);
                         });

// Chip types 0 to 6: the target has no write of its own (the console writes the block through
// the protocol object); what was written reads back.
TEST_F(TargetSimTest, SixteenByteOptionsWrittenThroughTheProtocolReadBack) {
    ASSERT_NO_FATAL_FAILURE(start(kSmallModel));
    EXPECT_EQ(target->QZ_BL_SetOptBytes(), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{});

    const QByteArray written = QByteArray::fromHex("A55AFF00FF00FF00FE01FF00FF00FF00");
    const auto *b = reinterpret_cast<const unsigned char *>(written.constData());
    ASSERT_EQ(target->Cmd.QZ_SETSIFData(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                                        b[10], b[11], b[12], b[13], b[14], b[15]),
              1);
    EXPECT_EQ(sim->options().toHex(), written.toHex());
    ASSERT_EQ(target->QZ_BL_Init(), 1); // the chip reset itself after the write
    ASSERT_EQ(target->QZ_BL_GetOPTBytes(), 1);
    EXPECT_EQ(target->OptBytes.toHex(), written.toHex());
    EXPECT_EQ(target->PageProtect,
              (std::vector<int32_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Chip type 7: the second block first, the chip resets, the wake-up, then the first block.
TEST_F(TargetSimTest, ThirtyTwoByteOptionsWrittenBlockTwoFirst) {
    ASSERT_NO_FATAL_FAILURE(start("MirxQ7B1FPN4"));
    ASSERT_EQ(target->QZ_BL_GetOPTBytes(), 1);
    EXPECT_EQ(target->OptBytes.toHex(), factoryOptions(7).toHex());
    sent();

    QByteArray written = factoryOptions(7);
    written[8] = '\xFC';  // sectors 0 and 1
    written[24] = '\xFE'; // sector 12
    target->OptBytesWork = written;
    ASSERT_EQ(target->QZ_BL_SetOptBytes(), 1);
    EXPECT_EQ(sent(), (std::vector<std::string>{"write 1FFEC000 16", "wake", "write 1FFFC000 16"}));
    EXPECT_EQ(sim->options().toHex(), written.toHex());

    ASSERT_EQ(target->QZ_BL_Init(), 1);
    ASSERT_EQ(target->QZ_BL_GetOPTBytes(), 1);
    EXPECT_EQ(target->OptBytes.toHex(), written.toHex());
    std::vector<int32_t> expected(31, 0);
    expected[0] = expected[1] = expected[12] = 1;
    EXPECT_EQ(target->PageProtect, expected);
}

// The flash size the chip reports: read, or refused at the READ command (what a read-protected
// chip does), told apart from any other failure.
TEST_F(TargetSimTest, ReportedFlashSizeTellsARefusalFromOtherFailures) {
    struct Case {
        QString model;
        QStringList simArgs;
        int result;
        int kb; // *kb afterwards; -1 stays as it was
    };
    const QByteArray protected0 = QByteArray::fromHex("005AFF00FF00FF00FF00FF00FF00FF00");
    const Case cases[] = {
        {kSmallModel, {}, 1, 16},
        {"MirxQ7B1FPN4", {}, 1, 128},
        {kSmallModel, {"--fault", "nack:read:1"}, MirxMCU::kReadRefused, -1},
        {"MirxQ7B1FPN4", {"--fault", "nack:read:1"}, MirxMCU::kReadRefused, -1},
        {kSmallModel, {"--fault", "nack:read:addr:1"}, 0, -1},
        {kSmallModel, {"--fault", "silent:read:1"}, 0, -1},
        {kSmallModel, {"--fault", "short:read:count:1"}, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("%1 %2").arg(c.model, c.simArgs.join(' ')).toStdString());
        ASSERT_NO_FATAL_FAILURE(start(c.model, c.simArgs));
        int kb = -1;
        EXPECT_EQ(target->QZ_BL_ReadReportedFlashKb(&kb), c.result);
        EXPECT_EQ(kb, c.kb);
        target.reset();
        sim.reset();
    }
    // A chip whose option bytes switch read protection on refuses the read by itself.
    const QByteArray flash(16 * 1024, '\xFF');
    ASSERT_NO_FATAL_FAILURE(start(kSmallModel, {}, flash + protected0));
    int kb = -1;
    EXPECT_EQ(target->QZ_BL_ReadReportedFlashKb(&kb), MirxMCU::kReadRefused);
}

// A failed read: the base rebuilds its table from the image it kept; chip type 7 keeps its table
// and its working copy.
TEST_F(TargetSimTest, FailedOptionReadOnThe16ByteLayoutRebuildsFromTheKeptImage) {
    ASSERT_NO_FATAL_FAILURE(start(kSmallModel, {"--fault", "nack:read:1"}));
    QByteArray kept(16, '\xFF');
    kept[0] = '\xA5';
    kept[8] = '\xFE';
    target->OptBytes = kept;
    EXPECT_EQ(target->QZ_BL_GetOPTBytes(), 0);
    EXPECT_EQ(target->OptBytes.toHex(), kept.toHex());
    EXPECT_EQ(target->PageProtect,
              (std::vector<int32_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TargetSimTest, FailedOptionReadOnThe32ByteLayoutKeepsTheTable) {
    ASSERT_NO_FATAL_FAILURE(start("MirxQ7B1FPN4", {"--fault", "nack:read:2"}));
    const QByteArray work = target->OptBytesWork;
    target->PageProtect = {1, 0, 1};
    EXPECT_EQ(target->QZ_BL_GetOPTBytes(), 0);
    EXPECT_EQ(target->PageProtect, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(target->OptBytesWork.toHex(), work.toHex());
}

} // namespace
