/*
 * Simulates the device end of a serial line for the port tests. SetUp creates a pseudo-terminal
 * pair, openPort puts the port under test on the slave, and the peer functions write and read on
 * the master, either directly or from a scripted thread. TearDown joins that thread before it
 * closes the descriptors the thread writes to. Qt warnings go to one process-wide list, which
 * SetUp empties so a fixture test starts with none.
 */
#include "pty_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

QStringList &capturedWarnings() {
    static QStringList warnings;
    return warnings;
}

QString &lastWarningFile() {
    static QString file;
    return file;
}

static void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg) {
    if (type == QtWarningMsg) {
        capturedWarnings().append(msg);
        // Qt leaves the file null when a message carries no source context.
        lastWarningFile() = QString::fromLatin1(context.file ? context.file : "");
    }
}

void installWarningCapture() {
    qInstallMessageHandler(captureHandler);
}

bool waitForBytes(QextSerialPort &port, qint64 count, int waitMs) {
    const Clock::time_point start = Clock::now();
    // Bytes are checked before the time, so input already queued gives true even with a waitMs of
    // 0.
    while (port.bytesAvailable() < count) {
        if (msSince(start) >= waitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        sleepMs(5);
    }
    return true;
}

void PtyFixture::SetUp() {
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    slaveName = QString::fromLatin1(name);
    clearWarnings();
}

void PtyFixture::TearDown() {
    joinPeer();
    ::close(master);
    ::close(slave);
}

termios PtyFixture::slaveTermios() const {
    termios attributes{};
    EXPECT_EQ(tcgetattr(slave, &attributes), 0);
    return attributes;
}

int PtyFixture::portDescriptorFlags() const {
    const QFileInfoList entries =
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const int fd = entry.fileName().toInt();
        // The fixture's own slave descriptor links to the same path and must be skipped, or its
        // flags would be reported as the port's.
        if (fd != slave && entry.symLinkTarget() == slaveName)
            return fcntl(fd, F_GETFL);
    }
    return -1;
}

void PtyFixture::peerWrite(const QByteArray &bytes) const {
    ASSERT_EQ(::write(master, bytes.constData(), size_t(bytes.size())), bytes.size());
}

bool PtyFixture::peerHasInput(int waitMs) const {
    pollfd entry = {master, POLLIN, 0};
    // poll also returns a positive count for a hang-up or an error alone, hence the test for
    // POLLIN.
    return ::poll(&entry, 1, waitMs) > 0 && (entry.revents & POLLIN);
}

QByteArray PtyFixture::peerRead(int count, int waitMs) const {
    QByteArray got;
    char buffer[256];
    while (got.size() < count && peerHasInput(waitMs)) {
        const ssize_t n =
            ::read(master, buffer, std::min<size_t>(sizeof buffer, count - got.size()));
        if (n <= 0)
            break;
        got.append(buffer, int(n));
    }
    return got;
}

void PtyFixture::startPeer(std::vector<PeerStep> script) {
    // Sized before the thread starts, so the thread only fills existing elements. Read them after
    // joinPeer().
    peerTimes.assign(script.size(), Clock::time_point());
    peer = std::thread([this, script = std::move(script)] {
        Clock::time_point next = Clock::now();
        for (size_t i = 0; i < script.size(); ++i) {
            // Each deadline builds on the previous one, not on the end of the write: delays of 0,
            // 200 and 200 aim at 0, 200 and 400 ms.
            next += std::chrono::milliseconds(script[i].delayMs);
            std::this_thread::sleep_until(next);
            peerTimes[i] = Clock::now();
            const QByteArray &bytes = script[i].bytes;
            if (::write(master, bytes.constData(), size_t(bytes.size())) != bytes.size())
                ADD_FAILURE() << "peer write failed";
        }
    });
}

void PtyFixture::joinPeer() {
    if (peer.joinable())
        peer.join();
}

void PtyFixture::openPort(QextSerialPort &port, long timeoutMs) const {
    port.setPortName(slaveName);
    port.setTimeout(timeoutMs);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
}

namespace {

// Qt's warnings are captured for the whole run; the main with the Qt core application is the
// suites' shared one (support/qt_main.cpp).
class WarningCapture : public ::testing::Environment {
public:
    void SetUp() override { installWarningCapture(); }
};

::testing::Environment *const kWarningCapture =
    ::testing::AddGlobalTestEnvironment(new WarningCapture);

} // namespace
