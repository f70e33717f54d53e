// mirx-sim as a user runs it: on a real pty, driven by a small client.
#include "chips.h"
#include "frames.h"
#include "sim_process.h"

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
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace frames;
using Clock = std::chrono::steady_clock;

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
    explicit Line(const std::string &path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ >= 0) {
            termios tio{};
            tcgetattr(fd_, &tio);
            cfmakeraw(&tio);
            cfsetspeed(&tio, B115200);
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
    };
    for (const auto &args : cases) {
        Sim sim(args);
        EXPECT_EQ(sim.tty(), "");
        EXPECT_EQ(sim.wait(), 2) << args.back();
    }
}

} // namespace
