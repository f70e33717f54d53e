// mirx-sim as a user runs it: on a real pty, driven by a small client.
#include "chips.h"
#include "frames.h"
#include "sim_process.h"
#include "thumb.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace frames;
using Clock = std::chrono::steady_clock;
using mirx_test::TranscriptLine;
using Kind = mirx_test::TranscriptLine::Kind;

namespace {

// Generous bound for a reply that should come: only a dead simulator runs into it.
constexpr int kReplyPatienceMs = 20000;

std::string TempPath(const std::string &name) {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    return testing::TempDir() + "mirx_sim_" + info->name() + "_" + std::to_string(getpid()) + "_" +
           name;
}

// A running mirx-sim, stopped with SIGTERM when it goes out of scope.
class Sim : public mirx_test::SimProcess {
public:
    explicit Sim(const std::vector<std::string> &args) : SimProcess(MIRX_SIM_BINARY, args) {}
};

// The host side: the tty opened raw, as the programmer opens it.
class Line {
public:
    explicit Line(const std::string &path, speed_t speed = B115200) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ >= 0) {
            termios tio{};
            tcgetattr(fd_, &tio);
            cfmakeraw(&tio);
            cfsetspeed(&tio, speed);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Line() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const Bytes &b) { ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size())); }
    // Collects exactly n bytes, or fewer when the line stays quiet for quietMs.
    Bytes receive(size_t n, int quietMs = kReplyPatienceMs) {
        Bytes out;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0)
                break;
            uint8_t buf[512];
            ssize_t r = read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0) {
                hungUp_ = true;
                break;
            }
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    Bytes exchange(const Bytes &b, size_t n) {
        send(b);
        return receive(n);
    }
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    bool hungUp_ = false;
};

// A program using the port, as the modem-line preload speaks for it on mirx-sim's --control
// socket: one event a line, answered "ok" once applied.
class Control {
public:
    explicit Control(const std::string &path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof addr.sun_path)
            return;
        std::copy(path.begin(), path.end(), addr.sun_path);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Control() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Sends the event and returns the answer line (without its newline).
    std::string event(const std::string &line) {
        const std::string text = line + "\n";
        if (fd_ < 0 || write(fd_, text.data(), text.size()) != ssize_t(text.size()))
            return "(not sent)";
        std::string answer;
        char c = 0;
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, kReplyPatienceMs) > 0 && read(fd_, &c, 1) == 1 && c != '\n')
            answer += c;
        return answer;
    }

private:
    int fd_ = -1;
};

// Seconds since the simulator started, as the transcript line says.
double Seconds(const TranscriptLine &l) {
    return l.seconds;
}

// The simulator's character time at `baud`: 11 bits, in whole nanoseconds as it counts it.
std::chrono::nanoseconds CharTime(int baud) {
    return std::chrono::nanoseconds(int64_t(11) * 1000000000 / baud);
}

double CharSeconds(int baud) {
    return std::chrono::duration<double>(CharTime(baud)).count();
}

// The transcript's stamps have microseconds: a difference of two may lose up to two of them.
constexpr double kStampSlack = 2e-6;

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

const Bytes kGetVersionReply = {0x79, 0x22, 0x00, 0x00, 0x79};

TEST(SimProgram, PrintsTheTtyAndSurvivesTheHostReopeningIt) {
    Sim sim({"--model", "MirxF041FPN1", "--instant", "--pid", "0x1234"});
    ASSERT_EQ(sim.tty().rfind("/dev/pts/", 0), 0u) << sim.tty();
    {
        Line line(sim.tty());
        ASSERT_TRUE(line.ok());
        EXPECT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    }
    for (int round = 0; round < 3; ++round) {
        Line line(sim.tty());
        ASSERT_TRUE(line.ok()) << round;
        EXPECT_EQ(line.exchange({0x7F}, 1), Bytes{0x1F}) << "still awake, round " << round;
        EXPECT_EQ(line.exchange(Cmd(0x01), 5), kGetVersionReply) << round;
        EXPECT_EQ(line.exchange(Cmd(0x02), 5), Bytes({0x79, 0x01, 0x12, 0x34, 0x79})) << round;
    }
    EXPECT_EQ(sim.stop(SIGINT), 0);
}

