// The image-file readers on their own: which reader a file gets, the files each reader accepts
// and the reason it gives for each file it refuses. The readers on the same images written by
// independent tools are in ImageCommonTest.cpp.
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using mirx::Image;
using mirx::ImageFormat;
using namespace imagetest;

// --- Which reader -------------------------------------------------------------------------------

TEST(ImageFormatOf, NameEndingAndElfMagic) {
    // A valid S-record line, used as the contents of the rows that are not about the ELF magic. It
    // gives fw.hex, fw and fw.bin no SRecord format, so the rows show that text contents have no
    // say and the name alone decides.
    const QByteArray text = "S00600004844521B\r\n";
    // The literal is split after \x7F because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one. Bytes 0 to 3 are the magic, which the rows with left(4) and left(3)
    // cut just behind and just inside. The three bytes after it are the class, data encoding and
    // version of a 32-bit little-endian file.
    const QByteArray elf("\x7F"
                         "ELF\x01\x01\x01",
                         7);
    // The name counts by its last ending, in either letter case: fw.elf.bin is Binary and
    // fw.bin.hex is IntelHex. An ending on a directory (build.hex/) or one without its dot (fwhex)
    // does not count. The last two rows hold near misses of the magic, one in lower-case letters
    // and one behind a space, so there the name decides again.
    struct Case {
        const char *name;
        QByteArray contents;
        ImageFormat format;
    } cases[] = {
        {"fw.elf", text, ImageFormat::Elf},
        {"FW.ELF", text, ImageFormat::Elf},
        {"fw.Axf", text, ImageFormat::Elf},
        {"a.out", text, ImageFormat::Elf},
        {"fw.srec", text, ImageFormat::SRecord},
        {"FW.S19", text, ImageFormat::SRecord},
        {"fw.s28", text, ImageFormat::SRecord},
        {"fw.S37", text, ImageFormat::SRecord},
        {"fw.Mot", text, ImageFormat::SRecord},
        {"fw.hex", text, ImageFormat::IntelHex},
        {"FW.HEX", text, ImageFormat::IntelHex},
        {"fw.ihx", text, ImageFormat::IntelHex},
        {"fw.IHex", text, ImageFormat::IntelHex},
        {"/tmp/build.hex/fw.bin", text, ImageFormat::Binary},
        {"fw.elf.bin", text, ImageFormat::Binary},
        {"fw.bin.hex", text, ImageFormat::IntelHex},
        {"fw", text, ImageFormat::Binary},
        {"fwhex", text, ImageFormat::Binary},
        {"fw.s", text, ImageFormat::Binary},
        {"", QByteArray(), ImageFormat::Binary},
        // The ELF magic wins over any name.
        {"firmware", elf, ImageFormat::Elf},
        {"fw.bin", elf, ImageFormat::Elf},
        {"fw.hex", elf, ImageFormat::Elf},
        {"fw.srec", elf, ImageFormat::Elf},
        {"fw.bin", elf.left(4), ImageFormat::Elf},
        {"fw.bin", elf.left(3), ImageFormat::Binary},
        {"fw.bin",
         "\x7F"
         "elf",
         ImageFormat::Binary},
        {"fw.hex",
         " \x7F"
         "ELF",
         ImageFormat::IntelHex},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The contents
    // are printed as hex digits because the magic starts with an unprintable byte.
    for (const Case &c : cases)
        EXPECT_EQ(mirx::imageFormatOf(QString::fromLatin1(c.name), c.contents), c.format)
            << c.name << " " << c.contents.toHex().constData();
}

// EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
TEST(ImageFormatName, EachFormat) {
    EXPECT_STREQ(mirx::imageFormatName(ImageFormat::Binary), "bin");
    EXPECT_STREQ(mirx::imageFormatName(ImageFormat::IntelHex), "hex");
    EXPECT_STREQ(mirx::imageFormatName(ImageFormat::SRecord), "srec");
    EXPECT_STREQ(mirx::imageFormatName(ImageFormat::Elf), "elf");
}

// --- One reader's verdict -----------------------------------------------------------------------

using Reader = bool (*)(const QByteArray &, Image *, QString *);

// What one reader call left behind. Both outcomes are kept together because a refusal is judged by
// the image as well as by the result and the reason.
struct Verdict {
    bool ok = false;
    Image image;
    std::string reason;
};

// Reads the bytes as they lie, without the NUL a QByteArray keeps after its data, so that the
// sanitizer build catches a read past them.
Verdict Read(Reader reader, const std::string &bytes) {
    // fromRawData does not copy, so raw points into bytes and must not outlive it. The length is
    // passed on its own, which keeps NUL bytes inside the text part of the input.
    const QByteArray raw = QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size()));
    Verdict v;
    // A marker that no case expects as its start address. A refusal must leave it in place, which
    // ExpectRefusals checks, and an accepted file must replace it to equal the expected image.
    v.image.start = 0xDEAD;
    // A reader that returns false without giving a reason leaves this word behind, which then
    // differs from the reason the case expects.
    QString reason = QStringLiteral("untouched");
    v.ok = reader(raw, &v.image, &reason);
    v.reason = reason.toStdString();
    return v;
}

// A file to be refused. The bytes are a std::string because some cases hold NULs, which have to be
// added as std::string(n, '\0'): a plain literal turned into a string ends at its first NUL. The
// reason is the complete text, line number included, so a change of wording in a reader needs the
// same change in these tables.
struct RefusalCase {
    const char *name;
    std::string bytes;
    const char *reason;
};

