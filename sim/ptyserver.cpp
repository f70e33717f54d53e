#include "ptyserver.h"

#include "statefile.h"

#include <algorithm>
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

// The handlers just set these flags, and run acts on them at the top of its loop, outside signal
// context.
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

// A speed missing from this table is paced as kFallbackBaud.
const SpeedEntry kSpeeds[] = {
    {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
    {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

constexpr int kFallbackBaud = 57600;
constexpr int kBitsPerChar = 11;            // start, 8 data, parity, stop
constexpr size_t kInboxLimit = 4096;        // host bytes read ahead of the chip
constexpr size_t kAdapterPacket = 62;       // data bytes of one of the adapter's USB packets
constexpr size_t kControlInputLimit = 4096; // unapplied event text of one control client

std::string ErrnoText(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

// The times start out equal, so the reset window is empty and the chip is not busy. restarts_
// takes the present count, so boardNotes reacts to later restarts alone.
PtyServer::PtyServer(VirtualChip &chip, const ServerOptions &options)
    : chip_(chip), options_(options), board_(chip, options.wiring), start_(Clock::now()),
      lastArrival_(start_), busyUntil_(start_), resettingFrom_(start_), resettingUntil_(start_),
      restarts_(chip.restarts()), lineFreeAt_(start_) {}

PtyServer::~PtyServer() {
    for (const Client &c : clients_)
        ::close(c.fd);
    if (listen_ >= 0)
        ::close(listen_);
    if (controlBound_)
        ::unlink(options_.controlPath.c_str());
    if (linked_)
        ::unlink(options_.linkPath.c_str());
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
        if (!transcript_.open(options_.transcriptPath)) {
            error = ErrnoText("cannot create the transcript " + options_.transcriptPath);
            return false;
        }
    }
    return options_.controlPath.empty() || openControl(error);
}

bool PtyServer::openControl(std::string &error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero has to fit as well, hence >= here and size() + 1 in the copy.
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
    // From here on the destructor removes the path, even if listen fails.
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
        clients_.push_back({fd, std::string(), 0, false});
}

// Collects text for serveClients, which takes it line by line. End of file or an error marks the
// client gone but keeps its text, so events sent just before it closed still apply.
void PtyServer::readClient(Client &client) {
    char buf[512];
    const ssize_t n = ::read(client.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        client.gone = true;
        return;
    }
    client.in.append(buf, size_t(n));
    // The whole buffer is discarded, complete lines included.
    if (client.in.size() > kControlInputLimit) {
        note("control: " + std::to_string(client.in.size()) + " bytes of events not taken");
        client.in.clear();
    }
}

// Reads what the host has written, plays what is due and tells whether the chip's side has taken
// in all of it. On a paced line bytes still in transit make it false, and the caller has to try
// again later.
bool PtyServer::inputSettled() {
    drainInput();
    advance();
    return inbox_.empty();
}

// Applies the complete lines of the clients in list order. When one has to wait for host bytes,
// the clients behind it wait too, and run calls again after its next wake-up.
void PtyServer::serveClients() {
    bool waiting = false;
    for (Client &c : clients_) {
        for (size_t end; !waiting && (end = c.in.find('\n')) != std::string::npos;) {
            // The bytes the host wrote before the event reach the chip before it applies.
            if (!inputSettled()) {
                waiting = true;
                break;
            }
            const std::string line = c.in.substr(0, end);
            c.in.erase(0, end + 1);
            // The client gets one answer line per event, once it has taken effect. MSG_NOSIGNAL
            // keeps a client that has already left from ending the server with SIGPIPE.
            const std::string answer = controlEvent(c, line) + "\n";
            ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        if (waiting)
            break;
        // Reached when the client's complete lines are done; a last line without a newline is
        // dropped. Each open that has no matching close gets one here.
        if (c.gone && c.fd >= 0) {
            if (!inputSettled())
                break;
            // The program ended (or dropped the channel) with the port open: the kernel closes
            // its descriptors, the last close acts on the lines.
            std::vector<std::string> notes;
            for (; c.opens > 0; --c.opens) {
                notes.push_back("a program ended with the port open");
                board_.portClosed(notes);
            }
            boardNotes(notes);
            ::close(c.fd);
            c.fd = -1;
        }
    }
    // Removal waits until the loop is over, since erasing inside it would invalidate the reference
    // c.
    std::vector<Client> staying;
    for (Client &c : clients_)
        if (c.fd >= 0)
            staying.push_back(std::move(c));
    clients_.swap(staying);
}

std::string PtyServer::controlEvent(Client &client, const std::string &line) {
    std::istringstream words(line);
    std::string event;
    // A number missing at the end of the line leaves its -1, which is how the arguments are
    // counted: "open 1" gives a = 1 and b = -1, "close" leaves both at -1.
    int a = -1, b = -1;
    words >> event >> a >> b;
    const bool oneFlag = (a == 0 || a == 1) && b == -1;
    std::vector<std::string> notes;
    if (event == "open" && oneFlag) {
        ++client.opens;
        board_.portOpened(a == 1, notes);
    } else if (event == "close" && a == -1) {
        // A close without an open still reaches the board but does not take the count below zero.
        if (client.opens > 0)
            --client.opens;
        board_.portClosed(notes);
    } else if (event == "hupcl" && oneFlag) {
        board_.setHangUpOnClose(a == 1, notes);
    } else if (event == "lines" && (a == 0 || a == 1) && (b == 0 || b == 1)) {
        board_.setLines(a == 1, b == 1, notes);
    } else if (event == "lowlatency" && oneFlag) {
        lowLatency_ = a == 1;
        notes.push_back(lowLatency_ ? "low latency on" : "low latency off");
    } else {
        note("control: unknown event '" + line + "'");
        return "error";
    }
    boardNotes(notes);
    return "ok";
}

// Has to follow each action on board_: writes its notes, then brings the queues and times in line
// with what happened to the chip.
void PtyServer::boardNotes(const std::vector<std::string> &notes) {
    for (const std::string &n : notes)
        note(n);
    const auto now = Clock::now();
    if (chip_.held() && (!queue_.empty() || !adapter_.empty())) { // a chip in reset sends nothing
        note(std::to_string(queue_.size() + adapter_.size()) + " bytes not sent");
        queue_.clear();
        adapter_.clear();
        // The cancelled bytes no longer occupy the line, so the next answer need not wait for
        // their time to pass.
        lineFreeAt_ = now;
    }
    if (chip_.held() || chip_.restarts() != restarts_)
        busyUntil_ = std::min(busyUntil_, now); // a reset ends the work in progress
    // Comparing counts detects a restart even when the chip is no longer held by now.
    if (chip_.restarts() != restarts_) {
        restarts_ = chip_.restarts();
        if (options_.resetMs > 0) {
            resettingFrom_ = now;
            resettingUntil_ = now + std::chrono::milliseconds(options_.resetMs);
        }
    }
}

// Ends when there is nothing to read or inbox_ is full.
void PtyServer::drainInput() {
    while (!hungUp_ && receive()) {
    }
}

// Time of one character, 0 when unpaced. Computed anew for each read and each answer, so a speed
// change by the host applies from the next one. 57600 baud gives 11 x 10^9 / 57600 = 190972 ns.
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

// Zero means that no adapter is simulated, and the low-latency event then changes nothing.
std::chrono::nanoseconds PtyServer::latency() const {
    if (options_.latencyMs <= 0)
        return std::chrono::nanoseconds(0);
    return lowLatency_ ? std::chrono::milliseconds(1)
                       : std::chrono::milliseconds(options_.latencyMs);
}

bool PtyServer::receive() {
    if (inbox_.size() >= kInboxLimit)
        return false; // the host waits until the chip has taken in what it sent before
    uint8_t in[kInboxLimit];
    const ssize_t n = ::read(master_, in, kInboxLimit - inbox_.size());
    if (n <= 0)
        return false;
    const auto now = Clock::now();
    const auto ct = charTime();
    // Each byte ends one character time after the line is free for it: after the byte before
    // it, or after it was written when the line was idle.
    for (ssize_t i = 0; i < n; ++i) {
        // Three bytes read at T on an idle line at 57600 baud arrive at about T + 191, 382 and 573
        // us. follows is false for the first, which begins a burst, and true for the other two.
        const bool follows = now <= lastArrival_;
        lastArrival_ = std::max(now, lastArrival_) + ct;
        inbox_.push_back({lastArrival_, in[i], follows});
    }
    return true;
}

void PtyServer::advance() {
    // Read once, so this pass handles what is due by now and leaves later bytes to the next.
    const auto now = Clock::now();
    // Both directions in the order of their times; a byte of the host first on a tie, so that an
    // unpaced chip takes in a whole read before it answers.
    while (!hungUp_) {
        const bool in = !inbox_.empty() && inbox_.front().at <= now;
        const bool out = !queue_.empty() && queue_.front().due <= now;
        if (in && (!out || inbox_.front().at <= queue_.front().due)) {
            const Arrival a = inbox_.front();
            inbox_.pop_front();
            take(a);
        } else if (out) {
            const Pending p = queue_.front();
            queue_.pop_front();
            leave(p);
        } else {
            break;
        }
    }
    if (!adapter_.empty() && adapterFirst_ + latency() <= now)
        passOn();
    writeToHost();
    if (inbox_.empty())
        flushReceived(); // the burst is over: nothing read is still on its way
}

// Judges by arrival time, not by when the byte is processed, so a late wake-up of the process does
// not change which bytes are lost. Busy comes before resetting, and a byte arriving exactly at the
// end of either period is taken.
PtyServer::Fate PtyServer::fateAt(Clock::time_point at) const {
    if (at < busyUntil_)
        return Fate::Lost;
    if (at >= resettingFrom_ && at < resettingUntil_)
        return Fate::Dropped;
    return Fate::Taken;
}

void PtyServer::take(const Arrival &a) {
    // Lost and dropped bytes count as well, and the hang-up limit below is compared with this
    // total.
    ++received_;
    const Fate fate = fateAt(a.at);
    // A transcript line holds one burst with one fate, so a gap or a changed fate ends it. The
    // sent line is ended too, which keeps both directions in order.
    if (!receivedLine_.empty() && (fate != receivedFate_ || !a.follows))
        flushReceived();
    flushSent();
    if (receivedLine_.empty()) {
        receivedLineStart_ = a.at;
        receivedFate_ = fate;
    }
    receivedLine_.push_back(a.byte);
    receivedLineEnd_ = a.at;
    // Stays empty for a byte that is not taken, so nothing gets scheduled for it.
    std::vector<ChipReply> replies;
    if (fate == Fate::Taken)
        chip_.feed(a.byte, replies);
    // A hang-up fault drops the line right after its byte.
    hungUp_ =
        chip_.hangupRequested() || (options_.hangupAfter > 0 && received_ >= options_.hangupAfter);
    if (hungUp_)
        hangUp(replies);
    else
        schedule(replies, a.at);
}

// The reply bytes are not sent, but a memory change the chip has already made is still saved. The
// received line is flushed first so that the notes stand below it.
void PtyServer::hangUp(const std::vector<ChipReply> &replies) {
    flushReceived();
    for (const ChipReply &r : replies)
        if (!r.note.empty())
            note(r.note);
    for (const ChipReply &r : replies)
        if (r.memoryChanged)
            persist();
    if (!chip_.hangupRequested())
        note("fault: hang-up after byte " + std::to_string(received_));
}

void PtyServer::schedule(const std::vector<ChipReply> &replies, Clock::time_point at) {
    const auto ct = charTime();
    for (const ChipReply &r : replies) {
        if (r.memoryChanged)
            persist(); // before any byte of the answer leaves
        if (!r.note.empty())
            pendingNotes_.emplace_back(at, r.note);
        // The chip starts on this answer once the one before has left.
        const auto begin = std::max(at, lineFreeAt_);
        if (r.busyUs > 0 && chip_.config().timing.paced)
            busyUntil_ = std::max(busyUntil_, begin + std::chrono::microseconds(r.busyUs));
        auto t = begin + std::chrono::microseconds(r.workUs);
        for (size_t i = 0; i < r.bytes.size(); ++i) {
            t += ct;
            queue_.push_back({t, r.bytes[i], i + 1 == r.bytes.size()});
        }
        if (r.runUs > 0) { // user code runs once the reply has left, the chip reading nothing
            if (chip_.config().timing.paced)
                busyUntil_ = std::max(busyUntil_, t + std::chrono::microseconds(r.runUs));
            t += std::chrono::microseconds(r.runUs);
        }
        lineFreeAt_ = t;
        if (r.resets && options_.resetMs > 0) {
            resettingFrom_ = t;
            resettingUntil_ = t + std::chrono::milliseconds(options_.resetMs);
        }
    }
}

void PtyServer::leave(const Pending &p) {
    flushReceived();
    if (sentLine_.empty())
        sentLineStart_ = p.due;
    sentLine_.push_back(p.byte);
    // A long reply is split into transcript lines of 64 bytes.
    if (p.endsReply || sentLine_.size() >= 64)
        flushSent();
    const auto timer = latency();
    if (timer.count() == 0) {
        toHost_.push_back(p.byte);
        return;
    }
    // The timer runs from the first byte held, not the latest. With 16 ms, a byte due 20 ms after
    // the first starts a new packet.
    if (!adapter_.empty() && adapterFirst_ + timer <= p.due)
        passOn(); // the timer ran out before this byte came
    if (adapter_.empty())
        adapterFirst_ = p.due;
    adapter_.push_back(p.byte);
    // A full packet does not wait for the timer. Between calls adapter_ therefore holds fewer than
    // kAdapterPacket bytes, so room in nextWake is at least 1.
    if (adapter_.size() >= kAdapterPacket)
        passOn();
}

// Moves the bytes no further than toHost_; advance calls writeToHost afterwards.
void PtyServer::passOn() {
    toHost_.insert(toHost_.end(), adapter_.begin(), adapter_.end());
    adapter_.clear();
}

void PtyServer::writeToHost() {
    size_t done = 0;
    while (done < toHost_.size()) {
        const ssize_t w = ::write(master_, toHost_.data() + done, toHost_.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0) { // nobody reads the line: the bytes are lost, as on a real wire
            // The flush also discards what already waits unread on the slave side.
            note("line full, " + std::to_string(toHost_.size() - done) + " bytes lost");
            ::tcflush(slave_, TCIFLUSH);
            break;
        }
        done += size_t(w);
    }
    toHost_.clear();
}

// Earliest time at which run has to call advance again; max means that nothing is scheduled and
// just input or a signal can end the wait.
PtyServer::Clock::time_point PtyServer::nextWake() const {
    auto wake = Clock::time_point::max();
    const auto timer = latency();
    if (!queue_.empty() && timer.count() == 0) {
        wake = queue_.front().due; // each byte goes to the host as it leaves the chip
    } else if (!queue_.empty()) {
        // The host sees nothing until the adapter passes its bytes on: when its timer runs out
        // or its packet is full.
        const auto first = adapter_.empty() ? queue_.front().due : adapterFirst_;
        wake = first + timer;
        // queue_[room - 1] is the byte that fills the packet: with 60 bytes held, room is 2 and
        // the second queued byte completes it.
        const size_t room = kAdapterPacket - adapter_.size();
        if (queue_.size() >= room)
            wake = std::min(wake, queue_[room - 1].due);
    } else if (!adapter_.empty()) {
        wake = adapterFirst_ + timer;
    }
    if (!inbox_.empty()) {
        // The chip needs a byte at its arrival only when that byte may make it act (or trips a
        // hang-up fault); the bytes before it are taken in together, as one transcript line.
        size_t untilAction = chip_.bytesBeforeAction();
        // Without such a fault it starts at -1 and counts away from 0. With a limit of 10 and 7
        // bytes received it reaches 0 at the third byte of inbox_.
        long untilHangup = options_.hangupAfter > 0 ? options_.hangupAfter - received_ : -1;
        auto at = inbox_.back().at;
        for (const Arrival &a : inbox_) {
            // Lost and dropped bytes do not reach the chip, so they do not bring its next action
            // closer.
            if (fateAt(a.at) == Fate::Taken)
                --untilAction;
            if (untilAction == 0 || --untilHangup == 0) {
                at = a.at;
                break;
            }
        }
        wake = std::min(wake, at);
    }
    return wake;
}

// A failed save is reported once and serving goes on; the next memory change tries again.
void PtyServer::persist() {
    if (options_.statePath.empty())
        return;
    std::string error;
    if (!SaveStateFile(options_.statePath, chip_.stateImage(), error) && !saveWarned_) {
        std::fprintf(stderr, "mirx-sim: %s\n", error.c_str());
        saveWarned_ = true;
    }
}

void PtyServer::writeLine(Clock::time_point at, TranscriptLine::Kind direction,
                          const std::vector<uint8_t> &bytes) {
    transcript_.bytes(std::chrono::duration<double>(at - start_).count(), direction, bytes);
}

void PtyServer::writeNote(Clock::time_point at, const std::string &text) {
    transcript_.note(std::chrono::duration<double>(at - start_).count(), text);
}

void PtyServer::flushSent() {
    std::vector<uint8_t> line;
    line.swap(sentLine_);
    writeLine(sentLineStart_, TranscriptLine::Kind::ChipToHost, line);
}

void PtyServer::flushReceived() {
    std::vector<uint8_t> line;
    line.swap(receivedLine_);
    writeLine(receivedLineStart_, TranscriptLine::Kind::HostToChip, line);
    if (!line.empty() && receivedFate_ == Fate::Lost)
        writeNote(receivedLineEnd_,
                  "overrun: " + std::to_string(line.size()) + " bytes lost (chip busy)");
    if (!line.empty() && receivedFate_ == Fate::Dropped)
        writeNote(receivedLineEnd_,
                  std::to_string(line.size()) + " bytes dropped (chip resetting)");
    std::vector<std::pair<Clock::time_point, std::string>> notes;
    notes.swap(pendingNotes_);
    for (const auto &n : notes)
        writeNote(n.first, n.second);
}

// Both buffers go first, so bytes that came before the note also stand before it in the
// transcript.
void PtyServer::note(const std::string &text) {
    flushReceived();
    flushSent();
    writeNote(Clock::now(), text);
}

void PtyServer::catchSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = OnReset;
    ::sigaction(SIGUSR1, &sa, nullptr);
    // Outside ppoll the signals stay pending, so one that arrives between the test of the flags
    // and the wait is not missed but ends the wait at once.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &block, &waitMask_); // the signals arrive only inside ppoll
    // Taken out explicitly, since the process may have been started with one of them blocked, and
    // it would then not get through during ppoll either.
    sigdelset(&waitMask_, SIGINT);
    sigdelset(&waitMask_, SIGTERM);
    sigdelset(&waitMask_, SIGUSR1);
}

int PtyServer::run() {
    int status = 0;
    while (!gStop && !hungUp_) {
        // Comes before the reset and the control events, so bytes already due reach the chip ahead
        // of them.
        advance();
        if (gReset) {
            gReset = 0;
            std::vector<std::string> notes;
            board_.pressReset(notes);
            note("reset button (SIGUSR1)");
            boardNotes(notes);
        }
        serveClients();
        // serveClients plays bytes through inputSettled and can meet a hang-up fault, which should
        // not wait for another ppoll.
        if (hungUp_)
            break;
        timespec ts{};
        timespec *timeout = nullptr;
        const auto wake = nextWake();
        if (wake != Clock::time_point::max()) {
            auto left = wake - Clock::now();
            // An overdue wake-up becomes a timeout of 0, as ppoll refuses a negative one.
            if (left < Clock::duration::zero())
                left = Clock::duration::zero();
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = time_t(ns / 1000000000);
            ts.tv_nsec = long(ns % 1000000000);
            timeout = &ts;
        }
        // The pty is read only while the chip is not too far behind; the host then waits.
        const short masterEvents = inbox_.size() < kInboxLimit ? POLLIN : 0;
        // The master is entry 0 and the listening socket, when there is one, entry 1; the tests
        // after ppoll depend on these places.
        std::vector<pollfd> fds = {{master_, masterEvents, 0}};
        if (listen_ >= 0)
            fds.push_back({listen_, POLLIN, 0});
        std::vector<size_t> polled; // clients_ index of each fds entry from firstClient on
        const size_t firstClient = fds.size();
        // A gone client is left out, because its closed connection would end each ppoll at once;
        // serveClients closes it when the input has settled.
        for (size_t i = 0; i < clients_.size(); ++i)
            if (!clients_[i].gone) {
                fds.push_back({clients_[i].fd, POLLIN, 0});
                polled.push_back(i);
            }
        int r = ::ppoll(fds.data(), fds.size(), timeout, &waitMask_);
        if (r < 0 && errno != EINTR) {
            std::fprintf(stderr, "mirx-sim: %s\n", ErrnoText("poll").c_str());
            status = 1;
            break;
        }
        // After a timeout or a signal there are no events to handle, and the top of the loop does
        // the work.
        if (r <= 0)
            continue;
        // Control events are read first and applied at the top of the loop, each once the
        // bytes the host sent before it have reached the chip.
        for (size_t k = 0; k < polled.size(); ++k)
            if (fds[firstClient + k].revents)
                readClient(clients_[polled[k]]);
        // The new client has no entry in fds yet and is polled from the next pass on.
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
    // Also flushes what is left in both transcript buffers.
    note(hungUp_ ? "hung up" : "stopped");
    return status;
}

} // namespace sim
