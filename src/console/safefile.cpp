/*
 * Writes a file so that its name shows either the old content or the complete new one. open()
 * creates a temporary file beside the target, write() fills it, and commit() renames it over the
 * target; discard(), also run by the destructor, removes it if that never happened. A target that
 * exists but is not a regular file, such as a FIFO or device, is written directly, so bytes
 * already sent there cannot be taken back.
 */
#include "safefile.h"

#include "stoprequest.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace isp {

namespace {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Permission bits a new file gets: 0666 less the process's umask.
mode_t newFileMode() {
    // The umask can only be read by setting it, so it is put back at once. A umask of 022 gives
    // mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

SafeFile::SafeFile(const QByteArray &name) : target_(name) {}

SafeFile::~SafeFile() {
    discard();
}

bool SafeFile::open() {
    if (fd_ >= 0 || target_.isEmpty())
        return false;
    struct stat link {};
    if (::lstat(target_.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // Write beside the file the link points to, so the link stays a link.
        char *real = ::realpath(target_.constData(), nullptr);
        if (real != nullptr) {
            target_ = QByteArray(real);
            std::free(real);
        } else {
            // A link to a file not yet there: the file it names, relative to the link's folder.
            char pointed[PATH_MAX];
            // readlink() adds no terminating zero, so its result n is the length of the path.
            const ssize_t n = ::readlink(target_.constData(), pointed, sizeof pointed - 1);
            if (n > 0) {
                const QByteArray to(pointed, static_cast<int>(n));
                const int slash = target_.lastIndexOf('/');
                // A link "out/a" that points to "b.bin" gives "out/b.bin"; an absolute destination
                // is taken as it is.
                target_ = to.startsWith('/') || slash < 0 ? to : target_.left(slash + 1) + to;
            }
        }
    }

    struct stat st {};
    const bool exists = ::stat(target_.constData(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // Without O_NONBLOCK, open() waits for a FIFO's reader, and SA_RESTART restarts it after
        // a signal: the first SIGINT would be lost.
        direct_ = true;
        fd_ = ::open(target_.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0)
            reason_ = errno == ENXIO && S_ISFIFO(st.st_mode)
                          ? QStringLiteral("nothing reads the FIFO")
                          : systemReason(errno);
        return fd_ >= 0;
    }
    // rename() needs write permission on the folder only, so without this check a read-only file
    // would be replaced.
    if (exists && ::access(target_.constData(), W_OK) != 0)
        return false;
    mode_ = exists ? (st.st_mode & 07777) : newFileMode();

    const int slash = target_.lastIndexOf('/');
    const QByteArray dir = slash >= 0 ? target_.left(slash + 1) : QByteArray();
    const QByteArray base = slash >= 0 ? target_.mid(slash + 1) : target_;
    // The same folder keeps both names on one file system, which rename() requires. For
    // "out/a.bin" the pattern is "out/.a.bin.XXXXXX", and mkostemp() fills in the last six
    // characters in place.
    QByteArray pattern = dir + "." + base + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0)
        return false;
    temp_ = pattern;
    return true;
}

bool SafeFile::write(const char *data, qint64 size) {
    // A failure is final: later writes are refused, and commit() will not put the file in place.
    if (fd_ < 0 || failed_)
        return false;
    if (!direct_)
        return writeRegular(data, size);
    // A FIFO whose reader has gone raises SIGPIPE, which would end the program on the spot:
    // it is held back and taken away, and the write fails with EPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    qint64 done = 0;
    while (done < size && !failed_) {
        const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // A write that returns 0 counts as EIO, so the loop cannot spin without progress.
        const int error = n < 0 ? errno : EIO;
        // An interrupted write is repeated unless a stop was requested; then it goes on to the
        // wait below, where stopped_ is set.
        if (error == EINTR && !mirx::stopRequested())
            continue;
        if (error == EAGAIN || error == EINTR) {
            const mirx::WaitEnd end = mirx::waitUnlessStopped(fd_, POLLOUT, -1);
            if (end == mirx::WaitEnd::Ready)
                continue;
            stopped_ = end == mirx::WaitEnd::Stopped;
            if (!stopped_)
                reason_ = systemReason(errno);
        } else if (error == EPIPE) {
            const timespec now{};
            // The zero timeout collects the pending SIGPIPE without waiting. This must come before
            // the old mask is restored, or the signal would be delivered at that moment.
            sigtimedwait(&pipe, nullptr, &now);
            reason_ = QStringLiteral("nothing reads the FIFO any more");
        } else {
            reason_ = systemReason(error);
        }
        failed_ = true;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return !failed_;
}

bool SafeFile::writeRegular(const char *data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        done += n;
    }
    return true;
}

bool SafeFile::commit() {
    if (fd_ < 0)
        return false;
    if (direct_) {
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed && !failed_;
    }
    // mkostemp() creates the file with mode 0600, so the intended mode is set here. fsync() comes
    // before rename(), so the target's name does not move to data that has not been flushed.
    bool ok = !failed_ && ::fchmod(fd_, static_cast<mode_t>(mode_)) == 0 && ::fsync(fd_) == 0;
    // close() stands first so that it runs even when ok is already false.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok && ::rename(temp_.constData(), target_.constData()) == 0) {
        temp_.clear();
        return true;
    }
    ::unlink(temp_.constData());
    temp_.clear();
    return false;
}

// Does nothing after a commit, which leaves fd_ at -1 and temp_ empty, so the destructor can call
// it in every case.
void SafeFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.isEmpty()) {
        ::unlink(temp_.constData());
        temp_.clear();
    }
}

} // namespace isp
