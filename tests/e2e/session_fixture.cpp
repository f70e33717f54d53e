/*
 * Runs a program under a time limit with its standard input and output on pipes, and supplies what
 * a test compares around such a run. Test bytes come from a seeded generator or from
 * address-and-bytes segments, which are turned into Intel HEX text for the program and a flat
 * image for the expected memory. Files go in and out through a scratch directory that lives as
 * long as its object. After the run, a transcript is cut back into the frames the host sent. Most
 * failures come back as empty or default results, so callers have to check them.
 */
#include "session_fixture.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace mirx_e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Expects the raw status from waitpid. Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 =
// 137.
int shellStatus(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Rounds up, so 0.3 ms left gives 1 and a result of 0 means the deadline has passed. The clamp to
// INT_MAX keeps the value valid for poll, where a negative time-out would wait for ever.
int millisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), INT_MAX)));
}

// Marks the descriptor as closed with -1, so a second call does nothing and cannot close a number
// that has since been reused.
void closeFd(int *fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// Returns 0 even when remove fails, because any other value would stop the nftw walk and leave the
// remaining entries behind.
int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

} // namespace

ConsoleRun runConsole(const std::string &program, const std::vector<std::string> &args,
                      const std::string &keyAfter, std::chrono::seconds patience) {
    signal(SIGPIPE, SIG_IGN); // a key written to a program that has just ended
    ConsoleRun run;
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. If the child inherited the write
    // end of its own standard input, it would never see end of file there. The copies made by dup2
    // on 0 and 1 lose the flag and survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0)
        return run;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return run;
    }
    // The pointers borrow from program and args, which outlive the spawn; posix_spawn needs the
    // closing null.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. While it still held out[1], read could not report end of
    // file after the child had gone.
    close(in[0]);
    close(out[1]);
    int input = in[1];
    int output = out[0];
    if (pid <= 0) {
        closeFd(&input);
        closeFd(&output);
        return run;
    }
    if (keyAfter.empty())
        closeFd(&input);

    // One deadline covers both reading the output and waiting for the exit.
    const Clock::time_point deadline = Clock::now() + patience;
    bool timedOut = false;
    while (output >= 0) {
        const int wait = millisLeft(deadline);
        if (wait == 0) {
            timedOut = true;
            break;
        }
        pollfd p{output, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR)
            break;
        // A poll time-out or an interrupting signal goes back to the top, where the deadline is
        // checked again.
        if (ready <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(output, buf, sizeof buf);
        if (n > 0) {
            run.out.append(buf, static_cast<size_t>(n));
            // Compares with all output so far, so a prompt split over two reads is still found.
            // Closing input afterwards limits this to one key.
            if (input >= 0 && endsWith(run.out, keyAfter)) {
                // With SIGPIPE ignored, writing to a program that has gone returns -1 and keySent
                // stays false.
                const ssize_t w = write(input, "\n", 1);
                run.keySent = w == 1;
                closeFd(&input);
            }
        } else if (n == 0 || errno != EINTR) {
            // Sets output to -1, which ends the loop, at end of file or on a real read error.
            closeFd(&output);
        }
    }
    closeFd(&input);
    closeFd(&output);

    int raw = 0;
    // End of output is not yet the exit: a program can close standard output and keep running. So
    // the exit is polled every 5 ms against the same deadline.
    for (;;) {
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            run.status = shellStatus(raw);
            run.ended = !timedOut;
            break;
        }
        if (r < 0 && errno != EINTR)
            break;
        if (timedOut || millisLeft(deadline) == 0) {
            kill(pid, SIGKILL);
            // Blocking is fine after SIGKILL, and this wait reaps the child so that no zombie
            // stays.
            waitpid(pid, &raw, 0);
            run.status = shellStatus(raw);
            run.ended = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return run;
}

ScratchDir::ScratchDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirx-session-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it gets a writable, null-terminated copy.
    // If it fails, path_ stays empty, which callers can test and the destructor respects.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (mkdtemp(name.data()))
        path_ = name.data();
}

ScratchDir::~ScratchDir() {
    // FTW_DEPTH visits contents before their directory, since remove refuses a directory that is
    // not empty. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    if (!path_.empty())
        nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> ScratchDir::entries() const {
    return entriesOf(path_);
}

// A directory that cannot be opened gives the same empty list as an empty one. Sorting is needed
// because readdir promises no order.
std::vector<std::string> entriesOf(const std::string &path) {
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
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
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so the file is closed even after a short write; it also flushes, so a
    // full disk may only show up here.
    return std::fclose(f) == 0 && ok;
}

Bytes readFile(const std::string &path, bool *ok) {
    Bytes bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    // Set from the opening alone, which lets a caller tell an empty file from a missing one.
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

// lstat looks at the entry itself, so a dangling symbolic link counts as existing.
bool fileExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

Bytes pattern(size_t n, unsigned seed) {
    Bytes bytes(n, '\0');
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps, so the sequence is the same on each platform. The remainder
        // lies in 0..0x7E, so neither 0x7F nor 0xFF occurs. For one seed, a shorter pattern is the
        // start of a longer one.
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>((x >> 16) % 0x7F);
    }
    return bytes;
}

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<char>(v));
    return bytes;
}