TEST(SimProgram, StateFileRoundTrip) {
    const std::string state = TempPath("state.bin");
    const std::string opt = mirx_test::factoryOptions(0);
    std::vector<uint8_t> image(16 * 1024 + opt.size(), 0xFF);
    std::copy(opt.begin(), opt.end(), image.end() - opt.size());
    image[0x100] = 0x42;
    WriteFile(state, image);

    Sim sim({"--chip-type", "0", "--flash-kb", "16", "--page-size", "1024", "--instant", "--state",
             state});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    EXPECT_EQ(line.exchange(Cat(Cat(Cmd(0x11), Address(0x08000100)), ReadCount(1)), 4),
              Bytes({0x79, 0x79, 0x79, 0x42}));
    EXPECT_EQ(line.exchange(Cat(Cat(Cmd(0x31), Address(0x08003FFC)), WriteData({1, 2, 3, 4})), 3),
              Bytes({0x79, 0x79, 0x79}));
    // Saved before the final ACK left the chip.
    std::vector<uint8_t> saved = ReadFile(state);
    ASSERT_EQ(saved.size(), image.size());
    EXPECT_EQ(saved[0x3FFC], 1);
    EXPECT_EQ(saved[0x3FFF], 4);
    EXPECT_EQ(saved[0x100], 0x42);
    EXPECT_EQ(sim.stop(), 0);

    WriteFile(state, std::vector<uint8_t>(100, 0xFF));
    Sim wrongSize(
        {"--chip-type", "0", "--flash-kb", "16", "--page-size", "1024", "--state", state});
    EXPECT_EQ(wrongSize.tty(), "");
    EXPECT_EQ(wrongSize.wait(), 1);
    std::remove(state.c_str());
}

// --uid gives the chip its unique ID, as a production line's rehearsal gives each chip its own;
// the state file holds flash and option bytes as without it. A value that is not 24 hex digits
// is refused before the tty is made.
TEST(SimProgram, UidOptionSetsTheUniqueId) {
    const std::string state = TempPath("state.bin");
    std::remove(state.c_str());
    {
        Sim sim({"--model", "MirxF041FPN1", "--instant", "--uid", "A1b2C3d4E5f60718293a4B5c",
                 "--state", state});
        Line line(sim.tty());
        ASSERT_TRUE(line.ok());
        ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
        EXPECT_EQ(line.exchange(Cat(Cat(Cmd(0x11), Address(0x1FFFF7E8)), ReadCount(12)), 15),
                  Bytes({0x79, 0x79, 0x79, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0x29,
                         0x3A, 0x4B, 0x5C}));
        EXPECT_EQ(sim.stop(), 0);
    }
    const std::string opt = mirx_test::factoryOptions(0);
    std::vector<uint8_t> expected(16 * 1024 + opt.size(), 0xFF);
    std::copy(opt.begin(), opt.end(), expected.end() - opt.size());
    EXPECT_EQ(ReadFile(state), expected) << "the state file: flash and option bytes only";
    std::remove(state.c_str());
    {
        Sim sim({"--model", "MirxQ7B1FPN4", "--instant"});
        Line line(sim.tty());
        ASSERT_TRUE(line.ok());
        ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
        EXPECT_EQ(line.exchange(Cat(Cat(Cmd(0x11), Address(0x1FFF7A10)), ReadCount(12)), 15),
                  Bytes({0x79, 0x79, 0x79, 'M', 'I', 'R', 'X', 7, 128, 0, 5, 0, 0x5A, 0xA5, 0x01}))
            << "without --uid: the default ID";
        EXPECT_EQ(sim.stop(), 0);
    }
    for (const char *bad : {"A1b2C3d4E5f60718293a4B5", "A1b2C3d4E5f60718293a4B5c0",
                            "0xA1b2C3d4E5f60718293a4B", "A1b2C3d4E5f60718293a4B5z"}) {
        Sim sim({"--model", "MirxF041FPN1", "--instant", "--uid", bad});
        EXPECT_EQ(sim.tty(), "") << bad;
        EXPECT_EQ(sim.wait(), 2) << bad;
    }
}

TEST(SimProgram, LinkAndTranscript) {
    const std::string link = TempPath("tty");
    const std::string transcript = TempPath("transcript.txt");
    Sim sim({"--model", "MirxF041FPN1", "--instant", "--link", link, "--transcript", transcript});
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.tty(), target);
    {
        Line line(link);
        ASSERT_TRUE(line.ok());
        ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
        ASSERT_EQ(line.exchange(Cmd(0x01), 5), kGetVersionReply);
    }
    EXPECT_EQ(sim.stop(), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link removed at exit";
    std::ifstream f(transcript);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(text.find(" H>C 7F\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" H>C 01 FE\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" C>H 79"), std::string::npos) << text;
    std::remove(transcript.c_str());
}

