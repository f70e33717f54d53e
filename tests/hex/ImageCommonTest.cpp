// One table of images, each written as an Intel HEX file, an S-record file and an ELF file (made
// with the ARM assembler and linker), all of which must read as the same image. The files are
// cross-checked with independent tools: srec_cat converts the HEX file into S-records and the
// S-record file into HEX, objcopy turns the ELF file into a flat binary and into HEX, and the
// readers must agree with all of them.
#include "ImageTestSupport.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using mirx::Image;
using namespace imagetest;
using hextest::FindOnPath;
using hextest::ReadFile;
using hextest::RunTool;
using hextest::ScratchDir;
using hextest::WriteFile;

// Data at a load address; in the ELF file the section runs at runAddress (0: where it is loaded).
struct Part {
    unsigned address;
    std::size_t size;
    unsigned runAddress = 0;
};

struct CommonCase {
    const char *name;
    std::vector<Part> parts; // not overlapping, in the order the files list them
    // The ELF file's linker script places the sections in FLASH and SRAM memory regions, each
    // after the one before (> SRAM AT> FLASH for a section run elsewhere), as firmware scripts do,
    // FLASH starting at the first part; otherwise each section is placed at its address.
    bool regions = false;
    // The linker puts the ELF headers (and the padding up to the first part) into the first
    // loadable segment, as it does when they fit on the page below the first section.
    bool headersLoaded = false;
};

void PrintTo(const CommonCase &c, std::ostream *os) {
    *os << c.name;
}

constexpr unsigned kFlash = 0x08000000;
constexpr unsigned kSram = 0x20000000;

const std::vector<CommonCase> kCases = {
    {"FlashStart", {{kFlash, 0x100}}},
    {"HolesAcross64KiB", {{kFlash, 0x40}, {0x0800FFF0, 0x30}, {0x08012345, 1000}}},
    {"OddAddressesAndSizes", {{kFlash + 1, 1}, {0x08002003, 0x1FF}, {0x08003FFF, 2}}},
    {"OutOfOrder", {{0x08001000, 16}, {kFlash, 16}, {0x08000800, 5}}},
    {"LongerThan64KiB", {{kFlash, 70000}}},
    {"Sram", {{kSram, 0x200}, {0x20001000, 4}}},
    {"TwentyFourBitAddresses", {{0x00FE0000, 0x10}, {0x00FEFFF0, 0x20}}},
    // Initialised data run in SRAM and are loaded in flash right after the code: the image holds
    // them at their load address. (.bss follows them in SRAM and has no file bytes.)
    {"DataLoadedInFlashRunInSram", {{kFlash, 0xC8}, {kFlash + 0xC8, 0x34, kSram}}, true},
    // Firmware behind a 1 KiB boot block: the segment the linker makes for it starts at the page
    // below, with the ELF headers and zeros up to the code, none of which is to be programmed.
    {"HeadersInTheFirstSegment",
     {{kFlash + 0x400, 0x100}, {kFlash + 0x500, 0x20, kSram}},
     true,
     true},
};