// Every refused file gives its reason and leaves the image alone.
void ExpectRefusals(Reader reader, const std::vector<RefusalCase> &cases) {
    for (const RefusalCase &c : cases) {
        const Verdict v = Read(reader, c.bytes);
        EXPECT_FALSE(v.ok) << c.name;
        EXPECT_EQ(v.reason, c.reason) << c.name;
        // Start and bytes are checked apart: a reader that fills the image while it goes through
        // the file and meets a fault later would be caught by either one.
        EXPECT_EQ(v.image.start, 0xDEADu) << c.name;
        EXPECT_TRUE(v.image.bytes.isEmpty()) << c.name;
    }
}

// A file to be accepted, with its image given as address and data pairs. The pairs need not match
// the records one to one: three adjoining records may be written as one piece.
struct AcceptCase {
    const char *name;
    std::string bytes;
    std::vector<Piece> pieces; // the image they make
};

void ExpectImages(Reader reader, const std::vector<AcceptCase> &cases) {
    for (const AcceptCase &c : cases) {
        const Verdict v = Read(reader, c.bytes);
        EXPECT_TRUE(v.ok) << c.name << ": " << v.reason;
        // Compares start address and bytes in one go. After a wrong refusal the start is still
        // 0xDEAD, so this fails as well; the line above it then tells the reader's reason.
        EXPECT_EQ(v.image, ImageOf(c.pieces)) << c.name;
    }
}

// --- Intel HEX ----------------------------------------------------------------------------------

// readIntelHex accepts a subset of the files ConvertHexToBin accepts: a file the converter
// refuses is refused, and a file the reader accepts gives the converter's image.
void ExpectSubsetOfConverter(const std::string &text) {
    // Both sides get the same text, but the reader sees its full length. The rule runs one way:
    // when the converter takes a file that the reader refuses, nothing is compared and the check
    // passes. RefusesWhatWasNotReadWhole is built on such files.
    const Verdict v = Read(mirx::readIntelHex, text);
    const Converted c = Convert(text); // the text up to its first NUL, as the converter reads it
    if (c.rc != 0) {
        EXPECT_FALSE(v.ok) << text.substr(0, 200);
    }
    if (v.ok) {
        // Returns from this helper before the image of a failed conversion, which is empty, is
        // compared; the caller's loop goes on with its next case. ASSERT macros need a function
        // returning void, so this helper cannot hand back a result. The text is cut to 200
        // characters because a 255-byte record alone takes over 500.
        ASSERT_EQ(c.rc, 0) << text.substr(0, 200);
        EXPECT_EQ(v.image.start, c.start);
        // QByteArray holds char and the converter's image unsigned char. Building a Bytes from the
        // iterators turns a negative char into its value from 0x80 to 0xFF, so both sides have one
        // type and compare byte by byte.
        EXPECT_EQ(Bytes(v.image.bytes.begin(), v.image.bytes.end()), c.image);
    }
}

// The text is :0400000000010203F6. The sum 04 + 00 + 01 + 02 + 03 is 0x0A, and its two's
// complement is F6. Several refusal cases are this line with one thing altered, such as F7 for F6.
// After Linear(0x0800) its bytes lie at 0x08000000; without a type-04 record they lie at 0.
const std::string kOk = Rec(0, 0, Seq(0, 4));
// With the limit of 4 MiB that the refusal text names, this is 0x08400000. One byte at 0x08000000
// and one at kTop span the limit plus one and are refused; with the second at kTop - 1 they span
// exactly the limit and are accepted. The low 16 bits of kTop are zero, so Linear(kTop >> 16) with
// record offset 0 reaches it.
const unsigned kTop = 0x08000000 + kHexImageMaxLength; // first address past the limit

