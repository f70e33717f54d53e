// Opening: names, errors, permission, exclusive lock, reopening.
#include "pty_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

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

TEST(PortNames, OnlyABareNameLiesUnderDev) {
    const struct {
        const char *name, *path;
    } cases[] = {
        {"ttyUSB0", "/dev/ttyUSB0"}, {"/dev/ttyS1", "/dev/ttyS1"}, {"./tty", "./tty"},
        {"work/tty", "work/tty"},    {"pts/3", "pts/3"},           {"../tty", "../tty"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QextSerialPort::devicePath(QString::fromLatin1(c.name)),
                  QString::fromLatin1(c.path))
            << c.name;
}

TEST_F(OpenTest, NameWithoutSlashIsUnderDev) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to put a name for the pty under /dev";
    const QString bare = QStringLiteral("mirx-test-tty-%1").arg(getpid());
    const QString link = QStringLiteral("/dev/") + bare;
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(slaveName, link));
    {
        QextSerialPort port(bare, QextSerialPort::Polling);
        EXPECT_TRUE(port.open(QIODevice::ReadWrite));
        port.writechecksum('k');
        EXPECT_EQ(peerRead(1), QByteArray("k"));
    }
    QFile::remove(link);
}

// Only a bare name goes under /dev/: a name with a '/' anywhere is a path as given, so "./tty"
// is never /dev/./tty (the user's own terminal).
TEST_F(OpenTest, NameWithASlashIsAPathAsGiven) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("work")));
    ASSERT_TRUE(QFile::link(slaveName, dir.filePath(QStringLiteral("tty"))));
    ASSERT_TRUE(QFile::link(slaveName, dir.filePath(QStringLiteral("work/tty"))));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const char *name : {"./tty", "work/tty", "work/../tty"}) {
        SCOPED_TRACE(name);
        QextSerialPort port(QString::fromLatin1(name), QextSerialPort::Polling);
        EXPECT_TRUE(port.open(QIODevice::ReadWrite));
        port.writechecksum('p');
        EXPECT_EQ(peerRead(1), QByteArray("p"));
    }
    // A name with a '/' that does not exist here is not looked for under /dev/.
    QextSerialPort port(QStringLiteral("pts/0"), QextSerialPort::Polling);
    EXPECT_FALSE(port.open(QIODevice::ReadWrite));
    EXPECT_EQ(capturedWarnings().value(0),
              QStringLiteral("Cannot open pts/0: No such file or directory"));
    QDir::setCurrent(before);
}

// Each way an open fails says why, with the path actually opened, through the warning channel.
TEST_F(OpenTest, FailedOpenWarnsWithThePathAndTheReason) {
    QextSerialPort missing(QStringLiteral("mirx-no-such-port"), QextSerialPort::Polling);
    EXPECT_FALSE(missing.open(QIODevice::ReadWrite));
    EXPECT_EQ(capturedWarnings(),
              QStringList{QStringLiteral("Cannot open /dev/mirx-no-such-port: No such file or "
                                         "directory")});

    clearWarnings();
    QextSerialPort first(QextSerialPort::Polling);
    openPort(first);
    QextSerialPort second(slaveName, QextSerialPort::Polling);
    EXPECT_FALSE(second.open(QIODevice::ReadWrite));
    EXPECT_EQ(
        capturedWarnings(),
        QStringList{
            QStringLiteral("Cannot open %1: it is locked by another program").arg(slaveName)});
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
        if (capturedWarnings() !=
            QStringList{QStringLiteral("Cannot open %1: Permission denied").arg(slaveName)})
            _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 opened, 12 code, 13 text, 14 warning";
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
