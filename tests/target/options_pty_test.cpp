// The option-byte write of chip type 7 against a scripted bootloader on a pty: the chip resets
// after the second block is written, and the bootloader must be woken again before the first
// block, with at most ten attempts.
#include "mirxmcu_3215.h"
#include "peer_frames.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr quint32 kBlock1 = 0x1FFFC000;
constexpr quint32 kBlock2 = 0x1FFEC000;

struct WakeCase {
    const char *name;
    bool secondBlockAcked; // the write of the block at 0x1FFEC000
    int silentWakeUps;     // wake-up bytes left unanswered before one is answered
    bool answered;         // whether a wake-up byte is answered at all
    int result;
};

void PrintTo(const WakeCase &c, std::ostream *os) {
    *os << c.name;
}

const WakeCase kCases[] = {
    {"TenSilentWakeUps", true, 10, false, 0},
    {"AwakeAtTheTenthAttempt", true, 9, true, 1},
    {"AwakeAtOnce", true, 0, true, 1},
    {"SecondBlockRefused", false, 0, false, 0},
};

class SetOptBytes : public ::testing::TestWithParam<WakeCase> {};

TEST_P(SetOptBytes, WakesAtMostTenTimesBetweenTheBlocks) {
    const WakeCase &c = GetParam();
    ScriptedPeer peer;
    ASSERT_TRUE(peer.ok());
    MirxMCU_3215 target;
    target.QZ_SetComPara(peer.slavePath(), Baud57600, DataBits8, ParityEven, StopBitsOne);
    target.Cmd.ComTimeout = 1000; // wake-up replies are read with a tenth of a second
    target.QZ_SetComTimeout(1000);
    ASSERT_EQ(target.QZ_OpenCom(), 1);
    const QByteArray work = pattern(32, 3);
    target.OptBytesWork = work;

    std::vector<Exchange> exchanges;
    if (c.secondBlockAcked)
        exchanges = writeExchanges(kBlock2, work.mid(16), 0, 0);
    else
        exchanges.push_back({hex("31CE"), hex("1F")});
    if (c.secondBlockAcked) {
        for (int i = 0; i < c.silentWakeUps; ++i)
            exchanges.push_back({hex("7F"), QByteArray()});
        if (c.answered) {
            exchanges.push_back({hex("7F"), hex("79")});
            for (const Exchange &e : writeExchanges(kBlock1, work.left(16), 0, 0))
                exchanges.push_back(e);
        }
    }
    std::vector<PeerStep> steps;
    QByteArray expected;
    for (const Exchange &e : exchanges) {
        steps.push_back({int(e.frame.size()), e.answer});
        expected += e.frame;
    }

    peer.start(steps);
    const int result = target.QZ_BL_SetOptBytes();
    peer.finish();
    EXPECT_EQ(result, c.result);
    // Exactly the frames: no eleventh wake-up, no write of the block at 0x1FFFC000 unless the
    // bootloader answered.
    EXPECT_EQ(peer.received().toHex(' '), expected.toHex(' '));
}

INSTANTIATE_TEST_SUITE_P(WakeUps, SetOptBytes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WakeCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