TEST(ReadIntelHex, RefusalsWithLineAndReason) {
    // Most faulty records are right in everything but the rule they test. In :0500000000010203F5
    // the checksum fits the count of 5, so the missing data byte is the sole fault. The rows also
    // fix which reason wins: the first faulty line, then a missing end record, then the rules for
    // the file as a whole. That is why many rows can leave out Eof(). Past 4 GiB means 0xFFFFFFF8
    // + 16 bytes, of which eight still fit.
    const std::vector<RefusalCase> cases = {
        {"empty", "", "no records"},
        {"empty lines only", "\r\n \t\r\n\n", "no records"},
        {"text without records", "firmware\r\n", "line 1: not a record"},
        {"only a NUL", std::string(1, '\0') + Lines({Linear(0x0800), kOk, Eof()}),
         "line 1: NUL byte"},
        {"no data record", Lines({Linear(0x0800), Eof()}), "no data bytes"},
        {"data records without bytes", Lines({Linear(0x0800), Rec(0, 0), Eof()}), "no data bytes"},
        {"no type-04 record", Lines({kOk, Rec(0, 0x100, {1}), Eof()}),
         "no type-04 record: the addresses lie below 0x10000, outside the flash"},
        {"segment records only", Lines({Segment(0x1000), kOk, Eof()}),
         "no type-04 record: segment addresses only, outside the flash"},
        {"checksum", Lines({Linear(0x0800), kOk, ":0400000000010203F7", Eof()}),
         "line 3: checksum"},
        {"checksum after the end record", Lines({Linear(0x0800), kOk, Eof(), ":00000001FE"}),
         "line 4: checksum"},
        {"not a hex digit", Lines({Linear(0x0800), ":04000000000102O3F6"}),
         "line 2: not a hex digit"},
        {"space inside", Lines({Linear(0x0800), ":0400000000 010203F6"}),
         "line 2: not a hex digit"},
        {"count larger than the line", Lines({Linear(0x0800), ":0500000000010203F5"}),
         "line 2: byte count does not match the line"},
        {"count smaller than the line", Lines({Linear(0x0800), ":0300000000010203F7"}),
         "line 2: byte count does not match the line"},
        {"line longer than any record", Lines({Linear(0x0800), Rec(0, 0, Seq(0, 255)) + "00"}),
         "line 2: byte count does not match the line"},
        {"odd number of digits", Lines({Linear(0x0800), kOk + "0"}),
         "line 2: odd number of digits"},
        {"no checksum", Lines({Linear(0x0800), ":00000001"}), "line 2: record too short"},
        {"unknown record type", Lines({Linear(0x0800), kOk, ":00000006FA"}),
         "line 3: unknown record type 06"},
        {"record type with the high bit", Lines({Linear(0x0800), ":000000A957"}),
         "line 2: unknown record type A9"},
        {"linear value past 16 bits", Lines({Rec(4, 0, {0x01, 0x00, 0x08}), kOk}),
         "line 1: type-04 value wider than 16 bits"},
        {"segment value past 16 bits", Lines({Linear(0x0800), Rec(2, 0, {1, 0, 0}), kOk}),
         "line 2: type-02 value wider than 16 bits"},
        {"CR without LF", Linear(0x0800) + "\r" + kOk + "\r\n", "line 1: CR without LF"},
        // Lines are counted by their LFs, empty lines included.
        {"line numbers count every line",
         "\n \t\n" + Linear(0x0800) + "\r\n\r\n" + kOk + "x\r\n" + Eof(),
         "line 5: not a hex digit"},
        {"the first fault wins", Lines({Linear(0x0800), ":00000006FA", ":00000001FE"}),
         "line 2: unknown record type 06"},
        {"a fault after the data beats the file-wide rules", Lines({kOk, ":00000001FE"}),
         "line 2: checksum"},
        {"record past 4 GiB", Lines({Linear(0xFFFF), kOk, Rec(0, 0xFFF8, Seq(0, 16)), Eof()}),
         "line 3: data runs past 0xffffffff"},
        {"records 4 MiB + 1 apart",
         Lines({Linear(0x0800), Rec(0, 0, {1}), Linear(kTop >> 16), Rec(0, 0, {2}), Eof()}),
         "image larger than 4 MiB"},
        {"a record fault before a line that is not a record",
         Lines({Linear(0x0800), ":00000006FA", "firmware", Eof()}),
         "line 2: unknown record type 06"},
        {"a line that is not a record before a record fault",
         Lines({Linear(0x0800), "firmware", ":00000006FA", Eof()}), "line 2: not a record"},
        {"data past 4 GiB before a line that is not a record",
         Lines({Linear(0xFFFF), kOk, Rec(0, 0xFFF8, Seq(0, 16)), "firmware", Eof()}),
         "line 3: data runs past 0xffffffff"},
        {"NULs from the middle of a record",
         Lines({Linear(0x0800), kOk}) + ":0400" + std::string(20, '\0'), "line 3: NUL byte"},
        {"the missing end record before the file-wide rules", Lines({kOk}),
         "no end-of-file record: the file may be cut off"},
    };
    ExpectRefusals(mirx::readIntelHex, cases);
    for (const RefusalCase &c : cases)
        ExpectSubsetOfConverter(c.bytes);
}

// Files that were not read whole, or hold lines that are not records: the converter takes them
// (skipping what is not a record, stopping at a NUL) and gives a part of the image; the reader
// refuses them.
TEST(ReadIntelHex, RefusesWhatWasNotReadWhole) {
    const std::string whole =
        Lines({Linear(0x0800), kOk, Rec(0, 4, Seq(4, 4)), Rec(0, 8, Seq(8, 4)), Eof()});
    // Offset of the colon of the third line: 15 characters and a line end, then 19 and a line end,
    // which is 38. Cutting there leaves two whole lines. The search finds the right place because
    // no earlier line contains this record's text.
    const std::size_t line3 = whole.find(Rec(0, 4, Seq(4, 4)));
    const auto nulFrom = [&whole](std::size_t at) {
        return whole.substr(0, at) + std::string(whole.size() - at, '\0');
    };
    const char *const cutOff = "no end-of-file record: the file may be cut off";
    const std::vector<RefusalCase> cases = {
        {"cut at a line end", whole.substr(0, line3), cutOff},
        {"cut before the end record", Lines({Linear(0x0800), kOk, Rec(0, 4, Seq(4, 4))}), cutOff},
        {"cut after a record's digits", Linear(0x0800) + "\r\n" + kOk, cutOff},
        {"second half overwritten with NULs", nulFrom(line3), "line 3: NUL byte"},
        {"a NUL after the end record", whole + std::string(1, '\0'), "line 6: NUL byte"},
        {"a record without its colon",
         Lines({Linear(0x0800), kOk.substr(1), Rec(0, 4, Seq(4, 4)), Eof()}),
         "line 2: not a record"},
        {"a colon replaced",
         Lines({Linear(0x0800), kOk, ";" + Rec(0, 4, Seq(4, 4)).substr(1), Eof()}),
         "line 3: not a record"},
        {"text before a record's colon", Lines({Linear(0x0800), "fw " + kOk, Eof()}),
         "line 2: not a record"},
        {"a blank before a record's colon", Lines({Linear(0x0800), " " + kOk, Eof()}),
         "line 2: not a record"},
        {"text after the end record", whole + "done\r\n", "line 6: not a record"},
        {"blanks after the end record", whole + "\r\n  \r\n",
         "line 7: blanks after the end-of-file record"},
    };
    ExpectRefusals(mirx::readIntelHex, cases);
    for (const RefusalCase &c : cases) {
        // Keeps the table to its subject: a row that the converter refuses too would say nothing
        // about where the reader is the stricter of the two, and fails here.
        EXPECT_EQ(Convert(c.bytes).rc, 0) << c.name;
        ExpectSubsetOfConverter(c.bytes);
    }
}