std::vector<Piece> PiecesOf(const CommonCase &c) {
    std::mt19937 random(static_cast<unsigned>(c.parts.size() * 7919 + c.parts[0].address));
    std::vector<Piece> pieces;
    for (const Part &p : c.parts) {
        Bytes data(p.size);
        for (unsigned char &b : data)
            b = static_cast<unsigned char>(random() >> 24);
        pieces.push_back({p.address, data});
    }
    return pieces;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

struct Read {
    bool ok;
    Image image;
    std::string reason;
};

Read ReadWith(bool (*reader)(const QByteArray &, Image *, QString *), const std::string &bytes) {
    Read r{false, {}, {}};
    QString reason;
    r.ok = reader(Q(bytes), &r.image, &reason);
    r.reason = reason.toStdString();
    return r;
}

#define EXPECT_READS_AS(reader, bytes, expected)                                                   \
    do {                                                                                           \
        const Read read_ = ReadWith(reader, bytes);                                                \
        ASSERT_TRUE(read_.ok) << #reader << ": " << read_.reason;                                  \
        EXPECT_EQ(read_.image, expected) << #reader;                                               \
    } while (0)

class ImageCommon : public testing::TestWithParam<CommonCase> {
protected:
    const std::vector<Piece> pieces_ = PiecesOf(GetParam());
    const Image image_ = ImageOf(pieces_);
};

TEST_P(ImageCommon, HexAndSRecordFiles) {
    EXPECT_READS_AS(mirx::readIntelHex, HexFile(pieces_), image_);
    EXPECT_READS_AS(mirx::readSRecord, SRecordFile(pieces_), image_);
}

#define EXPECT_REFUSED(reader, bytes, expected)                                                    \
    do {                                                                                           \
        const Read read_ = ReadWith(reader, bytes);                                                \
        EXPECT_FALSE(read_.ok) << #reader;                                                         \
        EXPECT_EQ(read_.reason.substr(0, std::string(expected).size()), expected) << #reader;      \
    } while (0)

// Where line number n (from 1) of text begins.
std::size_t LineStart(const std::string &text, std::size_t n) {
    std::size_t at = 0;
    while (--n > 0)
        at = text.find('\n', at) + 1;
    return at;
}

// The number of the line that holds the byte at offset.
std::size_t LineAt(const std::string &text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

std::string LineText(std::size_t n) {
    return "line " + std::to_string(n) + ": ";
}

// Each text file damaged as a copy or a download that stopped damages it: cut at a line end,
// its second half overwritten with NUL bytes from its middle byte, one line's first character
// lost. Each is refused, at the line where the damage begins.
TEST_P(ImageCommon, DamagedHexAndSRecordFiles) {
    const std::string hex = HexFile(pieces_), srec = SRecordFile(pieces_);
    const std::size_t hexLines = LineAt(hex, hex.size() - 1);
    const std::size_t srecLines = LineAt(srec, srec.size() - 1);
    const char *const hexCut = "no end-of-file record: the file may be cut off";
    const char *const srecCut = "no end record (S7, S8 or S9): the file may be cut off";
    EXPECT_REFUSED(mirx::readIntelHex, hex.substr(0, LineStart(hex, hexLines / 2 + 1)), hexCut);
    EXPECT_REFUSED(mirx::readIntelHex, hex.substr(0, LineStart(hex, hexLines)), hexCut);
    EXPECT_REFUSED(mirx::readSRecord, srec.substr(0, LineStart(srec, srecLines / 2 + 1)), srecCut);
    EXPECT_REFUSED(mirx::readSRecord, srec.substr(0, LineStart(srec, srecLines)), srecCut);

    const auto nulFilled = [](const std::string &text) {
        const std::size_t middle = text.size() / 2;
        return text.substr(0, middle) + std::string(text.size() - middle, '\0');
    };
    EXPECT_REFUSED(mirx::readIntelHex, nulFilled(hex),
                   LineText(LineAt(hex, hex.size() / 2)) + "NUL byte");
    EXPECT_REFUSED(mirx::readSRecord, nulFilled(srec), LineText(LineAt(srec, srec.size() / 2)));

    const auto firstCharacterLost = [](std::string text, std::size_t line) {
        return text.erase(LineStart(text, line), 1);
    };
    EXPECT_REFUSED(mirx::readIntelHex, firstCharacterLost(hex, hexLines / 2),
                   LineText(hexLines / 2) + "not a record");
    EXPECT_REFUSED(mirx::readSRecord, firstCharacterLost(srec, srecLines / 2),
                   LineText(srecLines / 2) + "not an S-record");
}

// The tool tests: each finds its tools first and is skipped when one is missing.
class ToolCase : public ImageCommon {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }

    // The tool's path; empty (and the test to be skipped) when it is not installed.
    std::string Tool(const std::string &name, const char *package) {
        const std::string path = FindOnPath(name);
        if (path.empty())
            missing_ = name + " is not on PATH (Debian package " + package + ")";
        return path;
    }

    // The ELF file of the case, made with the ARM assembler and linker: each part's bytes in a
    // section of their own (.incbin), placed by a linker script. Empty when a tool is missing.
    std::string BuildElf() {
        const std::string as = Tool("arm-none-eabi-as", "binutils-arm-none-eabi");
        const std::string ld = Tool("arm-none-eabi-ld", "binutils-arm-none-eabi");
        if (!missing_.empty())
            return {};
        const CommonCase &c = GetParam();
        std::string source;
        std::string script;
        if (c.regions)
            script = "MEMORY {\n  FLASH (rx) : ORIGIN = " + Hex(c.parts[0].address) +
                     ", LENGTH = 64K\n  SRAM (rwx) : ORIGIN = " + Hex(kSram) + ", LENGTH = 8K\n}\n";
        script += "ENTRY(_start)\nSECTIONS {\n";
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const Part &p = c.parts[i];
            const std::string name = ".part" + std::to_string(i);
            const std::string bin = dir_ / ("part" + std::to_string(i) + ".bin");
            WriteFile(bin, std::string(pieces_[i].data.begin(), pieces_[i].data.end()));
            source += ".section " + name + (p.runAddress ? ",\"aw\"\n" : ",\"ax\"\n");
            if (i == 0)
                source += ".global _start\n_start:\n";
            source += ".incbin \"" + bin + "\"\n";
            const std::string input = "{ KEEP(*(" + name + ")) }";
            if (c.regions)
                script += "  " + name + " : " + input +
                          (p.runAddress ? " > SRAM AT> FLASH\n" : " > FLASH\n");
            else if (p.runAddress)
                script += "  " + name + " " + Hex(p.runAddress) + " : AT(" + Hex(p.address) + ") " +
                          input + "\n";
            else
                script += "  " + name + " " + Hex(p.address) + " : " + input + "\n";
        }
        if (c.regions) {
            source += ".section .bss,\"aw\",%nobits\n.space 64\n";
            script += "  .bss (NOLOAD) : { *(.bss) } > SRAM\n";
        }
        script += "}\n";
        const std::string object = dir_ / "fw.o", elf = dir_ / "fw.elf";
        EXPECT_TRUE(WriteFile(dir_ / "fw.s", source) && WriteFile(dir_ / "fw.ld", script));
        EXPECT_EQ(RunTool({as, "-o", object, dir_ / "fw.s"}), 0) << source;
        EXPECT_EQ(RunTool({ld, "-T", dir_ / "fw.ld", "-o", elf, object}), 0) << script;
        return ReadFile(elf);
    }

    ScratchDir dir_;
    std::string missing_;
};

