/*
 * Checks the whole conversion from Intel HEX text to a flat binary image. Each good case builds
 * its text from record helpers, converts it and compares the return code, the start address and
 * every image byte. The image runs from the lowest data address to the highest, with 0xFF in the
 * holes. The later tests cover the length limit, texts that must be refused with -1, and the
 * promise that a refused text leaves the caller's result alone. The tests share only constant
 * inputs, so their order does not matter.
 */
#include "HexTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Stands for a hole between records, so the value must be the one the converter pads with. The
// parentheses matter: in braces the count would become a first element.
Bytes Fill(std::size_t count) {
    return Bytes(count, 0xFF);
}

// The text goes in, start and image are what must come out, and image[0] is the byte at address
// start. The name also becomes part of the test name, so it must be unique and hold only letters,
// digits or underscores.
struct ImageCase {
    const char *name;
    std::string text;
    unsigned start;
    Bytes image;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in failure
// messages instead of dumping the struct.
void PrintTo(const ImageCase &c, std::ostream *os) {
    *os << c.name;
}

class ConvertImage : public testing::TestWithParam<ImageCase> {};

TEST_P(ConvertImage, BuildsImage) {
    const ImageCase &c = GetParam();
    const Converted out = Convert(c.text);
    // Stops here on failure, since start and image say nothing about a refused text.
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.start, c.start);
    EXPECT_EQ(out.image, c.image);
}

// Records at 0x0000 and 0x0020 leave a hole of 16 bytes. The text has to end in CR LF, because the
// LastLineWithoutLineEnd case cuts exactly two characters off it.
const std::string kBasic =
    Lines({Linear(0x0800), Rec(0, 0x0000, Seq(0, 16)), Rec(0, 0x0020, Seq(0x20, 16)), Eof()});
// 48 bytes: 0x00 to 0x0F from the first record, 16 bytes of 0xFF, then 0x20 to 0x2F from the
// second.
const Bytes kBasicImage = Concat({Seq(0, 16), Fill(16), Seq(0x20, 16)});

