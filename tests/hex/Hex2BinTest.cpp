/*
 * Checks the building blocks of the HEX reader one at a time, from the smallest up: a digit, a
 * pair of digits, cutting one record out of a text, parsing its fields, and then the searches and
 * address sums over records. Most tests run a table of inputs through one function and print the
 * input when a case fails. Several also fix what happens to output arguments, which matters to
 * callers that carry a base address from line to line.
 */
#include "HexTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace {

TEST(HexCharToByte, DigitsAndOthers) {
    const std::string digits = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(HexCharToByte(digits[i]), i) << digits[i];
        EXPECT_EQ(HexCharToByte(static_cast<char>(std::toupper(digits[i]))), i) << digits[i];
    }
    // Takes the neighbours of the valid ranges: '/' and ':' enclose the decimal digits, '@' and
    // '`' come just before 'A' and 'a', and 'G' and 'g' just after 'F' and 'f'. The byte 0xFF is
    // negative where char is signed, so it must not be used as a plain table index.
    for (char c : std::string("gG/:@`zZ \r\n\x7f\xff"))
        EXPECT_EQ(HexCharToByte(c), -1) << int(c);
    // Tested apart because the string built from the literal above ends before its terminator.
    EXPECT_EQ(HexCharToByte('\0'), -1);
}

// The value is 16 times the first digit plus the second, cut to a byte: "0" gives 0 - 1, which is
// 0xFF. The empty text gives 0 and not the 0xEF of two non-digits. Callers must check the digits
// themselves, as 0xFF is also a valid result.
TEST(GetFirstByte, PairsAndOddInput) {
    struct Case {
        const char *text;
        unsigned char value;
    } cases[] = {
        {"1f", 0x1F}, {"A0", 0xA0}, {"ff00", 0xFF},
        {"", 0},      {"zz", 0xEF}, // each non-digit counts as -1: -16 - 1
        {"0", 0xFF},                // the terminator counts as a non-digit and is not read past
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetFirstByte(c.text), c.value) << c.text;
}

// The result is -1 when there is no record, 0 when a record is found but cannot be taken, and
// otherwise the number of characters copied, line end included. An end-of-file record has 11
// characters, so CR LF makes 13. Text before the colon is skipped and not counted.
TEST(GetLine, LineEndsAndLimits) {
    const std::string eof = Eof();
    const std::string longest = Rec(0, 0, Bytes(kHexMaxDataBytes, 0xAB));
    struct Case {
        std::string text;
        int rc;
        std::string line;
    } cases[] = {
        {"no record here\r\n", -1, ""},
        {"junk\r\n" + eof + "\r\n" + eof, 13, eof + "\r\n"},
        {eof + "\n:00", 12, eof + "\n"},
        {eof, 11, eof},               // last line without line end
        {eof + "\r", 12, eof + "\r"}, // last line end lost its LF
        {eof + "\r" + eof, 0, ""},    // a CR alone does not end a record
        {longest + "\r\n", int(longest.size()) + 2, longest + "\r\n"},
        {longest + "00\r\n", 0, ""}, // one byte more than any record
    };
    for (const Case &c : cases) {
        char line[kHexLineBufferSize];
        // The filler makes a missing terminator visible, and the zero in the last place keeps the
        // string comparison inside the array.
        std::memset(line, 'x', sizeof line);
        line[sizeof line - 1] = '\0';
        EXPECT_EQ(GetLine(c.text.c_str(), line), c.rc) << c.text;
        // A result of 0 must still leave an empty string in the buffer. After -1 its content is
        // not checked.
        if (c.rc >= 0) {
            EXPECT_EQ(std::string(line), c.line) << c.text;
        }
    }
    char line[kHexLineBufferSize];
    EXPECT_EQ(GetLine(nullptr, line), -1);
    EXPECT_EQ(GetLine("", nullptr), -1);
    // Too small for the 11 characters and the terminator.
    char small[8];
    EXPECT_EQ(GetLine(eof.c_str(), small, sizeof small), 0); // never writes past lineSize
}

TEST(GetHexLineData, ParsesFields) {
    HexLinData r;
    // The bytes before the checksum add up to 0x248. The low byte 0x48 plus the checksum 0xB8
    // gives 0x100, so the record sums to zero modulo 256.
    ASSERT_EQ(GetHexLineData(":0412340055AA01FEB8\r\n", &r), 0);
    EXPECT_EQ(r.byteCount, 4);
    EXPECT_EQ(r.offset, 0x1234);
    EXPECT_EQ(r.recordType, 0);
    EXPECT_EQ(Bytes(r.bytes, r.bytes + 4), (Bytes{0x55, 0xAA, 0x01, 0xFE}));
    EXPECT_EQ(r.bytes[4], 0); // zeroed before filling

    HexLinData lower;
    ASSERT_EQ(GetHexLineData(":0412340055aa01feb8", &lower), 0);
    // Compares the whole array, so the unused tail must match too.
    EXPECT_EQ(std::memcmp(lower.bytes, r.bytes, sizeof r.bytes), 0);

    const Bytes big = Seq(7, kHexMaxDataBytes);
    // Parsing does not refuse an offset whose data runs past 0xFFFF. The same struct is used
    // again, so old fields must be overwritten.
    ASSERT_EQ(GetHexLineData((Rec(0, 0xFFFF, big) + "\n").c_str(), &r), 0);
    EXPECT_EQ(r.byteCount, kHexMaxDataBytes);
    EXPECT_EQ(r.offset, 0xFFFF);
    EXPECT_EQ(Bytes(r.bytes, r.bytes + kHexMaxDataBytes), big);
}