TEST(ReadIntelHex, SameImagesAsTheConverter) {
    // In the overlapping case the second record covers 0x0800FFFC to 0x08010003, so its last four
    // bytes replace the first four of the earlier record at 0x08010000. The end record does not
    // end the reading: the byte 9 behind it still lands at 0x08000004. A CR as the last character
    // of the text is accepted, whereas one followed by more text is refused as a CR without LF.
    const std::vector<AcceptCase> cases = {
        {"records with a hole",
         Lines({Linear(0x0800), Rec(0, 0, Seq(0, 16)), Rec(0, 0x20, Seq(0x20, 16)), Eof()}),
         {{0x08000000, Seq(0, 16)}, {0x08000020, Seq(0x20, 16)}}},
        {"later record wins, out of order",
         Lines({Linear(0x0801), Rec(0, 0, Seq(0, 8)), Linear(0x0800), Rec(0, 0xFFFC, Seq(8, 8)),
                Eof()}),
         {{0x08010000, Seq(0, 8)}, {0x0800FFFC, Seq(8, 8)}}},
        {"bare LFs, no last line end",
         Linear(0x2000) + "\n" + Rec(0, 0x10, Seq(1, 3)) + "\n" + Eof(),
         {{0x20000010, Seq(1, 3)}}},
        {"limit is inclusive",
         Lines({Linear(0x0800), Rec(0, 0, {1}), Linear((kTop - 1) >> 16),
                Rec(0, (kTop - 1) & 0xFFFF, {2}), Eof()}),
         {{0x08000000, {1}}, {kTop - 1, {2}}}},
        {"empty lines with blanks, records and empty lines after the end record",
         "\r\n \t\r\n" + Linear(0x0800) + "\r\n" + kOk + "\r\n\t\n\n" + Eof() + "\r\n" +
             Rec(0, 4, {9}) + "\r\n\n\r\n",
         {{0x08000000, Seq(0, 4)}, {0x08000004, {9}}}},
        {"a CR that ends the text",
         Lines({Linear(0x0800), kOk}) + Eof() + "\r",
         {{0x08000000, Seq(0, 4)}}},
    };
    ExpectImages(mirx::readIntelHex, cases);
    for (const AcceptCase &c : cases) {
        // Needed beside the subset check, which passes without comparing anything when the reader
        // refuses. Here the converter has to take the file as well, so the written pieces, the
        // reader and the converter are all held to one image.
        EXPECT_EQ(Convert(c.bytes).rc, 0) << c.name;
        ExpectSubsetOfConverter(c.bytes);
    }
}

TEST(ReadIntelHex, NullReasonAndImage) {
    // Both output pointers may be null. The good file goes through the path that would store the
    // image, and the record that is too short through the one that would store the reason; the
    // result alone must still be right.
    const QByteArray good = Q(Lines({Linear(0x0800), kOk, Eof()}));
    EXPECT_TRUE(mirx::readIntelHex(good, nullptr, nullptr));
    EXPECT_FALSE(mirx::readIntelHex(QByteArray(":00"), nullptr, nullptr));
}

// --- S-record -----------------------------------------------------------------------------------

