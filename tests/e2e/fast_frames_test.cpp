// The fast link mode on the wire. The built console downloads, verifies and uploads against
// mirx-sim, and the simulator's transcript is read back frame by frame: WRITE and READ frames of
// 256 bytes (the last one of a transfer shorter), the image's bytes at the frame's address, no
// WRITE of a frame that only holds 0xFF into a flash erased whole in the same run and none left
// out otherwise, and every field of a frame sent with one write. The same session in the default
// mode, with its 240-byte frames and every frame sent, puts the same bytes into the chip.
#include "bytes.h"
#include "chips.h"
#include "console_texts.h"
#include "files.h"
#include "intel_hex.h"
#include "process.h"
#include "sim_process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using mirx_test::Bytes;
using mirx_test::HexSegment;
using mirx_test::HostFrame;
using mirx_test::kFlashStart;
using mirx_test::pattern;

const std::string kConsole = MIRX_CONSOLE_BIN;
const std::string kSim = MIRX_SIM_BIN;

constexpr std::chrono::seconds kPatience{240}; // hang guard only

const mirx_test::Model &kChip = mirx_test::kType0; // chip type 0, 16 pages of 1 KB
const std::string kModel = kChip.name;
const size_t kFlashBytes = mirx_test::flashBytes(kChip);
constexpr uint32_t kFlashSizeField = 0x1FFFF7E0; // the chip's flash size in KB, 16 bits
constexpr size_t kUploadBlockBytes = 2048; // the console reads the flash for -u in such blocks

enum class Link { Standard, Fast };

struct FrameCase {
    std::string name;
    Link link;
    char fill;                       // the flash before the run
    std::vector<std::string> erase;  // the -e words
    bool wholeErase;                 // -e --all: the fast mode skips frames of 0xFF
    size_t erasedBytes;              // bytes from the flash start the erase leaves at 0xFF
    std::string fileName;            // the file given to -d, in the case's directory
    Bytes file;                      // its contents
    std::vector<std::string> before; // words of -d before --fn
    uint32_t address;                // where the image goes
    Bytes image;                     // the bytes the download writes there
    bool upload;                     // -u of the whole flash after the download
    // The bytes the file holds (empty: the whole image), which the fast mode's verify reads.
    std::vector<HexSegment> held = {};
};

void PrintTo(const FrameCase &c, std::ostream *os) {
    *os << c.name;
}

// A 4998-byte image with runs of 0xFF: three whole 256-byte frames of them (512..1279), a run
// across two frames that both hold data, a frame that is 0xFF but for its last byte, and a closing
// frame of 0xFF only (4864..4997, 134 bytes, sent as 136).
Bytes imageWithErasedRuns() {
    Bytes b = pattern(4998, 21);
    b.replace(512, 768, Bytes(768, '\xFF'));
    b.replace(2148, 256, Bytes(256, '\xFF'));
    b.replace(3072, 255, Bytes(255, '\xFF'));
    b[3327] = '\0';
    b.replace(4864, 134, Bytes(134, '\xFF'));
    return b;
}

// Two runs of HEX records 1000 bytes apart: the hole holds three whole 256-byte frames. The image
// ends in a frame of 126 bytes, sent as 128.
const std::vector<HexSegment> &hexWithHole() {
    static const std::vector<HexSegment> segments = {
        {kFlashStart + 0x200, pattern(1000, 22)}, {kFlashStart + 0x200 + 2000, pattern(1198, 23)}};
    return segments;
}

