// The device catalogue: its contents per chip type, the page rule, codes and lookup.
#include "catalogue_data.h"
#include "mirxmap.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace {

// MirxMapInfoList is one container for the whole program, and the tests of this fixture all read
// it. A test that changes an entry therefore has to put it back before it ends, as
// BuildMapAgainRestoresRowsWithoutGrowing does.
class Catalogue : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, not before each test, so the
    // tests share one filled map.
    static void SetUpTestSuite() { BuildMap(); }
};

// The first character of a record's code (the byte at the lowest address of ChipCode).
char FirstCodeChar(const MirxMap &m) {
    // Copying the bytes out keeps the answer independent of the machine's byte order: a record
    // built from "9abc" gives '9' everywhere, while masking the low byte of ChipCode would give it
    // only on a little-endian host.
    unsigned char bytes[4];
    std::memcpy(bytes, &m.ChipCode, 4);
    return static_cast<char>(bytes[0]);
}

using Geometry = std::tuple<int, int, int, int, int, int>; // type, flash, ppb, page, pages, sram
// What is counted for one geometry: the records that have it, and how many of those have a code
// starting with '9'.
struct Tally {
    int entries = 0;
    int codesWith9 = 0;
    // Comparing two std::map objects with == compares their values too, so the check of the whole
    // distribution does not compile without this operator.
    bool operator==(const Tally &o) const {
        return entries == o.entries && codesWith9 == o.codesWith9;
    }
};

// The first six fields form the Geometry key and the last two the Tally. For example {7, 512, 2,
// 2048, 256, 8, 2, 2} says that chip type 7 with 512 KB of flash, 2 pages per protection bit, 256
// pages of 2048 bytes and 8 KB of SRAM has 2 entries, both with a code starting with '9'.
struct ExpectedRow {
    int type, flashKb, pagesPerBit, pageSize, pageCount, sramKb, entries, codesWith9;
};

// clang-format off
const ExpectedRow kExpected[] = {
    {0, 16, 4, 1024, 16, 4, 3, 0},   {0, 16, 4, 1024, 16, 6, 3, 0},   {0, 32, 4, 1024, 32, 6, 3, 0},
    {0, 32, 4, 1024, 32, 10, 3, 0},  {0, 64, 4, 1024, 64, 10, 4, 0},  {0, 64, 4, 1024, 64, 20, 8, 0},
    {0, 128, 4, 1024, 128, 16, 4, 0}, {0, 128, 4, 1024, 128, 20, 8, 0},

    {1, 256, 2, 2048, 128, 32, 3, 0}, {1, 256, 2, 2048, 128, 48, 7, 0}, {1, 384, 2, 2048, 192, 48, 3, 0},
    {1, 384, 2, 2048, 192, 64, 3, 0}, {1, 512, 2, 2048, 256, 48, 3, 0}, {1, 512, 2, 2048, 256, 64, 5, 0},
    {1, 512, 2, 2048, 256, 96, 2, 0},

    {2, 768, 2, 2048, 320, 80, 3, 0},   {2, 768, 2, 2048, 320, 96, 3, 0},   {2, 1024, 2, 2048, 384, 80, 3, 0},
    {2, 1024, 2, 2048, 384, 96, 9, 0},  {2, 1024, 2, 2048, 384, 128, 1, 0}, {2, 2048, 2, 2048, 640, 80, 3, 0},
    {2, 2048, 2, 2048, 640, 96, 6, 0},  {2, 2048, 2, 2048, 640, 128, 1, 0}, {2, 3072, 2, 2048, 896, 80, 3, 0},
    {2, 3072, 2, 2048, 896, 96, 6, 0},  {2, 3072, 2, 2048, 896, 128, 1, 0},

    {3, 64, 2, 2048, 32, 64, 2, 0},     {3, 128, 2, 2048, 64, 64, 3, 0},    {3, 128, 2, 2048, 64, 96, 2, 0},
    {3, 256, 2, 2048, 128, 48, 4, 0},   {3, 256, 2, 2048, 128, 96, 12, 0},  {3, 384, 2, 2048, 192, 96, 6, 0},
    {3, 512, 2, 2048, 256, 64, 3, 0},   {3, 512, 2, 2048, 256, 96, 13, 0},  {3, 768, 2, 2048, 320, 96, 6, 0},
    {3, 1024, 2, 2048, 384, 96, 16, 0}, {3, 2048, 2, 2048, 640, 96, 4, 0},  {3, 3072, 2, 2048, 896, 96, 4, 0},

    {4, 16, 4, 1024, 16, 4, 16, 0}, {4, 32, 4, 1024, 32, 4, 7, 0},  {4, 32, 4, 1024, 32, 6, 8, 0},
    {4, 64, 4, 1024, 64, 4, 2, 0},  {4, 64, 4, 1024, 64, 8, 16, 0}, {4, 128, 4, 1024, 128, 8, 4, 0},

    {5, 256, 2, 2048, 128, 128, 6, 0}, {5, 512, 2, 2048, 256, 128, 7, 0},
    {5, 1024, 2, 2048, 384, 256, 7, 0}, {5, 3072, 2, 2048, 896, 256, 7, 0},

    {6, 16, 4, 1024, 16, 4, 2, 0},  {6, 16, 4, 1024, 16, 8, 3, 0},  {6, 32, 4, 1024, 32, 4, 4, 0},
    {6, 32, 4, 1024, 32, 8, 1, 0},  {6, 64, 4, 1024, 64, 4, 2, 0},  {6, 64, 4, 1024, 64, 6, 2, 0},
    {6, 64, 4, 1024, 64, 8, 2, 0},  {6, 128, 4, 1024, 128, 8, 1, 0},

    {7, 128, 4, 1024, 64, 5, 3, 0},     {7, 256, 4, 1024, 64, 6, 4, 0},     {7, 256, 4, 1024, 128, 6, 4, 0},
    {7, 512, 2, 2048, 96, 8, 3, 0},     {7, 512, 2, 2048, 128, 8, 1, 0},    {7, 512, 2, 2048, 192, 8, 5, 0},
    {7, 512, 2, 2048, 256, 8, 2, 2},    {7, 512, 4, 1024, 96, 8, 1, 0},     {7, 512, 4, 1024, 128, 8, 3, 0},
    {7, 1024, 2, 2048, 96, 12, 4, 0},   {7, 1024, 2, 2048, 192, 12, 7, 0},  {7, 1024, 2, 2048, 256, 12, 3, 3},
    {7, 2048, 2, 2048, 256, 28, 3, 3},  {7, 3072, 2, 2048, 96, 28, 4, 0},   {7, 3072, 2, 2048, 192, 28, 7, 0},
    {7, 3072, 2, 2048, 256, 28, 3, 3},
};
// clang-format on

