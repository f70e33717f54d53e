// The bootloader model in-process: frames, NACK paths, flash physics, protection and resets.
#include "frames.h"

#include "board.h"
#include "catalogue_data.h"
#include "chipconfig.h"
#include "faults.h"
#include "thumb.h"
#include "virtualchip.h"

#include <gtest/gtest.h>

using namespace frames;

namespace {

// Builds a chip description from three figures and derives two more: two pages for each protection
// bit with 2048-byte pages, otherwise four, and the default product ID of the type. The other
// fields, such as SRAM size, timing and code, stay at their ChipConfig defaults, so a test that
// needs other values sets them on the returned copy.
sim::ChipConfig Config(int type, int flashKb, int pageSize) {
    sim::ChipConfig c;
    c.chipType = type;
    c.flashKb = flashKb;
    c.pageSize = pageSize;
    c.pagesPerProtectBit = pageSize == 2048 ? 2 : 4;
    c.pid = sim::DefaultPid(type);
    return c;
}

// 64 KB in 1 KB pages gives pages 0 to 63, so the last flash byte is 0x0800FFFF and page 64 is the
// first invalid one. These four constants are set up in the order they stand here and are copied
// into kFrameCases further down, so they must stay above it.
const sim::ChipConfig kType0 = Config(0, 64, 1024);
// 1024 KB with two page sizes: 256 pages of 2 KB up to 0x08080000, then 128 pages of 4 KB,
// together units 0 to 383. That is why the frame cases take page 383 as the last one and refuse
// 384.
const sim::ChipConfig kType2 = Config(2, 1024, 2048);
// 512 KB ends exactly where the second bank would begin, so this chip knows the extended erase
// command but has to refuse the bank 2 code.
const sim::ChipConfig kType3Small = Config(3, 512, 2048);
// Type 7 is erased by sectors of unequal size: four of 16 KB, one of 64 KB, then seven of 128 KB,
// which fills 1024 KB with sectors 0 to 11. The page size given here does not set the sector size.
const sim::ChipConfig kType7 = Config(7, 1024, 1024);

// A chip and the host's side of the wire.
struct Host {
    // Without a second argument the chip gets an empty fault plan and behaves normally. The chip
    // starts asleep, so a test has to send 0x7F before commands are answered.
    explicit Host(const sim::ChipConfig &cfg, const sim::FaultPlan &f = sim::FaultPlan())
        : chip(cfg, f) {}

    // Feeds the bytes one at a time and returns the bytes of the replies joined together. The chip
    // keeps its state between calls, so a frame may be split over several sends. The replies
    // themselves stay in last until the next send, for tests that look at notes, times or resets.
    Bytes send(const Bytes &in) {
        // Clearing first makes last and workUs() speak of this send alone. When the chip stays
        // silent the vector is left empty, so a test must know there was a reply before it uses
        // last.back().
        last.clear();
        for (uint8_t b : in)
            chip.feed(b, last);
        Bytes out;
        for (const sim::ChipReply &r : last)
            out.insert(out.end(), r.bytes.begin(), r.bytes.end());
        return out;
    }
    // Sends a whole READ and strips the three ACKs for command, address and count. The count byte
    // on the wire is n - 1, so n runs from 1 to 256. The chip must be awake.
    Bytes read(uint32_t addr, int n) {
        Bytes r = send(Cat(Cat(Cmd(0x11), Address(addr)), ReadCount(n)));
        // A complete answer has n + 3 bytes, for example 7 for a read of 4. A refusal is shorter
        // and gives an empty result, which then fails the comparison with the expected data
        // instead of passing off reply codes as memory contents.
        return r.size() == size_t(n) + 3 ? Bytes(r.begin() + 3, r.end()) : Bytes();
    }
    // Returns the raw replies, unlike read(), because the position of the NACK is what tests
    // check. Three 0x79 mean command, address and data were taken; 0x79 0x79 0x1F means the
    // address was accepted and the data frame refused.
    Bytes write(uint32_t addr, const Bytes &data) {
        return send(Cat(Cat(Cmd(0x31), Address(addr)), WriteData(data)));
    }
    // Adds up the work time of the replies to the latest send only. A read between a write and
    // this call therefore replaces the time of the write.
    int64_t workUs() const {
        int64_t t = 0;
        for (const sim::ChipReply &r : last)
            t += r.workUs;
        return t;
    }

