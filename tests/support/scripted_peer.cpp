/*
 * Plays the far end of a serial line on a pseudo-terminal: a thread reads each step's bytes from
 * the master side and writes the step's answer. The thread fills records_ and extra_ without a
 * lock, so they are to be read only after finish() has joined it. Setting stop_ lets run() take
 * what has already arrived before it leaves.
 */
#include "scripted_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace mirx_test {

ScriptedPeer::ScriptedPeer() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    // A program started meanwhile from another thread holds neither side.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // The slave stays open here until the destructor, so the master does not see a hang-up when
    // the host closes its own descriptor.
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slavePath_ = QString::fromLocal8Bit(name);
    // Without raw mode the terminal would echo the answers back to the peer as if the host had
    // sent them, and would translate line ends.
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
}

ScriptedPeer::~ScriptedPeer() {
    finish();
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
}

void ScriptedPeer::start(std::vector<PeerStep> steps) {
    // Joins an earlier run first: its thread still uses the vectors, and assigning to a joinable
    // std::thread ends the process.
    finish();
    steps_ = std::move(steps);
    records_.assign(steps_.size(), PeerStepRecord{});
    extra_.clear();
    stop_ = false;
    thread_ = std::thread(&ScriptedPeer::run, this);
}

void ScriptedPeer::finish() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

QByteArray ScriptedPeer::received() const {
    QByteArray all;
    for (const PeerStepRecord &r : records_)
        all += r.received;
    return all + extra_;
}

// maxBytes keeps a step from taking bytes that belong to the next one.
int ScriptedPeer::readSome(QByteArray &into, int maxBytes, int pollMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, pollMs) <= 0 || !(p.revents & POLLIN))
        return 0;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, static_cast<size_t>(qMin(maxBytes, 4096)));
    if (n <= 0)
        return 0;
    into.append(buffer, static_cast<int>(n));
    return static_cast<int>(n);
}

void ScriptedPeer::run() {
    for (size_t i = 0; i < steps_.size(); ++i) {
        const PeerStep &step = steps_[i];
        PeerStepRecord &record = records_[i];
        // Once asked to stop, only take what is already there.
        while (record.received.size() < step.expect) {
            // Sampled before the read, so an empty read counts as the end only if the stop was
            // asked for beforehand.
            const bool stopping = stop_;
            const int got =
                readSome(record.received, step.expect - record.received.size(), stopping ? 0 : 10);
            // The sizes are equal only after the step's first successful read.
            if (got > 0 && record.received.size() == got)
                record.firstByteAt = Clock::now();
            if (got == 0 && stopping)
                return;
        }
        record.complete = true;
        if (step.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
        record.answeredAt = Clock::now();
        if (!step.answer.isEmpty() &&
            write(master_, step.answer.constData(), static_cast<size_t>(step.answer.size())) < 0)
            return;
    }
    while (true) {
        const bool stopping = stop_;
        if (readSome(extra_, 4096, stopping ? 0 : 10) == 0 && stopping)
            return;
    }
}

} // namespace mirx_test