TEST(SimProgram, FaultsOnTheLine) {
    Sim sim({"--model", "MirxF041FPN1", "--instant", "--fault", "ignore-wakeup:1", "--fault",
             "nack:version:1"});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    line.send({0x7F});
    EXPECT_EQ(line.receive(1, 300), Bytes()) << "first wake-up byte ignored";
    EXPECT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    EXPECT_EQ(line.exchange(Cmd(0x01), 1), Bytes{0x1F});
    EXPECT_EQ(line.exchange(Cmd(0x01), 5), kGetVersionReply);
}

// Faults at later stages: no reply, a late reply, a hang-up once a frame is in; each noted in
// the transcript.
TEST(SimProgram, StageFaultsOnTheLine) {
    const std::string transcript = TempPath("transcript.txt");
    Sim sim({"--model", "MirxF041FPN1", "--instant", "--transcript", transcript, "--fault",
             "silent:version:1", "--fault", "late:id:1:300", "--fault", "hangup:read:count:1"});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    line.send(Cmd(0x01));
    EXPECT_EQ(line.receive(1, 300), Bytes()) << "the first GET VERSION goes unanswered";
    const auto start = Clock::now();
    EXPECT_EQ(line.exchange(Cmd(0x02), 5), Bytes({0x79, 0x01, 0x04, 0x10, 0x79}));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(line.exchange(Cat(Cmd(0x11), Address(0x08000000)), 2), Bytes({0x79, 0x79}));
    line.send(ReadCount(4));
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_EQ(line.receive(1), Bytes()) << "hung up instead of sending the data";
    EXPECT_TRUE(line.hungUp());
    std::ifstream f(transcript);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    for (const char *note :
         {" -- fault: no reply at version cmd (#1)\n", " -- fault: reply 300 ms late\n",
          " -- fault: hang-up at read count (#1)\n"})
        EXPECT_NE(text.find(note), std::string::npos) << note << " in\n" << text;
    std::remove(transcript.c_str());
}

TEST(SimProgram, HangupFaultDropsTheLine) {
    Sim sim({"--model", "MirxF041FPN1", "--instant", "--fault", "hangup:3"});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    line.send(Cmd(0x01));
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_EQ(line.receive(5), Bytes()) << "the third byte is never answered";
    EXPECT_TRUE(line.hungUp());
}

TEST(SimProgram, ResetSignalEndsUserCode) {
    Sim sim({"--model", "MirxF041FPN1", "--instant"});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    ASSERT_EQ(line.exchange(Cat(Cmd(0x21), Address(0x08000000)), 2), Bytes({0x79, 0x79}));
    line.send({0x7F});
    EXPECT_EQ(line.receive(1, 300), Bytes()) << "user code runs, the bootloader is gone";
    ASSERT_TRUE(sim.sendSignal(SIGUSR1));
    Bytes answer;
    for (int i = 0; i < 100 && answer.empty(); ++i) { // the signal arrives at its own pace
        line.send({0x7F});
        answer = line.receive(1, 200);
    }
    EXPECT_EQ(answer, Bytes{0x79});
}

// A MirxF041FPN1's state file (16 KB of flash, factory option bytes) with `program` at the start
// of its flash; false when the ARM binutils failed (`why` says how).
bool WriteProgramState(const std::string &state, const std::string &body, std::string *why) {
    const std::vector<uint8_t> program =
        thumb::Assemble(thumb::Program(body, 0x20001000), 0x08000000, why);
    if (program.empty())
        return false;
    const std::string opt = mirx_test::factoryOptions(0);
    std::vector<uint8_t> image(16 * 1024 + opt.size(), 0xFF);
    std::copy(opt.begin(), opt.end(), image.end() - opt.size());
    std::copy(program.begin(), program.end(), image.begin());
    WriteFile(state, image);
    return true;
}