class ImageElf : public ToolCase {};

TEST_P(ImageElf, LinkedFile) {
    const std::string elf = BuildElf();
    if (!missing_.empty())
        GTEST_SKIP() << missing_;
    ASSERT_FALSE(elf.empty());
    EXPECT_READS_AS(mirx::readElf, elf, image_);

    // The file is what the case says: the parts run elsewhere have a loadable segment whose run
    // address differs from its load address, and the ELF headers are in a loadable segment or not.
    Elf32_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    std::vector<Elf32_Phdr> loads;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf32_Phdr ph;
        std::memcpy(&ph, elf.data() + header.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD && ph.p_filesz > 0)
            loads.push_back(ph);
    }
    for (const Part &p : GetParam().parts) {
        const bool found = std::any_of(loads.begin(), loads.end(), [&p](const Elf32_Phdr &ph) {
            return ph.p_paddr == p.address && ph.p_vaddr == p.runAddress;
        });
        if (p.runAddress != 0) {
            EXPECT_TRUE(found) << "no segment loaded at " << Hex(p.address) << " to run at "
                               << Hex(p.runAddress);
        }
    }
    EXPECT_EQ(std::any_of(loads.begin(), loads.end(),
                          [](const Elf32_Phdr &ph) { return ph.p_offset == 0; }),
              GetParam().headersLoaded);
}

