// The protocol against the virtual chip: write, read back, erase, protection round trips,
// option bytes and device information, on chips of every erase kind (ERASE with page numbers,
// EXTENDED ERASE with page numbers, EXTENDED ERASE with sector numbers). The chips pace their
// replies at the line speed, as real ones do.
#include "basecommand.h"
#include "protocoltiming.h"
#include "sim_chip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>

namespace {

constexpr unsigned long kFlash = 0x08000000;

enum class EraseKind { Pages, ExtendedPages, ExtendedSectors };

struct SimModel {
    const char *model;
    int chipType;
    int flashKb;
    int sramKb;
    int firstUnitBytes; // page 0 or sector 0
    EraseKind erase;
    const char *code; // answered by the device-id command
};

void PrintTo(const SimModel &m, std::ostream *os) {
    *os << m.model;
}

const SimModel kModels[] = {
    {"MirxF041FPN1", 0, 16, 4, 1024, EraseKind::Pages, "0001"},
    {"MirxG381FPH3", 3, 64, 64, 2048, EraseKind::ExtendedPages, "3002"},
    {"MirxQ7B1FPN4", 7, 128, 5, 16 * 1024, EraseKind::ExtendedSectors, "7001"},
};

QByteArray pattern(int n, int seed) {
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(seed + i * 13);
    return bytes;
}

class SimTest : public ::testing::TestWithParam<SimModel> {
protected:
    void SetUp() override { start({}); }

    void start(const QStringList &extra) {
        cmd.reset();
        chip = std::make_unique<SimChip>(QStringList{"--model", GetParam().model} + extra);
        ASSERT_TRUE(chip->ok());
        cmd = std::make_unique<basecommand>();
        cmd->Com_Setting(chip->tty(), Baud115200, DataBits8, ParityEven, StopBitsOne);
        cmd->Com_SetTimeout(5000);
        ASSERT_EQ(cmd->Com_Open(), 1);
        ASSERT_EQ(cmd->QZ_Init_BL(), 1);
    }

    // After a command that resets the chip: the console's pause, then the wake-up again.
    void wakeAfterReset(int pauseMs) {
        mirx::timing::waitMoreThan(pauseMs);
        EXPECT_EQ(cmd->QZ_Init_BL(), 1);
    }

    int eraseAll() {
        return GetParam().erase == EraseKind::Pages ? cmd->QZ_ERASE(0, nullptr)
                                                    : cmd->QZ_Extened_ERASE(0xFFFF, nullptr);
    }
    int eraseUnits(const std::vector<quint16> &units) {
        return GetParam().erase == EraseKind::Pages
                   ? cmd->QZ_ERASE(static_cast<quint8>(units.size()), units.data())
                   : cmd->QZ_Extened_ERASE(static_cast<quint16>(units.size()), units.data());
    }
    QByteArray read(unsigned long address, int n) {
        QByteArray out(n, '\x5C');
        EXPECT_EQ(cmd->QZ_UPLOAD(address, out.data(), static_cast<unsigned long>(n)), 1);
        return out;
    }
    QByteArray flashInState() const { return chip->state().left(GetParam().flashKb * 1024); }

