// Files for the tests: a scratch directory per case, whole-file reads and writes, listings. Files
// are opened close-on-exec ("e"), so a program started meanwhile from another thread holds none.
#ifndef MIRX_TESTS_SUPPORT_FILES_H
#define MIRX_TESTS_SUPPORT_FILES_H

#include "bytes.h"

#include <string>
#include <vector>

namespace mirx_test {

// A fresh directory under $TMPDIR (or /tmp) named <prefix>-XXXXXX, removed with everything in it
// by the destructor.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &prefix = "mirx-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // False when the directory could not be made (path() is then empty).
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // Names of the entries, sorted, without "." and "..".
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// Names of a directory's entries, sorted, without "." and "..".
std::vector<std::string> entriesOf(const std::string &path);

bool writeFile(const std::string &path, const Bytes &bytes);
// The whole file; *ok (when given) tells whether it could be read.
Bytes readFile(const std::string &path, bool *ok = nullptr);
bool fileExists(const std::string &path);

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_FILES_H