TEST_F(Catalogue, DistributionPerChipTypeMatchesTheTables) {
    // The rows are assigned, not added up, so a geometry may stand only once in kExpected: a
    // second row for it would replace the first one's counts.
    std::map<Geometry, Tally> expected;
    for (const ExpectedRow &r : kExpected)
        expected[{r.type, r.flashKb, r.pagesPerBit, r.pageSize, r.pageCount, r.sramKb}] = {
            r.entries, r.codesWith9};

    std::map<Geometry, Tally> actual;
    int perType[8] = {};
    for (const MirxMap &m : MirxMapInfoList) {
        // operator[] creates a zeroed Tally the first time a geometry turns up, so the counting
        // needs no separate first step.
        Tally &tally = actual[{m.ChipType, m.FlashSize, m.PagesPerProtectBit, m.PageSize,
                               m.PageCount, m.SramSize}];
        ++tally.entries;
        tally.codesWith9 += FirstCodeChar(m) == '9';
        // A type outside 0 to 7 must not index perType. Such a record is still noticed, because
        // its geometry is not among the expected ones.
        if (m.ChipType >= 0 && m.ChipType < 8)
            ++perType[m.ChipType];
    }
    // The eight counts add up to 330, the total checked below; a model added to the catalogue
    // changes its type's count, the total and a row of kExpected together.
    const int kPerType[8] = {36, 26, 39, 75, 53, 27, 17, 57};
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(perType[t], kPerType[t]) << "entries of chip type " << t;
    EXPECT_EQ(MirxMapInfoList.size(), 330);
    EXPECT_EQ(kCatalogueRowCount, 330u) << "duplicate names would be silently merged";
    // This comparison decides the test, and the loop after it only names the differences. The loop
    // walks the actual geometries, so an expected one that no record has fails here without a line
    // of its own.
    EXPECT_TRUE(actual == expected);
    for (const auto &[geometry, tally] : actual) {
        const auto it = expected.find(geometry);
        if (it == expected.end()) {
            ADD_FAILURE() << "unexpected combination, type " << std::get<0>(geometry) << ", flash "
                          << std::get<1>(geometry) << ", pages " << std::get<4>(geometry);
        } else if (!(it->second == tally)) {
            ADD_FAILURE() << "type " << std::get<0>(geometry) << " flash " << std::get<1>(geometry)
                          << " pages " << std::get<4>(geometry) << " sram " << std::get<5>(geometry)
                          << ": " << tally.entries << " entries (" << tally.codesWith9
                          << " with '9'), expected " << it->second.entries << " ("
                          << it->second.codesWith9 << ")";
        }
    }
}

