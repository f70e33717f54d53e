// Converts files written by independent Intel HEX writers (srecord's srec_cat, binutils' objcopy)
// and checks that the image equals the data the files were written from.
#include "HexTestSupport.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

namespace fs = std::filesystem;
using hextest::FindOnPath;
using hextest::RunTool;

// The bytes from address up to, but not including, address + size. That sum must fit in 32 bits,
// as WriteSegments computes it as unsigned.
struct Segment {
    unsigned address;
    std::size_t size;
};

// The 0x prefix makes the tools read the value as hexadecimal when it is passed as an argument.
std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// A test calls WriteSegments, runs a tool on the Binary(i) files so that it writes Output(), then
// calls ExpectConvertsTo. The order matters because WriteSegments also sets the start address that
// the last step checks.
class Interop : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the path must be a writable string and is kept
        // only after the call.
        std::string pattern = (fs::temp_directory_path() / "hex_interop_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Returns an empty string after a non-fatal failure, since a fatal assertion cannot be used in
    // a function that returns a value; callers must stop on empty themselves.
    std::string Tool(const std::string &name, const std::string &package) {
        const std::string found = FindOnPath(name);
        if (found.empty())
            ADD_FAILURE() << name << " is not on PATH; install the Debian package " << package
                          << " (make deps installs it)";
        return found;
    }

    // Writes one binary file of deterministic pseudo-random bytes per segment and returns the
    // image they make: lowest to highest address, holes 0xFF.
    Bytes WriteSegments(const std::vector<Segment> &segments, unsigned seed) {
        std::mt19937 random(seed);
        unsigned low = UINT32_MAX, high = 0;
        for (const Segment &s : segments) {
            low = std::min(low, s.address);
            // high is the exclusive end. For the first layout low is 0x0800FF00 and high is
            // 0x0803FFF0 + 40 = 0x08040018, which gives an image of 0x30118 bytes.
            high = std::max(high, unsigned(s.address + s.size));
        }
        start_ = low;
        Bytes image(high - low, 0xFF);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            Bytes data(segments[i].size);
            for (unsigned char &b : data)
                b = static_cast<unsigned char>(random() >> 24);
            std::copy(data.begin(), data.end(), image.begin() + (segments[i].address - low));
            // The temporary stream is destroyed at the end of the statement, so the file is
            // flushed and closed before a tool reads it.
            std::ofstream(Binary(i), std::ios::binary)
                .write(reinterpret_cast<const char *>(data.data()), data.size());
        }
        return image;
    }

    std::string Binary(std::size_t i) const {
        return (dir_ / ("seg" + std::to_string(i) + ".bin")).string();
    }
    std::string Output() const { return (dir_ / "out.hex").string(); }

    void ExpectConvertsTo(const Bytes &image) {
        std::ifstream in(Output(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // A missing output file also ends here, because a stream that failed to open yields no
        // text.
        ASSERT_FALSE(text.empty()) << "the tool wrote no file";
        const Converted out = Convert(text);
        ASSERT_EQ(out.rc, 0) << text.substr(0, 400);
        EXPECT_EQ(out.start, start_);
        ASSERT_EQ(out.image.size(), image.size());
        // Comparing to a bool keeps a mismatch from printing both images, which can be nearly
        // 200,000 bytes long.
        EXPECT_TRUE(out.image == image) << "image differs from the data the file was written from";
    }

    fs::path dir_;
    // Lowest segment address, set by WriteSegments.
    unsigned start_ = 0;
};

// Gaps, odd sizes and alignments, data running over 64 KiB boundaries.
const std::vector<std::vector<Segment>> kLayouts = {
    {{0x0800FF00, 0x300}, {0x08012345, 1000}, {0x0803FFF0, 40}},
    {{0x08000000, 4096}, {0x08001801, 1}, {0x0801FFFF, 2}, {0x08030000, 600}},
};

// GoogleTest finds this by argument-dependent lookup, so a layout's segments print as, for
// example, 0x800FF00+768.
void PrintTo(const Segment &s, std::ostream *os) {
    *os << Hex(s.address) << "+" << s.size;
}

// layout is an index into kLayouts. lineEnd is both a srec_cat argument and part of the test name,
// so it must be alphanumeric.
struct SrecCase {
    std::size_t layout;
    int recordSize;
    const char *lineEnd;
};

class SrecCat : public Interop, public testing::WithParamInterface<SrecCase> {};

TEST_P(SrecCat, ImageEqualsInput) {
    const SrecCase &c = GetParam();
    const std::string tool = Tool("srec_cat", "srecord");
    ASSERT_FALSE(tool.empty());
    // The seed varies with the record size, so 16-byte records get seed 1016 and 32-byte records
    // 1032.
    const Bytes image = WriteSegments(kLayouts[c.layout], 1000 + c.recordSize);
    std::vector<std::string> args = {tool};
    // The options after a file name apply to that input alone: read it as raw bytes, then move it
    // from 0 to its segment's address.
    for (std::size_t i = 0; i < kLayouts[c.layout].size(); ++i)
        args.insert(args.end(),
                    {Binary(i), "-binary", "-offset", Hex(kLayouts[c.layout][i].address)});
    args.insert(args.end(), {"-o", Output(), "-intel", "-obs=" + std::to_string(c.recordSize),
                             std::string("-line-termination=") + c.lineEnd});
    ASSERT_EQ(RunTool(args), 0);
    ExpectConvertsTo(image);
}

// 255 is the largest data length that the one-byte count of an Intel HEX record can hold.
INSTANTIATE_TEST_SUITE_P(Hex, SrecCat,
                         testing::Values(SrecCase{0, 16, "lf"}, SrecCase{0, 32, "crlf"},
                                         SrecCase{0, 64, "lf"}, SrecCase{0, 255, "lf"},
                                         SrecCase{1, 16, "crlf"}, SrecCase{1, 32, "lf"},
                                         SrecCase{1, 64, "crlf"}, SrecCase{1, 255, "crlf"}),
                         [](const testing::TestParamInfo<SrecCase> &info) {
                             return "Layout" + std::to_string(info.param.layout) + "Records" +
                                    std::to_string(info.param.recordSize) + info.param.lineEnd;
                         });

class Objcopy : public Interop, public testing::WithParamInterface<std::vector<Segment>> {};

// objcopy writes 16-byte records, segment records (02) below 1 MiB and linear ones (04) above.
TEST_P(Objcopy, ImageEqualsInput) {
    const std::vector<Segment> &segments = GetParam();
    const std::string tool = Tool("objcopy", "binutils");
    ASSERT_FALSE(tool.empty());
    const Bytes image = WriteSegments(segments, 77);
    std::vector<std::string> args = {
        tool, "-I", "binary", "-O", "ihex", "--change-addresses=" + Hex(segments[0].address)};
    // Segment 0 is the main input, moved by --change-addresses; the others are added as sections
    // at absolute addresses. Without the alloc and load flags objcopy would leave their contents
    // out of the HEX output.
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const std::string name = ".s" + std::to_string(i);
        args.insert(args.end(), {"--add-section", name + "=" + Binary(i), "--set-section-flags",
                                 name + "=contents,alloc,load", "--change-section-address",
                                 name + "=" + Hex(segments[i].address)});
    }
    args.insert(args.end(), {Binary(0), Output()});
    ASSERT_EQ(RunTool(args), 0);
    ExpectConvertsTo(image);
}

// In the third set, 0xFF80 + 0x100 crosses 64 KiB, 0xFFFC0 + 100 ends at 0x100024 and so crosses 1
// MiB, and the last segment lies wholly above it.
INSTANTIATE_TEST_SUITE_P(Hex, Objcopy,
                         testing::Values(kLayouts[0], kLayouts[1],
                                         std::vector<Segment>{
                                             {0xFF80, 0x100}, {0xFFFC0, 100}, {0x123457, 500}}),
                         [](const testing::TestParamInfo<std::vector<Segment>> &info) {
                             // Relies on the two kLayouts entries coming first in the values; a
                             // further set would need its own name, as test names must be unique.
                             return info.index < 2 ? "Layout" + std::to_string(info.index)
                                                   : "SegmentThenLinear";
                         });

} // namespace
