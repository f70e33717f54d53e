// The target classes without a chip: which class serves which chip type, the facts each chip
// type carries, the values of a new object, the lookup, and the write-protection tables built
// from an option-byte image.
#include "chiptypes.h"
#include "mirxmap.h"
#include "mirxmcu.h"
#include "mirxmcu_3203.h"
#include "mirxmcu_3205.h"
#include "mirxmcu_3209.h"
#include "mirxmcu_3215.h"
#include "targetfactory.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using mirx::EraseKind;
using mirx::ProtectLayout;
using mirx::TargetClass;

// Checks the target classes as plain objects. kTypes holds the facts expected for each chip type,
// and two tests walk it: one against chipTypeFacts(), the other against the objects createTarget()
// makes, so that both agree on class and UID address. The lookup test follows a model name into an
// object's Map record and flash end address. The write-protection test puts a geometry and an
// option-byte image into an object, calls QZ_OPT2PageArray() and compares the PageProtect table
// that results.
struct TypeRow {
    int chipType;
    TargetClass cls;
    EraseKind erase;
    ProtectLayout protect;
    int optionBytes;
    quint64 uidAddress;
    quint64 flashSizeAddress;
    quint64 sramSizeAddress;
    quint64 firstOptionBlock;
};

// Three UID addresses serve all chip types: kUid for 0 to 3, 5 and values out of range, kUid3205
// for 4 and 6, kUid3215 for 7.
constexpr quint64 kUid = 0x1FFFF7E8;
constexpr quint64 kUid3205 = 0x1FFFF7AC;
constexpr quint64 kUid3215 = 0x1FFF7A10;

// clang-format off
const TypeRow kTypes[] = {
    {0, TargetClass::Base,       EraseKind::Standard, ProtectLayout::Wrp32,         16, kUid,     0x1FFFF7E0, 0x1FFFF7E2, 0x1FFFF800},
    {1, TargetClass::Base,       EraseKind::Standard, ProtectLayout::Wrp32,         16, kUid,     0x1FFFF7E0, 0x1FFFF7E2, 0x1FFFF800},
    {2, TargetClass::Ext3203,    EraseKind::Extended, ProtectLayout::Wrp32,         16, kUid,     0x1FFFF7E0, 0x1FFFF7E2, 0x1FFFF800},
    {3, TargetClass::Ext3203,    EraseKind::Extended, ProtectLayout::Wrp32,         16, kUid,     0x1FFFF7E0, 0x1FFFF7E2, 0x1FFFF800},
    {4, TargetClass::Wrp3205,    EraseKind::Standard, ProtectLayout::Wrp16,         16, kUid3205, 0x1FFFF7E0, 0x1FFFF7E2, 0x1FFFF800},
    {5, TargetClass::Ext3209,    EraseKind::Extended, ProtectLayout::Wrp32,         16, kUid,     0x1FFFF7E0, 0x1FFFF7E2, 0x1FFFF800},
    {6, TargetClass::Wrp3205,    EraseKind::Standard, ProtectLayout::Wrp16,         16, kUid3205, 0x1FFFF7E0, 0x1FFFF7E2, 0x1FFFF800},
    {7, TargetClass::Sector3215, EraseKind::Extended, ProtectLayout::SectorPerBank, 32, kUid3215, 0x1FFF7A22, 0x1FFF7A20, 0x1FFFC000},
    // Values outside 0..7 are served like chip type 0.
    {-1,  TargetClass::Base,     EraseKind::Standard, ProtectLayout::Wrp32,         16, kUid,     0x1FFFF7E0, 0x1FFFF7E2, 0x1FFFF800},
    {8,   TargetClass::Base,     EraseKind::Standard, ProtectLayout::Wrp32,         16, kUid,     0x1FFFF7E0, 0x1FFFF7E2, 0x1FFFF800},
    {255, TargetClass::Base,     EraseKind::Standard, ProtectLayout::Wrp32,         16, kUid,     0x1FFFF7E0, 0x1FFFF7E2, 0x1FFFF800},
};
// clang-format on

