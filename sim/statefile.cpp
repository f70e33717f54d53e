/*
 * Moves a chip's state image between memory and disk with plain POSIX calls. Both directions loop
 * over partial transfers, retry when a signal interrupts them, and report failure through a result
 * plus an error text.
 */
#include "statefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

namespace {

// Reads errno, so call it before close() or unlink() can overwrite the value.
std::string ErrnoText(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

LoadResult LoadStateFile(const std::string &path, size_t maxBytes, std::vector<uint8_t> &out,
                         std::string &error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // An absent file is its own result, with `out` and `error` left untouched.
        if (errno == ENOENT)
            return LoadResult::Missing;
        error = ErrnoText("cannot open", path);
        return LoadResult::Failed;
    }
    // With maxBytes 100, a 150-byte file still returns Loaded but gives 101 bytes, so the caller
    // must check the size.
    out.assign(maxBytes + 1, 0);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = ErrnoText("cannot read", path);
            ::close(fd);
            return LoadResult::Failed;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    out.resize(got);
    return LoadResult::Loaded;
}

bool SaveStateFile(const std::string &path, const std::vector<uint8_t> &image, std::string &error) {
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = ErrnoText("cannot create", tmp);
        return false;
    }
    size_t done = 0;
    while (done < image.size()) {
        ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = ErrnoText("cannot write", tmp);
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += size_t(n);
    }
    // close() can report a delayed write error, so the rename runs only after it succeeds; until
    // then the old file at `path` stays intact.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        error = ErrnoText("cannot replace", path);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace sim