TEST_F(Catalogue, PageRuleHoldsForChipTypes0To6) {
    for (const MirxMap &m : MirxMapInfoList) {
        // For type 7 the flash size does not determine the page count: kExpected has 512 KB parts
        // with 96, 128, 192 and 256 pages.
        if (m.ChipType == 7)
            continue;
        // Up to 512 KB the count is the flash size divided by the page size: 64 KB in 1024-byte
        // pages gives 64. Above that, each further 4 KB adds one to 256: 768 KB gives 256 + 256 /
        // 4 = 320, and 3072 KB gives 256 + 2560 / 4 = 896.
        const int expected =
            m.FlashSize <= 512 ? m.FlashSize * 1024 / m.PageSize : 256 + (m.FlashSize - 512) / 4;
        EXPECT_EQ(m.PageCount, expected) << m.ChipName.toStdString();
        if (m.FlashSize > 512) {
            EXPECT_EQ(m.PageSize, 2048) << m.ChipName.toStdString();
        }
    }
}

TEST_F(Catalogue, CodesAreFourCharactersUniqueAndStoredInMemoryOrder) {
    std::set<uint32_t> seen;
    for (std::size_t i = 0; i < kCatalogueRowCount; ++i) {
        const CatalogueRow &row = kCatalogueRows[i];
        // operator[] inserts a default record for a name that is not there. Its code is 0, so a
        // row missing from the map fails the comparison of codes below.
        const MirxMap &m = MirxMapInfoList[QString::fromUtf8(row.name)];
        EXPECT_EQ(std::strlen(row.code), 4u) << row.name;
        EXPECT_EQ(std::memcmp(&m.ChipCode, row.code, 4), 0) << row.name;
        // insert() reports false in second when the value is already in the set, which is how a
        // code used by an earlier row is caught.
        EXPECT_TRUE(seen.insert(m.ChipCode).second) << "duplicate code " << row.code;
        // This admits '!' to '~' only. A byte above 0x7F fails whether char is signed (it is
        // negative, so below the space) or unsigned (it is too large).
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(row.code[k] > ' ' && row.code[k] < 0x7F) << row.name;
        EXPECT_EQ(m.ChipName, QString::fromUtf8(row.name));
    }
}

TEST_F(Catalogue, UsageExampleModelIsPresent) {
    // The check has to come first and has to stop the test: the operator[] below would add the
    // missing model to the shared map as a default record.
    ASSERT_TRUE(MirxMapInfoList.contains("MirxQ7K2VBN4"));
    const MirxMap &m = MirxMapInfoList["MirxQ7K2VBN4"];
    EXPECT_EQ(m.ChipType, 7);
    EXPECT_EQ(m.FlashSize, 3072);
}

// A record with values no catalogue entry has, so every copied field shows.
MirxMap Sentinel() {
    return MirxMap(5, "ZZZZ", "Sentinel", 9, 9, 9, 9, 9);
}

// The checks are not fatal, so one run shows every field that differs. Failures are reported at
// these lines, not at the caller's, so `why` has to identify the case. ChipCode is compared as
// well, though SetMapDetail does not copy it; callers set the code they expect.
void ExpectSameRecord(const MirxMap &a, const MirxMap &b, const std::string &why) {
    EXPECT_EQ(a.FlashSize, b.FlashSize) << why;
    EXPECT_EQ(a.SramSize, b.SramSize) << why;
    EXPECT_EQ(a.PagesPerProtectBit, b.PagesPerProtectBit) << why;
    EXPECT_EQ(a.PageSize, b.PageSize) << why;
    EXPECT_EQ(a.PageCount, b.PageCount) << why;
    EXPECT_EQ(a.ChipType, b.ChipType) << why;
    EXPECT_EQ(a.ChipCode, b.ChipCode) << why;
    EXPECT_EQ(a.ChipName, b.ChipName) << why;
}

