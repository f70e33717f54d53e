#include "files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirx_test {
namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    // A nonzero result would stop the walk, so one entry that cannot be removed does not keep the
    // rest.
    return 0;
}

} // namespace

ScratchDir::ScratchDir(const std::string &prefix) {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp overwrites the six X in place, so it needs a writable, terminated buffer.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (mkdtemp(name.data()))
        path_ = name.data();
}

ScratchDir::~ScratchDir() {
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
    // FTW_PHYS keeps the walk from following symbolic links out of the tree.
    if (!path_.empty())
        nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> ScratchDir::entries() const {
    return entriesOf(path_);
}

std::vector<std::string> entriesOf(const std::string &path) {
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    // A directory that cannot be opened gives the same empty list as an empty one.
    if (!d)
        return names;
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool writeFile(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wbe");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes buffered data and can fail itself; calling it first also closes the file
    // after a short write.
    return std::fclose(f) == 0 && ok;
}

Bytes readFile(const std::string &path, bool *ok) {
    Bytes bytes;
    FILE *f = std::fopen(path.c_str(), "rbe");
    if (ok)
        *ok = f != nullptr;
    if (!f)
        return bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

bool fileExists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

} // namespace mirx_test

namespace mirx_test {

Fifo::Fifo(const std::string &path, End end, Bytes bytes, bool reads)
    : path_(path), end_(end), bytes_(std::move(bytes)) {
    if (mkfifo(path.c_str(), 0600) != 0)
        return;
    ok_ = true;
    switch (end) {
    case End::Nobody:
        break;
    case End::Reader:
    case End::ReaderToEnd:
        // Without a writer the FIFO is not ready to poll (Linux reports no hang-up before one
        // came): the thread waits for the program's bytes, and ends when it closes its end.
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ok_ = fd_ >= 0;
        if (!ok_)
            break;
        bytes_.clear();
        if (!reads) {
            ok_ = fcntl(fd_, F_SETPIPE_SZ, 4096) >= 0;
            break;
        }
        thread_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                pollfd entry = {fd_, POLLIN, 0};
                if (poll(&entry, 1, -1) < 0 && errno != EINTR)
                    break;
                const ssize_t n = read(fd_, buf, sizeof buf);
                if (n > 0)
                    bytes_.append(buf, static_cast<size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    break;
            }
            if (end_ == End::ReaderToEnd) {
                close(fd_);
                fd_ = -1;
            }
        });
        break;
    case End::Writer:
        signal(SIGPIPE, SIG_IGN); // a program that closes its end before taking everything
        thread_ = std::thread([this] {
            const int w = open(path_.c_str(), O_WRONLY | O_CLOEXEC); // waits for the program
            if (w < 0)
                return;
            size_t done = 0;
            while (done < bytes_.size()) {
                const ssize_t n = write(w, bytes_.data() + done, bytes_.size() - done);
                if (n > 0)
                    done += static_cast<size_t>(n);
                else if (n < 0 && errno != EINTR)
                    break;
            }
            close(w);
        });
        break;
    }
}

Fifo::~Fifo() {
    finish();
}

size_t Fifo::held() const {
    int n = 0;
    return fd_ >= 0 && ioctl(fd_, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

size_t Fifo::capacity() const {
    const int n = fd_ >= 0 ? fcntl(fd_, F_GETPIPE_SZ) : -1;
    return n > 0 ? static_cast<size_t>(n) : 0;
}

Bytes Fifo::finish() {
    if (finished_)
        return end_ != End::Writer ? bytes_ : Bytes();
    finished_ = true;
    if (thread_.joinable()) {
        // A thread still waiting for the program is let go by the test's own other end.
        const int other = open(path_.c_str(), (end_ != End::Writer ? O_WRONLY : O_RDONLY) |
                                                  O_NONBLOCK | O_CLOEXEC);
        if (other >= 0)
            close(other);
        thread_.join();
    }
    if (fd_ >= 0) {
        // What came after a writer that opened and closed the FIFO without writing.
        char buf[4096];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
            bytes_.append(buf, static_cast<size_t>(n));
        close(fd_);
        fd_ = -1;
    }
    return end_ != End::Writer ? bytes_ : Bytes();
}

} // namespace mirx_test