    std::unique_ptr<SimChip> chip;
    std::unique_ptr<basecommand> cmd;
};

TEST_P(SimTest, WriteReadBackAndErase) {
    const int unit = GetParam().firstUnitBytes;
    ASSERT_EQ(eraseAll(), 1);

    // 1000 bytes in chunks of 240 and a tail; then a 5-byte write filled to 8 with 0xFF in the
    // second unit, and reads of the largest sizes.
    const QByteArray image = pattern(1000, 1);
    ASSERT_EQ(cmd->QZ_DNLOAD(kFlash, image.constData(), 1000, 0), 1);
    EXPECT_EQ(read(kFlash, 1000).toHex(), image.toHex());
    EXPECT_EQ(flashInState().left(1000).toHex(), image.toHex());

    ASSERT_EQ(cmd->QZ_WRITE(kFlash + unit, 5, "ABCDE"), 1);
    EXPECT_EQ(read(kFlash + unit, 8), QByteArray("ABCDE\xFF\xFF\xFF"));
    QByteArray block(256, '\0');
    ASSERT_EQ(cmd->QZ_READ(kFlash + 256, 256, block.data()), 1);
    EXPECT_EQ(block.toHex(), image.mid(256, 256).toHex());
    ASSERT_EQ(cmd->QZ_READ(kFlash + 2, 242, block.data()), 1);
    EXPECT_EQ(block.left(242).toHex(), image.mid(2, 242).toHex());

    // Erasing the first unit leaves the second as written.
    ASSERT_EQ(eraseUnits({0}), 1);
    EXPECT_EQ(read(kFlash, 1000), QByteArray(1000, '\xFF'));
    EXPECT_EQ(read(kFlash + unit, 8), QByteArray("ABCDE\xFF\xFF\xFF"));

    // A list of units, then the whole flash.
    ASSERT_EQ(eraseUnits({1, 0}), 1);
    EXPECT_EQ(read(kFlash + unit, 8), QByteArray(8, '\xFF'));
    ASSERT_EQ(cmd->QZ_WRITE(kFlash, 240, image.constData()), 1);
    ASSERT_EQ(eraseAll(), 1);
    EXPECT_EQ(flashInState(), QByteArray(GetParam().flashKb * 1024, '\xFF'));
}

TEST_P(SimTest, RefusedCommandsGiveTheirCodes) {
    QByteArray out(16, '\x5C');
    // An address outside every region is refused at the address stage.
    EXPECT_EQ(cmd->QZ_READ(0x40000000, 16, out.data()), 20);
    EXPECT_EQ(cmd->QZ_WRITE(0x40000000, 16, out.constData()), 20);
    // A unit number beyond the flash is refused at the end.
    EXPECT_EQ(eraseUnits({0x7FF}), 20);
    EXPECT_EQ(out, QByteArray(16, '\x5C'));
    // The other erase command is refused at once.
    EXPECT_EQ(GetParam().erase == EraseKind::Pages ? cmd->QZ_Extened_ERASE(0xFFFF, nullptr)
                                                   : cmd->QZ_ERASE(0, nullptr),
              20);
    // The chip still works afterwards.
    EXPECT_EQ(cmd->QZ_READ(kFlash, 16, out.data()), 1);
}

TEST_P(SimTest, ReadProtectionRoundTrip) {
    ASSERT_EQ(cmd->QZ_WRITE(kFlash, 16, pattern(16, 7).constData()), 1);

    ASSERT_EQ(cmd->QZ_READOUT_PROTECT(), 1);
    wakeAfterReset(mirx::timing::kAfterReadProtectionChangeMs);
    QByteArray out(16, '\x5C');
    EXPECT_EQ(cmd->QZ_READ(kFlash, 16, out.data()), 36);
    EXPECT_EQ(out, QByteArray(16, '\x5C'));

    ASSERT_EQ(cmd->QZ_READOUT_PERM_UNPROTECT(), 1);
    wakeAfterReset(mirx::timing::kAfterReadProtectionChangeMs);
    EXPECT_EQ(read(kFlash, 16), QByteArray(16, '\xFF')); // unprotecting erased the flash

    ASSERT_EQ(cmd->QZ_WRITE_PERM_UNPROTECT(), 1);
    wakeAfterReset(mirx::timing::kAfterWriteUnprotectMs);
    EXPECT_EQ(cmd->QZ_WRITE(kFlash, 4, "\x01\x02\x03\x04"), 1);
}

// GET and the device-id command collect their counted replies as the paced chip delivers them.
TEST_P(SimTest, GetAndDeviceIdReadTheirWholeReplies) {
    unsigned char version = 0;
    Commands commands;
    EXPECT_EQ(cmd->QZBL_GET(&version, &commands), 1);
    EXPECT_EQ(version, GetParam().chipType == 7 ? 0x31 : 0x22);

    unsigned char id[8];
    std::memset(id, 0x5C, sizeof id);
    // The device id runs on a hundredth of ComTimeout; give a loaded machine room for that.
    cmd->ComTimeout = 30000;
    EXPECT_EQ(cmd->QZ_GETQZDevID(id, 8), 1);
    cmd->ComTimeout = 5000;
    cmd->Com_SetTimeout(5000);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(id), 8),
              QByteArray(GetParam().code) + QByteArray(4, '\x5C'));
    // The chip still answers commands afterwards.
    QByteArray out(16, '\0');
    EXPECT_EQ(cmd->QZ_READ(kFlash, 16, out.data()), 1);
}

