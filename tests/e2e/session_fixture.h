// Tools for the session tests, where the built console drives mirx-sim on a pty: a console run
// that always ends (standard input at end of file, or one key answered to a prompt), a scratch
// directory per case, byte images, the simulator's transcript, and Intel HEX files written from
// address-and-bytes segments.
#ifndef MIRX_TESTS_E2E_SESSION_FIXTURE_H
#define MIRX_TESTS_E2E_SESSION_FIXTURE_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mirx_e2e {

// Raw bytes; std::string so that gtest prints differences with escapes.
using Bytes = std::string;

struct ConsoleRun {
    std::string out;      // standard output, byte for byte
    int status = -1;      // exit status as a shell gives it (128 + signal number when killed)
    bool ended = false;   // false: the program was still running after the patience and was killed
    bool keySent = false; // the key was written (only when a prompt was to be answered)
};

// Runs program with args. Standard input is a pipe: closed at once when keyAfter is empty (end of
// file for every read), otherwise held open until standard output ends with keyAfter, then one
// "\n" is written and the pipe closed. A program that has not ended after `patience` is killed
// (a hang guard only: a run of this suite takes seconds).
ConsoleRun runConsole(const std::string &program, const std::vector<std::string> &args,
                      const std::string &keyAfter, std::chrono::seconds patience);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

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

// n bytes of a fixed pseudo-random sequence chosen by seed. The bytes stay below 0x7F, so an
// image never holds the wake-up byte.
Bytes pattern(size_t n, unsigned seed);
Bytes bytesOf(std::initializer_list<int> values);
// The bytes as upper-case hex pairs, each followed by a space.
std::string hex(const Bytes &b);
// "" when equal, else the sizes and where the two first differ, with the bytes from there.
std::string firstDifference(const Bytes &actual, const Bytes &expected);

// What the host sent, from the simulator's transcript, cut into frames at the chip's answers.
// The transcript has one line per read from the pty, so a frame may be spread over several lines;
// but the host sends a frame only after the chip has answered the one before, so the bytes between
// two answers make one frame (a chip that never answers gets everything as one).
std::vector<std::vector<uint8_t>> hostFrames(const std::string &transcriptPath);

// The same frames with the number of reads from the pty (transcript lines) each arrived in.
struct HostFrame {
    std::vector<uint8_t> bytes;
    int reads = 0;
};
std::vector<HostFrame> hostFrameReads(const std::string &transcriptPath);

// The console's words in the fast link mode: "--fast" as the first sub-option of the first "-c".
// false (args untouched) when there is no "-c".
bool addFastLink(std::vector<std::string> &args);

// Data for an Intel HEX file: bytes starting at an absolute address.
struct HexSegment {
    uint32_t address;
    Bytes data;
};
// The text of an Intel HEX file holding the segments: a type-04 record whenever the upper half of
// the address changes, data records of up to 16 bytes that do not cross a 64 KB boundary, and the
// end-of-file record; LF line ends.
std::string intelHex(const std::vector<HexSegment> &segments);
// The flat image the segments make: from the lowest to the highest address, holes 0xFF.
Bytes flatImage(const std::vector<HexSegment> &segments);
uint32_t lowestAddress(const std::vector<HexSegment> &segments);

} // namespace mirx_e2e

#endif // MIRX_TESTS_E2E_SESSION_FIXTURE_H
