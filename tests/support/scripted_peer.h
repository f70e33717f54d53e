// A scripted bootloader peer on a pseudo-terminal.
//
// The test holds the master side of an openpty pair and hands the slave's path to the protocol
// object under test. The peer runs a script in its own thread: for each step it collects the
// bytes the host sends for that step, optionally sleeps, then answers. It records every byte it
// received and, per step, when the step's first byte arrived and when its answer went out, so a
// test can check what was sent and that the host waited where it must.
#ifndef MIRX_TESTS_SUPPORT_SCRIPTED_PEER_H
#define MIRX_TESTS_SUPPORT_SCRIPTED_PEER_H

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace mirx_test {

using Clock = std::chrono::steady_clock;

struct PeerStep {
    int expect;        // bytes the host sends in this step
    QByteArray answer; // sent once they have all arrived (nothing when empty)
    int delayMs = 0;   // pause between the last byte received and the answer
};

struct PeerStepRecord {
    QByteArray received;
    bool complete = false; // all expected bytes arrived
    Clock::time_point firstByteAt{};
    Clock::time_point answeredAt{}; // taken just before the answer is written
};

class ScriptedPeer {
public:
    ScriptedPeer();  // opens the pty pair (close-on-exec); the master is raw
    ~ScriptedPeer(); // stops the script and closes both sides

    bool ok() const { return master_ >= 0; }
    QString slavePath() const { return slavePath_; }

    // Runs the steps in a thread; bytes after the last step are collected as extra.
    void start(std::vector<PeerStep> steps);
    // Stops the script (after collecting what the host has already sent) and joins.
    void finish();

    // After finish(): everything received in order, the per-step records, the bytes received
    // after the script ended.
    QByteArray received() const;
    const std::vector<PeerStepRecord> &records() const { return records_; }
    const QByteArray &extra() const { return extra_; }

private:
    void run();
    // Reads what is there within `pollMs`; returns bytes appended (0 on nothing).
    int readSome(QByteArray &into, int maxBytes, int pollMs);

    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    std::vector<PeerStep> steps_;
    std::vector<PeerStepRecord> records_;
    QByteArray extra_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_SCRIPTED_PEER_H