TEST(ChipTypes, FactsPerChipType) {
    for (const TypeRow &r : kTypes) {
        SCOPED_TRACE("chip type " + std::to_string(r.chipType));
        const mirx::ChipTypeFacts &f = mirx::chipTypeFacts(r.chipType);
        EXPECT_EQ(f.targetClass, r.cls);
        EXPECT_EQ(f.erase, r.erase);
        EXPECT_EQ(f.protect, r.protect);
        EXPECT_EQ(mirx::optionImageBytes(r.chipType), r.optionBytes);
        EXPECT_EQ(f.uidAddress, r.uidAddress);
        EXPECT_EQ(f.flashSizeAddress, r.flashSizeAddress);
        EXPECT_EQ(f.sramSizeAddress, r.sramSizeAddress);
        ASSERT_GE(f.optionBlockCount, 1);
        EXPECT_EQ(f.optionBlocks[0].address, r.firstOptionBlock);
        // The bank values are the same for every row. Bank 2 starts 0x80000 bytes (512 KB) above
        // the flash start 0x08000000; in 2048-byte pages that is 256 pages, which makes its first
        // page number 256.
        EXPECT_EQ(f.bank2Start, 0x08080000u);
        EXPECT_EQ(f.bank2PageSize, 4096u);
        EXPECT_EQ(f.firstBank2Page, 256);
    }
    const mirx::ChipTypeFacts &seven = mirx::chipTypeFacts(7);
    ASSERT_EQ(seven.optionBlockCount, 2);
    EXPECT_EQ(seven.optionBlocks[1].address, 0x1FFEC000u);
    // Chip type 7 has its image in two separate blocks, whose sizes must add up to the 32 bytes
    // that optionImageBytes() gives.
    EXPECT_EQ(seven.optionBlocks[0].bytes + seven.optionBlocks[1].bytes, 32);
}

