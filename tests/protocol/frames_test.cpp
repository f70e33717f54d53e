// Exact frames, results and fixed waits of every command against the scripted peer, on the
// standard link profile (Frames) and on the fast one (FastFrames): the same bytes without the
// fixed waits, and 256-byte READ and WRITE frames.
#include "peer_fixture.h"

#include <cctype>

namespace {

// Flattens several scripts into one, keeping their order, so that a command which sends more than
// one block can be described block by block. The exchanges are copied, and an empty part adds
// nothing.
std::vector<Exchange> concat(std::vector<std::vector<Exchange>> parts) {
    std::vector<Exchange> all;
    for (auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Five bytes are not a multiple of four, so a WRITE fills them up to eight with FF. The length
// byte is then 8 - 1 = 07, and the checksum XORs length and data: 07 ^ 01 ^ 02 ^ 03 ^ 04 ^ 05 =
// 06, which the three FF turn into F9.
const QByteArray kFive = hex("0102030405");
// A multiple of four, so nothing is filled in. 240 bytes is also the block size into which UPLOAD
// and DNLOAD cut longer transfers.
const QByteArray k240 = pattern(240, 3);
// One FF brings these bytes to a 240-byte frame, yet the script expects a wait of 100 where a true
// 240-byte WRITE expects none: the waits follow the length before filling.
const QByteArray k239 = pattern(239, 5);
// ERASE sends the count minus one, then the low byte of each page from last to first, then the XOR
// of them all. Two pages give 01, then 09, then 05 (the high byte of 0x0105 is lost), and 01 ^ 09
// ^ 05 = 0D.
const quint16 kPages5And9[] = {0x0105, 0x0009};
// The extended erase uses two bytes, high byte first, for both count and page. One page gives
// count 0000, page 0102 and checksum 01 ^ 02 = 03, so here the high byte of the page does reach
// the wire.
const quint16 kExtPage[] = {0x0102};
// Three pages give count 0002 and then the pages in list order, unlike ERASE. Zero bytes leave the
// XOR unchanged, so the checksum comes from 02, 01, 02 and 03 alone and is 02.
const quint16 kExtPages[] = {0x0001, 0x0002, 0x0300};

// Each entry holds a name, the call to make, the exchanges and the expected result. An exchange is
// the frame sent, the peer's reply and the fixed wait before that reply. A command frame is the
// code and its complement (11 EE); an address frame is four bytes, high byte first, and their XOR
// (08 00 00 00 08).
std::vector<ScriptCase> frameCases() {
    // The sizes sit on both sides of each change in the waits. READ expects 100 and 200 at 19
    // bytes, 0 and 50 from 20 to 241, and 0 and 100 from 242. Keep these neighbouring pairs when
    // editing, or a shifted limit would go unnoticed.
    return {
        {"wake-up",
         [](basecommand &c) { return c.QZ_Init_BL(); },
         {{hex("7F"), hex("79"), 300}},
         1},
        {"READ 16 bytes", readOp(0x08000000, 16), readExchanges(0x08000000, pattern(16), 100, 200),
         1},
        {"READ 19 bytes", readOp(0x08000010, 19), readExchanges(0x08000010, pattern(19), 100, 200),
         1},
        {"READ 20 bytes", readOp(0x08000020, 20), readExchanges(0x08000020, pattern(20), 0, 50), 1},
        {"READ 241 bytes", readOp(0x08000400, 241), readExchanges(0x08000400, pattern(241), 0, 50),
         1},
        {"READ 242 bytes", readOp(0x08000800, 242), readExchanges(0x08000800, pattern(242), 0, 100),
         1},
        {"READ 256 bytes sends FF 00",
         readOp(0x20000000, 256),
         {{hex("11EE"), hex("79"), 0},
          {hex("2000000020"), hex("79"), 0},
          {hex("FF00"), hex("79") + pattern(256), 100}},
         1},
        {"READ address cut to 32 bits", readOp(0x108000000UL, 4),
         readExchanges(0x08000000, pattern(4), 100, 200), 1},
        {"WRITE 5 bytes filled with FF",
         writeOp(0x08000000, kFive),
         {{hex("31CE"), hex("79"), 100},
          {hex("0800000008"), hex("79"), 100},
          {hex("07"
               "0102030405"
               "FFFFFF"
               "F9"),
           hex("79"), 100}},
         1},
        {"WRITE 20 bytes", writeOp(0x08000100, pattern(20)),
         writeExchanges(0x08000100, pattern(20), 100, 0), 1},
        {"WRITE 239 bytes", writeOp(0x08000200, k239),
         writeExchanges(0x08000200, k239 + hex("FF"), 100, 0), 1},
        {"WRITE 240 bytes", writeOp(0x08000300, k240), writeExchanges(0x08000300, k240, 0, 0), 1},
        {"ERASE whole flash",
         [](basecommand &c) { return c.QZ_ERASE(0, nullptr); },
         {{hex("43BC"), hex("79"), 100}, {hex("FF00"), hex("79"), 50}},
         1},
        {"ERASE pages last first, low bytes",
         [](basecommand &c) { return c.QZ_ERASE(2, kPages5And9); },
         {{hex("43BC"), hex("79"), 100}, {hex("0109050D"), hex("79"), 0}},
         1},
        {"EXTENDED ERASE FFFF",
         [](basecommand &c) { return c.QZ_Extened_ERASE(0xFFFF, nullptr); },
         {{hex("44BB"), hex("79"), 100}, {hex("FFFF00"), hex("79"), 200}},
         1},
        {"EXTENDED ERASE FFFD",
         [](basecommand &c) { return c.QZ_Extened_ERASE(0xFFFD, nullptr); },
         {{hex("44BB"), hex("79"), 100}, {hex("FFFD02"), hex("79"), 200}},
         1},
        {"EXTENDED ERASE one page",
         [](basecommand &c) { return c.QZ_Extened_ERASE(1, kExtPage); },
         {{hex("44BB"), hex("79"), 100}, {hex("0000010203"), hex("79"), 200}},
         1},
        {"EXTENDED ERASE pages in list order",
         [](basecommand &c) { return c.QZ_Extened_ERASE(3, kExtPages); },
         {{hex("44BB"), hex("79"), 100},
          {hex("0002000100020300") + char(0x02 ^ 0x01 ^ 0x02 ^ 0x03), hex("79"), 200}},
         1},
        {"EXTENDED ERASE count 0",
         [](basecommand &c) { return c.QZ_Extened_ERASE(0, nullptr); },
         {{hex("44BB"), hex("79"), 100}, {hex("FFFF00"), hex("79"), 200}},
         1},
        {"GO",
         [](basecommand &c) { return c.QZ_GO(0x08000000); },
         {{hex("21DE"), hex("79"), 0}, {hex("0800000008"), hex("79"), 0}},
         1},
        {"WRITE UNPROTECT",
         [](basecommand &c) { return c.QZ_WRITE_PERM_UNPROTECT(); },
         {{hex("738C"), hex("7979"), 100}},
         1},
        {"READOUT PROTECT",
         [](basecommand &c) { return c.QZ_READOUT_PROTECT(); },
         {{hex("827D"), hex("7979"), 0}},
         1},
        {"READOUT UNPROTECT",
         [](basecommand &c) { return c.QZ_READOUT_PERM_UNPROTECT(); },
         {{hex("926D"), hex("7979"), 200}},
         1},
        {"option bytes written in argument order",
         [](basecommand &c) {
             // Sixteen bytes give the length byte 0F. The checksum is 0F again: A5 ^ 5A = FF, and
             // the seven further FF bring the total to eight, which cancel out.
             return c.QZ_SETSIFData(0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                    0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00);
         },
         {{hex("31CE"), hex("79"), 100},
          {hex("1FFFF80018"), hex("79"), 100},
          {hex("0F"
               "A55AFF00FF00FF00FF00FF00FF00FF00"
               "0F"),
           hex("79"), 100}},
         1},
        {"unique ID at its second location",
         [](basecommand &c) {
             char id[12];
             // The second argument selects the address: 1 reads 12 bytes at 1FFFF7AC, 0 reads them
             // at 1FFFF7E8. The buffer ends with the lambda, so only the result and the frames are
             // checked.
             return c.QZ_GETDevUID(id, 1);
         },
         readExchanges(0x1FFFF7AC, pattern(12), 100, 200), 1},
        {"unique ID",
         [](basecommand &c) {
             char id[12];
             return c.QZ_GETDevUID(id, 0);
         },
         readExchanges(0x1FFFF7E8, pattern(12), 100, 200), 1},
        {"GET",
         [](basecommand &c) {
             unsigned char version = 0;
             Commands commands;
             // In the scripted reply, 0B announces 11 + 1 bytes: the version 22 and eleven command
             // codes, enclosed between two 79. The case checks the result, not the parsed version
             // or commands.
             return c.QZBL_GET(&version, &commands);
         },
         {{hex("00FF"), hex("790B22000102061121314373829279"), 0}},
         1},
        {"UPLOAD 500 bytes in 240, 240, 20",
         [](basecommand &c) {
             QByteArray out(500, '\0');
             // The block addresses advance by the bytes already read: 240 is F0 and 480 is 1E0,
             // which leaves 20 bytes for the last READ.
             return c.QZ_UPLOAD(0x08000000, out.data(), 500);
         },
         concat({readExchanges(0x08000000, pattern(240, 1), 0, 50),
                 readExchanges(0x080000F0, pattern(240, 2), 0, 50),
                 readExchanges(0x080001E0, pattern(20, 3), 0, 50)}),
         1},
        {"DNLOAD 250 bytes in 240 and 10",
         [](basecommand &c) {
             const QByteArray data = pattern(250, 9);
             // The second block starts at 08001000 + F0 and holds the remaining 10 bytes, filled
             // with two FF to 12. Its waits are those of a short WRITE, while the full block has
             // none.
             return c.QZ_DNLOAD(0x08001000, data.constData(), 250, 0);
         },
         concat({writeExchanges(0x08001000, pattern(250, 9).left(240), 0, 0),
                 writeExchanges(0x080010F0, pattern(250, 9).mid(240) + hex("FFFF"), 100, 100)}),
         1},
    };
}

// The fast profile: every frame of the standard profile, byte for byte, with no fixed wait before
// any reply (the waits written are the standard profile's; see fastCase). The peer answers at once.
std::vector<ScriptCase> fastFrameCases() {
    // 256 bytes is the largest count a single length byte can carry, as 256 - 1 = FF. The same
    // data serves the READ and the WRITE case.
    const QByteArray k256 = pattern(256, 11);
    return {
        fastCase(
            "wake-up", [](basecommand &c) { return c.QZ_Init_BL(); }, {{hex("7F"), hex("79"), 300}},
            1),
        fastCase("READ 16 bytes", readOp(0x08000000, 16),
                 readExchanges(0x08000000, pattern(16), 100, 200), 1),
        fastCase("READ 256 bytes sends FF 00", readOp(0x08000100, 256),
                 readExchanges(0x08000100, k256, 0, 100), 1),
        fastCase("WRITE 5 bytes filled with FF", writeOp(0x08000000, kFive),
                 writeExchanges(0x08000000, kFive + hex("FFFFFF"), 100, 100), 1),
        fastCase("WRITE 256 bytes sends FF", writeOp(0x08000200, k256),
                 writeExchanges(0x08000200, k256, 0, 0), 1),
        fastCase(
            "ERASE whole flash", [](basecommand &c) { return c.QZ_ERASE(0, nullptr); },
            {{hex("43BC"), hex("79"), 100}, {hex("FF00"), hex("79"), 50}}, 1),
        fastCase(
            "ERASE pages last first, low bytes",
            [](basecommand &c) { return c.QZ_ERASE(2, kPages5And9); },
            {{hex("43BC"), hex("79"), 100}, {hex("0109050D"), hex("79"), 0}}, 1),
        fastCase(
            "EXTENDED ERASE FFFF",
            [](basecommand &c) { return c.QZ_Extened_ERASE(0xFFFF, nullptr); },
            {{hex("44BB"), hex("79"), 100}, {hex("FFFF00"), hex("79"), 200}}, 1),
        fastCase(
            "EXTENDED ERASE pages in list order",
            [](basecommand &c) { return c.QZ_Extened_ERASE(3, kExtPages); },
            {{hex("44BB"), hex("79"), 100},
             {hex("0002000100020300") + char(0x02 ^ 0x01 ^ 0x02 ^ 0x03), hex("79"), 200}},
            1),
        fastCase(
            "GO", [](basecommand &c) { return c.QZ_GO(0x08000000); },
            {{hex("21DE"), hex("79"), 0}, {hex("0800000008"), hex("79"), 0}}, 1),
        fastCase(
            "WRITE UNPROTECT", [](basecommand &c) { return c.QZ_WRITE_PERM_UNPROTECT(); },
            {{hex("738C"), hex("7979"), 100}}, 1),
        fastCase(
            "READOUT PROTECT", [](basecommand &c) { return c.QZ_READOUT_PROTECT(); },
            {{hex("827D"), hex("7979"), 0}}, 1),
        fastCase(
            "READOUT UNPROTECT", [](basecommand &c) { return c.QZ_READOUT_PERM_UNPROTECT(); },
            {{hex("926D"), hex("7979"), 200}}, 1),
        fastCase(
            "option bytes written in argument order",
            [](basecommand &c) {
                return c.QZ_SETSIFData(0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                       0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00);
            },
            writeExchanges(0x1FFFF800, hex("A55AFF00FF00FF00FF00FF00FF00FF00"), 100, 100), 1),
        fastCase(
            "UPLOAD 500 bytes in 240, 240, 20",
            [](basecommand &c) {
                QByteArray out(500, '\0');
                // The fast profile keeps the 240-byte split here, although a single READ of 256
                // bytes is accepted.
                return c.QZ_UPLOAD(0x08000000, out.data(), 500);
            },
            concat({readExchanges(0x08000000, pattern(240, 1), 0, 50),
                    readExchanges(0x080000F0, pattern(240, 2), 0, 50),
                    readExchanges(0x080001E0, pattern(20, 3), 0, 50)}),
            1),
    };
}

} // namespace

TEST_P(ScriptTest, ResultFramesAndWaits) {
    const ScriptCase &c = GetParam();
    // The profile has to be set before the command runs, because it decides the waits.
    if (c.fast)
        cmd.setLinkProfile(mirx::fastProfile());
    // A wrong result does not end the test, so the frames are still compared and a failure shows
    // both.
    EXPECT_EQ(run(c.exchanges, c.op), c.expected);
    expectExchanges(c.exchanges);
    // Zero or less means that the case sets no upper limit on its duration.
    if (c.returnsWithinMs > 0) {
        EXPECT_LT(runMs(), c.returnsWithinMs) << "the host waited where it must not";
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and each name must
// be unique within its suite. "READ 16 bytes" becomes READ_16_bytes, so two names in one list must
// differ in more than punctuation.
std::string scriptCaseName(const ::testing::TestParamInfo<ScriptCase> &info) {
    std::string name;
    // The cast matters because isalnum is undefined for a negative char.
    for (const char *p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Frames, ScriptTest, ::testing::ValuesIn(frameCases()), scriptCaseName);
// The separate prefix lets this list reuse the case names of the standard one.
INSTANTIATE_TEST_SUITE_P(FastFrames, ScriptTest, ::testing::ValuesIn(fastFrameCases()),
                         scriptCaseName);