// Code that counts down 100000 times and resets the chip through AIRCR: 200004 instructions,
// 300006 us at --cpu-mhz 1. The run keeps the chip busy (the GET VERSION sent meanwhile is
// lost), then the reset takes effect with its reset time (wake-up bytes dropped), and the
// bootloader answers again; the transcript notes the run.
TEST(SimProgram, UserCodeKeepsTheChipBusyUntilItsReset) {
    const std::string missing = thumb::MissingTools();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const std::string state = TempPath("state.bin"), transcript = TempPath("wire.txt");
    std::string why;
    ASSERT_TRUE(WriteProgramState(state,
                                  "ldr r0, =100000\n"
                                  "loop: subs r0, #1\n"
                                  "bne loop\n"
                                  "ldr r1, =0xE000ED0C\n"
                                  "ldr r2, =0x05FA0004\n"
                                  "str r2, [r1]\n"
                                  "b .",
                                  &why))
        << why;
    constexpr int kResetMs = 100;
    Sim sim({"--model", "MirxF041FPN1", "--state", state, "--transcript", transcript, "--cpu-mhz",
             "1", "--reset-ms", std::to_string(kResetMs)});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    ASSERT_EQ(line.exchange(Cat(Cmd(0x21), Address(0x08000000)), 2), Bytes({0x79, 0x79}));
    const auto acked = Clock::now();
    line.send(Cmd(0x01));
    EXPECT_EQ(line.receive(5, 100), Bytes()) << "the chip runs the code";
    Bytes answer;
    for (int i = 0; i < 400 && answer.empty(); ++i) {
        line.send({0x7F});
        answer = line.receive(1, 25);
    }
    EXPECT_EQ(answer, Bytes{0x79});
    EXPECT_GE(Clock::now() - acked, std::chrono::milliseconds(300 + kResetMs));
    EXPECT_EQ(line.exchange(Cmd(0x01), 5), kGetVersionReply) << "the bootloader is back";
    EXPECT_EQ(sim.stop(), 0);

    const std::vector<TranscriptLine> lines = mirx_test::readTranscript(transcript);
    std::remove(transcript.c_str());
    std::remove(state.c_str());
    const std::string runNote =
        "running user code: entry 0x08000009, SP 0x20001000, 200004 instructions, ended by a "
        "system reset request (AIRCR), busy 300006 us, reset";
    const std::vector<std::string> notes = mirx_test::notesOf(lines);
    EXPECT_NE(std::find(notes.begin(), notes.end(), runNote), notes.end())
        << testing::PrintToString(notes);
    // The run starts when the ACK of GO's address (the first reply after the note, which is
    // stamped with the address's arrival) has left the chip, its stamp being the time its byte
    // started; it ends 300006 us later, the reset time follows.
    double runEnd = -1, answeredAt = -1;
    bool noted = false, lost = false, dropped = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TranscriptLine &l = lines[i];
        noted = noted || (l.kind == Kind::Note && l.note == runNote);
        if (l.kind == Kind::ChipToHost && noted && runEnd < 0)
            runEnd = Seconds(l) + CharSeconds(115200) + 0.300006;
        else if (l.kind == Kind::ChipToHost && runEnd >= 0 && answeredAt < 0)
            answeredAt = Seconds(l);
        if (l.kind == Kind::Note && l.note.rfind("overrun", 0) == 0) {
            lost = true;
            EXPECT_LT(Seconds(lines[i - 1]), runEnd + kStampSlack) << l.note;
        }
        if (l.kind == Kind::Note && l.note.find("dropped (chip resetting)") != std::string::npos) {
            dropped = true;
            EXPECT_GE(Seconds(lines[i - 1]), runEnd - kStampSlack) << l.note;
        }
    }
    ASSERT_GE(runEnd, 0) << "no ACK of the address";
    EXPECT_TRUE(lost) << "bytes sent during the run are lost";
    EXPECT_TRUE(dropped) << "bytes sent during the reset time are dropped";
    EXPECT_GE(answeredAt, runEnd + kResetMs / 1000.0 - kStampSlack);
}

// --cpu-budget: code that never ends stops after the budget; the chip then runs user code (deaf)
// until a reset. --instant gives the run no time.
TEST(SimProgram, CpuBudgetEndsARunThatNeverEnds) {
    const std::string missing = thumb::MissingTools();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const std::string state = TempPath("state.bin"), transcript = TempPath("wire.txt");
    std::string why;
    ASSERT_TRUE(WriteProgramState(state, "loop: adds r0, #1\nb loop", &why)) << why;
    Sim sim({"--model", "MirxF041FPN1", "--instant", "--state", state, "--transcript", transcript,
             "--cpu-budget", "5001"});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    ASSERT_EQ(line.exchange(Cat(Cmd(0x21), Address(0x08000000)), 2), Bytes({0x79, 0x79}));
    line.send({0x7F});
    EXPECT_EQ(line.receive(1, 300), Bytes()) << "deaf until a reset";
    ASSERT_TRUE(sim.sendSignal(SIGUSR1));
    Bytes answer;
    for (int i = 0; i < 100 && answer.empty(); ++i) {
        line.send({0x7F});
        answer = line.receive(1, 200);
    }
    EXPECT_EQ(answer, Bytes{0x79});
    EXPECT_EQ(sim.stop(), 0);
    const std::vector<std::string> notes =
        mirx_test::notesOf(mirx_test::readTranscript(transcript));
    std::remove(transcript.c_str());
    std::remove(state.c_str());
    const std::string runNote = "running user code: entry 0x08000009, SP 0x20001000, 5001 "
                                "instructions, ended by the instruction budget, busy 0 us";
    EXPECT_NE(std::find(notes.begin(), notes.end(), runNote), notes.end())
        << testing::PrintToString(notes);
}

