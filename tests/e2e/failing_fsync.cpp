// mirx_failing_fsync: preloaded (LD_PRELOAD) into a program, it makes fsync fail with EIO on the
// one file named by MIRX_FAILING_FSYNC, as a disk that cannot keep what was written does; every
// other descriptor gets the system's fsync. For the tests of the run report.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using FsyncFn = int (*)(int);

// Whether fd is open on the file MIRX_FAILING_FSYNC names.
bool failingFile(int fd) {
    const char *name = std::getenv("MIRX_FAILING_FSYNC");
    char wanted[PATH_MAX];
    if (name == nullptr || *name == '\0' || realpath(name, wanted) == nullptr)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return std::strcmp(target, wanted) == 0;
}

} // namespace

extern "C" int fsync(int fd) {
    if (failingFile(fd)) {
        errno = EIO;
        return -1;
    }
    static const FsyncFn real = reinterpret_cast<FsyncFn>(dlsym(RTLD_NEXT, "fsync"));
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}
