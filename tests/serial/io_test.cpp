// Moving bytes: reads with time-outs, block reads, single-byte writes, clearing, event-driven
// input, and what a port without a descriptor does.
#include "pty_support.h"

#include <QCoreApplication>

namespace {

using IoTest = PtyFixture;

TEST_F(IoTest, ReadReturnsWhenBytesArriveNotAtTheTimeout) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port, 20000);
    startPeer({{300, "abc"}});
    char buffer[16];
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(port.readData(buffer, sizeof buffer), 3);
    const Clock::time_point returned = Clock::now();
    joinPeer();
    EXPECT_EQ(QByteArray(buffer, 3), QByteArray("abc"));
    EXPECT_GE(returned, peerTimes[0]);
    // Generous: the 20 s time-out did not have to pass.
    EXPECT_LT(returned - start, std::chrono::seconds(15));
}

TEST_F(IoTest, ReadGivesZeroAfterTheTimeout) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port, 300);
    char buffer[4];
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(port.readData(buffer, sizeof buffer), 0);
    EXPECT_GE(msSince(start), 250); // the wait of three tenths did pass
    EXPECT_EQ(port.lastError(), 0ul);
}

// Time-out -1: the descriptor is non-blocking and the read timer is 0, so a read with nothing
// there does not wait (Linux reports it as 0 bytes read); what is there is returned.
TEST_F(IoTest, NonBlockingReadTakesWhatIsThere) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port, -1);
    char buffer[8];
    EXPECT_LE(port.readData(buffer, sizeof buffer), 0);
    EXPECT_TRUE(port.isOpen());
    peerWrite("now");
    qint64 got = 0;
    const Clock::time_point start = Clock::now();
    while (got <= 0 && msSince(start) < 10000) {
        got = port.readData(buffer, sizeof buffer);
        if (got <= 0)
            sleepMs(10);
    }
    EXPECT_EQ(got, 3);
    EXPECT_EQ(QByteArray(buffer, 3), QByteArray("now"));
}

TEST_F(IoTest, BlockReadCollectsPiecesSentWithPauses) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port, 2000);
    QByteArray block;
    std::vector<PeerStep> script;
    for (int i = 0; i < 10; ++i) {
        const QByteArray piece(i == 0 ? 1 : 26, char('A' + i));
        block += piece;
        script.push_back({100, piece});
    }
    startPeer(script);
    QByteArray buffer(block.size() + 8, '\0');
    EXPECT_EQ(port.readData_add(buffer.data(), block.size()), block.size());
    joinPeer();
    EXPECT_EQ(buffer.left(block.size()), block);
}

// A block split in two (4 then 6 bytes) is one block of 10, never 14 or a re-read from the
// start of the buffer.
TEST_F(IoTest, BlockReadKeepsEveryPieceAtItsPlace) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port, 2000);
    startPeer({{0, "0123"}, {200, "456789"}, {200, "tail"}});
    char buffer[10];
    EXPECT_EQ(port.readData_add(buffer, sizeof buffer), 10);
    EXPECT_EQ(QByteArray(buffer, 10), QByteArray("0123456789"));
    joinPeer();
    // Bytes after the block stay for the next read.
    EXPECT_EQ(port.readData_add(buffer, 4), 4);
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("tail"));
}

TEST_F(IoTest, BlockReadReportsShortAndSilentPeersAfterOneTimeout) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port, 300);
    const Clock::time_point lastByte = Clock::now();
    peerWrite("half");
    char buffer[10] = {};
    const qint64 got = port.readData_add(buffer, sizeof buffer);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("half"));
    // It waited one time-out after the last byte before giving up.
    EXPECT_GE(Clock::now() - lastByte, std::chrono::milliseconds(250));

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(port.readData_add(buffer, sizeof buffer), 0);
    EXPECT_GE(msSince(start), 250);
}

TEST_F(IoTest, WritechecksumPutsOneByteOnTheLineAtOnce) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port);
    port.writechecksum(char(0x5A));
    EXPECT_EQ(peerRead(1), QByteArray(1, char(0x5A)));
    EXPECT_FALSE(peerHasInput(100));

    // A frame through QIODevice::write reaches the line unbuffered, as one write.
    EXPECT_EQ(port.write(QByteArray("\x11\xEE", 2)), 2);
    EXPECT_EQ(peerRead(2), QByteArray("\x11\xEE", 2));
}

TEST_F(IoTest, ClearDropsQueuedInput) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port, 300);
    peerWrite("stale");
    ASSERT_TRUE(waitForBytes(port, 5));
    ASSERT_EQ(port.bytesAvailable(), 5);
    port.clear();
    EXPECT_EQ(port.bytesAvailable(), 0);
    char buffer[8];
    EXPECT_EQ(port.readData(buffer, sizeof buffer), 0);

    peerWrite("fresh");
    EXPECT_EQ(port.readData_add(buffer, 5), 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("fresh"));
}