TEST(ReadSRecord, Images) {
    // A header record. Its two letters are not part of the image and it does not count as a data
    // record: the first case has it in front of three data records and an S5 count of 3.
    const std::string s0 = SRec(0, 0, {'f', 'w'});
    // The first case joins 0xFFF0 to 0xFFFF, 0x10000 to 0x1000F and four bytes from 0x10010 into
    // 36 bytes without a gap, across three address widths. A count record is checked against the
    // data records so far, hence 0, 1 and 2 in one file. Data records without bytes are counted,
    // but the one at 0x09000000 must not widen the image, which would otherwise pass 4 MiB. The
    // longest S3 record has 250 data bytes because its count byte, at most 255, also covers four
    // address bytes and the checksum.
    const std::vector<AcceptCase> cases = {
        {"S1, S2 and S3 records in one file",
         Lines({s0, SRec(1, 0xFFF0, Seq(0, 16)), SRec(2, 0x010000, Seq(16, 16)),
                SRec(3, 0x00010010, Seq(32, 4)), SRec(5, 3), SRec(9, 0)}),
         {{0xFFF0, Seq(0, 36)}}},
        {"out of order: lowest to highest, holes 0xFF",
         Lines({SRec(3, 0x08000100, Seq(1, 4)), SRec(3, 0x08000000, Seq(9, 2)), SRec(7, 0)}),
         {{0x08000000, Seq(9, 2)}, {0x08000100, Seq(1, 4)}}},
        {"a later record overwrites an earlier one",
         Lines({SRec(3, 0x08000000, Seq(0, 8)), SRec(3, 0x08000004, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}),
                SRec(3, 0x08000002, {0xB0}), SRec(7, 0)}),
         {{0x08000000, {0, 1, 0xB0, 3, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4}}}},
        {"S6 count, S8 end",
         Lines({SRec(2, 0x100000, Seq(0, 4)), SRec(2, 0x100004, Seq(4, 4)), SRec(6, 2),
                SRec(8, 0x100000)}),
         {{0x100000, Seq(0, 8)}}},
        {"counts check the data records before them",
         Lines({SRec(5, 0), SRec(1, 0x10, {1}), SRec(5, 1), SRec(1, 0x11, {2}), SRec(5, 2),
                SRec(9, 0)}),
         {{0x10, {1, 2}}}},
        {"records and empty lines after the end record are taken",
         Lines({SRec(1, 0x20, {1}), SRec(9, 0), "", SRec(1, 0x21, {2}), ""}),
         {{0x20, {1, 2}}}},
        {"data records without bytes neither start nor stretch the image",
         Lines({SRec(3, 0x08000000), SRec(3, 0x08000010, Seq(0, 4)), SRec(3, 0x09000000),
                SRec(5, 3), SRec(7, 0)}),
         {{0x08000010, Seq(0, 4)}}},
        {"longest S3 record",
         Lines({SRec(3, 0x08000000, Seq(0, 250)), SRec(7, 0)}),
         {{0x08000000, Seq(0, 250)}}},
        {"data up to the top of the address space",
         Lines({SRec(3, 0xFFFFFFF0, Seq(0, 16)), SRec(7, 0)}),
         {{0xFFFFFFF0, Seq(0, 16)}}},
        {"bare LFs, no last line end",
         s0 + "\n" + SRec(1, 0x40, Seq(0, 4)) + "\n" + SRec(9, 0),
         {{0x40, Seq(0, 4)}}},
        {"a CR that ends the text",
         Lines({SRec(1, 0x40, Seq(0, 4))}) + SRec(9, 0) + "\r",
         {{0x40, Seq(0, 4)}}},
        {"empty lines, with blanks or without, skipped",
         "\r\n" + SRec(1, 0x40, {7}) + "\r\n \t\r\n\n" + SRec(1, 0x41, {8}) + "\r\n\r\n" +
             SRec(9, 0) + "\r\n\r\n",
         {{0x40, {7, 8}}}},
        {"lower-case digits", "S1050040070ba8\nS9030000fc\n", {{0x40, {7, 0x0B}}}},
        {"4 MiB exactly",
         Lines({SRec(3, 0x08000000, {1}), SRec(3, kTop - 1, {2}), SRec(7, 0)}),
         {{0x08000000, {1}}, {kTop - 1, {2}}}},
    };
    ExpectImages(mirx::readSRecord, cases);
}

