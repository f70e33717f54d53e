// Behaviour beyond single frames against the scripted peer: destinations written only on
// success, the option-byte order, size reads, the port time-out after short time-out exchanges,
// lengths outside the wire format, replies read without a wait, fixed waits placed before their
// reads, counted replies that arrive in pieces, closed ports and the wire trace.
#include "peer_fixture.h"

#include "wiretrace.h"

#include <QLoggingCategory>

#include <cstring>

namespace {

const char kSentinel = '\x5C';

TEST_F(PeerTest, ReadCopiesTheBlockOnlyWhenItIsWhole) {
    const QByteArray data = pattern(16);
    struct Case {
        const char *name;
        QByteArray block;
        int expected;
    } cases[] = {
        {"whole block", hex("79") + data, 1},
        {"first byte not ACK", hex("55") + data, 20},
        {"first byte NACK", hex("1F") + data, 20},
        {"one byte short", hex("79") + data.left(15), 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Exchange> script = readExchanges(0x08000000, data, 100, 200);
        script[2].answer = c.block;
        QByteArray out(16, kSentinel);
        EXPECT_EQ(
            run(script, [&](basecommand &b) { return b.QZ_READ(0x08000000, 16, out.data()); }),
            c.expected);
        expectExchanges(script);
        EXPECT_EQ(out.toHex(), (c.expected == 1 ? data : QByteArray(16, kSentinel)).toHex());
    }
}

TEST_F(PeerTest, UploadFillsTheDestinationInAddressOrder) {
    const QByteArray image = pattern(250, 11);
    std::vector<Exchange> script = readExchanges(0x08000000, image.left(240), 0, 50);
    for (const Exchange &e : readExchanges(0x080000F0, image.mid(240), 100, 200))
        script.push_back(e);
    QByteArray out(250, kSentinel);
    EXPECT_EQ(run(script, [&](basecommand &b) { return b.QZ_UPLOAD(0x08000000, out.data(), 250); }),
              1);
    expectExchanges(script);
    EXPECT_EQ(out.toHex(), image.toHex());
}

struct OptionDestinations {
    char image[16];
    int get(basecommand &b) {
        return b.QZ_GETSIFData(&image[2], &image[3], &image[0], &image[1], &image[4], &image[5],
                               &image[6], &image[7], &image[8], &image[9], &image[10], &image[11],
                               &image[12], &image[13], &image[14], &image[15]);
    }
};

TEST_F(PeerTest, OptionBytesReachTheirImageBytesThroughTheSwappedOrder) {
    const QByteArray block = hex("A55AFF00") + pattern(12, 40);
    const std::vector<Exchange> script = readExchanges(0x1FFFF800, block, 100, 200);

    // Called the way the target passes its image: destination k of the call gets block byte
    // 2, 3, 0, 1, 4, ... so image byte k ends up holding block byte k.
    OptionDestinations d;
    std::memset(d.image, kSentinel, sizeof d.image);
    EXPECT_EQ(run(script, [&](basecommand &b) { return d.get(b); }), 1);
    expectExchanges(script);
    EXPECT_EQ(QByteArray(d.image, 16).toHex(), block.toHex());

    // The first four destinations in call order receive FF 00 A5 5A.
    char first[4];
    char rest[12];
    EXPECT_EQ(run(script,
                  [&](basecommand &b) {
                      return b.QZ_GETSIFData(&first[0], &first[1], &first[2], &first[3], &rest[0],
                                             &rest[1], &rest[2], &rest[3], &rest[4], &rest[5],
                                             &rest[6], &rest[7], &rest[8], &rest[9], &rest[10],
                                             &rest[11]);
                  }),
              1);
    EXPECT_EQ(QByteArray(first, 4).toHex(), QByteArray("ff00a55a"));
    EXPECT_EQ(QByteArray(rest, 12).toHex(), pattern(12, 40).toHex());
}

TEST_F(PeerTest, FailedOptionReadLeavesEveryDestinationUntouched) {
    std::vector<Exchange> script = readExchanges(0x1FFFF800, pattern(16), 100, 200);
    script[2].answer = hex("79") + pattern(15); // one byte short
    OptionDestinations d;
    std::memset(d.image, kSentinel, sizeof d.image);
    EXPECT_EQ(run(script, [&](basecommand &b) { return d.get(b); }), 36);
    EXPECT_EQ(QByteArray(d.image, 16), QByteArray(16, kSentinel));
}

TEST_F(PeerTest, SizeReadsDecodeLowByteFirstAndGiveZeroOnFailure) {
    struct Case {
        const char *name;
        int (basecommand::*read)();
        quint32 address;
        QByteArray field;
        const char *commandAnswer;
        int expected;
    } cases[] = {
        {"flash 128 KB", &basecommand::QZ_GETDevFlashSize, 0x1FFFF7E0, hex("8000"), "79", 128},
        {"flash 512 KB", &basecommand::QZ_GETDevFlashSize, 0x1FFFF7E0, hex("0002"), "79", 512},
        {"flash 65535 KB", &basecommand::QZ_GETDevFlashSize, 0x1FFFF7E0, hex("FFFF"), "79", 65535},
        {"SRAM 20 KB", &basecommand::QZ_GETDevSRAMSize, 0x1FFFF7E2, hex("1400"), "79", 20},
        {"flash refused", &basecommand::QZ_GETDevFlashSize, 0x1FFFF7E0, hex("8000"), "1F", 0},
        {"SRAM silence", &basecommand::QZ_GETDevSRAMSize, 0x1FFFF7E2, hex("1400"), "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Exchange> script = readExchanges(c.address, c.field, 100, 200);
        script[0].answer = hex(c.commandAnswer);
        if (c.expected == 0)
            script.resize(1);
        EXPECT_EQ(run(script, [&](basecommand &b) { return (b.*c.read)(); }), c.expected);
        expectExchanges(script);
    }
}

// After a short time-out exchange the port's read time-out is ComTimeout, whatever it was
// before: a GO whose acknowledgement comes 300 ms late still succeeds (with the short time-out
// of ComTimeout / 100, or the 0 set before, the read would return at once with nothing).
TEST_F(PeerTest, ShortTimeoutExchangesLeaveThePortAtComTimeout) {
    struct Case {
        const char *name;
        Op op;
        std::vector<Exchange> script;
    } cases[] = {
        {"wake-up answered",
         [](basecommand &b) { return b.QZ_Init_BL(); },
         {{hex("7F"), hex("79"), 300}}},
        {"wake-up silent",
         [](basecommand &b) { return b.QZ_Init_BL(); },
         {{hex("7F"), QByteArray(), 300}}},
        {"flash size", [](basecommand &b) { return b.QZ_GETDevFlashSize(); },
         readExchanges(0x1FFFF7E0, hex("4000"), 100, 200)},
        {"SRAM size refused",
         [](basecommand &b) { return b.QZ_GETDevSRAMSize(); },
         {{hex("11EE"), hex("1F"), 100}}},
        {"device id silent",
         [](basecommand &b) {
             unsigned char id[4];
             return b.QZ_GETQZDevID(id, 4);
         },
         {{hex("06F9"), QByteArray(), 0}}},
        // Not a short time-out exchange, but it too leaves the port at ComTimeout.
        {"unique ID",
         [](basecommand &b) {
             char id[12];
             return b.QZ_GETDevUID(id, 0);
         },
         readExchanges(0x1FFFF7E8, pattern(12), 100, 200)},
    };
    const std::vector<Exchange> lateGo = {{hex("21DE"), hex("79"), 0, 300},
                                          {addressField(0x08000000), hex("79"), 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmd.ComTimeout = 2000;
        cmd.Com_SetTimeout(0);
        run(c.script, c.op);
        expectExchanges(c.script);
        EXPECT_EQ(run(lateGo, [](basecommand &b) { return b.QZ_GO(0x08000000); }), 1);
        expectExchanges(lateGo);
    }
}

TEST_F(PeerTest, LengthsOutsideTheWireFormatSendNothing) {
    char buffer[300] = {};
    struct Case {
        const char *name;
        Op op;
        int expected;
    } cases[] = {
        {"read 0", [&](basecommand &b) { return b.QZ_READ(0x08000000, 0, buffer); }, 20},
        {"read 257", [&](basecommand &b) { return b.QZ_READ(0x08000000, 257, buffer); }, 20},
        {"read -1", [&](basecommand &b) { return b.QZ_READ(0x08000000, -1, buffer); }, 20},
        {"write 0", [&](basecommand &b) { return b.QZ_WRITE(0x08000000, 0, buffer); }, 20},
        {"write 257", [&](basecommand &b) { return b.QZ_WRITE(0x08000000, 257, buffer); }, 20},
        {"write -4", [&](basecommand &b) { return b.QZ_WRITE(0x08000000, -4, buffer); }, 20},
        {"download 0", [&](basecommand &b) { return b.QZ_DNLOAD(0x08000000, buffer, 0, 0); }, 20},
        {"upload 0", [&](basecommand &b) { return b.QZ_UPLOAD(0x08000000, buffer, 0); }, 1},
        {"erase pages without list", [](basecommand &b) { return b.QZ_ERASE(3, nullptr); }, 20},
        {"extended erase pages without list",
         [](basecommand &b) { return b.QZ_Extened_ERASE(2, nullptr); }, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run({}, c.op), c.expected);
        EXPECT_TRUE(peer.received().isEmpty()) << peer.received().toHex(' ').constData();
    }
}

// Steps without a fixed wait read their reply at once: with a read time-out of 0 the read finds
// nothing, because the peer answers only 80 ms after the frame arrived. A wait of its own would
// let the late answer in and the host would send on.
TEST_F(PeerTest, StepsWithoutAFixedWaitReadAtOnce) {
    const QByteArray data = pattern(240);
    QByteArray out(240, kSentinel);
    const quint16 pages[] = {3, 4};
    struct Case {
        const char *name;
        Op op;
        std::vector<Exchange> script;
    } cases[] = {
        {"write 240 command",
         [&](basecommand &b) { return b.QZ_WRITE(0x08000000, 240, data.constData()); },
         {{hex("31CE"), hex("79"), 0, 80}}},
        {"read 240 command",
         [&](basecommand &b) { return b.QZ_READ(0x08000000, 240, out.data()); },
         {{hex("11EE"), hex("79"), 0, 80}}},
        {"write 20 address",
         [&](basecommand &b) { return b.QZ_WRITE(0x08000000, 20, data.constData()); },
         {{hex("31CE"), hex("79"), 100}, {addressField(0x08000000), hex("79"), 0, 80}}},
        {"erase page list",
         [&](basecommand &b) { return b.QZ_ERASE(2, pages); },
         {{hex("43BC"), hex("79"), 100}, {hex("01040306"), hex("79"), 0, 80}}},
        {"go command",
         [](basecommand &b) { return b.QZ_GO(0x08000000); },
         {{hex("21DE"), hex("79"), 0, 80}}},
        {"readout protect",
         [](basecommand &b) { return b.QZ_READOUT_PROTECT(); },
         {{hex("827D"), hex("79"), 0, 80}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmd.Com_SetTimeout(0);
        EXPECT_EQ(run(c.script, c.op), 20);
        expectExchanges(c.script);
        cmd.ComPort->clear(); // the late answer is in by now (the peer has finished)
    }
    EXPECT_EQ(out, QByteArray(240, kSentinel));
}

// Each fixed wait comes before its reply read, not after it: with a read time-out of 0 a read
// sees only what is already there, and every answer arrives a fifth of the way into its wait
// (early, so that a loaded machine still delivers it before the wait ends).
TEST_F(PeerTest, FixedWaitsComeBeforeTheirReads) {
    const quint16 page[] = {0x0010};
    struct Case {
        const char *name;
        Op op;
        std::vector<Exchange> script;
    } cases[] = {
        {"read 16", readOp(0x08000000, 16), readExchanges(0x08000000, pattern(16), 100, 200)},
        {"write 8", writeOp(0x08000000, pattern(8)),
         writeExchanges(0x08000000, pattern(8), 100, 100)},
        {"extended erase FFFF",
         [](basecommand &b) { return b.QZ_Extened_ERASE(0xFFFF, nullptr); },
         {{hex("44BB"), hex("79"), 100}, {hex("FFFF00"), hex("79"), 200}}},
        {"extended erase one page",
         [&](basecommand &b) { return b.QZ_Extened_ERASE(1, page); },
         {{hex("44BB"), hex("79"), 100}, {hex("0000001010"), hex("79"), 200}}},
        {"write unprotect",
         [](basecommand &b) { return b.QZ_WRITE_PERM_UNPROTECT(); },
         {{hex("738C"), hex("7979"), 100}}},
        {"readout unprotect",
         [](basecommand &b) { return b.QZ_READOUT_PERM_UNPROTECT(); },
         {{hex("926D"), hex("7979"), 200}}},
        {"wake-up", [](basecommand &b) { return b.QZ_Init_BL(); }, {{hex("7F"), hex("79"), 300}}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (Exchange &e : c.script)
            e.delayMs = e.waitMs / 5;
        cmd.Com_SetTimeout(0);
        EXPECT_EQ(run(c.script, c.op), 1);
        expectExchanges(c.script);
    }
}

// GET and the device-id command read counted replies (ACK, N, N + 1 bytes, ACK) that a chip
// paced at its line speed delivers a few bytes at a time: pieces arriving with pauses shorter
// than the read time-out make one reply. A single read would return with the first piece only.
std::vector<Exchange> inPieces(const char *frame, std::vector<const char *> pieces, int pauseMs) {
    std::vector<Exchange> script = {{hex(frame), hex(pieces.front()), 0}};
    for (size_t i = 1; i < pieces.size(); ++i)
        script.push_back({QByteArray(), hex(pieces[i]), 0, pauseMs});
    return script;
}

std::vector<Exchange> concatScripts(std::vector<Exchange> a, const std::vector<Exchange> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(PeerTest, GetCollectsItsReplyFromPieces) {
    const std::vector<Exchange> script =
        inPieces("00FF", {"79", "0B22", "0001020611213143", "73829279"}, 150);
    unsigned char version = 0;
    Commands commands;
    EXPECT_EQ(run(script, [&](basecommand &b) { return b.QZBL_GET(&version, &commands); }), 1);
    expectExchanges(script);
    EXPECT_EQ(version, 0x22);
    EXPECT_EQ(commands.count, 0);
}

TEST_F(PeerTest, DeviceIdCollectsBothRepliesFromPiecesAndCopiesAtMostTheCapacity) {
    // The identification bytes are taken from the second reply.
    const std::vector<Exchange> first = inPieces("06F9", {"79", "0330", "303031", "79"}, 40);
    const std::vector<Exchange> second = inPieces("06F9", {"7903", "33", "303032", "79"}, 40);
    const std::vector<Exchange> both = concatScripts(first, second);
    struct Case {
        const char *name;
        std::vector<Exchange> script;
        int capacity;
        int expected;
        const char *id; // the 8-byte destination afterwards, 5C untouched
    } cases[] = {
        {"capacity 4", both, 4, 1, "333030325C5C5C5C"},
        {"capacity 2", both, 2, 1, "33305C5C5C5C5C5C"},
        {"capacity 8, four announced", both, 8, 1, "333030325C5C5C5C"},
        {"first reply refused", {{hex("06F9"), hex("1F"), 0}}, 8, 20, "5C5C5C5C5C5C5C5C"},
        {"first reply without the count", {{hex("06F9"), hex("79"), 0}}, 8, 20, "5C5C5C5C5C5C5C5C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmd.ComTimeout = 20000; // short time-out 200 ms, well above the pauses
        unsigned char id[8];
        std::memset(id, kSentinel, sizeof id);
        EXPECT_EQ(run(c.script, [&](basecommand &b) { return b.QZ_GETQZDevID(id, c.capacity); }),
                  c.expected);
        expectExchanges(c.script);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(id), 8).toHex().toUpper(), c.id);
    }
}

TEST(ProtocolPort, OpenCloseAndCommandsOnAClosedPort) {
    basecommand cmd;
    EXPECT_EQ(cmd.ComTimeout, 5000u);
    EXPECT_TRUE(cmd.ComPortName.isEmpty());
    ASSERT_NE(cmd.ComPort, nullptr);
    EXPECT_EQ(cmd.ComPort->portName(), QStringLiteral("/dev/ttyS0"));

    EXPECT_EQ(cmd.Com_Setting(QStringLiteral("/dev/mirx-no-such-tty"), Baud115200, DataBits8,
                              ParityEven, StopBitsOne),
              1);
    EXPECT_EQ(cmd.ComPortName, QStringLiteral("/dev/mirx-no-such-tty"));
    EXPECT_EQ(cmd.ComBaudRate, Baud115200);
    EXPECT_EQ(cmd.ComPort->baudRate(), Baud115200);
    EXPECT_EQ(cmd.Com_Open(), 3);
    EXPECT_FALSE(cmd.Com_IsOpen());
    EXPECT_EQ(cmd.Com_Close(), 1);
    EXPECT_TRUE(cmd.Com_SetDTR(true));
    EXPECT_FALSE(cmd.Com_SetRTS(false));

    char buffer[16];
    std::memset(buffer, kSentinel, sizeof buffer);
    EXPECT_EQ(cmd.QZ_READ(0x08000000, 16, buffer), 20);
    EXPECT_EQ(QByteArray(buffer, 16), QByteArray(16, kSentinel));
    EXPECT_EQ(cmd.QZ_WRITE(0x08000000, 16, buffer), 20);
    EXPECT_EQ(cmd.QZ_GO(0x08000000), 20);
    EXPECT_EQ(cmd.QZ_READOUT_PROTECT(), 20);
}

TEST(ProtocolPort, EveryObjectStartsWithTheBaseTimeout) {
    basecommand a;
    a.ComTimeout = 1234;
    basecommand b;
    EXPECT_EQ(b.ComTimeout, 5000u);
}

// The wire trace is off by default and, when the rule turns it on, logs each frame and reply
// through the mirx.wire category only.
QStringList gTrace;
void captureTrace(QtMsgType, const QMessageLogContext &context, const QString &message) {
    gTrace << QString::fromLatin1(context.category) + QLatin1Char('|') + message;
}

TEST_F(PeerTest, WireTraceIsOffByDefaultAndLogsFramesWhenEnabled) {
    const std::vector<Exchange> script = {{hex("827D"), hex("7979"), 0}};
    gTrace.clear();
    EXPECT_FALSE(lcMirxWire().isDebugEnabled());
    const QtMessageHandler previous = qInstallMessageHandler(captureTrace);
    EXPECT_EQ(run(script, [](basecommand &b) { return b.QZ_READOUT_PROTECT(); }), 1);
    EXPECT_TRUE(gTrace.isEmpty()) << gTrace.join('\n').toStdString();

    QLoggingCategory::setFilterRules(QStringLiteral("mirx.wire.debug=true"));
    EXPECT_EQ(run(script, [](basecommand &b) { return b.QZ_READOUT_PROTECT(); }), 1);
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    ASSERT_EQ(gTrace.size(), 2) << gTrace.join('\n').toStdString();
    EXPECT_TRUE(gTrace[0].startsWith("mirx.wire|")) << gTrace[0].toStdString();
    EXPECT_TRUE(gTrace[0].contains("host>chip")) << gTrace[0].toStdString();
    EXPECT_TRUE(gTrace[0].endsWith("82 7D")) << gTrace[0].toStdString();
    EXPECT_TRUE(gTrace[1].contains("chip>host")) << gTrace[1].toStdString();
    EXPECT_TRUE(gTrace[1].contains("time-out 1000 ms")) << gTrace[1].toStdString();
    EXPECT_TRUE(gTrace[1].endsWith(": 79 79")) << gTrace[1].toStdString();
    EXPECT_FALSE(lcMirxWire().isDebugEnabled());
}

// A failure keeps its cause: the command, the stage where it stopped, what the chip sent there
// and the address. A success leaves no cause behind.
TEST_F(PeerTest, FailureKeepsItsCommandStageAnswerAndAddress) {
    using Answer = mirx::Failure::Answer;
    const QByteArray data = pattern(16);
    std::vector<Exchange> writeRefused = writeExchanges(0x08000400, data, 0, 0);
    writeRefused[2].answer = hex("1F");
    const struct {
        const char *name;
        std::vector<Exchange> script;
        Op op;
        const char *command, *stage;
        Answer answer;
        bool hasAddress;
    } cases[] = {
        {"read refused",
         {{hex("11EE"), hex("1F"), 0}},
         readOp(0x08000400, 16),
         "READ MEMORY",
         "command",
         Answer::Nack,
         true},
        {"read address silence",
         {{hex("11EE"), hex("79"), 0}, {addressField(0x08000400), QByteArray(), 0}},
         readOp(0x08000400, 16),
         "READ MEMORY",
         "address",
         Answer::Silence,
         true},
        {"read data short",
         {{hex("11EE"), hex("79"), 0},
          {addressField(0x08000400), hex("79"), 0},
          {hex("0FF0"), hex("79") + data.left(5), 0}},
         readOp(0x08000400, 16),
         "READ MEMORY",
         "data",
         Answer::Incomplete,
         true},
        {"write data refused", writeRefused, writeOp(0x08000400, data), "WRITE MEMORY", "data",
         Answer::Nack, true},
        {"readout protect second NACK",
         {{hex("827D"), hex("791F"), 0}},
         [](basecommand &c) { return c.QZ_READOUT_PROTECT(); },
         "READOUT PROTECT",
         "second reply",
         Answer::Nack,
         false},
        {"write unprotect silence",
         {{hex("738C"), QByteArray(), 0}},
         [](basecommand &c) { return c.QZ_WRITE_PERM_UNPROTECT(); },
         "WRITE UNPROTECT",
         "command",
         Answer::Silence,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(run(c.script, c.op), 1);
        const mirx::Failure &f = cmd.lastFailure();
        ASSERT_TRUE(f.failed());
        EXPECT_STREQ(f.command, c.command);
        EXPECT_STREQ(f.stage, c.stage);
        EXPECT_EQ(f.answer, c.answer) << mirx::answerText(f.answer);
        EXPECT_EQ(f.hasAddress, c.hasAddress);
        if (c.hasAddress) {
            EXPECT_EQ(f.address, 0x08000400u);
        }
        cmd.ComPort->clear();
    }
    EXPECT_EQ(
        run({{hex("827D"), hex("7979"), 0}}, [](basecommand &c) { return c.QZ_READOUT_PROTECT(); }),
        1);
    EXPECT_FALSE(cmd.lastFailure().failed());
}

} // namespace