std::vector<FrameCase> frameCases() {
    const Bytes runs = imageWithErasedRuns();
    const std::vector<std::string> pages = {"-e", "--sec", "6", "0", "1", "2", "3", "4", "5"};
    FrameCase eraseAll{"EraseAllDownloadVerifyUpload",
                       Link::Fast,
                       '\0',
                       {"-e", "--all"},
                       true,
                       kFlashBytes,
                       "fw.bin",
                       runs,
                       {"--a", "8000300"},
                       kFlashStart + 0x300,
                       runs,
                       true};
    FrameCase eraseAllStandard = eraseAll;
    eraseAllStandard.name = "DefaultModeEraseAllDownloadVerifyUpload";
    eraseAllStandard.link = Link::Standard;
    FrameCase pageErase = eraseAll;
    pageErase.name = "PageEraseDownloadVerify";
    pageErase.erase = pages;
    pageErase.wholeErase = false;
    pageErase.erasedBytes = 6 * 1024;
    pageErase.upload = false;
    FrameCase hex{"EraseAllDownloadHexWithAHole",
                  Link::Fast,
                  '\0',
                  {"-e", "--all"},
                  true,
                  kFlashBytes,
                  "fw.hex",
                  mirx_test::intelHex(hexWithHole()),
                  {},
                  mirx_test::lowestAddress(hexWithHole()),
                  mirx_test::flatImage(hexWithHole()),
                  false,
                  hexWithHole()};
    return {eraseAll, eraseAllStandard, pageErase, hex};
}

// ---------------------------------------------------------------------------------------------
// The exchange, decoded from the host's frames.

struct WriteFrame {
    uint32_t address;
    Bytes data; // as sent: a multiple of 4 bytes
};
struct ReadFrame {
    uint32_t address;
    size_t length;
    bool operator==(const ReadFrame &o) const { return address == o.address && length == o.length; }
};
std::ostream &operator<<(std::ostream &os, const ReadFrame &r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08X+%zu", r.address, r.length);
    return os << buf;
}

struct Exchange {
    std::vector<WriteFrame> writes;
    std::vector<ReadFrame> reads;
    std::string problem; // empty when every frame was understood
};

std::string hexBytes(const std::vector<uint8_t> &b, size_t max = 8) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size() && i < max; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", b[i]);
        s += buf;
    }
    return s + (b.size() > max ? "..." : "");
}

bool isPair(const std::vector<uint8_t> &f) {
    return f.size() == 2 && (f[0] ^ f[1]) == 0xFF;
}

// The address field: four bytes, high first, and their XOR.
bool addressOf(const std::vector<uint8_t> &f, uint32_t *address) {
    if (f.size() != 5 || (f[0] ^ f[1] ^ f[2] ^ f[3]) != f[4])
        return false;
    *address = uint32_t(f[0]) << 24 | uint32_t(f[1]) << 16 | uint32_t(f[2]) << 8 | f[3];
    return true;
}

// Wake-up bytes, erases, WRITE and READ: all these sessions send.
Exchange decode(const std::vector<HostFrame> &frames) {
    Exchange x;
    auto fail = [&](size_t i, const std::string &what) {
        x.problem = "frame " + std::to_string(i) + " (" + hexBytes(frames[i].bytes) + "): " + what;
    };
    for (size_t i = 0; i < frames.size() && x.problem.empty();) {
        const std::vector<uint8_t> &f = frames[i].bytes;
        if (f.size() == 1 && f[0] == 0x7F) {
            ++i;
            continue;
        }
        if (!isPair(f)) {
            fail(i, "not a command and its complement");
            break;
        }
        const size_t fields = f[0] == 0x31 || f[0] == 0x11 ? 3 : f[0] == 0x43 ? 2 : 0;
        if (fields == 0) {
            fail(i, "a command these sessions do not send");
            break;
        }
        if (i + fields > frames.size()) {
            fail(i, "the command's fields are missing");
            break;
        }
        uint32_t address = 0;
        if (f[0] == 0x43) {
            // the erase: 0xFF 0x00, or N - 1, the pages and their XOR
        } else if (!addressOf(frames[i + 1].bytes, &address)) {
            fail(i + 1, "not an address and its checksum");
        } else if (f[0] == 0x31) {
            const std::vector<uint8_t> &d = frames[i + 2].bytes;
            uint8_t sum = 0;
            for (size_t k = 0; k + 1 < d.size(); ++k)
                sum = static_cast<uint8_t>(sum ^ d[k]);
            if (d.size() < 3 || d.size() != size_t(d[0]) + 3u || sum != d.back())
                fail(i + 2, "not a count, its data and their checksum");
            else
                x.writes.push_back({address, Bytes(d.begin() + 1, d.end() - 1)});
        } else {
            const std::vector<uint8_t> &c = frames[i + 2].bytes;
            if (!isPair(c))
                fail(i + 2, "not a count and its complement");
            else
                x.reads.push_back({address, size_t(c[0]) + 1});
        }
        i += fields;
    }
    return x;
}