TEST(ReadSRecord, RefusalsWithLineAndReason) {
    // The text is S107004000010203B2. It has no end record, so a row made of this line and a
    // faulty one also shows that a line's fault is reported before the missing end record.
    const std::string ok = SRec(1, 0x40, Seq(0, 4));
    // The good record without its two checksum digits, for cases that put something else there. A
    // NUL and one digit keep the length and the even number of characters, so the NUL itself is
    // the fault that is found.
    const std::string bad = ok.substr(0, ok.size() - 2);
    // As with HEX, the checksums of the records with a wrong count are right for that count: in
    // S10600400001B8 the sum is 0x47 and its complement B8. S304000000FB has a count of 4, while
    // an S3 record needs at least 5, four for the address and one for the checksum. The S6 count
    // 0x10001 would pass as 1 if it were cut to 16 bits, so the row shows that its 24 bits are
    // used.
    const std::vector<RefusalCase> cases = {
        {"empty", "", "no records"},
        {"empty lines only", "\r\n \t\n\r\n", "no records"},
        {"header and end only", Lines({SRec(0, 0, {'h'}), SRec(9, 0)}), "no data bytes"},
        {"data records without bytes", Lines({SRec(1, 0x40), SRec(5, 1), SRec(9, 0)}),
         "no data bytes"},
        {"checksum", Lines({SRec(0, 0), ok, bad + "00"}), "line 3: checksum"},
        {"checksum of a header", Lines({"S0030000FD", ok}), "line 1: checksum"},
        {"not a hex digit", Lines({ok, "S1050040G001B9"}), "line 2: not a hex digit"},
        {"NUL inside", Lines({ok, bad + std::string(1, '\0') + "0"}), "line 2: not a hex digit"},
        {"trailing space", Lines({ok + " "}), "line 1: not a hex digit"},
        {"count larger than the line", Lines({ok, "S10600400001B8"}),
         "line 2: byte count does not match the line"},
        {"count smaller than the line", Lines({ok, "S10400400001BA"}),
         "line 2: byte count does not match the line"},
        {"odd number of digits", Lines({ok, ok + "0"}), "line 2: odd number of digits"},
        {"no count", Lines({ok, "S1"}), "line 2: record too short"},
        {"reserved type S4", Lines({ok, SRec(4, 0)}), "line 2: unknown record type S4"},
        {"leading space", " " + ok + "\r\n", "line 1: not an S-record"},
        {"an Intel HEX record", Lines({":00000001FF"}), "line 1: not an S-record"},
        {"not a type digit", Lines({ok, "SX030000FC"}), "line 2: not an S-record"},
        {"lower-case s", Lines({"s" + ok.substr(1)}), "line 1: not an S-record"},
        {"CR without LF", ok + "\r" + ok + "\r\n", "line 1: CR without LF"},
        {"count too small for the address", Lines({ok, "S304000000FB"}),
         "line 2: byte count too small for an S3 record"},
        {"data in an end record", Lines({ok, SRec(9, 0, {1})}),
         "line 2: data bytes in an S9 record"},
        {"data in a count record", Lines({ok, SRec(5, 1, {1})}),
         "line 2: data bytes in an S5 record"},
        {"count too high", Lines({ok, ok, SRec(5, 3), SRec(9, 0)}),
         "line 3: record count 3, but 2 data records before it"},
        {"count before the records", Lines({SRec(5, 1), ok}),
         "line 1: record count 1, but 0 data records before it"},
        {"S6 count", Lines({ok, SRec(6, 0x10001)}),
         "line 2: record count 65537, but 1 data records before it"},
        {"the first fault wins", Lines({ok, "S1", SRec(4, 0)}), "line 2: record too short"},
        {"past 4 GiB", Lines({ok, SRec(3, 0xFFFFFFF0, Seq(0, 17))}),
         "line 2: data runs past 0xffffffff"},
        {"records 4 MiB + 1 apart",
         Lines({SRec(3, 0x08000000, {1}), SRec(3, kTop, {2}), SRec(7, 0)}),
         "image larger than 4 MiB"},
        // Files that were not read whole.
        {"cut before the end record", Lines({SRec(0, 0), ok, SRec(5, 1)}),
         "no end record (S7, S8 or S9): the file may be cut off"},
        {"cut after a record's digits", Lines({SRec(0, 0)}) + ok,
         "no end record (S7, S8 or S9): the file may be cut off"},
        {"second half overwritten with NULs", Lines({ok}) + std::string(20, '\0'),
         "line 2: not an S-record"},
        {"a NUL after the end record", Lines({ok, SRec(9, 0)}) + std::string(1, '\0'),
         "line 3: not an S-record"},
        {"text after the end record", Lines({ok, SRec(9, 0), "done"}), "line 3: not an S-record"},
        {"blanks after the end record", Lines({ok, SRec(9, 0), "", " "}),
         "line 4: blanks after the end record"},
        {"the missing end record before the file-wide rules", Lines({SRec(1, 0x40)}),
         "no end record (S7, S8 or S9): the file may be cut off"},
    };
    ExpectRefusals(mirx::readSRecord, cases);
}

// --- ELF (hand-made files; those of the ARM assembler and linker are in ImageCommonTest) --------

TEST(ReadElf, Images) {
    // In the first case 12 bytes run at 0x20000000 but belong at 0x08000040, and the memory size
    // of 0x100 adds nothing to them. In the section case the first segment gives bytes 0 to 15 and
    // 32 to 43 of its 64; the rest is not allocated, has no file bytes or lies in no section. The
    // section of the second segment is placed by that segment's load address, again 0x08000040.
    const std::vector<AcceptCase> cases = {
        {"load address, not run address",
         ElfFile({Load(0x08000000, Seq(0, 64)),
                  ElfSegment{PT_LOAD, 0x08000040, 0x20000000, Seq(100, 12), 0x100}}),
         {{0x08000000, Seq(0, 64)}, {0x08000040, Seq(100, 12)}}},
        {"segments out of order, with a hole",
         ElfFile({Load(0x08001000, Seq(1, 8)), Load(0x08000000, Seq(9, 8))}),
         {{0x08000000, Seq(9, 8)}, {0x08001000, Seq(1, 8)}}},
        {"adjacent segments",
         ElfFile({Load(0x08000000, Seq(0, 8)), Load(0x08000008, Seq(8, 8))}),
         {{0x08000000, Seq(0, 16)}}},
        {"no file bytes and not loadable: skipped",
         ElfFile({ElfSegment{PT_LOAD, 0x20000000, 0x20000000, {}, 0x400},
                  ElfSegment{PT_NOTE, 0x30000000, 0x30000000, Seq(0, 8)},
                  ElfSegment{PT_ARM_EXIDX, 0x08000100, 0x08000100, Seq(0, 8)},
                  Load(0x08000000, Seq(5, 4))}),
         {{0x08000000, Seq(5, 4)}}},
        // With section headers, only the sections' bytes: not the padding between them, nor a
        // section without file bytes or not allocated, nor one in a segment that is not loaded.
        {"sections pick the bytes of the segments",
         ElfFile({Load(0x08000000, Seq(0, 64)),
                  ElfSegment{PT_LOAD, 0x08000040, 0x20000000, Seq(100, 8), 0x40},
                  ElfSegment{PT_NOTE, 0x30000000, 0x30000000, Seq(0, 8)}},
                 {{SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 16},
                  {SHT_PROGBITS, 0, 0, 16, 16},
                  {SHT_INIT_ARRAY, SHF_ALLOC | SHF_WRITE, 0, 32, 12},
                  {SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0, 48, 16},
                  {SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 1, 0, 8},
                  {SHT_PROGBITS, SHF_ALLOC, 2, 0, 8}}),
         {{0x08000000, Seq(0, 16)}, {0x08000020, Seq(32, 12)}, {0x08000040, Seq(100, 8)}}},
        {"4 MiB exactly",
         ElfFile({Load(0x08000000, {1}), Load(kTop - 1, {2})}),
         {{0x08000000, {1}}, {kTop - 1, {2}}}},
        {"data up to the top of the address space",
         ElfFile({Load(0xFFFFFFF0, Seq(0, 16))}),
         {{0xFFFFFFF0, Seq(0, 16)}}},
    };
    ExpectImages(mirx::readElf, cases);
}

