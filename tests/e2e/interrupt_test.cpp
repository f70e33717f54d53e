// Stopping the built console while it works, as an operator (Ctrl-C) or a supervisor (SIGTERM)
// does, and losing the line under it, as when an adapter is pulled out: the console must end by
// itself with the right status and last line, never leave a user's file half-written, and never
// cut an exchange or a protection change in the middle. Every wait outside the exchanges (a FIFO
// that takes no more bytes or gives none, the key, the pauses after a reset) ends at the first
// signal.
#include "bytes.h"
#include "chips.h"
#include "console_texts.h"
#include "files.h"
#include "intel_hex.h"
#include "process.h"
#include "sim_process.h"
#include "transcript.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using mirx_test::Bytes;
using mirx_test::endsWith;
using mirx_test::Fifo;
using mirx_test::kGone;
using mirx_test::kPrompt;
using mirx_test::ok;
using mirx_test::replaceAll;

const std::string kConsole = MIRX_CONSOLE_BIN;
const std::string kSim = MIRX_SIM_BIN;

const std::string kModel = "MirxF081FPN1"; // 64 KB, chip type 0
const std::string kStopTail = ": stopped between two exchanges with the chip\n";

struct StopCase {
    const char *name;
    std::vector<std::string> simArgs;       // beyond --model and --state; paced at the line speed
    std::vector<std::string> args;          // "@TTY": the simulator's tty, "@D": the directory
    std::string waitFor;                    // signals go once the output holds this ("": none)
    std::vector<int> signals;               // sent one right after the other
    int status;                             // as a shell sees it
    std::string tail;                       // the output ends with this ("@TTY" expanded)
    std::vector<std::string> mustContain{}; // further texts the output holds
    bool oldUploadKept = false;             // up.bin, "old" before the run, is untouched
    // A FIFO made in the directory under this name (none when null). With a Reader, one that
    // never reads, the signals go once its pipe is full; with Nobody at the other end, once the
    // console holds it open: the console then waits for the FIFO.
    const char *fifo = nullptr;
    Fifo::End fifoEnd = Fifo::End::Nobody;
};

const std::vector<std::string> kOpen = {"-c", "--pn", "@TTY", "--br", "115200", "-i", kModel};