    sim::VirtualChip chip;
    std::vector<sim::ChipReply> last;
};

// The full answer of commands with two stages: one ACK for the command pair and one for what
// follows it. Erase, GO and the protection commands end this way.
const Bytes kAckAck = {0x79, 0x79};

// The parentheses matter: Bytes{n, v} would be a list of two bytes instead of n copies of v.
Bytes Repeat(uint8_t v, size_t n) {
    return Bytes(n, v);
}

// One exchange with a freshly woken chip. The reply must match in full, so a row also states that
// nothing more is sent after the expected bytes.
struct FrameCase {
    const char *name;
    sim::ChipConfig cfg;
    Bytes input; // sent after the wake-up byte
    Bytes reply;
};

// GoogleTest finds this overload through the namespace of FrameCase, so it has to stay beside the
// type. Without it a failing case would be shown as a dump of the raw bytes of the structure.
void PrintTo(const FrameCase &c, std::ostream *os) {
    *os << c.name;
}

// The number of ACKs before 0x1F tells the stage that refuses: {0x79, 0x1F} is the address or page
// list, {0x79, 0x79, 0x1F} the count or data. In the GET replies the 11 is a count less one, since
// the version byte and 11 command codes follow. Words in memory are little-endian, so a 1024 KB
// flash size reads as 0x00, 0x04.
const FrameCase kFrameCases[] = {
    {"repeated wake-up", kType0, {0x7F}, {0x1F}},
    {"bad complement", kType0, {0x11, 0xEF}, {0x1F}},
    {"unknown command", kType0, Cmd(0x50), {0x1F}},
    {"refusal then a good command",
     kType0,
     Cat(Cmd(0x50), Cmd(0x01)),
     {0x1F, 0x79, 0x22, 0x00, 0x00, 0x79}},
    {"get version type 7", kType7, Cmd(0x01), {0x79, 0x31, 0x00, 0x00, 0x79}},
    {"get id", kType0, Cmd(0x02), {0x79, 0x01, 0x04, 0x10, 0x79}},
    {"get, erase chip",
     kType0,
     Cmd(0x00),
     {0x79, 11, 0x22, 0x00, 0x01, 0x02, 0x06, 0x11, 0x21, 0x31, 0x43, 0x73, 0x82, 0x92, 0x79}},
    {"get, extended-erase chip",
     kType2,
     Cmd(0x00),
     {0x79, 11, 0x22, 0x00, 0x01, 0x02, 0x06, 0x11, 0x21, 0x31, 0x44, 0x73, 0x82, 0x92, 0x79}},
    {"device id", kType0, Cmd(0x06), {0x79, 0x03, 'M', 'I', 'R', 'X', 0x79}},
    {"flash size word",
     kType0,
     Cat(Cat(Cmd(0x11), Address(0x1FFFF7E0)), ReadCount(2)),
     {0x79, 0x79, 0x79, 64, 0}},
    {"SRAM size word",
     kType0,
     Cat(Cat(Cmd(0x11), Address(0x1FFFF7E2)), ReadCount(2)),
     {0x79, 0x79, 0x79, 20, 0}},
    {"type 7 flash size word",
     kType7,
     Cat(Cat(Cmd(0x11), Address(0x1FFF7A22)), ReadCount(2)),
     {0x79, 0x79, 0x79, 0x00, 0x04}},
    {"unique id",
     kType0,
     Cat(Cat(Cmd(0x11), Address(0x1FFFF7E8)), ReadCount(4)),
     {0x79, 0x79, 0x79, 'M', 'I', 'R', 'X'}},
    {"factory option bytes",
     kType0,
     Cat(Cat(Cmd(0x11), Address(0x1FFFF800)), ReadCount(4)),
     {0x79, 0x79, 0x79, 0xA5, 0x5A, 0xFF, 0x00}},
    {"type 7 factory option bytes",
     kType7,
     Cat(Cat(Cmd(0x11), Address(0x1FFFC000)), ReadCount(2)),
     {0x79, 0x79, 0x79, 0xEF, 0xAA}},
    {"read address checksum wrong", kType0, Cat(Cmd(0x11), {0x08, 0, 0, 0, 0}), {0x79, 0x1F}},
    {"read unmapped address", kType0, Cat(Cmd(0x11), Address(0x30000000)), {0x79, 0x1F}},
    {"read type-0 info on type 7", kType7, Cat(Cmd(0x11), Address(0x1FFFF7E0)), {0x79, 0x1F}},
    {"read count complement wrong",
     kType0,
     Cat(Cat(Cmd(0x11), Address(0x08000000)), {0x0F, 0xF1}),
     {0x79, 0x79, 0x1F}},
    {"read past the end of flash",
     kType0,
     Cat(Cat(Cmd(0x11), Address(0x0800FFF0)), ReadCount(32)),
     {0x79, 0x79, 0x1F}},
    {"read the last bytes of flash",
     kType0,
     Cat(Cat(Cmd(0x11), Address(0x0800FFFC)), ReadCount(4)),
     {0x79, 0x79, 0x79, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"write to system memory", kType0, Cat(Cmd(0x31), Address(0x1FFFF7E0)), {0x79, 0x1F}},
    {"write checksum wrong",
     kType0,
     Cat(Cat(Cmd(0x31), Address(0x08000000)), {3, 1, 2, 3, 4, 0}),
     {0x79, 0x79, 0x1F}},
    {"write past the end of flash",
     kType0,
     Cat(Cat(Cmd(0x31), Address(0x0800FFFC)), WriteData(Repeat(0, 8))),
     {0x79, 0x79, 0x1F}},
    {"write to SRAM",
     kType0,
     Cat(Cat(Cmd(0x31), Address(0x20000800)), WriteData({1, 2, 3, 4})),
     {0x79, 0x79, 0x79}},
    {"go to system memory", kType0, Cat(Cmd(0x21), Address(0x1FFFF000)), {0x79, 0x1F}},
    {"go to flash", kType0, Cat(Cmd(0x21), Address(0x08000000)), {0x79, 0x79}},
    {"erase on an extended-erase type", kType2, Cmd(0x43), {0x1F}},
    {"extended erase on an erase type", kType0, Cmd(0x44), {0x1F}},
    {"erase whole flash", kType0, Cat(Cmd(0x43), {0xFF, 0x00}), {0x79, 0x79}},
    {"erase whole flash, check byte wrong", kType0, Cat(Cmd(0x43), {0xFF, 0x01}), {0x79, 0x1F}},
    {"erase a page beyond the flash", kType0, Cat(Cmd(0x43), ErasePages({64})), {0x79, 0x1F}},
    {"erase list checksum wrong", kType0, Cat(Cmd(0x43), {0x00, 0x05, 0x00}), {0x79, 0x1F}},
    {"extended whole-flash erase", kType2, Cat(Cmd(0x44), ExtEraseCode(0xFFFF)), {0x79, 0x79}},
    {"bank 2 erase without bank 2",
     kType3Small,
     Cat(Cmd(0x44), ExtEraseCode(0xFFFD)),
     {0x79, 0x1F}},
    {"reserved erase code", kType2, Cat(Cmd(0x44), ExtEraseCode(0xFFFC)), {0x79, 0x1F}},
    {"special code checksum wrong", kType2, Cat(Cmd(0x44), {0xFF, 0xFF, 0x01}), {0x79, 0x1F}},
    {"extended erase page beyond the flash",
     kType2,
     Cat(Cmd(0x44), ExtErasePages({384})),
     {0x79, 0x1F}},
    {"extended erase list checksum wrong",
     kType2,
     Cat(Cmd(0x44), {0x00, 0x00, 0x00, 0x05, 0x04}),
     {0x79, 0x1F}},
    {"extended erase last page", kType2, Cat(Cmd(0x44), ExtErasePages({383})), {0x79, 0x79}},
    {"type 7 sector beyond the flash", kType7, Cat(Cmd(0x44), ExtErasePages({12})), {0x79, 0x1F}},
    {"type 7 two sectors", kType7, Cat(Cmd(0x44), ExtErasePages({11, 0})), {0x79, 0x79}},
};

// The fixture holds nothing; the test body makes its own Host, so cases cannot affect each other
// and may run in any order or alone.
class FrameTest : public testing::TestWithParam<FrameCase> {};

// The wake-up byte goes in a send of its own, so its ACK is not part of the reply compared with
// the table. If the chip does not wake, the case stops there, since the later mismatch would say
// nothing.
TEST_P(FrameTest, RepliesAsOnTheWire) {
    const FrameCase &c = GetParam();
    Host host(c.cfg);
    ASSERT_EQ(host.send({0x7F}), Bytes{0x79});
    EXPECT_EQ(host.send(c.input), c.reply);
}

// The last argument turns the case name into the test name. GoogleTest accepts only letters,
// digits and underscores there and needs the names to be unique, so two case names must differ in
// more than punctuation. "get, erase chip" becomes "get__erase_chip".
INSTANTIATE_TEST_SUITE_P(Model, FrameTest, testing::ValuesIn(kFrameCases),
                         [](const testing::TestParamInfo<FrameCase> &i) {
                             std::string n = i.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// The command pair sent to a sleeping chip is dropped without even a NACK and does not count
// towards waking it. The mode is checked before and after the wake-up byte, so silence alone is
// not taken as proof of the state.
TEST(ModelStates, WaitsForTheWakeupByteAndIgnoresOtherBytes) {
    Host host(kType0);
    EXPECT_EQ(host.send(Cmd(0x01)), Bytes());
    EXPECT_EQ(host.chip.mode(), sim::VirtualChip::Mode::WaitingWakeup);
    EXPECT_EQ(host.send({0x7F}), Bytes{0x79});
    EXPECT_EQ(host.chip.mode(), sim::VirtualChip::Mode::Awake);
}

// No program was written to 0x20000900, yet GO is acknowledged and the chip stays in the Running
// mode, where neither the wake-up byte nor a command gets an answer. After reset() the first 0x7F
// is a wake-up byte again.
TEST(ModelStates, RunsUserCodeAfterGoUntilReset) {
    Host host(kType0);
    host.send({0x7F});
    ASSERT_EQ(host.send(Cat(Cmd(0x21), Address(0x20000900))), kAckAck);
    EXPECT_EQ(host.chip.mode(), sim::VirtualChip::Mode::Running);
    EXPECT_EQ(host.send({0x7F, 0x01, 0xFE}), Bytes());
    host.chip.reset();
    EXPECT_EQ(host.send({0x7F}), Bytes{0x79});
}

// A write stores the AND of the old and the new byte. Here 0xF0 & 0x0F is 0x00, 0xF0 & 0xFF is
// 0xF0, 0xFF & 0x0F is 0x0F and 0x00 & 0xFF is 0x00, which is the value read back. Only an erase
// brings the bits back to 1.
TEST(ModelFlash, ProgrammingOnlyClearsBitsAndErasingSetsThemAgain) {
    Host host(kType0);
    host.send({0x7F});
    ASSERT_EQ(host.write(0x08000400, {0xF0, 0xF0, 0xFF, 0x00}), Bytes({0x79, 0x79, 0x79}));
    ASSERT_EQ(host.write(0x08000400, {0x0F, 0xFF, 0x0F, 0xFF}), Bytes({0x79, 0x79, 0x79}));
    EXPECT_EQ(host.read(0x08000400, 4), Bytes({0x00, 0xF0, 0x0F, 0x00}));
    // 0x08000800 is the first word of page 2, directly behind page 1 at 0x08000400 to 0x080007FF.
    // It shows that the erase of page 1 stops at the page end.
    host.write(0x08000800, {1, 2, 3, 4});
    EXPECT_EQ(host.send(Cat(Cmd(0x43), ErasePages({1}))), kAckAck);
    EXPECT_EQ(host.read(0x08000400, 4), Repeat(0xFF, 4));
    EXPECT_EQ(host.read(0x08000800, 4), Bytes({1, 2, 3, 4})) << "page 2 must survive";
}

// The host fills a block to a multiple of four bytes with 0xFF; the chip takes only such frames.
TEST(ModelFlash, WritesTakeWholeWordsAndTheFillLeavesFlashErased) {
    Host host(kType0);
    host.send({0x7F});
    // The length is judged at the data stage: command and address have their ACKs, then five bytes
    // are refused although the checksum is right. The read that follows covers both words the
    // frame would have touched.
    EXPECT_EQ(host.write(0x08000000, {1, 2, 3, 4, 5}), Bytes({0x79, 0x79, 0x1F}));
    EXPECT_EQ(host.read(0x08000000, 8), Repeat(0xFF, 8)) << "refused frame wrote nothing";
    // The same five bytes filled up to eight are accepted. Programming 0xFF clears no bits, so the
    // three filler bytes still read as erased flash.
    ASSERT_EQ(host.write(0x08000000, {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}), Bytes({0x79, 0x79, 0x79}));
    EXPECT_EQ(host.read(0x08000000, 8), Bytes({1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(host.write(0x20000800, {1, 2}), Bytes({0x79, 0x79, 0x1F})) << "SRAM alike";
}

TEST(ModelFlash, BadChecksumWritesNothing) {
    Host host(kType0);
    host.send({0x7F});
    // Zeros are the telling data here: programmed even in part they would clear bits, so reading
    // 0xFF afterwards proves the refused frame left the flash alone.
    Bytes frame = Cat(Cat(Cmd(0x31), Address(0x08000000)), WriteData({0, 0, 0, 0}));
    // The checksum is the last byte of the frame. Changing one bit of it makes the frame wrong
    // while its length and data stay valid.
    frame.back() ^= 1;
    EXPECT_EQ(host.send(frame), Bytes({0x79, 0x79, 0x1F}));
    EXPECT_EQ(host.read(0x08000000, 4), Repeat(0xFF, 4));
}

// 256 bytes is the largest block, as the count byte holds the length less one. The values 0 to 255
// all differ, so a byte stored at the wrong place or a block cut short shows up in the comparison.
TEST(ModelFlash, ReadsAndWritesFullFrames) {
    Host host(kType0);
    host.send({0x7F});
    Bytes data(256);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    ASSERT_EQ(host.write(0x08000000, data), Bytes({0x79, 0x79, 0x79}));
    EXPECT_EQ(host.read(0x08000000, 256), data);
    // The time is that of the read, because each send starts with an empty reply list. The
    // programming time of the write before it is already gone.
    EXPECT_EQ(host.workUs(), 0) << "a read is answered without chip work";
}

// Page 256 starts at 0x08080000 and is 4 KB long, so page 257 starts at 0x08081000; page 255 is
// the last one of 2 KB and ends at 0x0807FFFF. The three words lie in these three pages, and
// taking 2 KB or 4 KB pages throughout would erase the wrong one.
TEST(ModelFlash, PagesAboveBank2AreFourKilobytes) {
    Host host(kType2);
    host.send({0x7F});
    host.write(0x0807FFFC, Repeat(0, 4));
    host.write(0x08080000, Repeat(0, 4));
    host.write(0x08081000, Repeat(0, 4));
    ASSERT_EQ(host.send(Cat(Cmd(0x44), ExtErasePages({256}))), kAckAck);
    EXPECT_EQ(host.read(0x08080000, 4), Repeat(0xFF, 4));
    EXPECT_EQ(host.read(0x08081000, 4), Repeat(0, 4)) << "page 257 untouched";
    EXPECT_EQ(host.read(0x0807FFFC, 4), Repeat(0, 4)) << "page 255 untouched";
    ASSERT_EQ(host.send(Cat(Cmd(0x44), ExtErasePages({255}))), kAckAck);
    EXPECT_EQ(host.read(0x0807FFFC, 4), Repeat(0xFF, 4));
}

// A page list may be as long as 0xFFFC entries; its count bytes then start with 0xFF 0xF.
TEST(ModelFlash, LongExtendedEraseListIsAPageListNotACode) {
    Host host(kType2);
    host.send({0x7F});
    // With 2 KB pages, page 3 starts at 3 * 0x800 = 0x1800 and page 4 at 0x2000, so the two marked
    // words are in neighbouring pages.
    host.write(0x08001800, Repeat(0, 4));
    host.write(0x08002000, Repeat(0, 4));
    // The count field holds the number of entries less one, here 0xFFF0. Its first byte 0xFF is
    // shared with the special codes from 0xFFFC up, so the chip has to look at both bytes before
    // it chooses between a code and a list.
    ASSERT_EQ(host.send(Cat(Cmd(0x44), ExtErasePages(std::vector<uint16_t>(0xFFF1, 3)))), kAckAck);
    // The list names page 3 65521 times, but the time is that of one page erase: repeated entries
    // are not worked off again.
    EXPECT_EQ(host.workUs(), kType2.timing.pageEraseUs) << "page 3, erased once";
    EXPECT_EQ(host.read(0x08001800, 4), Repeat(0xFF, 4));
    EXPECT_EQ(host.read(0x08002000, 4), Repeat(0, 4)) << "page 4 untouched";
}

// On this type the second bank starts at 0x08080000. Code 0xFFFE clears the word in the first bank
// and leaves the other; 0xFFFD then clears the second. Checking between the two erases is what
// tells them from a mass erase.
TEST(ModelFlash, BankErasesClearOnlyTheirBank) {
    Host host(kType2);
    host.send({0x7F});
    host.write(0x08000000, Repeat(0, 4));
    host.write(0x08080000, Repeat(0, 4));
    ASSERT_EQ(host.send(Cat(Cmd(0x44), ExtEraseCode(0xFFFE))), kAckAck);
    EXPECT_EQ(host.read(0x08000000, 4), Repeat(0xFF, 4));
    EXPECT_EQ(host.read(0x08080000, 4), Repeat(0, 4));
    ASSERT_EQ(host.send(Cat(Cmd(0x44), ExtEraseCode(0xFFFD))), kAckAck);
    EXPECT_EQ(host.read(0x08080000, 4), Repeat(0xFF, 4));
}

// Sector 5 covers 0x08020000 to 0x0803FFFF. The four marked words are the last one before it, its
// first and last words, and the first one after it, so an error in either border is seen.
TEST(ModelFlash, Type7SectorEraseCoversTheWholeSectorAndNothingElse) {
    Host host(kType7);
    host.send({0x7F});
    for (uint32_t a : {0x0801FFFCu, 0x08020000u, 0x0803FFFCu, 0x08040000u})
        host.write(a, Repeat(0, 4));
    ASSERT_EQ(host.send(Cat(Cmd(0x44), ExtErasePages({5}))), kAckAck);
    EXPECT_EQ(host.workUs(), kType7.timing.sectorErase128kUs);
    EXPECT_EQ(host.read(0x08020000, 4), Repeat(0xFF, 4));
    EXPECT_EQ(host.read(0x0803FFFC, 4), Repeat(0xFF, 4));
    EXPECT_EQ(host.read(0x0801FFFC, 4), Repeat(0, 4)) << "sector 4";
    EXPECT_EQ(host.read(0x08040000, 4), Repeat(0, 4)) << "sector 6";
    host.send(Cat(Cmd(0x44), ExtErasePages({0})));
    // The erase time follows the sector size: 16 KB is an eighth of 128 KB, so it takes an eighth
    // of the time.
    EXPECT_EQ(host.workUs(), kType7.timing.sectorErase128kUs / 8) << "16 KB sector";
}

// Programming is charged for each byte sent and page erases for each page listed, 3 pages costing
// three times one page. The whole-flash erase has a fixed time of its own and is not the page time
// multiplied by 64.
TEST(ModelTiming, WorkTimeFollowsTheAmountOfFlash) {
    Host host(kType0);
    host.send({0x7F});
    host.write(0x08000000, Repeat(0x55, 240));
    EXPECT_EQ(host.workUs(), 240 * kType0.timing.programUsPerByte);
    host.send(Cat(Cmd(0x43), ErasePages({0, 1, 2})));
    EXPECT_EQ(host.workUs(), 3 * kType0.timing.pageEraseUs);
    host.send(Cat(Cmd(0x43), {0xFF, 0x00}));
    EXPECT_EQ(host.workUs(), kType0.timing.massEraseUs);
}

// Read protection: the chip answers ACK twice, resets, and then refuses memory commands.
TEST(ModelProtection, ReadoutProtectRefusesMemoryCommandsUntilUnprotected) {
    // Both families are run because their erase commands, option bytes and memory layout differ,
    // while the protection sequence must be the same.
    for (const sim::ChipConfig &cfg : {kType0, kType7}) {
        SCOPED_TRACE(cfg.chipType);
        Host host(cfg);
        host.send({0x7F});
        host.write(0x08000000, {1, 2, 3, 4});
        ASSERT_EQ(host.send(Cmd(0x82)), kAckAck);
        // The last reply carries the flag that the chip's memory has changed; for this command the
        // change is in the option bytes.
        EXPECT_TRUE(host.last.back().memoryChanged);
        EXPECT_EQ(host.send(Cmd(0x01)), Bytes()) << "reset: waiting for the wake-up byte";
        ASSERT_EQ(host.send({0x7F}), Bytes{0x79});
        // The list holds READ, WRITE and GO, plus the erase command this chip type has. With the
        // other erase code the NACK would only mean an unknown command and would prove nothing
        // about protection.
        const uint8_t refused[] = {0x11, 0x31, 0x21,
                                   cfg.chipType == 7 ? uint8_t(0x44) : uint8_t(0x43)};
        // The refusal comes as a single NACK to the command pair, before an address is asked for.
        // The chip is then ready for the next command, so the loop needs no new wake-up.
        for (uint8_t c : refused)
            EXPECT_EQ(host.send(Cmd(c)), Bytes{0x1F}) << int(c);
        // Five bytes are the ACK, the count, two ID bytes and the closing ACK, so a refusal with
        // its single byte cannot pass.
        EXPECT_EQ(host.send(Cmd(0x02)).size(), 5u) << "GET ID still answers";

        // Removing the protection also resets the chip, hence the new wake-up byte. The word
        // written at the start is gone and the option bytes are back at their factory values, so
        // protected contents cannot be read by unprotecting.
        ASSERT_EQ(host.send(Cmd(0x92)), kAckAck);
        EXPECT_EQ(host.send({0x7F}), Bytes{0x79});
        EXPECT_EQ(host.read(0x08000000, 4), Repeat(0xFF, 4)) << "mass erase before unprotect";
        EXPECT_EQ(host.chip.optionBytes(), sim::FactoryOptionBytes(cfg.chipType));
    }
}

// Option bytes are stored in pairs whose second byte is the complement of the first, whatever was
// sent for it. The third pair shows this: 0x12, 0x34 goes in and 0x12, 0xED comes back. Likewise
// 0xA5, 0x00 is stored as 0xA5, 0x5A.
TEST(ModelProtection, OptionByteWriteStoresComplementsAndResets) {
    Host host(kType0);
    host.send({0x7F});
    Bytes block = {0xA5, 0x00, 0xAA, 0x00, 0x12, 0x34, 0xFF, 0xFF,
                   0xFE, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    ASSERT_EQ(host.write(0x1FFFF800, block), Bytes({0x79, 0x79, 0x79}));
    EXPECT_EQ(host.send(Cmd(0x01)), Bytes()) << "reset after an option-byte write";
    // The write has reset the chip, so it must be woken before the stored block can be read.
    // Without this byte the read would get no answer.
    host.send({0x7F});
    EXPECT_EQ(host.read(0x1FFFF800, 16), Bytes({0xA5, 0x5A, 0xAA, 0x55, 0x12, 0xED, 0xFF, 0x00,
                                                0xFE, 0x01, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}));
}

// Clearing bit 0 of the first protection byte guards pages 0 to 3, four pages for each bit with 1
// KB pages. The words at 0x08000FFC and 0x08001000 are the two sides of that limit, the last word
// of page 3 and the first of page 4.
TEST(ModelProtection, WriteProtectedPagesRefuseWriteAndEraseUntilWriteUnprotect) {
    Host host(kType0);
    host.send({0x7F});
    Bytes block = sim::FactoryOptionBytes(0);
    block[8] = 0xFE; // protection bit 0: pages 0..3
    // The option bytes take effect with the reset that this write causes, so the chip is woken
    // again before the tests of the pages.
    host.write(0x1FFFF800, block);
    host.send({0x7F});
    EXPECT_EQ(host.write(0x08000FFC, {0, 0, 0, 0}), Bytes({0x79, 0x79, 0x1F})) << "page 3";
    EXPECT_EQ(host.read(0x08000FFC, 4), Repeat(0xFF, 4));
    EXPECT_EQ(host.write(0x08001000, {0, 0, 0, 0}), Bytes({0x79, 0x79, 0x79})) << "page 4";
    EXPECT_EQ(host.send(Cat(Cmd(0x43), ErasePages({0}))), Bytes({0x79, 0x1F}));
    // One protected group is enough to refuse the whole-flash erase, and it is refused as a whole:
    // page 4, which is not protected, keeps the zeros written to it just before.
    EXPECT_EQ(host.send(Cat(Cmd(0x43), {0xFF, 0x00})), Bytes({0x79, 0x1F}));
    EXPECT_EQ(host.read(0x08001000, 4), Repeat(0, 4)) << "refused mass erase erased nothing";

    ASSERT_EQ(host.send(Cmd(0x73)), kAckAck);
    EXPECT_EQ(host.send(Cmd(0x01)), Bytes()) << "reset after write unprotect";
    host.send({0x7F});
    EXPECT_EQ(host.write(0x08000FFC, {0, 0, 0, 0}), Bytes({0x79, 0x79, 0x79}));
}

// A 3072 KB chip has a second option block for the sectors from 12 up. Bytes 8 and 9 form a 16-bit
// mask; 0xF7 in byte 9 clears bit 8 + 3 = 11, which stands for sector 12 + 11 = 23 and those after
// it. Unlike type 0, the block reads back without complements.
TEST(ModelProtection, Type7OptionBlocksAreStoredAsWrittenAndGuardSectors) {
    Host host(Config(7, 3072, 1024));
    host.send({0x7F});
    Bytes block2(16, 0xFF);
    block2[9] = 0xF7; // bit 11: sectors 23..30
    ASSERT_EQ(host.write(0x1FFEC000, block2), Bytes({0x79, 0x79, 0x79}));
    host.send({0x7F});
    EXPECT_EQ(host.read(0x1FFEC000, 16), block2);
    // Sector 24 starts 2 MB into the flash. Erasing sector 22 still works, which shows that the
    // protection begins at 23 and not earlier.
    EXPECT_EQ(host.write(0x08200000, Repeat(0, 4)), Bytes({0x79, 0x79, 0x1F})) << "sector 24";
    EXPECT_EQ(host.send(Cat(Cmd(0x44), ExtErasePages({23}))), Bytes({0x79, 0x1F}));
    EXPECT_EQ(host.send(Cat(Cmd(0x44), ExtErasePages({22}))), kAckAck);
}

// One changed option byte and the state expected for one erase unit. The rows come in pairs on
// both sides of a limit, so a shift by one page or sector is caught.
struct ProtectCase {
    sim::ChipConfig cfg;
    int byte;      // option byte to change
    uint8_t value; // its new value
    int unit;      // page or sector
    bool protectedUnit;
};

// Calls the mapping function directly, without frames. For types 0 to 4 here, bytes 8, 10, 12 and
// 14 hold bits 0 to 31. On type 0, bit 31 is pages 124 to 127 at four pages a bit. On type 2 it
// starts at page 62 and takes in the rest of the flash, up to 383. Type 4 ignores byte 14, and its
// bit 15 ends at page 63.
TEST(ModelProtection, WriteProtectionBitsMapToPages) {
    const sim::ChipConfig type0Big = Config(0, 128, 1024);
    const sim::ChipConfig type4Big = Config(4, 128, 1024);
    const sim::ChipConfig type2 = kType2;
    // For type 7 the two option blocks are laid end to end, so byte 25 is byte 9 of the second
    // block. There 0xFB clears bit 10, which is sector 22, and 0xF7 clears bit 11, which covers 23
    // to 30.
    const sim::ChipConfig type7 = Config(7, 3072, 1024);
    const ProtectCase cases[] = {
        {type0Big, 8, 0xFE, 3, true},     {type0Big, 8, 0xFE, 4, false},
        {type0Big, 14, 0x7F, 124, true},  {type0Big, 14, 0x7F, 127, true},
        {type0Big, 14, 0x7F, 123, false}, {type4Big, 10, 0x7F, 63, true},
        {type4Big, 10, 0x7F, 64, false},  {type4Big, 14, 0x00, 127, false},
        {type2, 14, 0x7F, 62, true},      {type2, 14, 0x7F, 383, true},
        {type2, 14, 0x7F, 61, false},     {type7, 9, 0xF7, 11, true},
        {type7, 9, 0xF7, 10, false},      {type7, 25, 0xFB, 22, true},
        {type7, 25, 0xFB, 23, false},     {type7, 25, 0xF7, 30, true},
    };
    for (const ProtectCase &c : cases) {
        // Starting from the factory bytes for each row keeps the changed byte the only protection
        // in force; bytes left over from the previous row would protect further units.
        std::vector<uint8_t> opt = sim::FactoryOptionBytes(c.cfg.chipType);
        opt[size_t(c.byte)] = c.value;
        EXPECT_EQ(sim::UnitWriteProtected(c.cfg, opt, c.unit), c.protectedUnit)
            << "type " << c.cfg.chipType << " byte " << c.byte << " unit " << c.unit;
    }
}

// A type-0 chip that works in no time: the work time of its replies is what faults add.
sim::ChipConfig InstantType0() {
    sim::ChipConfig c = kType0;
    // The values are given by position, so they depend on the order of the fields in ChipTiming.
    // With zero times, a sum of reply times is exactly the delay a fault has added.
    c.timing = sim::ChipTiming{0, 0, 0, 0, 0, 0, false};
    return c;
}

// Builds a fault plan from texts in the same form as ParseFault reads them. Several faults may be
// given; they are added in the order of the list.
sim::FaultPlan Plan(const std::vector<const char *> &faultTexts) {
    sim::FaultPlan plan;
    for (const char *faultText : faultTexts) {
        sim::Fault f;
        std::string error;
        // EXPECT is needed here because the ASSERT macros return without a value and cannot be
        // used in a function that returns a plan. A text that does not parse marks the test as
        // failed with the parser's message, and the run goes on.
        EXPECT_TRUE(sim::ParseFault(faultText, f, error)) << faultText << ": " << error;
        plan.add(f);
    }
    return plan;
}

// Unlike FrameCase, the input includes the wake-up byte, because faults can hit the wake-up
// itself. The work time defaults to 0, so rows that name no delay also state that the fault costs
// no time.
struct FaultCase {
    const char *name;
    std::vector<const char *> faultTexts;
    Bytes input; // from the very first byte
    Bytes reply;
    int64_t workUs = 0; // of all replies together
};

// A count of two goes on the wire as 01 FE, which is also a valid GET VERSION command. When a
// fault ends the READ at its address, the chip takes these two bytes as a new command, and
// kVersionReply in the answer proves that it has left the READ.
const Bytes kReadFrame = Cat(Cat(Cmd(0x11), Address(0x1FFFF800)), ReadCount(2));
const Bytes kReadReply = {0x79, 0x79, 0x79, 0xA5, 0x5A}; // the first option bytes
const Bytes kVersionReply = {0x79, 0x22, 0x00, 0x00, 0x79};
const Bytes kGetReply = {0x79, 11,   0x22, 0x00, 0x01, 0x02, 0x06, 0x11,
                         0x21, 0x31, 0x43, 0x73, 0x82, 0x92, 0x79};
// This word and the read of it below are used together: after a fault in the data stage the read
// has to return kErasedWord, so a refused or unanswered write cannot have stored anything.
const Bytes kWriteWord = Cat(Cat(Cmd(0x31), Address(0x08000000)), WriteData({1, 2, 3, 4}));
const Bytes kReadWord = Cat(Cat(Cmd(0x11), Address(0x08000000)), ReadCount(4));
const Bytes kErasedWord = {0x79, 0x79, 0x79, 0xFF, 0xFF, 0xFF, 0xFF};

// The number in a fault text picks the occurrence: in "nack:read:2" the first READ is answered in
// full and the second gets 0x1F. Delays are given in milliseconds and checked in microseconds, 250
// giving 250000. Corruption inverts the first byte after the ACK, such as 0xA5 to 0x5A or the
// count 0x01 to 0xFE, and leaves the rest alone.
TEST(ModelFaults, InjectedFaultsChangeExactlyTheirAnswer) {
    const FaultCase cases[] = {
        {"silent", {"silent"}, Cat({0x7F}, Cmd(0x01)), {}},
        {"ignore two wake-ups", {"ignore-wakeup:2"}, {0x7F, 0x7F, 0x7F, 0x7F}, {0x79, 0x1F}},
        // nack: the stage's reply is a NACK, the command ends having changed nothing.
        {"refused wake-up", {"nack:wakeup:1"}, {0x7F, 0x7F}, {0x1F, 0x79}},
        {"second read refused",
         {"nack:read:2"},
         Cat(Cat({0x7F}, kReadFrame), Cmd(0x11)),
         Cat(Cat({0x79}, kReadReply), {0x1F})},
        // After the refusal the count bytes 01 FE are a GET VERSION command to the chip.
        {"read address refused",
         {"nack-addr:read:1"},
         Cat({0x7F}, kReadFrame),
         Cat({0x79, 0x79, 0x1F}, kVersionReply)},
        {"read count refused",
         {"nack:read:count:1"},
         Cat(Cat({0x7F}, kReadFrame), Cmd(0x01)),
         Cat({0x79, 0x79, 0x79, 0x1F}, kVersionReply)},
        {"write refused", {"nack:0x31:1"}, Cat({0x7F}, Cmd(0x31)), {0x79, 0x1F}},
        {"write data refused, nothing written",
         {"nack:write:data:1"},
         Cat(Cat({0x7F}, kWriteWord), kReadWord),
         Cat({0x79, 0x79, 0x79, 0x1F}, kErasedWord)},
        {"erase refused",
         {"nack:erase:pages:1"},
         Cat({0x7F}, Cat(Cmd(0x43), {0xFF, 0x00})),
         {0x79, 0x79, 0x1F}},
        {"second ACK refused, no reset",
         {"nack:wunprot:second:1"},
         Cat(Cat({0x7F}, Cmd(0x73)), Cmd(0x01)),
         Cat({0x79, 0x79, 0x1F}, kVersionReply)},
        // silent: no reply, and the next byte is taken as a command byte.
        {"unanswered wake-up", {"silent:wakeup:1"}, {0x7F, 0x7F, 0x7F}, {0x79, 0x1F}},
        {"unanswered get, the retried wake-up byte is refused",
         {"silent:get:1"},
         Cat(Cat({0x7F}, Cmd(0x00)), {0x7F}),
         {0x79, 0x1F}},
        {"unanswered address, the count bytes are a command",
         {"silent:read:addr:1"},
         Cat({0x7F}, kReadFrame),
         Cat({0x79, 0x79}, kVersionReply)},
        {"unanswered second ACK, still unprotected",
         {"silent:rprot:second:1"},
         Cat(Cat({0x7F}, Cmd(0x82)), kReadFrame),
         Cat({0x79, 0x79}, kReadReply)},
        {"unanswered write data, nothing written",
         {"silent:0x31:data:1"},
         Cat(Cat({0x7F}, kWriteWord), kReadWord),
         Cat({0x79, 0x79, 0x79}, kErasedWord)},
        // late: the usual reply, after the delay.
        {"late wake-up", {"late:wakeup:1:50"}, {0x7F}, {0x79}, 50000},
        {"late second get",
         {"delay-ack:get:2:250"},
         Cat(Cat({0x7F}, Cmd(0x00)), Cmd(0x00)),
         Cat(Cat({0x79}, kGetReply), kGetReply),
         250000},
        {"late address",
         {"late:read:addr:1:300"},
         Cat({0x7F}, kReadFrame),
         Cat({0x79}, kReadReply),
         300000},
        {"late second ACK",
         {"late:runprot:second:1:20"},
         Cat({0x7F}, Cmd(0x92)),
         {0x79, 0x79, 0x79},
         20000},
        // corrupt: the first data byte inverted; short: the last byte left out.
        {"corrupt read",
         {"corrupt-read:1"},
         Cat({0x7F}, kReadFrame),
         {0x79, 0x79, 0x79, 0x79, 0x5A, 0x5A}},
        {"corrupt read data",
         {"corrupt:read:count:1"},
         Cat({0x7F}, kReadFrame),
         {0x79, 0x79, 0x79, 0x79, 0x5A, 0x5A}},
        {"corrupt get id",
         {"corrupt:id:1"},
         Cat({0x7F}, Cmd(0x02)),
         {0x79, 0x79, 0xFE, 0x04, 0x10, 0x79}},
        {"corrupt device id",
         {"corrupt:devid:cmd:1"},
         Cat({0x7F}, Cmd(0x06)),
         {0x79, 0x79, 0xFC, 'M', 'I', 'R', 'X', 0x79}},
        {"short read", {"short-read:1"}, Cat({0x7F}, kReadFrame), {0x79, 0x79, 0x79, 0x79, 0xA5}},
        {"short version",
         {"short:version:1"},
         Cat({0x7F}, Cmd(0x01)),
         {0x79, 0x79, 0x22, 0x00, 0x00}},
        {"short second get id only",
         {"short:id:2"},
         Cat(Cat({0x7F}, Cmd(0x02)), Cmd(0x02)),
         {0x79, 0x79, 0x01, 0x04, 0x10, 0x79, 0x79, 0x01, 0x04, 0x10}},
        {"corrupt and short get",
         {"corrupt:get:1", "short:get:1"},
         Cat({0x7F}, Cmd(0x00)),
         {0x79, 0x79, 0xF4, 0x22, 0x00, 0x01, 0x02, 0x06, 0x11, 0x21, 0x31, 0x43, 0x73, 0x82,
          0x92}},
        // A reply of one byte has nothing to corrupt: READ's count NACK stays a NACK.
        {"corrupt read past the end",
         {"corrupt:read:count:1"},
         Cat(Cat({0x7F}, Cat(Cmd(0x11), Address(0x0800FFFF))), ReadCount(2)),
         {0x79, 0x79, 0x79, 0x1F}},
    };
    for (const FaultCase &c : cases) {
        // A new chip and plan for each row, so the occurrence numbers count from the beginning
        // again and no protection or written data is carried over.
        Host host(InstantType0(), Plan(c.faultTexts));
        EXPECT_EQ(host.send(c.input), c.reply) << c.name;
        EXPECT_EQ(host.workUs(), c.workUs) << c.name;
        // None of these faults may look like a hang-up; that request is for the caller to act on
        // and has its own test.
        EXPECT_FALSE(host.chip.hangupRequested()) << c.name;
    }
}

// A hang-up at a stage comes once the stage's frame is in, before any reply.
TEST(ModelFaults, HangupAtAStageStopsBeforeTheReply) {
    // The number counts WRITE addresses, so the first write goes through whole and the fault waits
    // for the second.
    Host host(InstantType0(), Plan({"hangup:write:addr:2"}));
    host.send({0x7F});
    ASSERT_EQ(host.send(kWriteWord), Bytes({0x79, 0x79, 0x79}));
    const Bytes secondWrite = Cat(Cmd(0x31), Address(0x08000000));
    // All but the checksum of the address is sent. The command has had its ACK, and with the frame
    // still one byte short the hang-up must not have been raised.
    EXPECT_EQ(host.send(Bytes(secondWrite.begin(), secondWrite.end() - 1)), Bytes{0x79});
    EXPECT_FALSE(host.chip.hangupRequested());
    // The checksum completes the frame. The chip then asks for the hang-up in place of the ACK it
    // would have given.
    EXPECT_EQ(host.send({secondWrite.back()}), Bytes());
    EXPECT_TRUE(host.chip.hangupRequested());
}

// What the server needs from the chip to take the host's bytes in at the right moments: how many
// bytes are left of the frame in progress (the chip can act only at its end), and nothing once no
// byte can make it act.
TEST(ModelTiming, BytesBeforeActionAreTheRestOfTheFrame) {
    // The steps run in order on one chip and build on each other. The data frame has ten bytes:
    // once the count 7 is in, 9 are left, eight of data and the checksum. Between commands the
    // answer is 1, not 2, because a lone 0x7F is answered at once.
    Host host(kType0);
    const Bytes frame = WriteData({1, 2, 3, 4, 5, 6, 7, 8}); // count, 8 bytes, checksum
    const struct {
        const char *what;
        Bytes sent;
        size_t left;
    } steps[] = {
        {"asleep: any byte may be the wake-up byte", {}, 1},
        {"a command byte", {0x31}, 1},
        {"awake", {0x7F}, 1},
        {"a bad pair is refused at its second byte", {0x7F}, 1},
        {"the complement of WRITE", {0x31, 0xCE}, 5},
        {"the rest of the address", {0x08, 0x00}, 3},
        {"the count", {0x00, 0x00, 0x08}, 1},
        {"the data and the checksum", {frame[0]}, 9},
        {"the checksum", Bytes(frame.begin() + 1, frame.end() - 1), 1},
        {"a new command", {frame.back()}, 1},
        {"user code runs, deaf", Cat(Cmd(0x21), Address(0x08000000)), SIZE_MAX},
    };
    // The replies are of no interest here, only the count after the bytes of the step. The last
    // step starts user code, after which no byte can bring a reaction, shown as SIZE_MAX.
    for (const auto &step : steps) {
        host.send(step.sent);
        EXPECT_EQ(host.chip.bytesBeforeAction(), step.left) << step.what;
    }
    // Leaves the Running state for the bootloader, which waits for its wake-up byte, so one byte
    // can matter again. Holding the chip in reset takes that away once more.
    host.chip.restart(true);
    EXPECT_EQ(host.chip.bytesBeforeAction(), 1u) << "the bootloader again";
    host.chip.holdInReset();
    EXPECT_EQ(host.chip.bytesBeforeAction(), SIZE_MAX) << "held in reset";
    sim::VirtualChip silent(kType0, Plan({"silent"}));
    EXPECT_EQ(silent.bytesBeforeAction(), SIZE_MAX) << "a chip that never answers";
}

// A reply tells how long the chip is busy erasing or programming (the part of its work during
// which it reads nothing; not an injected delay) and whether the chip resets once it has left.
TEST(ModelTiming, RepliesTellTheBusyTimeAndTheReset) {
    // The delay applies to the first page list only. The second erase runs without it, so the two
    // rows show the difference between work time and busy time.
    Host host(kType0, Plan({"late:erase:pages:1:50"}));
    // The expected times are computed from the chip's own timing, so the table stays right when
    // the default values change.
    const sim::ChipTiming &t = kType0.timing;
    const struct {
        const char *what;
        Bytes sent;
        int64_t workUs; // of all replies
        int64_t busyUs; // of the last reply
        bool resets;
    } steps[] = {
        {"wake-up", {0x7F}, 0, 0, false},
        {"GET", Cmd(0x00), 0, 0, false},
        {"late page erase", Cat(Cmd(0x43), ErasePages({0, 1})), 2 * t.pageEraseUs + 50000,
         2 * t.pageEraseUs, false},
        {"page erase", Cat(Cmd(0x43), ErasePages({2})), t.pageEraseUs, t.pageEraseUs, false},
        {"write", Cat(Cat(Cmd(0x31), Address(0x08000000)), WriteData({1, 2, 3, 4})),
         4 * t.programUsPerByte, 4 * t.programUsPerByte, false},
        {"write to SRAM", Cat(Cat(Cmd(0x31), Address(0x20000800)), WriteData({1, 2, 3, 4})), 0, 0,
         false},
        {"write unprotect", Cmd(0x73), t.optionWriteUs, t.optionWriteUs, true},
        {"wake-up after the reset", {0x7F}, 0, 0, false},
        {"option bytes", Cat(Cat(Cmd(0x31), Address(0x1FFFF800)), WriteData(Bytes(16, 0xFF))),
         t.optionWriteUs, t.optionWriteUs, true},
        {"wake-up after the option bytes", {0x7F}, 0, 0, false},
        {"readout unprotect", Cmd(0x92), t.optionWriteUs + t.massEraseUs,
         t.optionWriteUs + t.massEraseUs, true},
    };
    // The rows depend on their order: after each step that resets the chip comes a wake-up step,
    // without which the next command would be ignored and the check for an empty reply list would
    // stop the test.
    for (const auto &step : steps) {
        host.send(step.sent);
        ASSERT_FALSE(host.last.empty()) << step.what;
        // The time and the reset belong to the final reply of a command; the ACKs before it must
        // show neither. Writing the condition as i + 1 < size leaves out the last reply and cannot
        // wrap below zero.
        for (size_t i = 0; i + 1 < host.last.size(); ++i) {
            EXPECT_EQ(host.last[i].busyUs, 0) << step.what << ", reply " << i;
            EXPECT_FALSE(host.last[i].resets) << step.what << ", reply " << i;
        }
        // For the late erase of two pages this is twice the page time plus 50000, while the busy
        // time below is twice the page time alone: the chip is not busy during an injected delay.
        EXPECT_EQ(host.workUs(), step.workUs) << step.what;
        EXPECT_EQ(host.last.back().busyUs, step.busyUs) << step.what;
        EXPECT_EQ(host.last.back().resets, step.resets) << step.what;
    }
}

TEST(FaultSpecs, ParseValidAndRejectMalformed) {
    using K = sim::Fault::Kind;
    using S = sim::FaultStage;
    // One fault text and the fields it must produce. In rows that must be rejected only the text
    // and the false count; the other columns are fillers and are not compared.
    struct Case {
        const char *faultText;
        bool ok;
        K kind;
        int command;
        S stage;
        long n;
        int64_t delayMs;
    };
    // The short forms must give the same fields as the long ones: "nack-addr:go:3" is a NACK at
    // the address stage of 0x21, "corrupt-read:4" a corruption at the count stage of 0x11. With no
    // stage named it is the command stage. A command of -1 marks faults tied to no command.
    // Occurrence numbers start at 1, while ignore-wakeup also takes 0.
    const Case cases[] = {
        {"silent", true, K::AlwaysSilent, -1, S::Cmd, 0, 0},
        {"nack:read:2", true, K::Nack, 0x11, S::Cmd, 2, 0},
        {"nack:0x44:1", true, K::Nack, 0x44, S::Cmd, 1, 0},
        {"nack-addr:go:3", true, K::Nack, 0x21, S::Addr, 3, 0},
        {"nack-addr:write:1", true, K::Nack, 0x31, S::Addr, 1, 0},
        {"delay-ack:wakeup:1:500", true, K::Late, sim::kWakeup, S::Cmd, 1, 500},
        {"corrupt-read:4", true, K::Corrupt, 0x11, S::Count, 4, 0},
        {"short-read:1", true, K::Short, 0x11, S::Count, 1, 0},
        {"hangup:10", true, K::HangupAfterBytes, -1, S::Cmd, 10, 0},
        {"ignore-wakeup:0", true, K::IgnoreWakeup, -1, S::Cmd, 0, 0},
        {"nack:read:addr:2", true, K::Nack, 0x11, S::Addr, 2, 0},
        {"silent:write:data:1", true, K::Silent, 0x31, S::Data, 1, 0},
        {"silent:get:7", true, K::Silent, 0x00, S::Cmd, 7, 0},
        {"late:eerase:pages:1:300", true, K::Late, 0x44, S::Pages, 1, 300},
        {"late:version:2:0", true, K::Late, 0x01, S::Cmd, 2, 0},
        {"corrupt:0x02:1", true, K::Corrupt, 0x02, S::Cmd, 1, 0},
        {"short:read:count:3", true, K::Short, 0x11, S::Count, 3, 0},
        {"nack:rprot:second:1", true, K::Nack, 0x82, S::Second, 1, 0},
        {"hangup:go:addr:1", true, K::Hangup, 0x21, S::Addr, 1, 0},
        {"sram-clear-on-reset", true, K::SramClearOnReset, -1, S::Cmd, 0, 0},
        {"sram-random-on-reset", true, K::SramRandomOnReset, -1, S::Cmd, 0, 0},
        {"no-cpu", true, K::NoCpu, -1, S::Cmd, 0, 0},
        {"weak-bit:0x08000401", true, K::WeakBit, -1, S::Cmd, 0, 0},
        {"", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"silent:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"nack", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"nack:frob:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"nack:0x50:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0}, // not a command of the chip
        {"nack:read:0", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"nack:read:-1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"nack:0x111:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"nack:read:pages:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"nack:get:addr:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"nack:read:addr:1:5", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"nack-addr:erase:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"nack-addr:wakeup:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"delay-ack:read:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"late:read:addr:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"corrupt:read:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0}, // a lone ACK
        {"short:write:data:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"silent:read:cmd:0", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"hangup:0", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"short-read:99999999999", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"explode:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"no-cpu:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"sram-clear-on-reset:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"weak-bit", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"weak-bit:", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"weak-bit:0x", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"weak-bit:8000zz", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"weak-bit:108000000", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"weak-bit:-8000000", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
        {"weak-bit:8000000:1", false, K::AlwaysSilent, 0, S::Cmd, 0, 0},
    };
    for (const Case &c : cases) {
        sim::Fault f;
        std::string error;
        bool ok = sim::ParseFault(c.faultText, f, error);
        EXPECT_EQ(ok, c.ok) << c.faultText;
        // The fields are compared only when the text was accepted and should have been. If the
        // verdict itself is wrong, the check above has reported it and a comparison with filler
        // values would add noise.
        if (ok && c.ok) {
            EXPECT_EQ(f.kind, c.kind) << c.faultText;
            EXPECT_EQ(f.command, c.command) << c.faultText;
            EXPECT_EQ(f.stage, c.stage) << c.faultText;
            EXPECT_EQ(f.n, c.n) << c.faultText;
            EXPECT_EQ(f.delayMs, c.delayMs) << c.faultText;
        } else if (!ok) {
            // A rejected text must come with a message, since that is what the user gets to see.
            EXPECT_FALSE(error.empty()) << c.faultText;
        }
    }
    // The weak bit's address, in hex with or without 0x.
    for (const auto &[faultText, address] :
         {std::pair<const char *, uint32_t>{"weak-bit:0x08000401", 0x08000401},
          {"weak-bit:800FFFF", 0x0800FFFF},
          {"weak-bit:0X0800abcd", 0x0800ABCD}}) {
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::ParseFault(faultText, f, error)) << faultText;
        EXPECT_EQ(f.address, address) << faultText;
    }
}

// rts-dtr-inv: RTS drives the reset pin, BOOT0 is high while DTR is asserted.
TEST(ModelBoard, LinesDriveTheResetAndBoot0Pins) {
    Host host(InstantType0());
    // The board acts on the same chip the host talks to, so line changes made here show in the
    // answers to host.send(). The arguments of setLines() are DTR, then RTS.
    sim::Board board(host.chip, sim::Wiring::RtsDtrInv);
    std::vector<std::string> notes;
    // Opening the port asserts both lines. With this wiring RTS then holds the chip in reset, and
    // a wake-up byte sent now is lost rather than kept for later.
    board.portOpened(true, notes);
    EXPECT_TRUE(host.chip.held());
    EXPECT_EQ(host.send({0x7F}), Bytes()) << "held in reset";
    // Dropping RTS releases the reset while DTR keeps BOOT0 high, so the chip starts in the
    // bootloader.
    board.setLines(true, false, notes);
    EXPECT_FALSE(host.chip.held());
    ASSERT_EQ(host.send({0x7F}), Bytes{0x79}) << "bootloader";
    // The first byte of a command pair is left pending on purpose. If it outlived the reset, the
    // 0x7F sent next would be taken as its complement and answered with 0x1F instead of 0x79.
    EXPECT_EQ(host.send({0x11}), Bytes()) << "half a command when the reset comes";
    board.setLines(true, true, notes);
    board.setLines(true, false, notes);
    EXPECT_EQ(host.send({0x7F}), Bytes{0x79}) << "a fresh bootloader, the half command gone";

    // BOOT0 counts at the moment the reset is released. So the chip is first held, then DTR is
    // dropped, and only then is RTS released; the chip starts from flash.
    board.setLines(true, true, notes);
    board.setLines(false, true, notes); // BOOT0 low while in reset
    board.setLines(false, false, notes);
    EXPECT_EQ(host.chip.mode(), sim::VirtualChip::Mode::Running) << "firmware";
    board.pressReset(notes);
    EXPECT_EQ(host.chip.mode(), sim::VirtualChip::Mode::Running) << "BOOT0 still low";
    // Raising BOOT0 on a running chip has no effect by itself. The new level is used at the next
    // reset, which the button gives.
    board.setLines(true, false, notes);
    EXPECT_EQ(host.chip.mode(), sim::VirtualChip::Mode::Running) << "BOOT0 alone resets nothing";
    board.pressReset(notes);
    EXPECT_EQ(host.send({0x7F}), Bytes{0x79}) << "reset with BOOT0 high";

    board.setLines(true, true, notes);
    board.pressReset(notes);
    EXPECT_TRUE(host.chip.held()) << "the button does not release a held reset pin";
    // Closing the port drops both lines together. The chip comes out of reset and, with BOOT0 low,
    // runs the firmware instead of the bootloader.
    board.portClosed(notes); // HUPCL: both lines dropped, reset released with BOOT0 low
    EXPECT_FALSE(host.chip.held());
    EXPECT_EQ(host.chip.mode(), sim::VirtualChip::Mode::Running);
    EXPECT_EQ(board.openCount(), 0);
}

TEST(ModelBoard, WiringWords) {
    const struct {
        const char *word;
        bool ok;
        sim::Wiring wiring;
    } cases[] = {
        {"dtr-rts", true, sim::Wiring::DtrRts},
        {"rts-dtr", true, sim::Wiring::RtsDtr},
        {"dtr-rts-inv", true, sim::Wiring::DtrRtsInv},
        {"rts-dtr-inv", true, sim::Wiring::RtsDtrInv},
        {"DTR-RTS", false, sim::Wiring::None},
        {"dtr_rts", false, sim::Wiring::None},
        {"dtr-rts-", false, sim::Wiring::None},
        {"", false, sim::Wiring::None},
    };
    for (const auto &c : cases) {
        // The variable starts at None, so the second check also shows that a refused word leaves
        // no wiring behind. Words must match in full and in lower case: "dtr-rts-" and "DTR-RTS"
        // are refused.
        sim::Wiring w = sim::Wiring::None;
        EXPECT_EQ(sim::ParseWiring(c.word, w), c.ok) << c.word;
        EXPECT_EQ(w, c.wiring) << c.word;
    }
}

// Checks the mapping both ways: from unit number to offset and size, and from the first and the
// last byte of the unit back to its number. On kType2, unit 383 starts at 512 KB + 127 * 4 KB =
// 1020 KB and ends exactly at 1024 KB.
TEST(Geometry, EraseUnitsAtTheirBoundaries) {
    struct Case {
        sim::ChipConfig cfg;
        int unit;
        uint32_t offset, size;
    };
    const Case cases[] = {
        {kType0, 0, 0, 1024},
        {kType0, 63, 63 * 1024, 1024},
        {kType2, 255, 0x7F800, 2048},
        {kType2, 256, 0x80000, 4096},
        {kType2, 383, 0x80000 + 127 * 4096, 4096},
        {kType7, 4, 64 * 1024, 64 * 1024},
        {kType7, 5, 128 * 1024, 128 * 1024},
        {Config(7, 3072, 1024), 12, 1024 * 1024, 16 * 1024},
        {Config(7, 3072, 1024), 27, 2816 * 1024, 256 * 1024},
    };
    for (const Case &c : cases) {
        sim::EraseUnit u = sim::EraseUnitAt(c.cfg, c.unit);
        EXPECT_EQ(u.offset, c.offset) << c.cfg.chipType << "/" << c.unit;
        EXPECT_EQ(u.size, c.size) << c.cfg.chipType << "/" << c.unit;
        EXPECT_EQ(sim::EraseUnitOf(c.cfg, c.offset), c.unit);
        EXPECT_EQ(sim::EraseUnitOf(c.cfg, c.offset + c.size - 1), c.unit);
    }
    // The counts follow from the layout. 3072 KB of type 2 is 256 pages of 2 KB and 2560 / 4 = 640
    // pages of 4 KB, 896 together. 128 KB of type 7 is four sectors of 16 KB and one of 64 KB, so
    // 5. At 3072 KB there are 12 + 12 sectors for the first 2 MB and four of 256 KB.
    EXPECT_EQ(sim::EraseUnitCount(kType0), 64);
    EXPECT_EQ(sim::EraseUnitCount(Config(2, 3072, 2048)), 896);
    EXPECT_EQ(sim::EraseUnitCount(Config(7, 128, 1024)), 5);
    EXPECT_EQ(sim::EraseUnitCount(kType7), 12);
    EXPECT_EQ(sim::EraseUnitCount(Config(7, 3072, 1024)), 28);
}

TEST(Geometry, ValidateRejectsChipsTheModelCannotServe) {
    struct Case {
        sim::ChipConfig cfg;
        bool ok;
    };
    // The chip is valid apart from its code, which is too short with two characters.
    sim::ChipConfig badCode = kType0;
    badCode.code = "AB";
    // ValidateConfig returns an empty text for a usable chip and a reason otherwise. The sizes
    // fail for different causes: 514 KB leaves 2 KB in the region of 4 KB pages, and 100 KB of
    // type 7 ends inside the 64 KB sector that runs from 64 to 128 KB.
    const Case cases[] = {
        {kType0, true},
        {kType7, true},
        {Config(8, 64, 1024), false},
        {Config(0, 0, 1024), false},
        {Config(0, 64, 512), false},
        {Config(2, 1024, 1024), false},
        {Config(2, 514, 2048), false},
        {Config(7, 100, 1024), false},
        {badCode, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sim::ValidateConfig(c.cfg).empty(), c.ok)
            << c.cfg.chipType << " " << c.cfg.flashKb << " " << c.cfg.pageSize;
}

// Every catalogue model is a chip the model serves, with the pages the host numbers: types 0..6
// have exactly the catalogue's page count, type 7's flash ends on a sector boundary.
TEST(Geometry, EveryCatalogueModelIsServedWithTheHostsPageNumbering) {
    for (size_t i = 0; i < kCatalogueRowCount; ++i) {
        const CatalogueRow &r = kCatalogueRows[i];
        // Config gives the figures it can derive; the catalogue's own protection grouping, SRAM
        // size and code then replace the derived or default ones, so the chip is checked as the
        // catalogue describes it.
        sim::ChipConfig cfg = Config(r.chipType, r.flashKb, r.pageSize);
        cfg.pagesPerProtectBit = r.pagesPerProtectBit;
        cfg.sramKb = r.sramKb;
        // The chip takes a code of four characters, so only the start of the catalogue code is
        // used.
        cfg.code = std::string(r.code).substr(0, 4);
        ASSERT_EQ(sim::ValidateConfig(cfg), "") << r.name;
        // For type 7 the catalogue's page count is not compared with the number of sectors.
        // Instead the last sector must end exactly at the flash size, which for 1024 KB is sector
        // 11, running from 896 to 1024 KB.
        if (r.chipType != 7) {
            EXPECT_EQ(sim::EraseUnitCount(cfg), r.pageCount) << r.name;
            continue;
        }
        const sim::EraseUnit last = sim::EraseUnitAt(cfg, sim::EraseUnitCount(cfg) - 1);
        EXPECT_EQ(last.offset + last.size, uint32_t(r.flashKb) * 1024) << r.name;
    }
}

// The unique ID sits where each chip type keeps it (types 0..6 at two addresses): the one given
// with --uid, else the default made of the chip's own figures. It is not part of the state.
TEST(ModelIdentity, UniqueIdIsTheGivenOneOrTheDefault) {
    const Bytes given = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xFF};
    struct Case {
        const char *what;
        sim::ChipConfig cfg;
        std::vector<uint32_t> addresses;
    };
    const Case cases[] = {
        {"type 0", kType0, {0x1FFFF7E8, 0x1FFFF7AC}},
        {"type 2", kType2, {0x1FFFF7E8, 0x1FFFF7AC}},
        {"type 7", kType7, {0x1FFF7A10}},
    };
    // Two chips that differ in the unique ID alone are read side by side, so what differs between
    // them can come only from the ID.
    for (const Case &c : cases) {
        sim::ChipConfig withUid = c.cfg;
        withUid.uid = given;
        EXPECT_EQ(sim::ValidateConfig(withUid), "") << c.what;
        Host host(withUid), plain(c.cfg);
        host.send({0x7F});
        plain.send({0x7F});
        // The default is built from the configuration: four letters, the type, flash and SRAM size
        // with the low byte first, and three fixed bytes. For kType2 the flash size of 1024 KB
        // gives 0x00, 0x04.
        const Bytes byDefault = {'M',
                                 'I',
                                 'R',
                                 'X',
                                 uint8_t(c.cfg.chipType),
                                 uint8_t(c.cfg.flashKb & 0xFF),
                                 uint8_t(c.cfg.flashKb >> 8),
                                 uint8_t(c.cfg.sramKb & 0xFF),
                                 uint8_t(c.cfg.sramKb >> 8),
                                 0x5A,
                                 0xA5,
                                 0x01};
        EXPECT_EQ(sim::DefaultUid(c.cfg), byDefault) << c.what;
        for (uint32_t a : c.addresses) {
            EXPECT_EQ(host.read(a, 12), given) << c.what << std::hex << " at 0x" << a;
            EXPECT_EQ(plain.read(a, 12), byDefault) << c.what << std::hex << " at 0x" << a;
            // The bytes beside the ID are those of the chip without --uid.
            EXPECT_EQ(host.read(a - 4, 4), plain.read(a - 4, 4)) << c.what;
            EXPECT_EQ(host.read(a + 12, 4), plain.read(a + 12, 4)) << c.what;
        }
        // The state images must be equal although the IDs differ. An image saved from one chip
        // therefore does not carry its ID over to another.
        EXPECT_EQ(host.chip.stateImage(), plain.chip.stateImage()) << c.what;
    }
    // An ID has to have 12 bytes; 11 must be reported by the validation rather than filled up.
    sim::ChipConfig shortUid = kType0;
    shortUid.uid = Bytes(11, 0x42);
    EXPECT_NE(sim::ValidateConfig(shortUid), "");
}

TEST(ModelIdentity, UidTextIsExactly24HexDigits) {
    struct Case {
        const char *text;
        bool ok;
        Bytes uid;
    };
    // Twelve bytes take exactly 24 digits in either case. The texts with "0x", a space, a minus
    // sign or a "g" are also 24 characters long, so they pass a check of the length and have to be
    // refused for the character.
    const Case cases[] = {
        {"4d49525800100004005aa501",
         true,
         {0x4D, 0x49, 0x52, 0x58, 0x00, 0x10, 0x00, 0x04, 0x00, 0x5A, 0xA5, 0x01}},
        {"0123456789ABCDEFabcdef00",
         true,
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0x00}},
        {"000000000000000000000000", true, Bytes(12, 0x00)},
        {"FFFFFFFFFFFFFFFFFFFFFFFF", true, Bytes(12, 0xFF)},
        {"4d49525800100004005aa50", false, {}},   // 23 digits
        {"4d49525800100004005aa5010", false, {}}, // 25
        {"0x4d49525800100004005aa5", false, {}},
        {"4d49525800100004005aa50g", false, {}},
        {"4d495258 0100004005aa501", false, {}},
        {"-d49525800100004005aa501", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        // The output is filled with a marker before the call. A refused text must leave it as it
        // was, so a caller never ends up with half an ID.
        Bytes uid = {0x42};
        EXPECT_EQ(sim::ParseUid(c.text, uid), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(uid, c.ok ? c.uid : Bytes{0x42}) << '"' << c.text << '"';
    }
}

TEST(ModelState, StateImageRoundTripsAndRefusesAWrongSize) {
    Host host(kType0);
    host.send({0x7F});
    host.write(0x08000010, {9, 8, 7, 6});
    std::vector<uint8_t> image = host.chip.stateImage();
    // The image is the flash followed by 16 option bytes, 65536 + 16 = 65552 bytes for this chip.
    // The first option byte is therefore found at index 64 * 1024.
    ASSERT_EQ(image.size(), 64u * 1024 + 16);
    EXPECT_EQ(image[0x10], 9);
    EXPECT_EQ(image[64 * 1024], 0xA5);

    sim::VirtualChip other(kType0);
    // An image one byte short is refused outright. The size depends on the flash, so an image must
    // come from a chip with the same flash size.
    EXPECT_FALSE(other.loadStateImage(std::vector<uint8_t>(image.begin(), image.end() - 1)));
    ASSERT_TRUE(other.loadStateImage(image));
    // The write at offset 0x10 put 9, 8, 7, 6 there, so offset 0x13 holds the 6.
    EXPECT_EQ(other.flash()[0x13], 6);
}

// ---------------------------------------------------------------------------------------------
// The core: small Thumb programs, assembled by the ARM binutils, started with GO.

// The ARM binutils are there, or the test is skipped.
#define REQUIRE_ARM_TOOLS()                                                                        \
    do {                                                                                           \
        const std::string missing = thumb::MissingTools();                                         \
        if (!missing.empty())                                                                      \
            GTEST_SKIP() << missing;                                                               \
    } while (0)

// The chip with `program` at the start of its flash.
void LoadFlash(sim::VirtualChip &chip, const std::vector<uint8_t> &program) {
    // Takes the present state and replaces only its beginning, which keeps the option bytes and
    // the rest of the flash. The program must not be longer than the image. Loading it this way
    // spares the tests the WRITE frames.
    std::vector<uint8_t> image = chip.stateImage();
    std::copy(program.begin(), program.end(), image.begin());
    ASSERT_TRUE(chip.loadStateImage(image));
}

// How long a run of n instructions keeps the chip busy: 1.5 cycles each at `mhz`, rounded up.
int64_t RunUs(uint64_t n, int64_t mhz) {
    // 1.5 cycles is 3 / 2, so the time is 3n / (2 * mhz); adding the divisor less one before
    // dividing rounds up. Three instructions take (9 + 15) / 16 = 1 us at 8 MHz and (9 + 1) / 2 =
    // 5 us at 1 MHz. The clock must not be 0.
    return int64_t((n * 3 + uint64_t(2 * mhz) - 1) / uint64_t(2 * mhz));
}

// The vector is two words of four bytes, the stack pointer and the entry address. The entry stored
// there is kStart + 1, as bit 0 marks Thumb code.
constexpr uint32_t kStart = 0x08000008; // the first instruction after the vector in flash

// Each way a run ends, with the exact number of instructions of a short program (every
// instruction started counts: the one that faults, the WFI, the write to AIRCR).
TEST(ModelCpu, EachRunEndsAsItsProgramSays) {
    REQUIRE_ARM_TOOLS();
    using E = sim::CpuEnd;
    // The body holds only the instructions; thumb::Program puts the vector in front. The address
    // is compared for faults and WFI only and is left at 0 in the other rows.
    struct Case {
        const char *name;
        std::string body;
        bool evenEntry;
        E end;
        uint64_t instructions;
        std::string fault;
        uint32_t at; // of the fault or the WFI
    };
    const std::string aircr = "ldr r1, =0xE000ED0C\n";
    // The counts can be followed in the bodies: the first runs movs, two loads and the store to
    // AIRCR, four in all, and never reaches the second movs. In "AIRCR without the key" the store
    // resets nothing, and WFI is the fourth instruction at kStart + 6. The entry without the Thumb
    // bit fails before the first instruction, so its count is 0.
    const Case cases[] = {
        {"reset through AIRCR",
         "movs r0, #1\n" + aircr + "ldr r2, =0x05FA0004\nstr r2, [r1]\nmovs r0, #2\nb .", false,
         E::Reset, 4, "", 0},
        {"AIRCR with other bits besides", aircr + "ldr r2, =0x05FA0306\nstr r2, [r1]\nb .", false,
         E::Reset, 3, "", 0},
        {"AIRCR without the key", aircr + "movs r2, #4\nstr r2, [r1]\nwfi", false, E::Wfi, 4, "",
         kStart + 6},
        {"WFI", "movs r0, #1\nwfi\nb .", false, E::Wfi, 2, "", kStart + 2},
        {"budget", "loop: adds r0, #1\nb loop", false, E::Budget, 1000, "", 0},
        {"write to flash", "movs r0, #0\nldr r1, =0x08000100\nstr r0, [r1]\nb .", false, E::Fault,
         3, "write to read-only memory", 0x08000100},
        {"write to system memory", "ldr r1, =0x1FFFF7E0\nstr r0, [r1]", false, E::Fault, 2,
         "write to read-only memory", 0x1FFFF7E0},
        {"read of unmapped memory", "ldr r1, =0x30000000\nldr r0, [r1]", false, E::Fault, 2,
         "read of unmapped memory", 0x30000000},
        {"read past the end of SRAM", "ldr r1, =0x20005000\nldr r0, [r1]", false, E::Fault, 2,
         "read of unmapped memory", 0x20005000},
        {"fetch from unmapped memory", "ldr r1, =0x30000001\nbx r1", false, E::Fault, 2,
         "fetch from unmapped memory", 0x30000000},
        {"fetch from a peripheral", "ldr r1, =0x40000001\nbx r1", false, E::Fault, 2,
         "fetch from non-executable memory", 0x40000000},
        {"return from the entry", "bx lr", false, E::Fault, 1, "fetch from unmapped memory",
         0xFFFFFFFE},
        {"Thumb-2 instruction", "movs r0, #1\n.hword 0xF04F, 0x0105 @ mov.w r1, #5", false,
         E::Fault, 2, "invalid instruction", kStart + 2},
        {"branch to an even address", "ldr r1, =0x20000800\nbx r1", false, E::Fault, 2,
         "invalid instruction", 0x20000800},
        {"entry without the Thumb bit", "b .", true, E::Fault, 0, "entry without the Thumb bit",
         kStart},
        {"SVC", "movs r0, #1\nsvc #1", false, E::Fault, 2, "SVC", kStart + 2},
        {"BKPT", "bkpt #0", false, E::Fault, 1, "BKPT", kStart},
        {"unaligned load", "ldr r1, =0x20000901\nldr r0, [r1]", false, E::Fault, 2,
         "CPU exception (an unaligned access, UDF)", kStart + 2},
    };
    sim::ChipConfig cfg = kType0; // 20 KB of SRAM
    // A small budget ends the endless loop quickly and at an exact count of 1000. The other
    // programs end long before it.
    cfg.cpuBudget = 1000;
    for (const Case &c : cases) {
        std::string why;
        const std::vector<uint8_t> program =
            thumb::Assemble(thumb::Program(c.body, 0x20001000, c.evenEntry), sim::kFlashBase, &why);
        ASSERT_FALSE(program.empty()) << c.name << ": " << why;
        Host host(cfg);
        LoadFlash(host.chip, program);
        host.send({0x7F});
        ASSERT_EQ(host.send(Cat(Cmd(0x21), Address(sim::kFlashBase))), kAckAck) << c.name;
        // The run is over by the time send() returns, so its record can be read at once. The
        // pointer is checked first, since a null one would end the whole test program.
        const sim::CpuRun *run = host.chip.lastRun();
        ASSERT_NE(run, nullptr) << c.name;
        EXPECT_EQ(run->end, c.end) << c.name;
        EXPECT_EQ(run->instructions, c.instructions) << c.name;
        EXPECT_EQ(run->sp, 0x20001000u) << c.name;
        EXPECT_EQ(run->entry, c.evenEntry ? kStart : kStart + 1) << c.name;
        if (c.end == E::Fault || c.end == E::Wfi) {
            EXPECT_EQ(run->at, c.at) << c.name << std::hex << ": at 0x" << run->at;
        }
        if (c.end == E::Fault) {
            EXPECT_EQ(run->fault, c.fault) << c.name;
        }
        const sim::ChipReply &ack = host.last.back();
        // The run time is carried by the ACK of GO, apart from its work time. The default clock of
        // this chip is 8 MHz.
        EXPECT_EQ(ack.runUs, RunUs(c.instructions, 8)) << c.name;
        EXPECT_EQ(ack.resets, c.end == E::Reset) << c.name;
        // Only a reset request brings the bootloader back. After a fault, a WFI or a used-up
        // budget the chip stays deaf in the Running mode until something resets it.
        EXPECT_EQ(host.chip.mode(), c.end == E::Reset ? sim::VirtualChip::Mode::WaitingWakeup
                                                      : sim::VirtualChip::Mode::Running)
            << c.name;
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix. The end is left open because a note may go on, for example with ", reset".
        EXPECT_EQ(ack.note.rfind("running user code: " + sim::DescribeRun(*run) + ", busy " +
                                     std::to_string(ack.runUs) + " us",
                                 0),
                  0u)
            << ack.note;
    }
}

// The note of a run in the transcript, and the clock of --cpu-mhz.
TEST(ModelCpu, NoteSaysHowTheRunEnded) {
    REQUIRE_ARM_TOOLS();
    struct Case {
        const char *body;
        int mhz;
        const char *note;
    };
    // The busy times follow from 1.5 cycles for each instruction, rounded up: 4.5 cycles are 1 us
    // at 8 MHz and 5 us at 1 MHz, and 1000 instructions at 2 MHz take 750 us. A clock of 0 means
    // the run takes no time at all.
    const Case cases[] = {
        {"ldr r1, =0xE000ED0C\nldr r2, =0x05FA0004\nstr r2, [r1]", 8,
         "running user code: entry 0x08000009, SP 0x20002000, 3 instructions, ended by a system "
         "reset request (AIRCR), busy 1 us, reset"},
        {"movs r0, #0\nldr r1, =0x08000100\nstr r0, [r1]", 1,
         "running user code: entry 0x08000009, SP 0x20002000, 3 instructions, ended by a fault: "
         "write to read-only memory at 0x08000100, busy 5 us"},
        {"wfi", 0,
         "running user code: entry 0x08000009, SP 0x20002000, 1 instructions, ended by WFI at "
         "0x08000008, busy 0 us"},
        {"loop: b loop", 2,
         "running user code: entry 0x08000009, SP 0x20002000, 1000 instructions, ended by the "
         "instruction budget, busy 750 us"},
    };
    for (const Case &c : cases) {
        std::string why;
        const std::vector<uint8_t> program =
            thumb::Assemble(thumb::Program(c.body, 0x20002000), sim::kFlashBase, &why);
        ASSERT_FALSE(program.empty()) << why;
        sim::ChipConfig cfg = kType0;
        cfg.cpuBudget = 1000;
        cfg.timing.cpuMhz = c.mhz;
        Host host(cfg);
        LoadFlash(host.chip, program);
        host.send({0x7F});
        host.send(Cat(Cmd(0x21), Address(sim::kFlashBase)));
        ASSERT_FALSE(host.last.empty());
        EXPECT_EQ(host.last.back().note, c.note);
    }
}

// The helper's way: code written into SRAM above the bootloader's 2 KB, started with GO, leaves
// its results in SRAM and resets the chip through AIRCR; the bootloader comes back and SRAM,
// flash and option bytes are as the code left them. The code also reads the chip's memory map:
// the flash size in system memory, a peripheral and the System Control Space, both plain memory
// that reads 0 at the start of each run.
TEST(ModelCpu, CodeInSramResetsThroughAircrAndSramIsKept) {
    REQUIRE_ARM_TOOLS();
    // Twenty instructions run, up to and including the store to AIRCR; the closing branch is not
    // reached. The results are put at 0x20000C00, clear of the program at 0x20000800, and the
    // fifth word counts the runs.
    const std::string body = "ldr r0, =0x1FFFF7E0\n"
                             "ldrh r1, [r0]\n" // flash KB
                             "ldr r2, =0x20000C00\n"
                             "str r1, [r2]\n"
                             "ldr r0, =0x40021000\n"
                             "ldr r1, [r0]\n" // a peripheral, 0 at the start
                             "str r1, [r2, #4]\n"
                             "ldr r3, =0x1234\n"
                             "str r3, [r0]\n"
                             "ldr r1, [r0]\n" // written and read back
                             "str r1, [r2, #8]\n"
                             "ldr r0, =0xE000ED00\n"
                             "ldr r1, [r0]\n" // the SCS
                             "str r1, [r2, #12]\n"
                             "ldr r1, [r2, #16]\n" // runs so far, in SRAM
                             "adds r1, #1\n"
                             "str r1, [r2, #16]\n"
                             "ldr r0, =0xE000ED0C\n"
                             "ldr r1, =0x05FA0004\n"
                             "str r1, [r0]\n"
                             "b .";
    std::string why;
    std::vector<uint8_t> program =
        thumb::Assemble(thumb::Program(body, 0x20002000), 0x20000800, &why);
    ASSERT_FALSE(program.empty()) << why;
    // WRITE takes whole words only, so the program is padded with zeros to a multiple of four. It
    // goes out in a single frame and therefore may have at most 256 bytes.
    program.resize((program.size() + 3) / 4 * 4, 0);
    Host host(kType0);
    host.send({0x7F});
    ASSERT_EQ(host.write(0x08000000, {1, 2, 3, 4}), Bytes({0x79, 0x79, 0x79}));
    ASSERT_EQ(host.write(0x20000800, program), Bytes({0x79, 0x79, 0x79}));
    // Taken after the flash has been given some contents, so the comparison after each run would
    // notice an erased or changed flash.
    const std::vector<uint8_t> state = host.chip.stateImage();
    // The second round is the real proof. The counter reaches 2 only if SRAM outlived the reset,
    // and the peripheral reads 0 again only if the 0x1234 stored by the first run was dropped.
    for (uint8_t runs = 1; runs <= 2; ++runs) {
        ASSERT_EQ(host.send(Cat(Cmd(0x21), Address(0x20000800))), kAckAck);
        ASSERT_NE(host.chip.lastRun(), nullptr);
        EXPECT_EQ(host.chip.lastRun()->end, sim::CpuEnd::Reset);
        EXPECT_EQ(host.chip.lastRun()->instructions, 20u);
        EXPECT_TRUE(host.last.back().resets);
        EXPECT_EQ(host.chip.mode(), sim::VirtualChip::Mode::WaitingWakeup);
        EXPECT_EQ(host.send(Cmd(0x01)), Bytes()) << "the bootloader waits for the wake-up byte";
        ASSERT_EQ(host.send({0x7F}), Bytes{0x79});
        // Five little-endian words: 64 for the flash size, 0 from the untouched peripheral, 0x1234
        // read back as 34 12, 0 from the System Control Space, and the number of runs.
        EXPECT_EQ(host.read(0x20000C00, 20),
                  Bytes({64, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, runs, 0, 0, 0}))
            << "run " << int(runs);
        EXPECT_EQ(host.read(0x20000800, int(program.size())), program) << "the code kept";
        EXPECT_EQ(host.chip.stateImage(), state) << "flash and option bytes kept";
    }
}

// A program in flash that resets the chip through AIRCR; empty (and *why set) when it cannot be
// assembled.
std::vector<uint8_t> AircrResetInFlash(std::string *why) {
    return thumb::Assemble(thumb::Program("ldr r0, =0xE000ED0C\nldr r1, =0x05FA0004\nstr r1, [r0]"),
                           sim::kFlashBase, why);
}

// What a reset leaves in SRAM: all of it kept, or zeroed or scrambled by the faults; through the
// reset button and through AIRCR alike.
TEST(ModelCpu, SramAfterAResetAsTheFaultsSay) {
    REQUIRE_ARM_TOOLS();
    std::string why;
    const std::vector<uint8_t> reset = AircrResetInFlash(&why);
    ASSERT_FALSE(reset.empty()) << why;
    enum class After { Kept, Zero, Random };
    // With both faults given, scrambling wins over clearing. The first row has no fault and sets
    // the normal behaviour.
    const struct {
        std::vector<const char *> faults;
        After after;
    } cases[] = {
        {{}, After::Kept},
        {{"sram-clear-on-reset"}, After::Zero},
        {{"sram-random-on-reset"}, After::Random},
        {{"sram-clear-on-reset", "sram-random-on-reset"}, After::Random},
    };
    const Bytes pattern = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (const auto &c : cases) {
        for (bool byAircr : {false, true}) {
            const std::string name = std::to_string(c.faults.size()) + " faults, " +
                                     (byAircr ? "AIRCR" : "reset button");
            Host host(kType0, Plan(c.faults));
            LoadFlash(host.chip, reset);
            // Holds the SRAM of the previous round. It is empty in the first, so the comparison
            // between two scrambles gets its meaning in the second.
            std::vector<uint8_t> earlier;
            for (int round = 0; round < 2; ++round) {
                // Needed in both rounds, as the reset that ends the first leaves the chip waiting
                // for the wake-up byte.
                host.send({0x7F});
                ASSERT_EQ(host.write(0x20000800, pattern), Bytes({0x79, 0x79, 0x79})) << name;
                if (byAircr) {
                    host.send(Cat(Cmd(0x21), Address(sim::kFlashBase)));
                    ASSERT_EQ(host.chip.mode(), sim::VirtualChip::Mode::WaitingWakeup) << name;
                } else {
                    host.chip.reset();
                }
                const std::vector<uint8_t> &sram = host.chip.sram();
                // The eight bytes at offset 0x800 are where the pattern was written at 0x20000800.
                // The check for zero covers the whole SRAM instead, so clearing only part of it
                // would fail.
                const Bytes at(sram.begin() + 0x800, sram.begin() + 0x808);
                const bool zero =
                    std::all_of(sram.begin(), sram.end(), [](uint8_t b) { return b == 0; });
                switch (c.after) {
                case After::Kept:
                    EXPECT_EQ(at, pattern) << name;
                    break;
                case After::Zero:
                    EXPECT_TRUE(zero) << name;
                    break;
                case After::Random:
                    EXPECT_NE(at, pattern) << name;
                    EXPECT_FALSE(zero) << name;
                    EXPECT_NE(sram, earlier) << name << ": every reset scrambles anew";
                    break;
                }
                earlier = sram;
            }
        }
    }
}

// no-cpu: GO starts nothing, the chip only goes deaf until a reset.
TEST(ModelCpu, NoCpuRunsNothing) {
    REQUIRE_ARM_TOOLS();
    std::string why;
    const std::vector<uint8_t> reset = AircrResetInFlash(&why);
    ASSERT_FALSE(reset.empty()) << why;
    Host host(kType0, Plan({"no-cpu"}));
    // The program would reset the chip if it ran. Finding the chip still in the Running mode
    // afterwards shows that no instruction was carried out, and there is no run record either.
    LoadFlash(host.chip, reset);
    host.send({0x7F});
    ASSERT_EQ(host.send(Cat(Cmd(0x21), Address(sim::kFlashBase))), kAckAck);
    EXPECT_EQ(host.last.back().note, "running user code");
    EXPECT_EQ(host.last.back().runUs, 0);
    EXPECT_EQ(host.chip.lastRun(), nullptr);
    EXPECT_EQ(host.chip.mode(), sim::VirtualChip::Mode::Running);
}

// weak-bit:ADDR: a WRITE that covers ADDR leaves its bit 0 at 1; the other bits and bytes
// program, the ACK is as always, and only reading back shows it.
TEST(ModelFaults, WeakBitDoesNotProgram) {
    Host host(kType0, Plan({"weak-bit:0x08000401"}));
    host.send({0x7F});
    // The four zeros include the weak address. Byte 0x08000401 then reads 0x01, since its bit 0
    // stays set while its other seven bits and the bytes beside it are programmed. The three ACKs
    // give no hint; the note of the reply does.
    ASSERT_EQ(host.write(0x08000400, {0x00, 0x00, 0x00, 0x00}), Bytes({0x79, 0x79, 0x79}));
    EXPECT_EQ(host.last.back().note, "fault: weak bit stayed 1 at 0x08000401");
    EXPECT_EQ(host.read(0x08000400, 4), Bytes({0x00, 0x01, 0x00, 0x00}));
    ASSERT_EQ(host.write(0x08000800, {0x00, 0x00, 0x00, 0x00}), Bytes({0x79, 0x79, 0x79}));
    EXPECT_EQ(host.read(0x08000800, 4), Bytes({0x00, 0x00, 0x00, 0x00})) << "elsewhere";
    EXPECT_EQ(host.last.back().note, "");
    host.send(Cat(Cmd(0x43), ErasePages({1})));
    // 0xA5 has bit 0 set, so the weak bit is asked to stay as it is and the byte is stored
    // correctly. The erase before it is needed because the earlier zeros could not be turned back
    // into ones.
    ASSERT_EQ(host.write(0x08000400, {0xFF, 0xA5, 0xFF, 0xFF}), Bytes({0x79, 0x79, 0x79}));
    EXPECT_EQ(host.read(0x08000400, 4), Bytes({0xFF, 0xA5, 0xFF, 0xFF})) << "a 1 is stored";
}

// The bootloader keeps the first 2 KB of SRAM for itself on every chip type: READ, WRITE and GO
// there get a NACK at the address; from 0x20000800 on they are taken.
TEST(ModelSram, BootloadersOwnTwoKilobytesAreRefusedOnEveryChipType) {
    const sim::ChipConfig types[] = {
        Config(0, 64, 1024), Config(1, 256, 2048), Config(2, 1024, 2048), Config(3, 512, 2048),
        Config(4, 16, 1024), Config(5, 256, 2048), Config(6, 64, 1024),   Config(7, 1024, 1024)};
    // The first two words, the last word and the last byte of the 2 KB, so both ends of the
    // reserved range are covered.
    const uint32_t refused[] = {0x20000000, 0x20000004, 0x200007FC, 0x200007FF};
    // Taken by value because the SRAM size is changed. With 4 KB the last word is at 0x20000FFC,
    // which the write below uses.
    for (sim::ChipConfig cfg : types) {
        cfg.sramKb = 4; // the smallest parts
        ASSERT_EQ(sim::ValidateConfig(cfg), "") << cfg.chipType;
        Host host(cfg);
        host.send({0x7F});
        for (uint8_t command : {0x11, 0x31, 0x21}) {
            for (uint32_t a : refused) {
                // The command gets its ACK and the address is refused, which leaves the chip ready
                // for the next command. All twelve tries can therefore follow one wake-up.
                EXPECT_EQ(host.send(Cat(Cmd(command), Address(a))), Bytes({0x79, 0x1F}))
                    << "type " << cfg.chipType << ", command " << int(command) << std::hex
                    << " at 0x" << a;
                EXPECT_EQ(host.last.back().note, "the bootloader's own SRAM");
            }
        }
        EXPECT_EQ(host.read(0x20000800, 4), Bytes({0, 0, 0, 0})) << cfg.chipType;
        EXPECT_EQ(host.write(0x20000FFC, {1, 2, 3, 4}), Bytes({0x79, 0x79, 0x79})) << cfg.chipType;
        // GO has to come last: it starts user code, after which the chip would answer no further
        // reads or writes.
        EXPECT_EQ(host.send(Cat(Cmd(0x21), Address(0x20000800))), kAckAck) << cfg.chipType;
    }
}

} // namespace