std::vector<HostFrame> hostFrameReads(const std::string &transcriptPath) {
    std::vector<HostFrame> frames;
    HostFrame frame;
    std::istringstream text(readFile(transcriptPath));
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream words(line);
        std::string time, direction;
        if (!(words >> time >> direction))
            continue;
        // An answer closes the frame only if bytes were collected, so several answer lines in a
        // row add no empty frames. Host lines "31" and "CE" followed by an answer give one frame
        // {0x31, 0xCE} with reads = 2.
        if (direction == "C>H" && !frame.bytes.empty()) {
            frames.push_back(frame);
            frame = HostFrame();
        }
        if (direction != "H>C")
            continue;
        ++frame.reads;
        std::string hex;
        while (words >> hex)
            frame.bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    }
    // Keeps the last frame when no answer followed it.
    if (!frame.bytes.empty())
        frames.push_back(frame);
    return frames;
}

std::vector<std::vector<uint8_t>> hostFrames(const std::string &transcriptPath) {
    std::vector<std::vector<uint8_t>> frames;
    for (HostFrame &f : hostFrameReads(transcriptPath))
        frames.push_back(std::move(f.bytes));
    return frames;
}

bool addFastLink(std::vector<std::string> &args) {
    const auto c = std::find(args.begin(), args.end(), "-c");
    if (c == args.end())
        return false;
    // Inserting at c + 1 also works when "-c" is the last word. The insertion invalidates c.
    args.insert(c + 1, "--fast");
    return true;
}

namespace {

// Builds count, address (high byte first), type, data and checksum. The count is one byte, so data
// must not exceed 255 bytes; intelHex passes at most 16.
std::string hexRecord(int type, uint16_t address, const Bytes &data) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::vector<uint8_t> record;
    record.push_back(static_cast<uint8_t>(data.size()));
    record.push_back(static_cast<uint8_t>(address >> 8));
    record.push_back(static_cast<uint8_t>(address & 0xFF));
    record.push_back(static_cast<uint8_t>(type));
    for (char c : data)
        record.push_back(static_cast<uint8_t>(c));
    uint8_t sum = 0;
    for (uint8_t b : record)
        sum = static_cast<uint8_t>(sum + b);
    // Makes all bytes of the record add up to 0 modulo 256. For type 4 with data 08 00, the sum is
    // 02 + 04 + 08 = 0x0E and the checksum 0xF2; a sum of 0 wraps back to 0.
    record.push_back(static_cast<uint8_t>(0x100 - sum));
    std::string line = ":";
    for (uint8_t b : record) {
        line.push_back(kDigits[b >> 4]);
        line.push_back(kDigits[b & 0x0F]);
    }
    return line + "\n";
}

} // namespace

std::string intelHex(const std::vector<HexSegment> &segments) {
    std::string text;
    bool haveBase = false;
    uint32_t base = 0;
    for (const HexSegment &s : segments) {
        size_t done = 0;
        while (done < s.data.size()) {
            const uint32_t address = s.address + static_cast<uint32_t>(done);
            // haveBase forces a type-04 record before the first data even when the upper half is
            // 0, the starting value of base. The base carries over between segments.
            if (!haveBase || (address >> 16) != base) {
                base = address >> 16;
                haveBase = true;
                text += hexRecord(4, 0, bytesOf({int(base >> 8), int(base & 0xFF)}));
            }
            // From 0x0800FFF8 only 8 bytes fit before the boundary; the next pass starts at
            // 0x08010000 and writes a new type-04 record. The value is at least 1, so the loop
            // always advances.
            const size_t toBoundary = 0x10000 - (address & 0xFFFF);
            const size_t n = std::min({size_t(16), s.data.size() - done, toBoundary});
            text += hexRecord(0, static_cast<uint16_t>(address & 0xFFFF), s.data.substr(done, n));
            done += n;
        }
    }
    return text + hexRecord(1, 0, Bytes());
}

// Gives UINT32_MAX for an empty list; flatImage then has low equal to high and returns an empty
// image.
uint32_t lowestAddress(const std::vector<HexSegment> &segments) {
    uint32_t low = UINT32_MAX;
    for (const HexSegment &s : segments)
        low = std::min(low, s.address);
    return low;
}

Bytes flatImage(const std::vector<HexSegment> &segments) {
    const uint32_t low = lowestAddress(segments);
    uint32_t high = low;
    for (const HexSegment &s : segments)
        high = std::max(high, s.address + static_cast<uint32_t>(s.data.size()));
    Bytes image(high - low, '\xFF');
    // Each replacement keeps the image's length, and where segments overlap the later one wins.
    // With 1500 bytes at offset 0 and 900 at 1600, the image has 2500 bytes and 1500..1599 stay
    // 0xFF.
    for (const HexSegment &s : segments)
        image.replace(s.address - low, s.data.size(), s.data);
    return image;
}

std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    // Reading as unsigned char matters: a negative char would be widened and print as FFFFFFxx
    // instead of two digits.
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

std::string firstDifference(const Bytes &actual, const Bytes &expected) {
    if (actual == expected)
        return "";
    // If one input is the start of the other, i stops at the shorter length. substr accepts that
    // position and gives an empty dump for the shorter side.
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at offset " + std::to_string(i) +
           "\n  actual:   " + hex(actual.substr(i, 16)) +
           "\n  expected: " + hex(expected.substr(i, 16));
}

} // namespace mirx_e2e