TEST_P(SimTest, GoStartsTheCodeAndTheBootloaderFallsSilent) {
    ASSERT_EQ(cmd->QZ_GO(kFlash), 1);
    EXPECT_EQ(cmd->QZ_Init_BL(), 18);
}

INSTANTIATE_TEST_SUITE_P(EveryEraseKind, SimTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<SimModel> &info) {
                             return std::string(info.param.model);
                         });

// Option bytes and the device information fields live at 0x1FFFF7E0..0x1FFFF80F on the chip
// types other than 7.
class SimOptionTest : public SimTest {};

TEST_P(SimOptionTest, OptionBytesRoundTripAndWriteProtection) {
    char image[16];
    auto getOptions = [&] {
        return cmd->QZ_GETSIFData(&image[2], &image[3], &image[0], &image[1], &image[4], &image[5],
                                  &image[6], &image[7], &image[8], &image[9], &image[10],
                                  &image[11], &image[12], &image[13], &image[14], &image[15]);
    };
    const QByteArray factory = QByteArray::fromHex("A55AFF00FF00FF00FF00FF00FF00FF00");
    ASSERT_EQ(getOptions(), 1);
    EXPECT_EQ(QByteArray(image, 16).toHex(), factory.toHex());

    // WRP0 bit 0 cleared: the first pages are write protected.
    ASSERT_EQ(cmd->QZ_SETSIFData(0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFE, 0x01, 0xFF,
                                 0x00, 0xFF, 0x00, 0xFF, 0x00),
              1);
    wakeAfterReset(mirx::timing::kAfterOptionBytesWriteMs);
    const QByteArray protectedImage = QByteArray::fromHex("A55AFF00FF00FF00FE01FF00FF00FF00");
    ASSERT_EQ(getOptions(), 1);
    EXPECT_EQ(QByteArray(image, 16).toHex(), protectedImage.toHex());
    EXPECT_EQ(chip->state().right(16).toHex(), protectedImage.toHex());
    EXPECT_EQ(cmd->QZ_WRITE(kFlash, 4, "\x01\x02\x03\x04"), 20);
    EXPECT_EQ(eraseUnits({0}), 20);

    ASSERT_EQ(cmd->QZ_WRITE_PERM_UNPROTECT(), 1);
    wakeAfterReset(mirx::timing::kAfterWriteUnprotectMs);
    ASSERT_EQ(getOptions(), 1);
    EXPECT_EQ(QByteArray(image, 16).toHex(), factory.toHex());
    EXPECT_EQ(cmd->QZ_WRITE(kFlash, 4, "\x01\x02\x03\x04"), 1);
}

TEST_P(SimOptionTest, SizesAndUniqueId) {
    const SimModel &m = GetParam();
    EXPECT_EQ(cmd->QZ_GETDevFlashSize(), m.flashKb);
    EXPECT_EQ(cmd->QZ_GETDevSRAMSize(), m.sramKb);
    QByteArray expected("MIRX");
    expected += static_cast<char>(m.chipType);
    expected += static_cast<char>(m.flashKb & 0xFF);
    expected += static_cast<char>(m.flashKb >> 8);
    expected += static_cast<char>(m.sramKb & 0xFF);
    expected += static_cast<char>(m.sramKb >> 8);
    expected += QByteArray::fromHex("5AA501");
    for (int selector : {0, 1}) {
        char id[12] = {};
        EXPECT_EQ(cmd->QZ_GETDevUID(id, selector), 1);
        EXPECT_EQ(QByteArray(id, 12).toHex(), expected.toHex()) << "selector " << selector;
    }
}

INSTANTIATE_TEST_SUITE_P(OptionBlockChips, SimOptionTest, ::testing::Values(kModels[0], kModels[1]),
                         [](const ::testing::TestParamInfo<SimModel> &info) {
                             return std::string(info.param.model);
                         });

} // namespace