std::vector<std::string> withOpen(std::vector<std::string> rest) {
    std::vector<std::string> args = kOpen;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

const StopCase kCases[] = {
    // The download stops between two frames; the open progress line is ended first.
    {"SigintDuringDownload",
     {},
     withOpen({"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"}),
     "%",
     {SIGINT},
     130,
     "%\nInterrupted by SIGINT during the download" + kStopTail},
    // The upload stops: the file it would replace stays as it was, no temporary file is left.
    {"SigtermDuringUpload",
     {},
     withOpen({"-u", "--fn", "@D/up.bin"}),
     "%",
     {SIGTERM},
     143,
     "\nInterrupted by SIGTERM during the upload" + kStopTail,
     {},
     true},
    // The pause while the chip resets after a protection change ends at the signal: the change
    // is made, the chip is not woken again. The same with the pause slept in the fast mode.
    {"SigintDuringProtectionPause",
     {},
     withOpen({"-p", "--erp", "--dwp"}),
     ok("enabling read protection"),
     {SIGINT},
     130,
     ok("enabling read protection") + "Interrupted by SIGINT during a protection change" +
         kStopTail},
    {"SigintDuringProtectionPauseWhenFast",
     {},
     {"-c", "--pn", "@TTY", "--br", "115200", "--fast", "-i", kModel, "-p", "--erp", "--dwp"},
     ok("enabling read protection"),
     {SIGINT},
     130,
     ok("enabling read protection") + "Interrupted by SIGINT during a protection change" +
         kStopTail},
    // A second signal ends the program at once, here in the middle of a long erase.
    {"SecondSignalEndsAtOnce",
     {"--mass-erase-ms", "3000"},
     withOpen({"-e", "--all"}),
     " ERASING ... \n",
     {SIGINT, SIGINT},
     130,
     " ERASING ... \n"},
    // An upload into a FIFO whose reader takes no more bytes: the wait for it ends at the signal.
    {"SigintWhileAFifoTakesNoMore",
     {},
     withOpen({"-u", "--fn", "@D/up.fifo"}),
     "",
     {SIGINT},
     130,
     "\nInterrupted by SIGINT during the upload" + kStopTail,
     {},
     false,
     "up.fifo",
     Fifo::End::Reader},
    // An option-byte file that is a FIFO nobody writes: the wait for its bytes ends at the signal.
    {"SigtermWhileAFifoGivesNothing",
     {},
     withOpen({"-o", "--set", "--fn", "@D/ob.fifo"}),
     "",
     {SIGTERM},
     143,
     ok("activating device") + "Interrupted by SIGTERM during the writing of the option bytes" +
         kStopTail,
     {},
     false,
     "ob.fifo",
     Fifo::End::Nobody},
    // A signal ends the wait for a key after a silent chip, without a restart.
    {"SigintAtTheKeyPrompt",
     {"--fault", "silent"},
     {"-c", "--pn", "@TTY", "--to", "1000", "-i", kModel},
     kPrompt + "\n",
     {SIGINT},
     130,
     kPrompt + "\nInterrupted by SIGINT during the activation" + kStopTail},

    // The line hangs up under a download: the write's own failure text, then the port is named.
    {"HangUpDuringDownload",
     {"--fault", "hangup:3000"},
     withOpen({"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"}),
     "",
     {},
     1,
     " failed\n" + kGone,
     {" DOWNLOADING ...\n"}},
    // ... under an upload: the old file stays.
    {"HangUpDuringUpload",
     {"--fault", "hangup:200"},
     withOpen({"-u", "--fn", "@D/up.bin", "-o", "--get", "--fn", "@D/ob.bin"}),
     "",
     {},
     1,
     "failed \n\n" + kGone,
     {},
     true},
};

// Whether process pid has the file at path open.
bool holdsOpen(pid_t pid, const std::string &path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &fd : mirx_test::entriesOf(fds)) {
        char target[PATH_MAX];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
            return true;
    }
    return false;
}

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, EndsByItselfWithItsStatusAndFilesIntact) {
    const StopCase &c = GetParam();
    mirx_test::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(mirx_test::writeFile(dir / "fw.bin", mirx_test::pattern(16 * 1024, 7)));
    if (c.oldUploadKept) {
        ASSERT_TRUE(mirx_test::writeFile(dir / "up.bin", "old"));
    }

    std::vector<std::string> simArgs = {"--model", kModel, "--state", dir / "chip.bin"};
    simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
    mirx_test::SimProcess sim(kSim, simArgs);
    ASSERT_TRUE(sim.ok()) << "mirx-sim did not start";

    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(mirx_test::expandPlaceholders(a, sim.tty(), dir.path()));

    std::unique_ptr<Fifo> fifo;
    if (c.fifo != nullptr) {
        fifo = std::make_unique<Fifo>(dir / c.fifo, c.fifoEnd, Bytes(), false);
        ASSERT_TRUE(fifo->ok());
    }

    signal(SIGPIPE, SIG_IGN);
    mirx_test::RunningProcess console(kConsole, args);
    ASSERT_TRUE(console.started());
    if (fifo) {
        // Conditions that stay true once reached: nobody takes the bytes, nobody writes.
        while (console.stillRunning() &&
               (c.fifoEnd == Fifo::End::Reader ? fifo->held() < fifo->capacity()
                                               : !holdsOpen(console.pid(), dir / c.fifo)))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int sig : c.signals)
            console.sendSignal(sig);
    }
    if (!c.waitFor.empty()) {
        const std::string before = console.readUntilContains(c.waitFor);
        ASSERT_NE(before.find(c.waitFor), std::string::npos) << "output so far:\n" << before;
        for (size_t i = 0; i < c.signals.size(); ++i) {
            if (i > 0) // signals of one kind sent together would merge into one
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            console.sendSignal(c.signals[i]);
        }
    }
    const mirx_test::ProcessResult r = console.finish();

    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(endsWith(r.out, replaceAll(c.tail, "@TTY", sim.tty()))) << "output:\n" << r.out;
    for (const std::string &text : c.mustContain)
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nin:\n" << r.out;

    std::vector<std::string> expected = {"chip.bin", "fw.bin"};
    if (c.fifo != nullptr)
        expected.push_back(c.fifo); // in name order after those two
    if (c.oldUploadKept) {
        EXPECT_EQ(mirx_test::readFile(dir / "up.bin"), Bytes("old"));
        expected.push_back("up.bin");
    }

    EXPECT_EQ(dir.entries(), expected) << "files left behind";
}