TEST(SimProgram, PacesRepliesAtTheBaudRate) {
    // 15 bytes of GET at 1200 bit/s and 11 bits per character take 137 ms on the line.
    Sim sim({"--model", "MirxF041FPN1", "--baud", "1200"});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    const auto start = Clock::now();
    line.send(Cmd(0x00));
    Bytes first = line.receive(1);
    const auto firstAt = Clock::now();
    Bytes rest = line.receive(14);
    const auto lastAt = Clock::now();
    ASSERT_EQ(first.size() + rest.size(), 15u);
    EXPECT_GE(lastAt - firstAt, std::chrono::milliseconds(100)) << "14 characters at 1200 bit/s";
    EXPECT_GE(firstAt - start, std::chrono::milliseconds(8)) << "one character at 1200 bit/s";
}

// Both directions at two line speeds, one set with --baud and one taken from the host's tty: a
// 256-byte WRITE frame reaches the chip a character time a byte, so its ACK comes only after the
// whole frame arrived; a 256-byte READ reply leaves a character time a byte. The transcript's
// stamps are the line's own times; the host's clock gives lower bounds from its writes.
TEST(SimProgram, PacesBothDirectionsAtTheLineSpeed) {
    struct Speed {
        int baud;
        speed_t code;
        bool fromTty; // no --baud: the speed the host set
    };
    const Speed speeds[] = {{9600, B9600, false}, {38400, B38400, true}};
    double writeSpan[2] = {}, readSpan[2] = {};
    for (int k = 0; k < 2; ++k) {
        const Speed &sp = speeds[k];
        const auto ct = CharTime(sp.baud);
        const std::string transcript = TempPath("wire" + std::to_string(k) + ".txt");
        std::vector<std::string> args = {"--model", "MirxF041FPN1", "--program-us",
                                         "0",       "--transcript", transcript};
        if (!sp.fromTty)
            args.insert(args.end(), {"--baud", std::to_string(sp.baud)});
        Sim sim(args);
        Line line(sim.tty(), sp.code);
        ASSERT_TRUE(line.ok());
        ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79}) << sp.baud;

        Bytes data(256);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7);
        const Bytes frame = WriteData(data); // count, 256 bytes, checksum
        ASSERT_EQ(line.exchange(Cmd(0x31), 1), Bytes{0x79});
        ASSERT_EQ(line.exchange(Address(0x08000400), 1), Bytes{0x79});
        auto sent = Clock::now();
        ASSERT_EQ(line.exchange(frame, 1), Bytes{0x79}) << sp.baud;
        // The frame's last byte arrives frame.size() characters after the write, the ACK one
        // more later.
        EXPECT_GE(Clock::now() - sent, (frame.size() + 1) * ct) << sp.baud << " bit/s, WRITE";

        ASSERT_EQ(line.exchange(Cmd(0x11), 1), Bytes{0x79});
        ASSERT_EQ(line.exchange(Address(0x08000400), 1), Bytes{0x79});
        sent = Clock::now();
        const Bytes reply = line.exchange(ReadCount(256), 257);
        EXPECT_GE(Clock::now() - sent, (2 + reply.size()) * ct) << sp.baud << " bit/s, READ";
        ASSERT_EQ(reply, Cat({0x79}, data)) << sp.baud;
        EXPECT_EQ(sim.stop(), 0);

        // The WRITE frame: one line from its first byte's arrival; the ACK leaves one character
        // after its last byte arrived.
        const std::vector<TranscriptLine> lines = mirx_test::readTranscript(transcript);
        std::remove(transcript.c_str());
        const double c = CharSeconds(sp.baud);
        auto it = std::find_if(lines.begin(), lines.end(), [&](const TranscriptLine &l) {
            return l.kind == Kind::HostToChip && l.bytes == frame;
        });
        ASSERT_NE(it, lines.end()) << "the WRITE frame as one line";
        auto ack = std::find_if(it, lines.end(),
                                [](const TranscriptLine &l) { return l.kind == Kind::ChipToHost; });
        ASSERT_NE(ack, lines.end());
        writeSpan[k] = Seconds(*ack) - Seconds(*it);
        EXPECT_GE(writeSpan[k], double(frame.size()) * c - kStampSlack) << sp.baud;

        // The READ reply: its lines' stamps are the times their first bytes left.
        it = std::find_if(lines.begin(), lines.end(), [](const TranscriptLine &l) {
            return l.kind == Kind::HostToChip && l.bytes == ReadCount(256);
        });
        ASSERT_NE(it, lines.end());
        const TranscriptLine *first = nullptr, *last = nullptr;
        size_t before = 0, total = 0; // bytes before the last line, bytes in all
        for (++it; it != lines.end() && it->kind == Kind::ChipToHost; ++it) {
            first = first ? first : &*it;
            before = total;
            total += it->bytes.size();
            last = &*it;
        }
        ASSERT_TRUE(first && last);
        ASSERT_EQ(total, 257u);
        ASSERT_GT(before, 0u) << "the reply as one line";
        readSpan[k] = Seconds(*last) - Seconds(*first);
        EXPECT_GE(readSpan[k], double(before) * c - kStampSlack) << sp.baud;
        readSpan[k] /= double(before);
    }
    // Per character: four times the speed, a quarter of the time, both ways.
    const double ratio = double(speeds[1].baud) / speeds[0].baud;
    EXPECT_NEAR(writeSpan[0] / writeSpan[1], ratio, ratio / 5);
    EXPECT_NEAR(readSpan[0] / readSpan[1], ratio, ratio / 5);
}