TEST_F(IoTest, ReadAllTakesWhatIsThere) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port, 5000);
    EXPECT_TRUE(port.readAll().isEmpty());
    peerWrite("line one\n");
    EXPECT_TRUE(waitForBytes(port, 9));
    EXPECT_EQ(port.readAll(), QByteArray("line one\n"));
}

// Never opened, failed open, closed: every operation fails cleanly without touching a
// descriptor.
TEST_F(IoTest, PortWithoutDescriptorFailsCleanly) {
    QextSerialPort port(QextSerialPort::Polling);
    auto checkInert = [&](const char *state) {
        SCOPED_TRACE(state);
        char buffer[4];
        EXPECT_EQ(port.readData(buffer, sizeof buffer), -1);
        EXPECT_EQ(port.lastError(), static_cast<unsigned long>(QextSerialPort::ErrReadFailed));
        EXPECT_EQ(port.writeData("x", 1), -1);
        EXPECT_EQ(port.lastError(), static_cast<unsigned long>(QextSerialPort::ErrWriteFailed));
        EXPECT_EQ(port.readData_add(buffer, sizeof buffer), -1);
        port.writechecksum('x');
        port.clear();
        port.flush();
        port.setDtr(false);
        EXPECT_EQ(port.bytesAvailable(), 0);
        EXPECT_EQ(port.lineStatus(), 0ul);
        EXPECT_FALSE(port.canReadLine());
        EXPECT_FALSE(peerHasInput(50));
    };
    checkInert("never opened");

    port.setPortName(QStringLiteral("/nonexistent/mirx-port"));
    EXPECT_FALSE(port.open(QIODevice::ReadWrite));
    checkInert("failed open");

    // Raw before the port opens, so the attributes restored at close echo nothing back.
    termios raw = slaveTermios();
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    openPort(port);
    peerWrite("unread");
    EXPECT_TRUE(waitForBytes(port, 6));
    port.close();
    EXPECT_FALSE(port.isOpen());
    checkInert("closed");
}

TEST_F(IoTest, EventDrivenPortGathersInputThroughTheNotifier) {
    QextSerialPort port(QextSerialPort::EventDriven);
    openPort(port, 100);
    int notified = 0;
    QObject::connect(&port, &QIODevice::readyRead, [&] { ++notified; });
    peerWrite("hello\nworld");
    EXPECT_TRUE(waitForBytes(port, 11));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GE(notified, 1);
    EXPECT_TRUE(port.canReadLine());
    EXPECT_EQ(port.bytesAvailable(), 11);
    char buffer[32];
    EXPECT_EQ(port.readData(buffer, 6), 6);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray("hello\n"));
    EXPECT_EQ(port.readData_add(buffer, 5), 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("world"));
    port.close();
    EXPECT_EQ(port.bytesAvailable(), 0);
}

// A long stream gathered while the reader takes it in smaller pieces arrives whole and in order
// (the receive buffer grows and moves its unread bytes).
TEST_F(IoTest, EventDrivenStreamArrivesWholeAndInOrder) {
    QextSerialPort port(QextSerialPort::EventDriven);
    openPort(port, 100);
    QByteArray stream;
    std::vector<PeerStep> script;
    for (int i = 0; i < 12; ++i) {
        QByteArray piece(1777, '\0');
        for (int j = 0; j < piece.size(); ++j)
            piece[j] = char((i * 131 + j * 7) & 0xff);
        stream += piece;
        script.push_back({20, piece});
    }
    startPeer(script);
    // Let more gather than the terminal itself holds (4 KB) before reading begins.
    EXPECT_TRUE(waitForBytes(port, 9000, 20000));
    const Clock::time_point start = Clock::now();
    QByteArray got;
    char buffer[1500];
    while (got.size() < stream.size() && msSince(start) < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (port.bytesAvailable() > 0) {
            const qint64 n = port.readData(buffer, sizeof buffer);
            ASSERT_GE(n, 0);
            got.append(buffer, int(n));
        } else {
            sleepMs(5);
        }
    }
    joinPeer();
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
}

TEST_F(IoTest, ModemLinesOnAPtyReadAsNothing) {
    // A pty has no modem lines: the requests fail and the port reports no line set.
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port);
    port.setDtr(false);
    port.setRts(true);
    EXPECT_EQ(port.lineStatus(), 0ul);
    EXPECT_TRUE(port.isOpen());
}

} // namespace