// In a record this changes only the digits A to F. The cast to unsigned char is needed because
// tolower is undefined for negative values.
std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Addresses are base plus offset. A segment value is shifted left by 4 bits: 0x1000 gives 0x10000
// and 0x1001 gives 0x10010, so four data bytes, 12 fill bytes and four data bytes follow each
// other. A linear value is shifted by 16 bits. A record may run past its 64 KiB: 16 bytes at
// 0x0800FFF8 end at 0x08010007, and the next record goes on at 0x08010008. Records without bytes
// affect neither the start nor the length.
INSTANTIATE_TEST_SUITE_P(
    Hex, ConvertImage,
    testing::Values(
        ImageCase{"HoleBetweenRecordsReadsFF", kBasic, 0x08000000, kBasicImage},
        ImageCase{"LowerCaseDigits", Lower(kBasic), 0x08000000, kBasicImage},
        ImageCase{"BareLineFeeds",
                  Lines({Linear(0x0800), Rec(0, 0, Seq(0, 16)), Rec(0, 0x20, Seq(0x20, 16)), Eof()},
                        "\n"),
                  0x08000000, kBasicImage},
        ImageCase{"LastLineWithoutLineEnd", kBasic.substr(0, kBasic.size() - 2), 0x08000000,
                  kBasicImage},
        ImageCase{"BlankLinesAndStrayTextSkipped",
                  "\r\n" + Linear(0x0800) + "\r\n\r\n  \r\n" + Rec(0, 0, Seq(0, 16)) +
                      "\r\n; note\r\n" + Rec(0, 0x20, Seq(0x20, 16)) + "\r\n",
                  0x08000000, kBasicImage},
        ImageCase{"StartsAtFirstDataOffset",
                  Lines({Linear(0x0800), Rec(0, 0x1000, Seq(1, 4)), Eof()}), 0x08001000, Seq(1, 4)},
        ImageCase{"RecordsAfterEndOfFileTaken",
                  Lines({Linear(0x0800), Rec(0, 0, Seq(0, 4)), Eof(), Rec(0, 4, Seq(4, 4))}),
                  0x08000000, Seq(0, 8)},
        ImageCase{"StartRecordsSkipped",
                  Lines({Linear(0x0800), Rec(3, 0, {0, 0, 1, 0}), Rec(0, 0, Seq(0, 4)),
                         Rec(5, 0, {8, 0, 0, 0}), Eof()}),
                  0x08000000, Seq(0, 4)},
        ImageCase{"CrossesSixtyFourKiBThroughLinearRecord",
                  Lines({Linear(0x0800), Rec(0, 0xFFF0, Seq(0, 16)), Linear(0x0801),
                         Rec(0, 0x0000, Seq(16, 16)), Eof()}),
                  0x0800FFF0, Seq(0, 32)},
        ImageCase{"RecordRunsOverSixtyFourKiBWithoutWrapping",
                  Lines({Linear(0x0800), Rec(0, 0xFFF8, Seq(0, 16)), Linear(0x0801),
                         Rec(0, 0x0008, Seq(16, 8))}),
                  0x0800FFF8, Seq(0, 24)},
        ImageCase{"LongestRecords",
                  Lines({Linear(0x0800), Rec(0, 0, Seq(0, 255)), Rec(0, 255, Seq(255, 255))}),
                  0x08000000, Seq(0, 510)},
        ImageCase{"OutOfOrderRecordsSpanLowestToHighest",
                  Lines({Linear(0x0800), Rec(0, 0x20, Seq(0x20, 16)), Linear(0x0801),
                         Rec(0, 0, {0xAA}), Linear(0x0800), Rec(0, 0, Seq(0, 16))}),
                  0x08000000,
                  Concat({Seq(0, 16), Fill(16), Seq(0x20, 16), Fill(0x10000 - 0x30), Bytes{0xAA}})},
        ImageCase{"LaterRecordWinsOnOverlap",
                  Lines({Linear(0x0800), Rec(0, 0, Seq(0, 8)),
                         Rec(0, 4, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}), Rec(0, 2, {0xB0})}),
                  0x08000000,
                  {0, 1, 0xB0, 3, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
        ImageCase{"SegmentBaseAppliedToStartSizeAndFill",
                  Lines({Linear(0), Segment(0x1000), Rec(0, 0, Seq(0, 4)), Segment(0x1001),
                         Rec(0, 0, Seq(0x10, 4))}),
                  0x00010000, Concat({Seq(0, 4), Fill(12), Seq(0x10, 4)})},
        ImageCase{"SegmentThenLinearBase",
                  Lines({Segment(0xF000), Rec(0, 0xFFFC, Seq(0, 4)), Segment(0), Linear(0x0010),
                         Rec(0, 0, Seq(4, 4))}),
                  0x000FFFFC, Seq(0, 8)},
        ImageCase{"EmptyDataRecordsDoNotStretchImage",
                  Lines({Linear(0x0800), Rec(0, 0x0000), Rec(0, 0x10, Seq(0, 4)), Linear(0x0900),
                         Rec(0, 0xFFFF)}),
                  0x08000010, Seq(0, 4)},
        ImageCase{"DataBeforeFirstLinearRecordAtBaseZero",
                  Lines({Rec(0, 0xFFF0, Seq(0, 16)), Linear(0x0001), Rec(0, 0, Seq(16, 16))}),
                  0x0000FFF0, Seq(0, 32)}),
    [](const testing::TestParamInfo<ImageCase> &info) { return std::string(info.param.name); });

TEST(ConvertHexToBin, SizeLimitIsInclusive) {
    const unsigned top = 0x08000000 + kHexImageMaxLength; // first address past the limit
    // Two single bytes, one at the first address and one at top - 1, span exactly the limit. The
    // second address is split into its upper 16 bits for the linear record and its lower 16 bits
    // for the offset.
    const std::string fits = Lines(
        {Linear(0x0800), Rec(0, 0, {1}), Linear((top - 1) >> 16), Rec(0, (top - 1) & 0xFFFF, {2})});
    const Converted out = Convert(fits);
    ASSERT_EQ(out.rc, 0);
    ASSERT_EQ(out.image.size(), kHexImageMaxLength);
    EXPECT_EQ(out.image.front(), 1);
    EXPECT_EQ(out.image.back(), 2);
    // One byte of the large hole stands for the rest of the fill.
    EXPECT_EQ(out.image[1], 0xFF);

    // Moves the second byte to top, one past the limit. Offset 0 hits that address only while
    // kHexImageMaxLength is a multiple of 0x10000.
    const std::string over =
        Lines({Linear(0x0800), Rec(0, 0, {1}), Linear(top >> 16), Rec(0, 0, {2})});
    EXPECT_EQ(Convert(over).rc, -1);
}

// Where a record is malformed, the rest of it is kept valid so that the named defect is what gets
// refused. The count of 5 comes with a matching checksum F5, and type 6 with FA. The wrong
// checksums are one too high: 04+01+02+03 is 0x0A, which needs F6, not F7. The record past 4 GiB
// starts at 0xFFFFFFF8 and has 16 bytes, so its end does not fit in 32 bits.
TEST(ConvertHexToBin, RefusesBadInput) {
    const std::string ok = Rec(0, 0, Seq(0, 4));
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no records", "hello\r\n"},
        {"no linear address record", Lines({ok, Eof()})},
        {"no data record", Lines({Linear(0x0800), Eof()})},
        {"data records without bytes", Lines({Linear(0x0800), Rec(0, 0), Rec(0, 0x10)})},
        {"checksum", Lines({Linear(0x0800), ":0400000000010203F7", Eof()})},
        {"checksum after end of file", Lines({Linear(0x0800), ok, Eof(), ":0400040000010203F3"})},
        {"non-hex digit", Lines({Linear(0x0800), ":04000000000102O3F6", Eof()})},
        {"count larger than line", Lines({Linear(0x0800), ":0500000000010203F5", Eof()})},
        {"unknown record type", Lines({Linear(0x0800), ok, ":00000006FA"})},
        {"lone CR between records", Linear(0x0800) + "\r" + ok + "\r\n"},
        {"record past 4 GiB", Lines({Linear(0xFFFF), Rec(0, 0xFFF8, Seq(0, 16))})},
        {"records far apart", Lines({Linear(0x0800), ok, Linear(0x1FFF), ok})},
        {"line longer than any record", Lines({Linear(0x0800), Rec(0, 0, Seq(0, 255)) + "00"})},
        // Address values above 16 bits would wrap the address or drop its top bits.
        {"segment value past 16 bits",
         Lines({Linear(0x0800), Rec(2, 0, {0xFF, 0xFF, 0xFF, 0xFF}), Rec(0, 0x20, {1, 2})})},
        {"linear value past 16 bits", Lines({Rec(4, 0, {0x01, 0x00, 0x08}), Rec(0, 0, {1, 2})})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Convert(c.text).rc, -1) << c.name;

    HexToBinData data{};
    EXPECT_EQ(ConvertHexToBin(nullptr, &data), -1);
    EXPECT_EQ(ConvertHexToBin(kBasic.c_str(), nullptr), -1);
}

// The fields are preset to recognizable values, so any write before the refusal would show. The
// linear record is valid, which lets the conversion get past the first line before it meets type
// 6.
TEST(ConvertHexToBin, FailureLeavesResultUntouched) {
    HexToBinData data{7, 0x1234, nullptr};
    EXPECT_EQ(ConvertHexToBin(Lines({Linear(0x0800), ":00000006FA"}).c_str(), &data), -1);
    EXPECT_EQ(data.imageLength, 7);
    EXPECT_EQ(data.startAddress, 0x1234u);
    EXPECT_EQ(data.image, nullptr);
}

} // namespace