TEST_F(Catalogue, LookupIsExactAndCaseSensitive) {
    struct Case {
        const char *name;
        bool found;
    };
    // The names that must fail each depart from a real one in a single way: letter case, a missing
    // or extra last character, a space at either end, or only the common prefix.
    const Case cases[] = {
        {"MirxQ7K2VBN4", true},   {"MirxF041FPN1", true},   {"mirxq7k2vbn4", false},
        {"MIRXQ7K2VBN4", false},  {"MirxQ7k2VBN4", false},  {"", false},
        {"MirxQ7K2VBN", false},   {"MirxQ7K2VBN44", false}, {"MirxQ7K2VBN4 ", false},
        {" MirxQ7K2VBN4", false}, {"Mirx", false},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        // A fresh record for each case, so that fields copied by an earlier successful lookup
        // cannot make a later one look right.
        MirxMap record = Sentinel();
        const MirxMap before = record;
        EXPECT_EQ(record.SetMapDetail(name), c.found ? 1 : 0) << '"' << c.name << '"';
        if (!c.found) {
            ExpectSameRecord(record, before, std::string("failed lookup of \"") + c.name + '"');
            continue;
        }
        // Every field but the code comes from the entry; the code stays as it was.
        MirxMap expected = MirxMapInfoList[name];
        expected.ChipCode = before.ChipCode;
        ExpectSameRecord(record, expected, c.name);
    }
}

// The catalogue's spelling of a name typed in another letter case; nothing for a name that
// differs in more than case.
TEST(CatalogueSpelling, NameInAnyCaseFindsTheOneModelMeant) {
    struct Case {
        const char *typed;
        const char *meant; // null: no model
    };
    // The byte 0x11 is '1' (0x31) with the case bit 0x20 cleared, so a fold that set this bit on
    // every byte would wrongly accept it. That literal is in two pieces because F is a hex digit
    // and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"MirxF081FPN1", "MirxF081FPN1"},
        {"mirxf081fpn1", "MirxF081FPN1"},
        {"MIRXF081FPN1", "MirxF081FPN1"},
        {"mIRXf081fpN1", "MirxF081FPN1"},
        {"mirxq7k2vbn4", "MirxQ7K2VBN4"},
        {"MIRXQ7K3RYH4", "MirxQ7K3RYH4"}, // the last row
        {"mirxf041fpn1", "MirxF041FPN1"}, // the first row
        {"mirxf081fpn", nullptr},
        {"mirxf081fpn11", nullptr},
        {"mirxf081fpn1 ", nullptr},
        {" mirxf081fpn1", nullptr},
        {"mirxf081fpn9", nullptr},
        {"mirx", nullptr},
        {"", nullptr},
        // Only letters fold: a byte that differs from a digit in the case bit is another byte.
        {"MirxF08\x11"
         "FPN1",
         nullptr},
        {"M\xc9rxF081FPN1", nullptr}, // not ASCII: 0xC9 is 'I' with the high bit set
    };
    for (const Case &c : cases) {
        const CatalogueRow *row = FindModelIgnoringCase(c.typed);
        if (c.meant == nullptr) {
            // The message is evaluated only when the check fails, that is when row is not null, so
            // row->name can be read here.
            EXPECT_EQ(row, nullptr) << '"' << c.typed << "\" found " << row->name;
            continue;
        }
        // Fatal, because the next check reads through row.
        ASSERT_NE(row, nullptr) << '"' << c.typed << '"';
        EXPECT_STREQ(row->name, c.meant) << '"' << c.typed << '"';
    }
    EXPECT_EQ(FindModelIgnoringCase(nullptr), nullptr);
}