// Bytes that arrive while the chip erases are lost: the GET VERSION sent right behind the page
// list gets no answer, the chip takes the next one as a new command. Unpaced (--instant) the chip
// takes everything and answers both.
TEST(SimProgram, LosesBytesThatArriveDuringAnErase) {
    struct Case {
        const char *name;
        std::vector<std::string> timing;
        bool lost;
    };
    const Case cases[] = {
        {"paced", {"--page-erase-ms", "300"}, true},
        {"instant", {"--instant", "--page-erase-ms", "300"}, false},
    };
    for (const Case &c : cases) {
        const std::string transcript = TempPath(std::string(c.name) + ".txt");
        std::vector<std::string> args = {"--model", "MirxF041FPN1", "--transcript", transcript};
        args.insert(args.end(), c.timing.begin(), c.timing.end());
        Sim sim(args);
        Line line(sim.tty());
        ASSERT_TRUE(line.ok());
        ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79}) << c.name;
        ASSERT_EQ(line.exchange(Cmd(0x43), 1), Bytes{0x79}) << c.name;
        const auto sent = Clock::now();
        line.send(Cat(ErasePages({2}), Cmd(0x01))); // one write: back to back on the line
        EXPECT_EQ(line.receive(1), Bytes{0x79}) << c.name << ": the erase";
        EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(300)) << c.name;
        if (c.lost)
            EXPECT_EQ(line.receive(5, 300), Bytes()) << c.name << ": GET VERSION went unheard";
        else
            EXPECT_EQ(line.receive(5), kGetVersionReply) << c.name;
        EXPECT_EQ(line.exchange(Cmd(0x01), 5), kGetVersionReply) << c.name << ": still in step";
        EXPECT_EQ(sim.stop(), 0);

        const std::vector<TranscriptLine> lines = mirx_test::readTranscript(transcript);
        std::remove(transcript.c_str());
        const auto note = std::find_if(lines.begin(), lines.end(), [](const TranscriptLine &l) {
            return l.kind == Kind::Note && l.note.rfind("overrun", 0) == 0;
        });
        if (!c.lost) {
            EXPECT_EQ(note, lines.end()) << c.name << ": " << note->note;
            continue;
        }
        ASSERT_NE(note, lines.end()) << c.name;
        EXPECT_EQ(note->note, "overrun: 2 bytes lost (chip busy)");
        ASSERT_NE(note, lines.begin());
        EXPECT_EQ(std::prev(note)->kind, Kind::HostToChip);
        EXPECT_EQ(std::prev(note)->bytes, Cmd(0x01)) << "the lost bytes as their own line";
    }
}

