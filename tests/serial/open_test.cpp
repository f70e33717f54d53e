// Opening: names, errors, permission, exclusive lock, reopening.
#include "pty_support.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using OpenTest = PtyFixture;

// Gives the port a known error code (a read without a descriptor stores 13).
void presetReadError(QextSerialPort &port) {
    char byte;
    port.readData(&byte, 1);
    ASSERT_EQ(port.lastError(), static_cast<unsigned long>(QextSerialPort::ErrReadFailed));
}

TEST_F(OpenTest, MissingDeviceKeepsThePreviousErrorCode) {
    QextSerialPort port(QStringLiteral("/dev/mirx-no-such-port"), QextSerialPort::Polling);
    presetReadError(port);
    EXPECT_FALSE(port.open(QIODevice::ReadWrite));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastError(), static_cast<unsigned long>(QextSerialPort::ErrReadFailed));

    port.setPortName(QStringLiteral("mirx-no-such-port")); // becomes /dev/mirx-no-such-port
    EXPECT_FALSE(port.open(QIODevice::ReadWrite));
    EXPECT_EQ(port.lastError(), static_cast<unsigned long>(QextSerialPort::ErrReadFailed));
}

TEST_F(OpenTest, NameWithoutSlashIsUnderDev) {
    ASSERT_TRUE(slaveName.startsWith(QStringLiteral("/dev/")));
    QextSerialPort port(slaveName.mid(5), QextSerialPort::Polling);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    port.writechecksum('k');
    EXPECT_EQ(peerRead(1), QByteArray("k"));
}

TEST_F(OpenTest, OpeningAnOpenPortReturnsTrue) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port);
    EXPECT_TRUE(port.open(QIODevice::ReadOnly));
    EXPECT_EQ(port.openMode(), QIODevice::ReadWrite);
    EXPECT_EQ(port.lastError(), 0ul);
    // Whatever the mode, NotOpen included, an open port answers true and stays open.
    EXPECT_TRUE(port.open(QIODevice::NotOpen));
    EXPECT_TRUE(port.isOpen());
    port.close();
    EXPECT_FALSE(port.open(QIODevice::NotOpen));
    // Closed and opened again: works, settings applied afresh.
    port.setBaudRate(Baud19200);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite));
    const termios seen = slaveTermios();
    EXPECT_EQ(cfgetospeed(&seen), speed_t(B19200));
}

TEST_F(OpenTest, SecondPortCannotOpenALockedDevice) {
    QextSerialPort first(QextSerialPort::Polling);
    openPort(first);
    const termios applied = slaveTermios();

    QextSerialPort second(slaveName, QextSerialPort::Polling);
    second.setBaudRate(Baud1200);
    EXPECT_FALSE(second.open(QIODevice::ReadWrite));
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(second.lastError(), static_cast<unsigned long>(QextSerialPort::ErrLocked));
    EXPECT_EQ(second.errorString(), QStringLiteral("Device is already locked"));
    // The refused port changed nothing on the line.
    const termios still = slaveTermios();
    EXPECT_EQ(cfgetospeed(&still), cfgetospeed(&applied));

    // The lock goes with the first port's close.
    first.close();
    EXPECT_TRUE(second.open(QIODevice::ReadWrite));
}

// A program started while the port is open does not inherit the port's descriptor (it would
// hold the device open after the port has closed it).
TEST_F(OpenTest, StartedProgramDoesNotInheritTheDescriptor) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port);
    // The test's own descriptors on the pty stay here too.
    ASSERT_EQ(fcntl(slave, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(fcntl(master, F_SETFD, FD_CLOEXEC), 0);
    char program[] = "sleep";
    char seconds[] = "600";
    char *arguments[] = {program, seconds, nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawnp(&child, program, nullptr, nullptr, arguments, environ), 0);
    // posix_spawnp returns once the program runs: its descriptors are final.
    const QFileInfoList held = QDir(QStringLiteral("/proc/%1/fd").arg(child))
                                   .entryInfoList(QDir::System | QDir::NoDotAndDotDot);
    QStringList targets;
    for (const QFileInfo &entry : held)
        targets << entry.symLinkTarget();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(targets.isEmpty()); // the program's standard streams
    EXPECT_FALSE(targets.contains(slaveName));
}

TEST_F(OpenTest, NoPermissionGivesCode16) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to an unprivileged user in a child process";
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "no user 'nobody' to drop to";
    // The pty slave belongs to root with no access for others.
    ASSERT_EQ(fchmod(slave, 0600), 0);

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(10);
        QextSerialPort port(slaveName, QextSerialPort::Polling);
        if (port.open(QIODevice::ReadWrite))
            _exit(11);
        if (port.lastError() != QextSerialPort::ErrPermission)
            _exit(12);
        if (port.errorString() != QStringLiteral("Permission denied"))
            _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 opened, 12 code, 13 text";
}

TEST(SerialErrors, ErrorTexts) {
    // Only codes a port can reach without hardware are exercised here; the rest of the table is
    // plain data.
    QextSerialPort port(QStringLiteral("/dev/null"), QextSerialPort::Polling);
    EXPECT_EQ(port.errorString(), QStringLiteral("No Error has occurred"));
    char byte;
    port.readData(&byte, 1);
    EXPECT_EQ(port.errorString(), QStringLiteral("General read operation failure"));
    port.writeData(&byte, 1);
    EXPECT_EQ(port.errorString(), QStringLiteral("General write operation failure"));
}

} // namespace