INSTANTIATE_TEST_SUITE_P(Interruptions, Stop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StopCase> &info) {
                             return std::string(info.param.name);
                         });

// The READ commands the host sent (each READ frame is the pair 11 EE alone).
size_t readCommands(const std::string &transcriptPath) {
    const std::vector<std::vector<uint8_t>> frames = mirx_test::hostFrames(transcriptPath);
    return static_cast<size_t>(
        std::count(frames.begin(), frames.end(), std::vector<uint8_t>{0x11, 0xEE}));
}

// Whether the transcript holds a note containing text yet.
bool transcriptNotes(const std::string &transcriptPath, const std::string &text) {
    for (const std::string &n : mirx_test::notesOf(mirx_test::readTranscript(transcriptPath)))
        if (n.find(text) != std::string::npos)
            return true;
    return false;
}

struct LastReadCase {
    const char *name;
    std::vector<std::string> step; // "@D": the directory; writes @D/out.bin
    std::string tail;              // the output ends with this
};

const LastReadCase kLastReadCases[] = {
    {"Upload",
     {"-u", "--fn", "@D/out.bin"},
     "100%\nInterrupted by SIGTERM during the upload" + kStopTail},
    {"OptionBytes",
     {"-o", "--get", "--fn", "@D/out.bin"},
     ok("activating device") + "Interrupted by SIGTERM during the reading of the option bytes" +
         kStopTail},
};

class StopWithTheLastRead : public ::testing::TestWithParam<LastReadCase> {};