// What an option-byte file would be on a chip type, from its bytes alone: exactly the chip
// type's size; on types 0 to 6 every even byte followed by its complement and RDP (byte 0) 0xA5
// for no read protection; on type 7 no pairs and RDP in byte 1, 0xAA for none.
TEST(ChipTypes, OptionFilesJudgedFromTheirBytes) {
    using Check = mirx::OptionFileCheck;
    const QByteArray paired = QByteArray::fromHex("A55AFF00FF00FF00FF00FF00FF00FF00");
    const QByteArray sector = QByteArray::fromHex("EFAA0102030405FF0F0708090A0B0C1011121314151617"
                                                  "FFFF18191A1B1C1D1E");
    auto with = [](QByteArray b, int at, const char *hex) {
        const QByteArray bytes = QByteArray::fromHex(hex);
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    const struct {
        const char *what;
        int chipType;
        QByteArray file;
        Check::Verdict verdict;
        int byte;
        bool readProtects;
        int readProtection;
    } rows[] = {
        {"factory image", 0, paired, Check::Fits, 0, false, 0xA5},
        {"same layout, other class", 4, paired, Check::Fits, 0, false, 0xA5},
        {"one byte short", 0, paired.left(15), Check::WrongSize, 0, false, 0},
        {"one byte long", 0, paired + '\xFF', Check::WrongSize, 0, false, 0},
        {"a type 7 file", 0, sector, Check::WrongSize, 0, false, 0},
        {"empty", 6, QByteArray(), Check::WrongSize, 0, false, 0},
        {"RDP pair broken", 0, with(paired, 1, "5B"), Check::NotComplemented, 1, false, 0},
        {"last pair broken", 3, with(paired, 15, "01"), Check::NotComplemented, 15, false, 0},
        {"RDP 0x00", 0, with(paired, 0, "00FF"), Check::Fits, 0, true, 0x00},
        {"RDP 0xAA is protection here", 5, with(paired, 0, "AA55"), Check::Fits, 0, true, 0xAA},
        {"type 7 image, no pairs", 7, sector, Check::Fits, 0, false, 0xAA},
        {"type 7 RDP 0x55", 7, with(sector, 1, "55"), Check::Fits, 0, true, 0x55},
        {"type 7 reads RDP in byte 1", 7, with(sector, 0, "A5"), Check::Fits, 0, false, 0xAA},
        {"a 16-byte file on type 7", 7, paired, Check::WrongSize, 0, false, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const Check c = mirx::checkOptionFile(r.file, r.chipType);
        EXPECT_EQ(c.verdict, r.verdict);
        if (r.verdict == Check::NotComplemented) {
            EXPECT_EQ(c.byte, r.byte);
        }
        if (r.verdict == Check::Fits) {
            EXPECT_EQ(c.readProtects, r.readProtects);
            EXPECT_EQ(c.readProtection, r.readProtection);
            EXPECT_EQ(c.noReadProtection, r.chipType == 7 ? 0xAA : 0xA5);
        }
        // The target object of the chip type asks the same question.
        EXPECT_EQ(mirx::createTarget(r.chipType)->QZ_CheckOptionFile(r.file).verdict, r.verdict);
    }
}

// The image after construction: 16 bytes 0xA5 then fifteen 0xFF; chip type 7 32 bytes of 0xFF
// but 0xEF in byte 0 and 0x3F in byte 9.
QByteArray constructedImage(int chipType) {
    if (chipType == 7) {
        QByteArray image(32, '\xFF');
        image[0] = '\xEF';
        // 0x3F clears the top two bits of byte 9, which are bits 14 and 15 of W1. Those guard no
        // sector, so a new object protects nothing, as the last row of kProtectCases checks.
        image[9] = '\x3F';
        return image;
    }
    QByteArray image(16, '\xFF');
    image[0] = '\xA5';
    return image;
}

TEST(CreateTarget, ClassAndConstructionValuesPerChipType) {
    for (const TypeRow &r : kTypes) {
        SCOPED_TRACE("chip type " + std::to_string(r.chipType));
        std::unique_ptr<MirxMCU> t = mirx::createTarget(r.chipType);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(mirx::targetClassOf(*t), r.cls);
        // The cast also succeeds for a derived class, so an Ext3209 object has to pass as
        // MirxMCU_3203 too. The three casts after it succeed for one class each.
        EXPECT_EQ(dynamic_cast<MirxMCU_3203 *>(t.get()) != nullptr,
                  r.cls == TargetClass::Ext3203 || r.cls == TargetClass::Ext3209);
        EXPECT_EQ(dynamic_cast<MirxMCU_3209 *>(t.get()) != nullptr, r.cls == TargetClass::Ext3209);
        EXPECT_EQ(dynamic_cast<MirxMCU_3205 *>(t.get()) != nullptr, r.cls == TargetClass::Wrp3205);
        EXPECT_EQ(dynamic_cast<MirxMCU_3215 *>(t.get()) != nullptr,
                  r.cls == TargetClass::Sector3215);

        const int type = r.chipType == 7 ? 7 : 0;
        EXPECT_EQ(t->OptBytes.toHex(), constructedImage(type).toHex());
        EXPECT_EQ(t->OptBytesWork.toHex(), constructedImage(type).toHex());
        EXPECT_EQ(t->UidAddr, r.uidAddress);
        EXPECT_EQ(t->FlashStartAddr, 0x08000000u);
        // The flash end stays 0 until a model is looked up, because the chip type alone does not
        // give a flash size.
        EXPECT_EQ(t->FlashEndAddr, 0u);
        EXPECT_EQ(t->Bank2StartAddr, 0x08080000u);
        EXPECT_EQ(t->Bank2PageSize, 4096u);
        EXPECT_EQ(t->ErasePageCount, 0);
        EXPECT_TRUE(t->ErasePageList.empty());
        EXPECT_TRUE(t->PageProtect.empty());
        EXPECT_TRUE(t->UidText.isEmpty());
        EXPECT_EQ(t->Map.FlashSize, 0);
        EXPECT_EQ(t->Map.PageCount, 0);
        EXPECT_EQ(t->QZ_IsComOpen(), 0);
    }
}

TEST(Lookup, SetsTheRecordAndTheFlashEnd) {
    // A plain TEST has no fixture to fill the list, so it is built here before the lookup needs
    // it.
    BuildMap();
    auto t = mirx::createTarget(2);
    ASSERT_EQ(t->QZ_BL_GetMapDetails("MirxH2F1CTN2"), 1);
    EXPECT_EQ(t->Map.FlashSize, 768);
    EXPECT_EQ(t->Map.PageCount, 320);
    EXPECT_EQ(t->Map.ChipType, 2);
    // The end address is that of the last byte: 768 KB is 0xC0000, which gives 0x080BFFFF.
    EXPECT_EQ(t->FlashEndAddr, 0x08000000u + 768 * 1024 - 1);

    // A name in the wrong letter case is not a model: nothing changes.
    EXPECT_EQ(t->QZ_BL_GetMapDetails("mirxf041fpn1"), 0);
    EXPECT_EQ(t->Map.FlashSize, 768);
    EXPECT_EQ(t->FlashEndAddr, 0x08000000u + 768 * 1024 - 1);
}

// --- write protection ------------------------------------------------------------------------

// An option-byte image: 0xFF but the bytes given.
QByteArray image(int size, std::vector<std::pair<int, unsigned char>> bytes) {
    // A cleared bit protects and a set one does not, so filling with 0xFF starts from no
    // protection and a case lists just the bytes that matter to it.
    QByteArray out(size, '\xFF');
    for (const auto &b : bytes)
        out[b.first] = static_cast<char>(b.second);
    return out;
}

// One option image and the table expected from it. For chip types 0 to 6, WRP0 to WRP3 are bytes
// 8, 10, 12 and 14, and bit n guards perBit pages from page n * perBit: with 4 pages per bit, 0x7F
// in byte 10 clears bit 15 and protects pages 60 to 63. Bit 31 guards everything from its first
// page on, so 2 pages per bit and 384 pages give 62 to 383. Types 4 and 6 count WRP0 and WRP1
// only, and their bit 15 guards no more than its own pages.
struct ProtectCase {
    const char *name;
    int chipType;
    int perBit;
    int pageCount;
    QByteArray options;
    std::vector<std::pair<int, int>> protectedPages; // inclusive ranges
    // Length of the table: the page count, or 31 sectors for chip type 7 with either page count
    // used here. For that type, bit n of W1 (bytes 8 and 9) guards sector n and bit n of W2 (bytes
    // 24 and 25) sector 12 + n, for n up to 11; W2 bit 11 guards sectors 23 to 30 together.
    int entries;
};

// clang-format off
const ProtectCase kProtectCases[] = {
    {"nothing cleared",                 0, 4, 64,  image(16, {{0, 0xA5}}),                    {},                   64},
    {"WRP0 bit 0 and WRP1 bit 7",       0, 4, 64,  image(16, {{8, 0xFE}, {10, 0x7F}}),        {{0, 3}, {60, 63}},   64},
    {"bits 16..31 beyond 64 pages",     0, 4, 64,  image(16, {{12, 0x00}, {14, 0x00}}),       {},                   64},
    {"bit 31 guards the rest",          1, 2, 384, image(16, {{14, 0x7F}}),                   {{62, 383}},          384},
    {"bit 30 guards two pages",         1, 2, 384, image(16, {{14, 0xBF}}),                   {{60, 61}},           384},
    {"WRP2 bit 0",                      0, 2, 384, image(16, {{12, 0xFE}}),                   {{32, 33}},           384},
    {"3203: bit 31",                    2, 2, 896, image(16, {{14, 0x7F}}),                   {{62, 895}},          896},
    {"3209: bit 31",                    5, 2, 896, image(16, {{14, 0x7F}}),                   {{62, 895}},          896},
    {"3205: WRP0 and WRP1 all cleared", 4, 4, 128, image(16, {{8, 0x00}, {10, 0x00}}),        {{0, 63}},            128},
    {"3205: WRP2 and WRP3 count not",   6, 4, 128, image(16, {{12, 0x00}, {14, 0x00}}),       {},                   128},
    {"3205: bit 15",                    4, 4, 128, image(16, {{10, 0x7F}}),                   {{60, 63}},           128},
    {"3215: W2 bit 11",                 7, 4, 64,  image(32, {{24, 0xFF}, {25, 0xF7}}),       {{23, 30}},           31},
    {"3215: W1 bits 0, 11; W2 bits 0, 10", 7, 2, 256,
        image(32, {{8, 0xFE}, {9, 0xF7}, {24, 0xFE}, {25, 0xFB}}),                             {{0, 0}, {11, 11}, {12, 12}, {22, 22}}, 31},
    {"3215: bits 12..15 guard nothing", 7, 4, 64,  image(32, {{9, 0x0F}, {25, 0x0F}}),        {},                   31},
    {"3215: image after construction",  7, 4, 64,  image(32, {{0, 0xEF}, {9, 0x3F}}),         {},                   31},
};
// clang-format on

TEST(WriteProtection, TablesFromTheOptionBytes) {
    for (const ProtectCase &c : kProtectCases) {
        SCOPED_TRACE(c.name);
        auto t = mirx::createTarget(c.chipType);
        // Geometry and image are set directly, without a model lookup, and must be in place before
        // QZ_OPT2PageArray() builds the table from them.
        t->Map.PagesPerProtectBit = c.perBit;
        t->Map.PageCount = c.pageCount;
        t->OptBytes = c.options;
        t->PageProtect.assign(3, 1); // stale table from before
        t->QZ_OPT2PageArray();

        std::vector<int32_t> expected(size_t(c.entries), 0);
        for (const auto &range : c.protectedPages)
            for (int p = range.first; p <= range.second; ++p)
                expected[size_t(p)] = 1;
        // Comparing whole vectors checks the length as well, so entries left over from the stale
        // table would fail.
        EXPECT_EQ(t->PageProtect, expected);
    }
}

} // namespace
