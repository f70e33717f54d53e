// Test support: a pseudo-terminal pair whose master side plays the chip, a scripted peer,
// captured Qt warnings and monotonic-clock helpers.
#ifndef MIRX_TESTS_SERIAL_PTY_SUPPORT_H
#define MIRX_TESTS_SERIAL_PTY_SUPPORT_H

#include "qextserialport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include <termios.h>

using Clock = std::chrono::steady_clock;

// Readable failure messages for QString comparisons.
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}

inline qint64 msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline void sleepMs(int ms) {
    std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(ms));
}

// Waits up to waitMs until the port reports at least `count` bytes, running queued events so an
// event-driven port gathers its input too. False if they did not come.
bool waitForBytes(QextSerialPort &port, qint64 count, int waitMs = 10000);

// Warnings sent through Qt's warning channel since the last clearWarnings().
QStringList &capturedWarnings();
// File name of the source context of the last captured warning.
QString &lastWarningFile();
void installWarningCapture();
inline void clearWarnings() {
    capturedWarnings().clear();
}

// One step of the peer's script: wait delayMs after the previous step, then write bytes.
struct PeerStep {
    int delayMs;
    QByteArray bytes;
};

// A pty pair held by the test. The test keeps its own slave descriptor open so the terminal
// and its attributes live as long as the fixture, whatever the port does.
class PtyFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Attributes of the terminal as the kernel reports them.
    termios slaveTermios() const;
    // File-status flags of the descriptor the port holds on the slave (-1 if none found).
    int portDescriptorFlags() const;
    // Writes bytes from the chip's side.
    void peerWrite(const QByteArray &bytes) const;
    // Reads what the port sent, waiting up to waitMs for each piece until `count` bytes came.
    QByteArray peerRead(int count, int waitMs = 10000) const;
    // True when the port sent something within waitMs.
    bool peerHasInput(int waitMs) const;
    // Plays the script on a thread; joinPeer() waits for it. Step times are recorded.
    void startPeer(std::vector<PeerStep> script);
    void joinPeer();
    // Opens `port` on the slave with the given time-out, read-write.
    void openPort(QextSerialPort &port, long timeoutMs = 100) const;

    int master = -1;
    int slave = -1;
    QString slaveName;
    std::thread peer;
    std::vector<Clock::time_point> peerTimes; // when each step's bytes were written
};

#endif // MIRX_TESTS_SERIAL_PTY_SUPPORT_H