// After a reset the chip starts up for --reset-ms and drops every byte meanwhile: after the
// final ACK of a protection command (counted from that ACK), when its reset pin is released and
// when its reset button is pressed. The host keeps sending the wake-up byte; the first one
// answered reached the chip after the reset time.
TEST(SimProgram, DropsBytesWhileTheChipStartsUp) {
    enum class By { WriteUnprotect, ResetPin, ResetButton };
    struct Case {
        const char *name;
        By by;
        std::vector<std::string> args;
        const char *resetNote; // the note at the reset; empty: the reset follows the last reply
    };
    const Case cases[] = {
        {"unprotect", By::WriteUnprotect, {}, ""},
        {"pin",
         By::ResetPin,
         {"--lines", "dtr-rts"},
         "out of reset, BOOT0 high: bootloader, waiting for 0x7F"},
        {"button",
         By::ResetButton,
         {"--start", "firmware"},
         "reset, BOOT0 high: bootloader, waiting for 0x7F"},
    };
    constexpr int kResetMs = 1000;
    for (const Case &c : cases) {
        const std::string transcript = TempPath(std::string(c.name) + ".txt");
        const std::string control = TempPath(std::string(c.name) + ".sock");
        std::vector<std::string> args = {
            "--model",      "MirxF041FPN1", "--instant", "--reset-ms", std::to_string(kResetMs),
            "--transcript", transcript,     "--control", control};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Sim sim(args);
        Line line(sim.tty());
        ASSERT_TRUE(line.ok()) << c.name;
        const auto before = Clock::now(); // no later than the reset
        if (c.by == By::WriteUnprotect) {
            ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
            ASSERT_EQ(line.exchange(Cmd(0x73), 2), Bytes({0x79, 0x79}));
        } else if (c.by == By::ResetPin) {
            Control port(control);
            ASSERT_TRUE(port.ok());
            EXPECT_EQ(port.event("open 1"), "ok");    // DTR and RTS: held in reset
            EXPECT_EQ(port.event("lines 1 0"), "ok"); // BOOT0 high
            EXPECT_EQ(port.event("lines 0 0"), "ok"); // the reset pin released
        } else {
            ASSERT_TRUE(sim.sendSignal(SIGUSR1));
        }
        Bytes answer;
        for (int i = 0; i < 200 && answer.empty(); ++i) {
            line.send({0x7F});
            answer = line.receive(1, 25);
        }
        EXPECT_EQ(answer, Bytes{0x79}) << c.name;
        EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(kResetMs)) << c.name;
        EXPECT_EQ(sim.stop(), 0);

        const std::vector<TranscriptLine> lines = mirx_test::readTranscript(transcript);
        std::remove(transcript.c_str());
        double resetAt = -1, lastReplyAt = -1;
        size_t dropped = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const TranscriptLine &l = lines[i];
            if (l.kind == Kind::Note && l.note == c.resetNote)
                resetAt = Seconds(l);
            if (l.kind == Kind::ChipToHost && resetAt < 0 && *c.resetNote == '\0')
                lastReplyAt = Seconds(l);
            if (l.kind == Kind::Note && l.note.find("bytes dropped") != std::string::npos) {
                if (resetAt < 0)
                    resetAt = lastReplyAt; // the reply before the reset
                ASSERT_GT(i, 0u);
                const TranscriptLine &bytes = lines[i - 1];
                EXPECT_EQ(bytes.kind, Kind::HostToChip) << c.name;
                EXPECT_EQ(l.note,
                          std::to_string(bytes.bytes.size()) + " bytes dropped (chip resetting)")
                    << c.name;
                EXPECT_GE(Seconds(bytes), resetAt - kStampSlack) << c.name;
                EXPECT_LT(Seconds(bytes), resetAt + kResetMs / 1000.0) << c.name;
                dropped += bytes.bytes.size();
            }
        }
        EXPECT_GT(dropped, 0u) << c.name << ": the first wake-up byte came within the reset time";
        ASSERT_GE(resetAt, 0) << c.name;
        // The answered wake-up byte: the last line from the host.
        const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const TranscriptLine &l) {
            return l.kind == Kind::HostToChip;
        });
        ASSERT_NE(last, lines.rend());
        EXPECT_EQ(last->bytes, Bytes{0x7F});
        EXPECT_GE(Seconds(*last), resetAt + kResetMs / 1000.0 - kStampSlack) << c.name;
    }
}

