#include "ptyserver.h"

#include "statefile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
    : chip_(chip), options_(options), board_(chip, options.wiring), start_(Clock::now()),
      busyUntil_(start_) {}

PtyServer::~PtyServer() {
    for (const Client &c : clients_)
        ::close(c.fd);
    if (listen_ >= 0)
        ::close(listen_);
    if (controlBound_)
        ::unlink(options_.controlPath.c_str());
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
    // Raw until the host sets its own mode: no echo of the chip's bytes, no line editing. HUPCL
    // set, as a serial adapter's driver starts it.
    termios tio{};
    if (::tcgetattr(slave_, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= HUPCL;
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
    return options_.controlPath.empty() || openControl(error);
}

bool PtyServer::openControl(std::string &error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (options_.controlPath.size() >= sizeof addr.sun_path) {
        error = "the control socket path " + options_.controlPath + " is too long";
        return false;
    }
    std::memcpy(addr.sun_path, options_.controlPath.c_str(), options_.controlPath.size() + 1);
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct stat st {};
    if (::lstat(options_.controlPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(options_.controlPath.c_str()); // left behind by an earlier run
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        error = ErrnoText("cannot create the control socket " + options_.controlPath);
        return false;
    }
    controlBound_ = true;
    if (::listen(listen_, 8) != 0) {
        error = ErrnoText("cannot listen on " + options_.controlPath);
        return false;
    }
    return true;
}

void PtyServer::acceptClient() {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0)
        clients_.push_back({fd, std::string(), 0});
}

bool PtyServer::serveClient(Client &client) {
    char buf[512];
    const ssize_t n = ::read(client.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0) {
        // The program ended (or dropped the channel) with the port open: the kernel closes
        // its descriptors, the last close acts on the lines.
        std::vector<std::string> notes;
        for (; client.opens > 0; --client.opens) {
            notes.push_back("a program ended with the port open");
            board_.portClosed(notes);
        }
        boardNotes(notes);
        ::close(client.fd);
        return false;
    }
    client.in.append(buf, size_t(n));
    for (size_t end; (end = client.in.find('\n')) != std::string::npos;) {
        const std::string line = client.in.substr(0, end);
        client.in.erase(0, end + 1);
        const std::string answer = controlEvent(client, line) + "\n";
        ::send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    return true;
}

std::string PtyServer::controlEvent(Client &client, const std::string &line) {
    // Bytes the host sent before changing its lines reach the chip before the change.
    drainInput();
    std::istringstream words(line);
    std::string event;
    int a = -1, b = -1;
    words >> event >> a >> b;
    const bool oneFlag = (a == 0 || a == 1) && b == -1;
    std::vector<std::string> notes;
    if (event == "open" && oneFlag) {
        ++client.opens;
        board_.portOpened(a == 1, notes);
    } else if (event == "close" && a == -1) {
        if (client.opens > 0)
            --client.opens;
        board_.portClosed(notes);
    } else if (event == "hupcl" && oneFlag) {
        board_.setHangUpOnClose(a == 1, notes);
    } else if (event == "lines" && (a == 0 || a == 1) && (b == 0 || b == 1)) {
        board_.setLines(a == 1, b == 1, notes);
    } else {
        note("control: unknown event '" + line + "'");
        return "error";
    }
    boardNotes(notes);
    return "ok";
}

void PtyServer::boardNotes(const std::vector<std::string> &notes) {
    for (const std::string &n : notes)
        note(n);
    if (chip_.held() && !queue_.empty()) { // a chip in reset sends nothing more
        note(std::to_string(queue_.size()) + " bytes not sent");
        queue_.clear();
        busyUntil_ = Clock::now();
    }
}

void PtyServer::drainInput() {
    while (!hungUp_ && receive()) {
    }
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
        for (size_t i = 0; i < r.bytes.size(); ++i) {
            t += ct;
            queue_.push_back({t, r.bytes[i], i + 1 == r.bytes.size()});
        }
        busyUntil_ = t;
    }
}

void PtyServer::sendDue() {
    const auto now = Clock::now();
    uint8_t out[512];
    size_t n = 0;
    while (!queue_.empty() && queue_.front().due <= now && n < sizeof out) {
        const Pending p = queue_.front();
        queue_.pop_front();
        out[n++] = p.byte;
        if (sentLine_.empty())
            sentLineStart_ = now;
        sentLine_.push_back(p.byte);
        if (p.endsReply || sentLine_.size() >= 64)
            flushSent();
    }
    if (n == 0)
        return;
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

bool PtyServer::receive() {
    uint8_t in[4096];
    ssize_t n = ::read(master_, in, sizeof in);
    if (n <= 0)
        return false;
    // Byte by byte: a hang-up fault drops the line right after its byte.
    size_t count = 0;
    std::vector<ChipReply> replies;
    while (count < size_t(n) && !hungUp_) {
        chip_.feed(in[count++], replies);
        ++received_;
        hungUp_ = chip_.hangupRequested() ||
                  (options_.hangupAfter > 0 && received_ >= options_.hangupAfter);
    }
    log("H>C", in, count);
    if (hungUp_) {
        for (const ChipReply &r : replies)
            if (!r.note.empty())
                note(r.note);
        for (const ChipReply &r : replies)
            if (r.memoryChanged)
                persist();
        if (!chip_.hangupRequested())
            note("fault: hang-up after byte " + std::to_string(received_));
        return true;
    }
    schedule(replies);
    return true;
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
            std::vector<std::string> notes;
            board_.pressReset(notes);
            note("reset button (SIGUSR1)");
            boardNotes(notes);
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
        std::vector<pollfd> fds = {{master_, POLLIN, 0}};
        if (listen_ >= 0)
            fds.push_back({listen_, POLLIN, 0});
        for (const Client &c : clients_)
            fds.push_back({c.fd, POLLIN, 0});
        int r = ::ppoll(fds.data(), fds.size(), timeout, &waitMask_);
        if (r < 0 && errno != EINTR) {
            std::fprintf(stderr, "mirx-sim: %s\n", ErrnoText("poll").c_str());
            status = 1;
            break;
        }
        if (r <= 0)
            continue;
        // Control events first: a line change the host made before its next bytes applies
        // before them (each event first takes in what the host sent before it).
        const size_t firstClient = listen_ >= 0 ? 2 : 1;
        std::vector<Client> staying;
        for (size_t i = 0; i < clients_.size(); ++i)
            if (!fds[firstClient + i].revents || serveClient(clients_[i]))
                staying.push_back(std::move(clients_[i]));
        clients_.swap(staying);
        if (listen_ >= 0 && (fds[1].revents & POLLIN))
            acceptClient();
        if (fds[0].revents & POLLIN) {
            receive();
        } else if (fds[0].revents) { // error or hang-up reported without data: do not spin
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