// Each name finds its own row in every spelling, so no two names differ in case only.
TEST(CatalogueSpelling, EveryModelIsFoundInLowerAndUpperCase) {
    // The lookup's result is compared by address with the row itself. Were two names equal but for
    // case, one lookup could return only one of the two rows, and the check would fail for the
    // other.
    for (std::size_t i = 0; i < kCatalogueRowCount; ++i) {
        const CatalogueRow &row = kCatalogueRows[i];
        std::string lower = row.name, upper = row.name;
        // The cast to unsigned char matters: std::tolower and std::toupper are undefined for
        // negative values other than EOF, which a plain char may hold.
        for (char &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (char &ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(FindModelIgnoringCase(row.name), &row) << row.name;
        EXPECT_EQ(FindModelIgnoringCase(lower.c_str()), &row) << lower;
        EXPECT_EQ(FindModelIgnoringCase(upper.c_str()), &row) << upper;
    }
}

TEST_F(Catalogue, SecondLookupReplacesEveryCopiedField) {
    const MirxMap &first = MirxMapInfoList["MirxF041FPN1"];
    const MirxMap &second = MirxMapInfoList["MirxQ7K2VBN4"];
    // The two entries differ in every copied field, so a field left over would show.
    ASSERT_NE(first.FlashSize, second.FlashSize);
    ASSERT_NE(first.SramSize, second.SramSize);
    ASSERT_NE(first.PagesPerProtectBit, second.PagesPerProtectBit);
    ASSERT_NE(first.PageSize, second.PageSize);
    ASSERT_NE(first.PageCount, second.PageCount);
    ASSERT_NE(first.ChipType, second.ChipType);

    // One record is used for all three lookups on purpose, since the test is about what an earlier
    // lookup leaves behind.
    MirxMap record;
    ASSERT_EQ(record.SetMapDetail("MirxF041FPN1"), 1);
    ASSERT_EQ(record.SetMapDetail("MirxQ7K2VBN4"), 1);
    MirxMap expected = second;
    expected.ChipCode = 0; // never copied, so the default record's 0 stays
    ExpectSameRecord(record, expected, "after the second lookup");

    // A failed third lookup keeps the second model.
    EXPECT_EQ(record.SetMapDetail("MirxQ7K2VBN5"), 0);
    ExpectSameRecord(record, expected, "after a failed third lookup");
}

TEST_F(Catalogue, BuildMapAgainRestoresRowsWithoutGrowing) {
    // Damages a row of the shared map, so that the second BuildMap has something to restore. The
    // size must stay at 330 because rows are stored by name and replace their old entries.
    MirxMapInfoList["MirxQ7K2VBN4"].FlashSize = 1;
    BuildMap();
    EXPECT_EQ(MirxMapInfoList.size(), 330);
    EXPECT_EQ(MirxMapInfoList["MirxQ7K2VBN4"].FlashSize, 3072);
}

TEST(MirxMapRecord, Constructors) {
    const MirxMap empty;
    ExpectSameRecord(empty, MirxMap(0, "\0\0\0\0", "", 0, 0, 0, 0, 0), "default record");
    EXPECT_EQ(empty.ChipCode, 0u);
    EXPECT_TRUE(empty.ChipName.isEmpty());

    // The five sizes are all different, so two constructor arguments stored in each other's fields
    // would show. The name ends in a two-byte UTF-8 character: 4 + 1 = 5 characters when decoded
    // as UTF-8, but 6 if each byte became one.
    const MirxMap m(7, "9abc", "Mirx\xC3\xA9", 1024, 2, 2048, 256, 12);
    const unsigned char bytes[4] = {'9', 'a', 'b', 'c'};
    EXPECT_EQ(std::memcmp(&m.ChipCode, bytes, 4), 0) << "first character at the lowest address";
    EXPECT_EQ(m.ChipName, QString::fromUtf8("Mirx\xC3\xA9"));
    EXPECT_EQ(m.ChipName.size(), 5);
    EXPECT_EQ(m.ChipType, 7);
    EXPECT_EQ(m.FlashSize, 1024);
    EXPECT_EQ(m.PagesPerProtectBit, 2);
    EXPECT_EQ(m.PageSize, 2048);
    EXPECT_EQ(m.PageCount, 256);
    EXPECT_EQ(m.SramSize, 12);

    // Code texts shorter than four characters are zero-padded, not read past their end.
    const char shortCode[2] = {'7', '\0'};
    const unsigned char padded[4] = {'7', 0, 0, 0};
    const MirxMap s(7, shortCode, "x", 1, 1, 1, 1, 1);
    EXPECT_EQ(std::memcmp(&s.ChipCode, padded, 4), 0);
    // Null texts are accepted for both the code and the name, and a null code gives the same 0 as
    // the default record.
    EXPECT_EQ(MirxMap(7, nullptr, nullptr, 1, 1, 1, 1, 1).ChipCode, 0u);
}

} // namespace
