// Test fixture: a basecommand whose port is the slave side of a ScriptedPeer's pty (support/),
// the operations it runs, and the check of the exchanges (support/peer_frames.h: frame the host
// must send, answer, the host's fixed wait) against what the peer recorded. A case runs on the
// standard link profile or on the fast one (linkprofile.h).
#ifndef MIRX_TESTS_PEER_FIXTURE_H
#define MIRX_TESTS_PEER_FIXTURE_H

#include "basecommand.h"
#include "linkprofile.h"
#include "peer_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using Op = std::function<int(basecommand &)>;

inline Op readOp(unsigned long address, int n) {
    return [=](basecommand &c) {
        QByteArray out(n, '\0');
        return c.QZ_READ(address, n, out.data());
    };
}

inline Op writeOp(unsigned long address, const QByteArray &data) {
    return [=](basecommand &c) { return c.QZ_WRITE(address, data.size(), data.constData()); };
}

class PeerTest : public ::testing::Test {
public:
    // The port's read time-out the cases run with.
    static constexpr qint64 kTimeoutMs = 1000;

protected:
    void SetUp() override {
        ASSERT_TRUE(peer.ok());
        cmd.Com_Setting(peer.slavePath(), Baud57600, DataBits8, ParityEven, StopBitsOne);
        cmd.Com_SetTimeout(kTimeoutMs);
        ASSERT_EQ(cmd.Com_Open(), 1);
    }

    // Runs `op` against a peer that plays `exchanges`; returns op's result.
    int run(const std::vector<Exchange> &exchanges, const Op &op) {
        std::vector<PeerStep> steps;
        for (const Exchange &e : exchanges)
            steps.push_back({static_cast<int>(e.frame.size()), e.answer, e.delayMs});
        peer.start(steps);
        startedAt = Clock::now();
        const int result = op(cmd);
        endedAt = Clock::now();
        peer.finish();
        return result;
    }

    // The host sent exactly the frames, nothing more, and made every fixed wait: its reply read
    // for step k cannot start before its frame k went out (not before the peer's previous answer)
    // plus the wait, and it started before the peer saw frame k + 1 (or before op returned).
    void expectExchanges(const std::vector<Exchange> &exchanges) {
        QByteArray frames;
        for (const Exchange &e : exchanges)
            frames += e.frame;
        EXPECT_EQ(peer.received().toHex(' '), frames.toHex(' '));
        const std::vector<PeerStepRecord> &records = peer.records();
        for (size_t k = 0; k < exchanges.size(); ++k) {
            if (exchanges[k].waitMs <= 0 || !records[k].complete)
                continue;
            const Clock::time_point earliest = k == 0 ? startedAt : records[k - 1].answeredAt;
            const bool nextSent = k + 1 < exchanges.size() && !records[k + 1].received.isEmpty();
            const Clock::time_point readBy = nextSent ? records[k + 1].firstByteAt : endedAt;
            const double ms = std::chrono::duration<double, std::milli>(readBy - earliest).count();
            EXPECT_GT(ms, exchanges[k].waitMs) << "step " << k << " waited too little";
        }
    }

    // How long the last run took, from the start of op to its return.
    double runMs() const {
        return std::chrono::duration<double, std::milli>(endedAt - startedAt).count();
    }

    ScriptedPeer peer;
    basecommand cmd;
    Clock::time_point startedAt;
    Clock::time_point endedAt;
};

// One scripted run of an operation: the exchanges the peer plays and the result expected. The
// parameterised ScriptTest (frames_test.cpp) checks result, exact frames and waits.
struct ScriptCase {
    const char *name;
    Op op;
    std::vector<Exchange> exchanges;
    int expected;
    // Run on the fast link profile instead of the standard one.
    bool fast = false;
    // When above 0, op returns before this many milliseconds have passed: a limit that only a
    // host making waits it must not make reaches (the standard profile's fixed waits for the same
    // exchanges, or the port's whole time-out spent waiting for the rest of a refused reply).
    int returnsWithinMs = 0;
};

// The fast profile's run of exchanges written with the standard profile's fixed waits: the same
// frames and answers, no wait before any reply. When those waits add up to kPacedMs or more, op
// must also be back before they would have passed (the peer answers at once); shorter sums are
// not checked, as a loaded machine could take that long.
constexpr int kPacedMs = 300;

inline ScriptCase fastCase(const char *name, Op op, std::vector<Exchange> standard, int expected) {
    int waits = 0;
    for (Exchange &e : standard) {
        waits += e.waitMs;
        e.waitMs = 0;
    }
    return {name,     std::move(op), std::move(standard),
            expected, true,          waits >= kPacedMs ? waits : 0};
}

class ScriptTest : public PeerTest, public ::testing::WithParamInterface<ScriptCase> {};

std::string scriptCaseName(const ::testing::TestParamInfo<ScriptCase> &info);

#endif // MIRX_TESTS_PEER_FIXTURE_H