class ImageSrecCat : public ToolCase {};

// srec_cat writes S-records from the HEX file and HEX from the S-record file: its own record
// sizes, address widths, record count and end records (an S-record end record only when it is
// given a start address).
TEST_P(ImageSrecCat, ConvertedFiles) {
    const std::string tool = Tool("srec_cat", "srecord");
    if (!missing_.empty())
        GTEST_SKIP() << missing_;
    const std::string hex = dir_ / "in.hex", srec = dir_ / "in.srec";
    ASSERT_TRUE(WriteFile(hex, HexFile(pieces_)) && WriteFile(srec, SRecordFile(pieces_)));
    const std::string toSrec = dir_ / "out.srec", toHex = dir_ / "out.hex";
    ASSERT_EQ(RunTool({tool, hex, "-intel", "-execution-start-address", Hex(pieces_[0].address),
                       "-o", toSrec, "-motorola"}),
              0);
    ASSERT_EQ(RunTool({tool, srec, "-motorola", "-o", toHex, "-intel"}), 0);
    EXPECT_READS_AS(mirx::readSRecord, ReadFile(toSrec), image_);
    EXPECT_READS_AS(mirx::readIntelHex, ReadFile(toHex), image_);
}

class ImageObjcopy : public ToolCase {};

// objcopy places the ELF file's sections at their load addresses, from the section headers that
// readElf does not use: its flat binary (gaps 0xFF) and its HEX file hold the table's image, as
// readElf does (ImageElf).
TEST_P(ImageObjcopy, ElfAsBinaryAndHex) {
    const std::string tool = Tool("arm-none-eabi-objcopy", "binutils-arm-none-eabi");
    const std::string elf = BuildElf();
    if (!missing_.empty())
        GTEST_SKIP() << missing_;
    ASSERT_FALSE(elf.empty());
    const std::string bin = dir_ / "fw.bin", hex = dir_ / "fw.hex";
    ASSERT_EQ(RunTool({tool, "-O", "binary", "--gap-fill", "0xff", dir_ / "fw.elf", bin}), 0);
    ASSERT_EQ(RunTool({tool, "-O", "ihex", dir_ / "fw.elf", hex}), 0);
    EXPECT_EQ(Q(ReadFile(bin)), image_.bytes);
    EXPECT_READS_AS(mirx::readIntelHex, ReadFile(hex), image_);
}

// The linked ELF file with its first section's bytes moved past the file's end, as in a file cut
// short or damaged: objcopy refuses it, and so does readElf.
TEST_P(ImageObjcopy, SectionOutsideTheFile) {
    const std::string tool = Tool("arm-none-eabi-objcopy", "binutils-arm-none-eabi");
    std::string elf = BuildElf();
    if (!missing_.empty())
        GTEST_SKIP() << missing_;
    ASSERT_GE(elf.size(), sizeof(Elf32_Ehdr));
    Elf32_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    ASSERT_GE(header.e_shnum, 2);
    const std::size_t offsetField =
        header.e_shoff + sizeof(Elf32_Shdr) + offsetof(Elf32_Shdr, sh_offset);
    ASSERT_LE(offsetField + sizeof(Elf32_Off), elf.size());
    const Elf32_Off past = static_cast<Elf32_Off>(elf.size());
    std::memcpy(elf.data() + offsetField, &past, sizeof past);
    const std::string damaged = dir_ / "damaged.elf";
    ASSERT_TRUE(WriteFile(damaged, elf));

    EXPECT_NE(RunTool({tool, "-O", "binary", damaged, dir_ / "damaged.bin"}), 0);
    EXPECT_REFUSED(mirx::readElf, elf, "section data outside the file");
}

const auto kCaseName = [](const testing::TestParamInfo<CommonCase> &info) {
    return std::string(info.param.name);
};

INSTANTIATE_TEST_SUITE_P(Image, ImageCommon, testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Image, ImageElf, testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Image, ImageSrecCat, testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Image, ImageObjcopy, testing::ValuesIn(kCases), kCaseName);

} // namespace
