// Files for the tests: a scratch directory per case, whole-file reads and writes, listings. Files
// are opened close-on-exec ("e"), so a program started meanwhile from another thread holds none.
#ifndef MIRX_TESTS_SUPPORT_FILES_H
#define MIRX_TESTS_SUPPORT_FILES_H

#include "bytes.h"

#include <cstddef>
#include <string>
#include <thread>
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

// A FIFO made at path for a program to write or read by name, and the test's end of it.
//   Reader: opened before the program starts, so the program finds a reader; it takes all it is
//           given in a thread until the first writer closes the FIFO, and then what the pipe
//           holds at finish(). Made with `reads` false, it takes nothing at all: its pipe is cut
//           to one page (capacity()), so a writer soon waits.
//   ReaderToEnd: a Reader that stops as cat does: at the first end of file it closes its end,
//           and takes nothing more.
//   Writer: writes `bytes` in a thread as soon as the program opens the FIFO for reading, then
//           closes it.
//   Nobody: no end at all.
class Fifo {
public:
    enum class End { Reader, ReaderToEnd, Writer, Nobody };
    Fifo(const std::string &path, End end, Bytes bytes = {}, bool reads = true);
    ~Fifo(); // finish()
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    // False when the FIFO or the test's end could not be made.
    bool ok() const { return ok_; }
    // A reader that does not read: the bytes waiting in its pipe, and how many it can hold.
    size_t held() const;
    size_t capacity() const;
    // Once the program is done with the FIFO: ends the test's side (a thread still waiting for
    // the program is let go) and gives what the reader took.
    Bytes finish();

private:
    std::string path_;
    End end_;
    Bytes bytes_;
    int fd_ = -1; // the reader's end
    bool ok_ = false;
    bool finished_ = false;
    std::thread thread_;
};

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_FILES_H