// A stop that arrives while the chip answers the last READ of an upload or an option-byte read:
// the step has every byte, but the run was stopped before the file was replaced, so the old file
// stays and the line says the step was interrupted. The chip's answer to that READ is held back
// (a late fault) until the signal has been sent.
TEST_P(StopWithTheLastRead, KeepsTheOldFile) {
    const LastReadCase &c = GetParam();
    mirx_test::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::string> args = {"-c", "--pn", "@TTY", "--br", "115200", "-i", "MirxF041FPN1"};
    args.insert(args.end(), c.step.begin(), c.step.end());
    auto expanded = [&](const std::string &tty) {
        std::vector<std::string> out;
        for (const std::string &a : args)
            out.push_back(mirx_test::expandPlaceholders(a, tty, dir.path()));
        return out;
    };

    // The same run once without the fault, to count its READ commands.
    const std::string counting = dir / "counting.txt";
    size_t reads = 0;
    {
        mirx_test::SimProcess sim(
            kSim, {"--model", "MirxF041FPN1", "--instant", "--transcript", counting});
        ASSERT_TRUE(sim.ok()) << "mirx-sim did not start";
        const mirx_test::ProcessResult r = mirx_test::runToEnd(kConsole, expanded(sim.tty()));
        ASSERT_EQ(r.status, 0) << r.out;
        sim.stop();
        reads = readCommands(counting);
        ASSERT_GE(reads, 2u);
    }
    ASSERT_TRUE(mirx_test::writeFile(dir / "out.bin", "old"));

    const std::string wire = dir / "wire.txt";
    const std::string late = "late:read:count:" + std::to_string(reads) + ":3000";
    mirx_test::SimProcess sim(
        kSim, {"--model", "MirxF041FPN1", "--instant", "--transcript", wire, "--fault", late});
    ASSERT_TRUE(sim.ok()) << "mirx-sim did not start";
    signal(SIGPIPE, SIG_IGN);
    mirx_test::RunningProcess console(kConsole, expanded(sim.tty()));
    ASSERT_TRUE(console.started());
    while (console.stillRunning() && !transcriptNotes(wire, "ms late"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(console.sendSignal(SIGTERM)) << "the run ended before its last READ was answered";
    const mirx_test::ProcessResult r = console.finish();

    EXPECT_EQ(r.status, 143) << r.out;
    EXPECT_TRUE(endsWith(r.out, c.tail)) << "output:\n" << r.out;
    EXPECT_EQ(mirx_test::readFile(dir / "out.bin"), Bytes("old"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"counting.txt", "out.bin", "wire.txt"}))
        << "files left behind";
}

INSTANTIATE_TEST_SUITE_P(Interruptions, StopWithTheLastRead, ::testing::ValuesIn(kLastReadCases),
                         [](const ::testing::TestParamInfo<LastReadCase> &info) {
                             return std::string(info.param.name);
                         });

// A stop in the middle of a -d --erase: the kept bytes of the pages erased and not yet written
// go back before the program stops, so that no byte outside the image is lost; the image is
// incomplete, as an interrupted download is.
TEST(StopAfterTheErase, WritesTheKeptBytesBackFirst) {
    mirx_test::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const size_t flashBytes = 64 * 1024;
    const Bytes before = mirx_test::pattern(flashBytes, 5);
    ASSERT_TRUE(mirx_test::writeFile(dir / "chip.bin", before + mirx_test::factoryOptions(0)));
    // Pages 0 to 11 with 16 bytes kept in page 0 and most of page 11, and page 32.
    const std::vector<mirx_test::HexSegment> segments = {
        {mirx_test::kFlashStart + 0x10, mirx_test::pattern(11000, 8)},
        {mirx_test::kFlashStart + 0x8010, mirx_test::pattern(16, 9)}};
    ASSERT_TRUE(mirx_test::writeFile(dir / "fw.hex", mirx_test::intelHex(segments)));

    mirx_test::SimProcess sim(kSim, {"--model", kModel, "--state", dir / "chip.bin"});
    ASSERT_TRUE(sim.ok()) << "mirx-sim did not start";
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args;
    for (const std::string &a : withOpen({"-d", "--erase", "--fn", "@D/fw.hex", "--v"}))
        args.push_back(mirx_test::expandPlaceholders(a, sim.tty(), dir.path()));
    mirx_test::RunningProcess console(kConsole, args);
    ASSERT_TRUE(console.started());
    const std::string wait = "%"; // the first block is written
    const std::string so = console.readUntilContains(wait);
    ASSERT_NE(so.find(wait), std::string::npos) << "output so far:\n" << so;
    console.sendSignal(SIGINT);
    const mirx_test::ProcessResult r = console.finish();
    EXPECT_EQ(r.status, 130) << r.out;
    EXPECT_TRUE(endsWith(r.out, "Interrupted by SIGINT during the download" + kStopTail)) << r.out;
    ASSERT_EQ(sim.stop(), 0);

    const Bytes after = mirx_test::readFile(dir / "chip.bin").substr(0, flashBytes);
    ASSERT_EQ(after.size(), flashBytes);
    std::vector<bool> image(flashBytes, false);
    for (const mirx_test::HexSegment &s : segments)
        std::fill_n(image.begin() + (s.address - mirx_test::kFlashStart), s.data.size(), true);
    size_t lost = 0, first = flashBytes;
    for (size_t i = 0; i < flashBytes; ++i) {
        if (!image[i] && after[i] != before[i] && lost++ == 0)
            first = i;
    }
    EXPECT_EQ(lost, 0u) << "bytes outside the image changed, the first at offset 0x" << std::hex
                        << first;
    // The stop came before the end: page 9, which holds only image bytes, is not written.
    EXPECT_EQ(after.substr(0x2400, 16), Bytes(16, '\xFF'));
}

} // namespace
