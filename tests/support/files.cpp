/*
 * Wraps POSIX and stdio calls for the tests' files. A ScratchDir owns its directory from
 * construction to destruction, and an empty path_ marks one that was never made, which the
 * destructor then leaves alone.
 */
#include "files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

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