// Where the count or the type is wrong, the checksum is adjusted to fit, so the checksum test
// alone could not refuse the line: count 05 goes with B7, 03 with B9, and type 80 with 80.
TEST(GetHexLineData, RejectsMalformedRecords) {
    const char *bad[] = {
        "",
        "0412340055AA01FEB8",         // no colon
        ":0412340055AA01FEB9",        // checksum
        ":0412340055AG01FEB8",        // non-hex digit
        ":0412340055 AA01FEB8",       // space inside
        ":0512340055AA01FEB7",        // count says more bytes than the line has
        ":0312340055AA01FEB9",        // count says fewer
        ":0412340055AA01FEB80",       // odd number of digits
        ":00000001",                  // no checksum
        ":00000006FA",                // unknown record type
        ":0000008080",                // type with the high bit set
        ":00000001FF\r\n:00000001FF", // anything after the line end
        ":00000001FF\n\r",
        ":00000001FFx",
    };
    for (const char *line : bad) {
        HexLinData r;
        EXPECT_EQ(GetHexLineData(line, &r), -1) << line;
    }
    EXPECT_EQ(GetHexLineData(nullptr, nullptr), -1);
}

// Type 4 must give the 0x0800 record and not the later 0x0900.
TEST(GetFirstDataLine, FirstOfTypeInFileOrder) {
    const std::string text =
        Lines({Rec(0, 0x10, {1}), Linear(0x0800), Rec(0, 0x20, {2}), Linear(0x0900)});
    HexLinData r;
    ASSERT_EQ(GetFirstDataLine(text.c_str(), 4, &r), 0);
    EXPECT_EQ(r.bytes[0], 0x08);
    ASSERT_EQ(GetFirstDataLine(text.c_str(), 0, &r), 0);
    EXPECT_EQ(r.offset, 0x10);
    EXPECT_EQ(GetFirstDataLine(text.c_str(), 5, &r), -1);
    EXPECT_EQ(GetFirstDataLine("", 0, &r), -1);
    // A malformed record ahead of the match ends the search with -1 instead of being skipped.
    EXPECT_EQ(GetFirstDataLine((":zz\r\n" + text).c_str(), 4, &r), -1);
}

TEST(GetStartAddress, LowestDataAddressAndFirstLinearBase) {
    unsigned start = 0, upper = 0;
    ASSERT_EQ(GetStartAddress(Lines({Linear(0x0800), Rec(0, 0x1000, {1}), Eof()}).c_str(), &start,
                              &upper),
              0);
    EXPECT_EQ(start, 0x08001000u);
    EXPECT_EQ(upper, 0x08000000u);

    // The two results are independent: start is the lowest data address, 0x08008000, while upper
    // comes from the first linear record, 0x08010000, and so lies above it.
    ASSERT_EQ(
        GetStartAddress(
            Lines({Linear(0x0801), Rec(0, 0, {1}), Linear(0x0800), Rec(0, 0x8000, {2})}).c_str(),
            &start, &upper),
        0);
    EXPECT_EQ(start, 0x08008000u);
    EXPECT_EQ(upper, 0x08010000u);

    EXPECT_EQ(GetStartAddress(Lines({Rec(0, 0, {1}), Eof()}).c_str(), &start, &upper), -1);
    EXPECT_EQ(GetStartAddress(Lines({Linear(0x0800), Eof()}).c_str(), &start, &upper), -1);
}

// The base is read and updated through upper. Data records add their offset to it, and types 2 and
// 4 replace it and report the new base as the address. Four bytes 00 00 08 01 still make 0x0801,
// but 01 08 01 exceeds 16 bits and is refused.
TEST(GetLineAddress, UpdatesBaseAndAddress) {
    struct Case {
        std::string line;
        unsigned upperBefore;
        int rc;
        unsigned upper;
        unsigned address;
    } cases[] = {
        {Rec(0, 0x1234, {1}), 0x08000000, 0, 0x08000000, 0x08001234},
        {Linear(0x0801), 0x08000000, 0, 0x08010000, 0x08010000},
        {Rec(4, 0, {}), 0x08000000, 0, 0, 0}, // no data bytes: base 0
        {Segment(0x1234), 0x08000000, 0, 0x12340, 0x12340},
        {Rec(4, 0, {0, 0, 0x08, 0x01}), 0, 0, 0x08010000, 0x08010000}, // leading zero bytes
        {Rec(4, 0, {0x01, 0x08, 0x01}), 0x08000000, -1, 0x08000000, 0xDEAD},
        {Rec(2, 0, {0x01, 0x00, 0x00}), 0x08000000, -1, 0x08000000, 0xDEAD},
        {Eof(), 0x08000000, 0, 0x08000000, 0xDEAD},
        {Rec(5, 0, {8, 0, 1, 0}), 0x0800000, 0, 0x0800000, 0xDEAD},
        {":00000001FE", 0x08000000, -1, 0x08000000, 0xDEAD},
        {"no record", 0x08000000, -1, 0x08000000, 0xDEAD},
    };
    for (const Case &c : cases) {
        // 0xDEAD shows whether the address was written. End-of-file and start records succeed
        // without touching it, and a refused line changes neither value.
        unsigned upper = c.upperBefore, address = 0xDEAD;
        EXPECT_EQ(GetLineAddress((c.line + "\r\n").c_str(), &upper, &address), c.rc) << c.line;
        EXPECT_EQ(upper, c.upper) << c.line;
        EXPECT_EQ(address, c.address) << c.line;
    }
}

} // namespace
