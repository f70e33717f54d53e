#include "ptyserver.h"

#include "statefile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gReset = 0;

void OnStop(int) {
    gStop = 1;
}
void OnReset(int) {
    gReset = 1;
}

struct SpeedEntry {
    speed_t code;
    int baud;
};

const SpeedEntry kSpeeds[] = {
    {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
    {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

constexpr int kFallbackBaud = 57600;
constexpr int kBitsPerChar = 11; // start, 8 data, parity, stop

std::string ErrnoText(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

PtyServer::PtyServer(VirtualChip &chip, const ServerOptions &options)
    : chip_(chip), options_(options), start_(Clock::now()), busyUntil_(start_) {}

PtyServer::~PtyServer() {
    if (linked_)
        ::unlink(options_.linkPath.c_str());
    if (transcript_)
        std::fclose(transcript_);
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

bool PtyServer::open(std::string &error) {
    catchSignals();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = ErrnoText("cannot create a pseudo-terminal");
        return false;
    }
    const char *name = ::ptsname(master_);
    if (!name) {
        error = ErrnoText("cannot name the pseudo-terminal");
        return false;
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = ErrnoText("cannot open " + slavePath_);
        return false;
    }
    // Raw until the host sets its own mode: no echo of the chip's bytes, no line editing.
    termios tio{};
    if (::tcgetattr(slave_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B57600);
        ::tcsetattr(slave_, TCSANOW, &tio);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

    if (!options_.linkPath.empty()) {
        struct stat st {};
        if (::lstat(options_.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(options_.linkPath.c_str());
        if (::symlink(slavePath_.c_str(), options_.linkPath.c_str()) != 0) {
            error = ErrnoText("cannot create the link " + options_.linkPath);
            return false;
        }
        linked_ = true;
    }
    if (!options_.statePath.empty()) {
        std::vector<uint8_t> image;
        LoadResult r = LoadStateFile(options_.statePath, chip_.stateImageSize(), image, error);
        if (r == LoadResult::Failed)
            return false;
        if (r == LoadResult::Loaded && !chip_.loadStateImage(image)) {
            error = "the state file " + options_.statePath + " holds " +
                    std::to_string(image.size()) + " bytes, this chip needs " +
                    std::to_string(chip_.stateImageSize());
            return false;
        }
        if (!SaveStateFile(options_.statePath, chip_.stateImage(), error))
            return false;
    }
    if (!options_.transcriptPath.empty()) {
        transcript_ = std::fopen(options_.transcriptPath.c_str(), "we");
        if (!transcript_) {
            error = ErrnoText("cannot create the transcript " + options_.transcriptPath);
            return false;
        }
    }
    return true;
}

std::chrono::nanoseconds PtyServer::charTime() const {
    if (!chip_.config().timing.paced)
        return std::chrono::nanoseconds(0);
    int baud = chip_.config().timing.baud;
    if (baud <= 0) {
        baud = kFallbackBaud;
        termios tio{};
        if (::tcgetattr(slave_, &tio) == 0)
            for (const SpeedEntry &s : kSpeeds)
                if (s.code == ::cfgetospeed(&tio))
                    baud = s.baud;
    }
    return std::chrono::nanoseconds(int64_t(kBitsPerChar) * 1000000000 / baud);
}

void PtyServer::schedule(const std::vector<ChipReply> &replies) {
    const auto ct = charTime();
    for (const ChipReply &r : replies) {
        if (r.memoryChanged)
            persist(); // before any byte of the answer leaves
        if (!r.note.empty())
            note(r.note);
        auto t = std::max(Clock::now(), busyUntil_) + std::chrono::microseconds(r.workUs);
        for (uint8_t b : r.bytes) {
            t += ct;
            queue_.push_back({t, b});
        }
        busyUntil_ = t;
    }
}

void PtyServer::sendDue() {
    const auto now = Clock::now();
    uint8_t out[512];
    size_t n = 0;
    while (!queue_.empty() && queue_.front().due <= now && n < sizeof out) {
        out[n++] = queue_.front().byte;
        queue_.pop_front();
    }
    if (n == 0)
        return;
    if (sentLine_.empty())
        sentLineStart_ = now;
    sentLine_.insert(sentLine_.end(), out, out + n);
    if (queue_.empty() || sentLine_.size() >= 64)
        flushSent();
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(master_, out + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0) { // nobody reads the line: the bytes are lost, as on a real wire
            note("line full, " + std::to_string(n - done) + " bytes lost");
            ::tcflush(slave_, TCIFLUSH);
            return;
        }
        done += size_t(w);
    }
}

void PtyServer::receive() {
    uint8_t in[4096];
    ssize_t n = ::read(master_, in, sizeof in);
    if (n <= 0)
        return;
    size_t count = size_t(n);
    if (options_.hangupAfter > 0 && received_ + long(count) >= options_.hangupAfter) {
        count = size_t(options_.hangupAfter - received_);
        hungUp_ = true;
    }
    received_ += long(count);
    log("H>C", in, count);
    std::vector<ChipReply> replies;
    for (size_t i = 0; i < count; ++i)
        chip_.feed(in[i], replies);
    if (hungUp_) {
        for (const ChipReply &r : replies)
            if (r.memoryChanged)
                persist();
        note("fault: hang-up");
        return;
    }
    schedule(replies);
}

void PtyServer::persist() {
    if (options_.statePath.empty())
        return;
    std::string error;
    if (!SaveStateFile(options_.statePath, chip_.stateImage(), error) && !saveWarned_) {
        std::fprintf(stderr, "mirx-sim: %s\n", error.c_str());
        saveWarned_ = true;
    }
}

void PtyServer::flushSent() {
    std::vector<uint8_t> line;
    line.swap(sentLine_);
    if (!transcript_ || line.empty())
        return;
    const double t = std::chrono::duration<double>(sentLineStart_ - start_).count();
    std::fprintf(transcript_, "%.6f C>H", t);
    for (uint8_t b : line)
        std::fprintf(transcript_, " %02X", b);
    std::fputc('\n', transcript_);
    std::fflush(transcript_);
}

void PtyServer::log(const char *direction, const uint8_t *bytes, size_t n) {
    if (!transcript_ || n == 0)
        return;
    flushSent();
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(transcript_, "%.6f %s", t, direction);
    for (size_t i = 0; i < n; ++i)
        std::fprintf(transcript_, " %02X", bytes[i]);
    std::fputc('\n', transcript_);
    std::fflush(transcript_);
}

void PtyServer::note(const std::string &text) {
    if (!transcript_)
        return;
    flushSent();
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(transcript_, "%.6f -- %s\n", t, text.c_str());
    std::fflush(transcript_);
}

void PtyServer::catchSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = OnReset;
    ::sigaction(SIGUSR1, &sa, nullptr);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &block, &waitMask_); // the signals arrive only inside ppoll
    sigdelset(&waitMask_, SIGINT);
    sigdelset(&waitMask_, SIGTERM);
    sigdelset(&waitMask_, SIGUSR1);
}

int PtyServer::run() {
    int status = 0;
    while (!gStop && !hungUp_) {
        if (gReset) {
            gReset = 0;
            chip_.reset();
            note("reset (SIGUSR1)");
        }
        sendDue();
        timespec ts{};
        timespec *timeout = nullptr;
        if (!queue_.empty()) {
            auto left = queue_.front().due - Clock::now();
            if (left < Clock::duration::zero())
                left = Clock::duration::zero();
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = time_t(ns / 1000000000);
            ts.tv_nsec = long(ns % 1000000000);
            timeout = &ts;
        }
        pollfd pfd{master_, POLLIN, 0};
        int r = ::ppoll(&pfd, 1, timeout, &waitMask_);
        if (r < 0 && errno != EINTR) {
            std::fprintf(stderr, "mirx-sim: %s\n", ErrnoText("poll").c_str());
            status = 1;
            break;
        }
        if (r > 0 && (pfd.revents & POLLIN)) {
            receive();
        } else if (r > 0) { // error or hang-up reported without data: do not spin on it
            timespec pause{0, 10000000};
            ::nanosleep(&pause, nullptr);
        }
    }
    if (hungUp_) {
        ::close(master_); // the host sees the line drop
        master_ = -1;
    }
    note(hungUp_ ? "hung up" : "stopped");
    return status;
}

} // namespace sim