// The USB adapter's latency timer (--latency): a reply shorter than a packet reaches the host
// only when the timer runs out. The port's low-latency flag (the control event "lowlatency")
// makes it 1 ms while it is set.
TEST(SimProgram, LatencyTimerHoldsShortReplies) {
    constexpr int kLatencyMs = 300;
    const std::string transcript = TempPath("wire.txt");
    const std::string control = TempPath("ctl.sock");
    Sim sim({"--model", "MirxF041FPN1", "--instant", "--latency", std::to_string(kLatencyMs),
             "--control", control, "--transcript", transcript});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    Control port(control);
    ASSERT_TRUE(port.ok());
    auto sent = Clock::now();
    ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(kLatencyMs)) << "a 1-byte reply";
    EXPECT_EQ(port.event("lowlatency 1"), "ok");
    EXPECT_EQ(port.event("lowlatency 0"), "ok");
    sent = Clock::now();
    ASSERT_EQ(line.exchange(Cmd(0x01), 5), kGetVersionReply);
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(kLatencyMs)) << "the timer back";
    EXPECT_EQ(sim.stop(), 0);
    const std::vector<std::string> notes =
        mirx_test::notesOf(mirx_test::readTranscript(transcript));
    std::remove(transcript.c_str());
    const auto on = std::find(notes.begin(), notes.end(), "low latency on");
    ASSERT_NE(on, notes.end());
    EXPECT_NE(std::find(on, notes.end(), "low latency off"), notes.end());
}

TEST(SimProgram, LowLatencyFlagShortensTheTimer) {
    constexpr int kLatencyMs = 5000; // far beyond the reply with the flag set
    const std::string control = TempPath("ctl.sock");
    Sim sim({"--model", "MirxF041FPN1", "--instant", "--latency", std::to_string(kLatencyMs),
             "--control", control});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    Control port(control);
    ASSERT_TRUE(port.ok());
    EXPECT_EQ(port.event("lowlatency 1"), "ok");
    const auto sent = Clock::now();
    ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(kLatencyMs))
        << "the reply waited for the whole timer";
}

TEST(SimProgram, AnswersAnEraseOnlyAfterTheEraseTime) {
    Sim sim({"--model", "MirxF041FPN1", "--instant", "--page-erase-ms", "300"});
    Line line(sim.tty());
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(line.exchange({0x7F}, 1), Bytes{0x79});
    ASSERT_EQ(line.exchange(Cmd(0x43), 1), Bytes{0x79});
    const auto start = Clock::now();
    EXPECT_EQ(line.exchange(ErasePages({2}), 1), Bytes{0x79});
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

TEST(SimProgram, MissingStateFileStartsAFactoryChip) {
    const std::string state = TempPath("new.bin");
    std::remove(state.c_str());
    Sim sim({"--model", "MirxF041FPN1", "--instant", "--state", state});
    ASSERT_FALSE(sim.tty().empty());
    std::vector<uint8_t> saved = ReadFile(state);
    ASSERT_EQ(saved.size(), 16u * 1024 + 16) << "saved at start";
    EXPECT_EQ(saved[0], 0xFF);
    EXPECT_EQ(saved[16 * 1024], 0xA5);
    EXPECT_EQ(saved[16 * 1024 + 1], 0x5A);
    EXPECT_EQ(sim.stop(), 0);
    std::remove(state.c_str());
}

TEST(SimProgram, RejectsABadCommandLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--model", "NoSuchChip"},
        {"--chip-type", "0", "--flash-kb", "64"},
        {"--chip-type", "9", "--flash-kb", "64", "--page-size", "1024"},
        {"--model", "MirxF041FPN1", "--fault", "explode:1"},
        {"--model", "MirxF041FPN1", "--baud", "fast"},
        {"--model", "MirxF041FPN1", "--bogus"},
        {"--model", "MirxF041FPN1", "--fast"}, // the programmer's word, not the chip's
        {"--model", "MirxF041FPN1", "--lines", "DTR-RTS"},
        {"--model", "MirxF041FPN1", "--start", "user"},
        {"--model", "MirxF041FPN1", "--fault", "corrupt:read:addr:1"},
        {"--model", "MirxF041FPN1", "--reset-ms", "-1"},
        {"--model", "MirxF041FPN1", "--latency", "soon"},
        {"--model", "MirxF041FPN1", "--cpu-budget", "0"},
        {"--model", "MirxF041FPN1", "--cpu-budget", "1000000001"},
        {"--model", "MirxF041FPN1", "--cpu-mhz", "0"},
        {"--model", "MirxF041FPN1", "--cpu-mhz", "eight"},
        {"--model", "MirxF041FPN1", "--fault", "weak-bit:0x08004000"}, // past its 16 KB
        {"--model", "MirxF041FPN1", "--fault", "weak-bit:0x20000800"},
        {"--model", "MirxF041FPN1", "--fault", "no-cpu:1"},
    };
    for (const auto &args : cases) {
        Sim sim(args);
        EXPECT_EQ(sim.tty(), "");
        EXPECT_EQ(sim.wait(), 2) << args.back();
    }
}

} // namespace