// The good file with one field changed at its offset.
template <typename Field> std::string Spoiled(std::string file, std::size_t offset, Field value) {
    // Writes as many bytes as the type of value has, so the caller must pass the exact width of
    // the field: char for the identification bytes, Elf32_Half or Elf32_Word for the others. A
    // plain int 2 for the version byte would overwrite the three bytes after it too. The offset is
    // not checked against the file's size.
    std::memcpy(file.data() + offset, &value, sizeof value);
    // The file came in by value, so the caller's good file stays as it was and can be spoiled
    // afresh for the next case.
    return file;
}

TEST(ReadElf, Refusals) {
    // Has no section headers, so its segments are taken whole. The 8 bytes of the second segment
    // must end the file: the case that sets p_filesz to 9 counts on the ninth byte lying outside.
    const std::string good = ElfFile({Load(0x08000000, Seq(0, 32)), Load(0x08000100, Seq(0, 8))});
    // Counts on ElfFile writing the program headers straight after the ELF header, so the first
    // starts at 52 and the second at 84. If that layout changed, the cases that spoil a p_ field
    // would alter other bytes.
    const std::size_t phdr0 = sizeof(Elf32_Ehdr);
    const std::size_t phdr1 = phdr0 + sizeof(Elf32_Phdr);
    // One section for each segment, as headers 1 and 2, since header 0 is the null one.
    const std::string withSection =
        ElfFile({Load(0x08000000, Seq(0, 32)), Load(0x08000100, Seq(0, 8))},
                {{SHT_PROGBITS, SHF_ALLOC, 0, 0, 32}, {SHT_PROGBITS, SHF_ALLOC, 1, 0, 8}});
    // The second section is neither allocated nor of a type with program data, so it adds nothing
    // to the image. Its place in the file is checked all the same, as the case with offset 0x10000
    // expects.
    const std::string notLoaded =
        ElfFile({Load(0x08000000, Seq(0, 32))},
                {{SHT_PROGBITS, SHF_ALLOC, 0, 0, 32}, {SHT_NOTE, 0, 0, 0, 8}});
    // Where a field of section header i lies (0 is the null one).
    const auto sectionField = [](const std::string &file, std::size_t i, std::size_t field) {
        // Copied into a local header rather than read through a cast pointer, as the characters of
        // a string need not be aligned for an Elf32_Ehdr.
        Elf32_Ehdr header;
        std::memcpy(&header, file.data(), sizeof header);
        // The table's place is taken from the file itself. With headers of 40 bytes and sh_offset
        // at byte 16, that field of section 2 lies at e_shoff + 96.
        return header.e_shoff + i * sizeof(Elf32_Shdr) + field;
    };
    // The segment offset 0xFFFFFFF0 plus 32 bytes wraps to 0x10 in 32 bits, which would look like
    // a place inside the file, so the row needs a bounds check that does not wrap. An overlap is
    // reported at the higher of the two starts: 0x101 bytes from 0x08000000 reach one byte into
    // 0x08000100. Sections that overlap because their segments do are reported as segments. When
    // section headers exist but none is allocated, the reader does not fall back on the whole
    // segments: there are no loadable bytes.
    const std::vector<RefusalCase> cases = {
        {"empty", "", "no ELF header"},
        {"text", "S00600004844521B\r\n", "no ELF header"},
        {"magic only", good.substr(0, 4), "truncated ELF header"},
        {"identification only", good.substr(0, EI_NIDENT), "truncated ELF header"},
        {"header cut short", good.substr(0, 40), "truncated ELF header"},
        {"64-bit", Spoiled(good, EI_CLASS, char(ELFCLASS64)), "class 64-bit, not 32-bit"},
        {"no class", Spoiled(good, EI_CLASS, char(ELFCLASSNONE)), "class 0, not 32-bit"},
        {"big-endian", Spoiled(good, EI_DATA, char(ELFDATA2MSB)), "big-endian, not little-endian"},
        {"no data encoding", Spoiled(good, EI_DATA, char(7)), "data encoding 7, not little-endian"},
        {"ELF version", Spoiled(good, EI_VERSION, char(2)), "ELF version 2, not 1"},
        {"x86", Spoiled(good, offsetof(Elf32_Ehdr, e_machine), Elf32_Half{EM_386}),
         "machine 3, not ARM"},
        {"RISC-V", Spoiled(good, offsetof(Elf32_Ehdr, e_machine), Elf32_Half{EM_RISCV}),
         "machine 243, not ARM"},
        {"no program headers", ElfFile({}), "no loadable bytes"},
        {"nothing loadable with bytes",
         ElfFile({ElfSegment{PT_LOAD, 0x20000000, 0x20000000, {}, 0x400},
                  ElfSegment{PT_NOTE, 0x08000000, 0x08000000, Seq(0, 4)}}),
         "no loadable bytes"},
        {"program headers of another size",
         Spoiled(good, offsetof(Elf32_Ehdr, e_phentsize), Elf32_Half{sizeof(Elf32_Phdr) + 4}),
         "program headers of 36 bytes, not 32"},
        {"program headers past the end",
         Spoiled(good, offsetof(Elf32_Ehdr, e_phoff), Elf32_Off(good.size() - 8)),
         "program headers outside the file"},
        {"more program headers than the file holds",
         Spoiled(good, offsetof(Elf32_Ehdr, e_phnum), Elf32_Half{40}),
         "program headers outside the file"},
        {"segment data past the end",
         Spoiled(good, phdr1 + offsetof(Elf32_Phdr, p_filesz), Elf32_Word{9}),
         "segment data outside the file"},
        {"segment offset past the end",
         Spoiled(good, phdr0 + offsetof(Elf32_Phdr, p_offset), Elf32_Off{0xFFFFFFF0}),
         "segment data outside the file"},
        {"overlapping segments",
         ElfFile({Load(0x08000100, Seq(0, 16)), Load(0x08000000, Seq(0, 0x101))}),
         "overlapping segments at 0x08000100"},
        {"segment inside another",
         ElfFile({Load(0x08000000, Seq(0, 0x200)), Load(0x08001000, {1}),
                  ElfSegment{PT_LOAD, 0x08000010, 0x20000000, Seq(0, 4)}}),
         "overlapping segments at 0x08000010"},
        {"section running past its segment",
         ElfFile({Load(0x08000000, Seq(0, 32)), Load(0x08000100, Seq(0, 32))},
                 {{SHT_PROGBITS, SHF_ALLOC, 0, 8, 40}}),
         "section at 0x08000008 runs past its segment"},
        {"overlapping sections",
         ElfFile({Load(0x08000000, Seq(0, 32))},
                 {{SHT_PROGBITS, SHF_ALLOC, 0, 0, 16}, {SHT_PROGBITS, SHF_ALLOC, 0, 8, 16}}),
         "overlapping sections at 0x08000008"},
        {"sections of overlapping segments",
         ElfFile({Load(0x08000000, Seq(0, 32)), Load(0x08000010, Seq(0, 32))},
                 {{SHT_PROGBITS, SHF_ALLOC, 1, 0, 4}, {SHT_PROGBITS, SHF_ALLOC, 0, 0, 32}}),
         "overlapping segments at 0x08000010"},
        {"section headers past the end",
         Spoiled(ElfFile({Load(0x08000000, Seq(0, 32))}, {{SHT_PROGBITS, SHF_ALLOC, 0, 0, 32}}),
                 offsetof(Elf32_Ehdr, e_shoff), Elf32_Off{0x1000}),
         "section headers outside the file"},
        {"more section headers than the file holds",
         Spoiled(ElfFile({Load(0x08000000, Seq(0, 32))}, {{SHT_PROGBITS, SHF_ALLOC, 0, 0, 32}}),
                 offsetof(Elf32_Ehdr, e_shnum), Elf32_Half{9}),
         "section headers outside the file"},
        {"section headers of another size",
         Spoiled(ElfFile({Load(0x08000000, Seq(0, 32))}, {{SHT_PROGBITS, SHF_ALLOC, 0, 0, 32}}),
                 offsetof(Elf32_Ehdr, e_shentsize), Elf32_Half{sizeof(Elf32_Shdr) - 4}),
         "section headers of 36 bytes, not 40"},
        {"no section loaded",
         ElfFile({Load(0x08000000, Seq(0, 32))}, {{SHT_PROGBITS, 0, 0, 0, 32}}),
         "no loadable bytes"},
        // A section whose bytes lie outside the file: cut or damaged, whether it is loaded or not
        // (objcopy refuses such a file too).
        {"section offset past the end",
         Spoiled(withSection, sectionField(withSection, 2, offsetof(Elf32_Shdr, sh_offset)),
                 Elf32_Off(withSection.size())),
         "section data outside the file"},
        {"section running past the end",
         Spoiled(withSection, sectionField(withSection, 1, offsetof(Elf32_Shdr, sh_size)),
                 Elf32_Word(withSection.size())),
         "section data outside the file"},
        {"section not loaded past the end",
         Spoiled(notLoaded, sectionField(notLoaded, 2, offsetof(Elf32_Shdr, sh_offset)),
                 Elf32_Off{0x10000}),
         "section data outside the file"},
        {"past 4 GiB", ElfFile({Load(0xFFFFFFF0, Seq(0, 17))}),
         "segment at 0xfffffff0: data runs past 0xffffffff"},
        {"segments 4 MiB + 1 apart", ElfFile({Load(0x08000000, {1}), Load(kTop, {2})}),
         "image larger than 4 MiB"},
    };
    // Unlike the text formats, the reasons here carry no line number; where a place helps, they
    // name the load address.
    ExpectRefusals(mirx::readElf, cases);
}

} // namespace
