// Model names: every catalogue name follows the documented scheme, and the decoder rejects
// names that do not.
#include "mirxmap.h"
#include "model_naming.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace {

TEST(ModelNaming, EveryCatalogueNameFollowsTheScheme) {
    BuildMap();
    // Memory layouts seen per (chip type, flash KB), and the digit each name gives them.
    using Layout = std::tuple<int, int, int, int>; // SRAM, page size, page count, pages per bit
    std::map<std::pair<int, int>, std::set<Layout>> layouts;
    std::map<std::pair<int, int>, std::map<Layout, std::set<int>>> digits;

    for (auto it = MirxMapInfoList.cbegin(); it != MirxMapInfoList.cend(); ++it) {
        const MirxMap &m = it.value();
        const std::string name = it.key().toStdString();
        EXPECT_EQ(it.key(), m.ChipName);
        ModelNameParts parts;
        ASSERT_TRUE(DecodeModelName(m.ChipName, &parts)) << name;
        EXPECT_EQ(parts.series->chipType, m.ChipType) << name;
        EXPECT_EQ(parts.flash->value, m.FlashSize) << name;
        const Layout layout{m.SramSize, m.PageSize, m.PageCount, m.PagesPerProtectBit};
        layouts[{m.ChipType, m.FlashSize}].insert(layout);
        digits[{m.ChipType, m.FlashSize}][layout].insert(parts.layout);
    }
    // Layout digits number the layouts of one series and flash size from 1, in ascending
    // order of SRAM, then page size, then page count.
    for (const auto &[seriesFlash, set] : layouts) {
        int expectedDigit = 1;
        for (const Layout &layout : set) {
            const std::set<int> &seen = digits[seriesFlash][layout];
            EXPECT_EQ(seen, std::set<int>{expectedDigit})
                << "type " << seriesFlash.first << ", flash " << seriesFlash.second;
            ++expectedDigit;
        }
    }
}

TEST(ModelNaming, DecodesTheUsageExample) {
    ModelNameParts parts;
    ASSERT_TRUE(DecodeModelName("MirxQ7K2VBN4", &parts));
    EXPECT_STREQ(parts.series->code, "Q7");
    EXPECT_EQ(parts.series->chipType, 7);
    EXPECT_EQ(parts.flash->value, 3072);
    EXPECT_EQ(parts.layout, 2);
    EXPECT_EQ(parts.pins->value, 100);
    EXPECT_STREQ(parts.package->text, "BGA");
    EXPECT_STREQ(parts.temperature->text, "-40 to 85 C");
}

TEST(ModelNaming, RejectsNamesOutsideTheScheme) {
    const char *const bad[] = {
        "",
        "MirxQ7K2VBN",
        "MirxQ7K2VBN44",
        "mirxQ7K2VBN4",
        "MirxQ8K2VBN4",
        "MirxA7K2VBN4",
        "MirxQ7X2VBN4",
        "MirxQ7K0VBN4",
        "MirxQ7KAVBN4",
        "MirxQ7K2XBN4",
        "MirxQ7K2VXN4",
        "MirxQ7K2VBX4",
        "MirxQ7K2VBN1",
        "MirxQ7K2VBNx",
        "MirxQ7K2VBN\xC3\xA9", // twelve characters, the last not ASCII
    };
    for (const char *name : bad) {
        ModelNameParts parts;
        parts.layout = 42;
        EXPECT_FALSE(DecodeModelName(QString::fromUtf8(name), &parts)) << name;
        EXPECT_EQ(parts.layout, 42) << "parts changed for " << name;
        EXPECT_EQ(parts.series, nullptr) << name;
    }
    EXPECT_FALSE(DecodeModelName("MirxQ7K2VBN4", nullptr));
}

} // namespace