// READ frames of `frame` bytes from first on, the last one shorter.
std::vector<ReadFrame> tiles(uint32_t first, size_t size, size_t frame) {
    std::vector<ReadFrame> list;
    for (size_t done = 0; done < size; done += frame)
        list.push_back({first + uint32_t(done), std::min(frame, size - done)});
    return list;
}

bool onlyErased(const Bytes &b) {
    return std::all_of(b.begin(), b.end(), [](char c) { return c == '\xFF'; });
}

// ---------------------------------------------------------------------------------------------

class FastFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FastFrames, Transcript) {
    const FrameCase &c = GetParam();
    const bool fast = c.link == Link::Fast;
    mirx_test::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(mirx_test::writeFile(dir / c.fileName, c.file));
    const std::string statePath = dir / "chip.bin";
    const std::string wirePath = dir / "wire.txt";
    ASSERT_TRUE(mirx_test::writeFile(statePath, Bytes(kFlashBytes, c.fill) +
                                                    mirx_test::factoryOptions(kChip)));

    mirx_test::SimProcess sim(
        kSim, {"--model", kModel, "--instant", "--state", statePath, "--transcript", wirePath});
    ASSERT_TRUE(sim.ok()) << "mirx-sim did not start";
    std::vector<std::string> args = {"-c", "--pn", sim.tty(), "-i", kModel};
    args.insert(args.end(), c.erase.begin(), c.erase.end());
    args.push_back("-d");
    args.insert(args.end(), c.before.begin(), c.before.end());
    args.insert(args.end(), {"--fn", dir / c.fileName, "--v"});
    if (c.upload)
        args.insert(args.end(), {"-u", "--fn", dir / "up.bin"});
    if (fast) {
        // The frames on the wire, without the checksum helper's.
        ASSERT_TRUE(mirx_test::addFastLink(args));
        args.insert(std::find(args.begin(), args.end(), "--fast") + 1, "--no-stub");
    }
    mirx_test::RunOptions options;
    options.patience = kPatience;
    const mirx_test::ProcessResult run = mirx_test::runProgram(kConsole, args, options);
    ASSERT_TRUE(run.ended) << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("[KO]"), std::string::npos) << run.out;
    EXPECT_EQ(sim.stop(), 0) << "mirx-sim";

    // The chip: erased where the erase reached, the image at its address.
    Bytes flash(kFlashBytes, c.fill);
    flash.replace(0, c.erasedBytes, Bytes(c.erasedBytes, '\xFF'));
    const size_t offset = c.address - kFlashStart;
    flash.replace(offset, c.image.size(), c.image);
    EXPECT_TRUE(mirx_test::readFile(statePath).substr(0, kFlashBytes) == flash)
        << "the chip's flash is not the erased flash with the image";
    if (c.upload) {
        EXPECT_TRUE(mirx_test::readFile(dir / "up.bin") == flash) << "the upload";
    }

    const std::vector<HostFrame> frames = mirx_test::hostFrameReads(wirePath);
    const Exchange x = decode(frames);
    ASSERT_EQ(x.problem, "");

    // WRITE: the image in frames from its first byte on, each at its address, a multiple of 4
    // bytes (the image's last bytes filled up with 0xFF), in order, each range once.
    const size_t frame = fast ? 256 : 240;
    std::vector<size_t> offsets;
    size_t next = 0; // where the following frame may start
    for (const WriteFrame &w : x.writes) {
        const size_t at = w.address - c.address;
        ASSERT_GE(w.address, c.address);
        ASSERT_LT(at, c.image.size()) << "a WRITE beyond the image";
        EXPECT_GE(at, next) << "WRITE frames out of order or overlapping at offset " << at;
        const size_t length = std::min(frame, c.image.size() - at);
        const Bytes expected = c.image.substr(at, length) + Bytes((4 - length % 4) % 4, '\xFF');
        if (fast) {
            EXPECT_EQ(at % frame, 0u) << "a WRITE frame that does not start a 256-byte frame";
            EXPECT_EQ(w.data.size(), expected.size())
                << "WRITE at offset " << at << ": 256 bytes, or the rest of the image";
        } else {
            EXPECT_LE(w.data.size(), frame) << "WRITE at offset " << at;
        }
        EXPECT_TRUE(w.data == expected.substr(0, w.data.size()))
            << "WRITE at offset " << at << " does not carry the image's bytes there";
        if (fast && c.wholeErase) {
            EXPECT_FALSE(onlyErased(w.data))
                << "WRITE at offset " << at << " only holds 0xFF after a whole-flash erase";
        }
        offsets.push_back(at);
        next = at + w.data.size();
    }
    if (fast) {
        // Exactly the frames that hold something else than 0xFF after -e --all, all of them else.
        std::vector<size_t> expected;
        size_t erasedFrames = 0;
        for (size_t at = 0; at < c.image.size(); at += frame) {
            const bool erased = onlyErased(c.image.substr(at, frame));
            erasedFrames += erased;
            if (!(erased && c.wholeErase))
                expected.push_back(at);
        }
        ASSERT_GT(erasedFrames, 0u) << "the case's image has no frame of 0xFF only";
        EXPECT_EQ(offsets, expected) << "offsets of the WRITE frames in the image";
    } else {
        // Every frame, also those of 0xFF after -e --all: the frames join up to the whole image.
        size_t covered = 0;
        for (const WriteFrame &w : x.writes) {
            EXPECT_EQ(w.address - c.address, covered) << "a gap or an overlap";
            covered = w.address - c.address + w.data.size();
        }
        EXPECT_GE(covered, c.image.size());
        EXPECT_LT(covered, c.image.size() + 4);
    }

    // READ: the activation reads the chip's 2-byte flash size field; the verify reads the image
    // (in the fast mode only the bytes the file holds, not a hole between them), the upload the
    // flash in blocks, in frames of 256 bytes (242 and 240 in the default mode), the last one of
    // each shorter.
    std::vector<ReadFrame> reads = {{kFlashSizeField, 2}};
    std::vector<HexSegment> verifiedParts = c.held;
    if (!fast || verifiedParts.empty())
        verifiedParts = {{c.address, c.image}};
    for (const HexSegment &part : verifiedParts) {
        const std::vector<ReadFrame> verified =
            tiles(part.address, part.data.size(), fast ? 256 : 242);
        reads.insert(reads.end(), verified.begin(), verified.end());
    }
    if (c.upload) {
        for (size_t block = 0; block < kFlashBytes; block += kUploadBlockBytes) {
            const std::vector<ReadFrame> more =
                tiles(kFlashStart + uint32_t(block), kUploadBlockBytes, fast ? 256 : 240);
            reads.insert(reads.end(), more.begin(), more.end());
        }
    }
    EXPECT_EQ(x.reads, reads);

    // One write per field. The host sends a field only after the chip answered the one before,
    // and a write to a pty reaches a reader that has taken all before it in one piece, so each
    // field of the fast mode is one read of the simulator: one transcript line. The default mode
    // writes a frame's fields byte by byte; whether the simulator reads such bytes one by one or
    // several at once depends on who runs first, so its lines are not checked.
    if (fast) {
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].reads, 1)
                << "frame " << i << " of " << frames[i].bytes.size() << " bytes ("
                << hexBytes(frames[i].bytes) << ") arrived in several reads";
    }
}

INSTANTIATE_TEST_SUITE_P(Wire, FastFrames, ::testing::ValuesIn(frameCases()),
                         [](const ::testing::TestParamInfo<FrameCase> &info) {
                             return info.param.name;
                         });

} // namespace
