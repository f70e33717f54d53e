// The chip's reset and BOOT0 pins behind the adapter's DTR and RTS: mirx-sim with --lines and
// --control, driven by modemlines_probe under the mirx_modemlines preload on a real pty. And the
// programmer's request for low latency in its fast link mode, as the preload reports it to
// mirx-sim.
#include "chips.h"
#include "files.h"
#include "process.h"
#include "sim_process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Steps = std::vector<std::string>;

std::string TempPath(const std::string &name) {
    static int serial = 0;
    return testing::TempDir() + "mirx_ml_" + std::to_string(getpid()) + "_" +
           std::to_string(++serial) + name;
}

std::string ReadText(const std::string &path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// mirx-sim listening on a control socket, its tty linked at link(); removed at the end. A
// MirxF041FPN1, instant, unless told otherwise.
class Chip {
public:
    explicit Chip(const Steps &extraArgs, const std::string &model = "MirxF041FPN1",
                  bool instant = true)
        : link_(TempPath(".tty")), socket_(TempPath(".sock")), transcript_(TempPath(".txt")),
          sim_(MIRX_SIM_BINARY, Args(extraArgs, model, instant)) {}
    ~Chip() {
        sim_.stop();
        std::remove(transcript_.c_str());
    }
    bool ok() const { return sim_.ok(); }
    const std::string &link() const { return link_; }
    std::string transcript() const { return ReadText(transcript_); }

    // The environment of a program run under the preload, reporting to this chip; serial is
    // the value of MIRX_MODEMLINES_SERIAL ("": unset).
    Steps preloadEnv(const std::string &serial = "") const {
        Steps env = {"LD_PRELOAD=" MODEMLINES_LIBRARY, "MIRX_MODEMLINES_PORT=" + link_,
                     "MIRX_MODEMLINES_CONTROL=" + socket_};
        if (!serial.empty())
            env.push_back("MIRX_MODEMLINES_SERIAL=" + serial);
        return env;
    }

    // Runs the probe's steps as a program using the port, under the preload; its output.
    std::string probe(const Steps &steps) const {
        Steps args = preloadEnv();
        args.insert(args.end(), {MODEMLINES_PROBE, link_});
        args.insert(args.end(), steps.begin(), steps.end());
        mirx_test::ProcessResult r = mirx_test::runToEnd("/usr/bin/env", args);
        EXPECT_EQ(r.status, 0) << "probe failed after: " << r.out;
        return r.out;
    }

private:
    Steps Args(const Steps &extra, const std::string &model, bool instant) const {
        Steps args = {"--model",   model,   "--link",       link_,
                      "--control", socket_, "--transcript", transcript_};
        if (instant)
            args.push_back("--instant");
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::string link_, socket_, transcript_;
    mirx_test::SimProcess sim_;
};

struct WiringCase {
    const char *wiring;
    const char *resetLine; // the line driving the reset pin, active while asserted
    const char *boot0Line;
    bool inverted; // BOOT0 high while its line is asserted
};

void PrintTo(const WiringCase &c, std::ostream *os) {
    *os << c.wiring;
}

const WiringCase kWirings[] = {
    {"dtr-rts", "dtr", "rts", false},
    {"rts-dtr", "rts", "dtr", false},
    {"dtr-rts-inv", "dtr", "rts", true},
    {"rts-dtr-inv", "rts", "dtr", true},
};

class WiringTest : public testing::TestWithParam<WiringCase> {
protected:
    std::string reset(bool active) const {
        return std::string(GetParam().resetLine) + (active ? "=1" : "=0");
    }
    std::string boot0(bool high) const {
        return std::string(GetParam().boot0Line) + (high != GetParam().inverted ? "=0" : "=1");
    }
};

// Opening the port asserts both lines and so holds the chip in reset; released with BOOT0 high it
// runs its bootloader, with BOOT0 low its firmware, which does not answer the wake-up byte.
TEST_P(WiringTest, TheChipAnswersOnlyInItsBootloader) {
    Chip chip({"--lines", GetParam().wiring});
    ASSERT_TRUE(chip.ok());
    const Steps steps = {"open",       "lines",      "quiet", // held in reset since the open
                         boot0(true),  reset(false), "wake",       "wake",
                         reset(true),  "quiet",               // held again
                         boot0(false), reset(false), "quiet", // firmware
                         reset(true),  boot0(true),  reset(false), "wake"};
    EXPECT_EQ(chip.probe(steps), "DTR=1 RTS=1\n" // the open asserts both: held in reset
                                 "--\n"
                                 "79\n" // bootloader
                                 "1F\n" // awake: a second 0x7F is refused
                                 "--\n" // held in reset
                                 "--\n" // firmware
                                 "79\n");
    const std::string transcript = chip.transcript();
    for (const char *note : {" -- held in reset\n", " -- out of reset, BOOT0 low: firmware runs\n",
                             " -- out of reset, BOOT0 high: bootloader, waiting for 0x7F\n"})
        EXPECT_NE(transcript.find(note), std::string::npos) << note << " in\n" << transcript;
}

INSTANTIATE_TEST_SUITE_P(Lines, WiringTest, testing::ValuesIn(kWirings),
                         [](const testing::TestParamInfo<WiringCase> &i) {
                             std::string n = i.param.wiring;
                             for (char &ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

struct PortCase {
    const char *name;
    Steps simArgs;
    std::vector<Steps> runs; // one run of the probe each, one after the other
    std::string output;      // of all runs
};

// The adapter's lines at open and close, with the dtr-rts wiring unless told otherwise. A tap is
// a descriptor the preload does not see: it tries the chip as the last close left it.
TEST(Lines, OpenAndCloseActAsOnASerialAdapter) {
    const Steps dtrRts = {"--lines", "dtr-rts"};
    const PortCase cases[] = {
        {"the last close with HUPCL drops both lines: out of reset with BOOT0 high",
         dtrRts,
         {{"open", "rts=1", "close", "tap", "wake"}},
         "79\n"},
        {"HUPCL cleared: the lines stay, the chip stays in reset",
         dtrRts,
         {{"open", "hupcl=0", "close", "tap", "quiet"}},
         "--\n"},
        {"HUPCL set again before the close",
         dtrRts,
         {{"open", "hupcl=0", "hupcl=1", "close", "tap", "wake"}},
         "79\n"},
        {"a close that is not the last leaves the lines",
         dtrRts,
         {{"open", "open", "close", "tap", "quiet", "close", "close", "tap", "wake"}},
         "--\n79\n"},
        {"a program ending with the port open closes it then",
         dtrRts,
         {{"open", "rts=1", "exit"}, {"tap", "wake"}},
         "79\n"},
        {"a program ending with the port open, HUPCL cleared",
         dtrRts,
         {{"open", "hupcl=0", "exit"}, {"tap", "quiet"}},
         "--\n"},
        {"every open asserts both lines again",
         dtrRts,
         {{"open", "dtr=0", "rts=0", "lines", "open", "lines"}},
         "DTR=0 RTS=0\nDTR=1 RTS=1\n"},
        {"a chip started in its firmware runs it until a reset",
         {"--lines", "dtr-rts", "--start", "firmware"},
         {{"tap", "quiet", "close", "open", "rts=0", "dtr=0", "wake"}},
         "--\n79\n"},
        {"without --lines the lines change nothing",
         {},
         {{"open", "wake", "dtr=0", "rts=1", "lines", "wake", "close", "tap", "wake"}},
         "79\nDTR=0 RTS=1\n1F\n1F\n"},
        {"without --lines a chip started in its firmware stays there",
         {"--start", "firmware"},
         {{"open", "dtr=0", "dtr=1", "quiet"}},
         "--\n"},
    };
    for (const PortCase &c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip(c.simArgs);
        ASSERT_TRUE(chip.ok());
        std::string output;
        for (const Steps &run : c.runs)
            output += chip.probe(run);
        EXPECT_EQ(output, c.output) << chip.transcript();
    }
}

// --- The programmer's low-latency request ---------------------------------------------------

// What the chip saw of the port, from mirx-sim's transcript: "open" and "close" (the port opened
// and closed), "on" and "off" (the low-latency flag set and cleared), "bytes" for the session's
// exchanges between them (one word for a run of transcript lines) and "unknown" for an event
// mirx-sim did not take. Other notes are left out.
std::string PortEvents(const std::string &transcript) {
    const struct {
        const char *note;
        const char *word;
    } kWords[] = {{"port opened", "open"},
                  {"port closed", "close"},
                  {"low latency on", "on"},
                  {"low latency off", "off"},
                  {"control: unknown", "unknown"}};
    std::string events;
    std::string last;
    for (const mirx_test::TranscriptLine &line : mirx_test::parseTranscript(transcript)) {
        std::string word;
        if (line.kind != mirx_test::TranscriptLine::Kind::Note) {
            word = "bytes";
        } else {
            for (const auto &w : kWords)
                if (line.note.compare(0, std::strlen(w.note), w.note) == 0)
                    word = w.word;
        }
        if (word.empty() || (word == "bytes" && last == "bytes"))
            continue;
        events += (events.empty() ? "" : " ") + word;
        last = word;
    }
    return events;
}

// The programmer's arguments: -c on the chip's link at 115200 bit/s with a 1 s time-out, then
// `rest` with "@D/" standing for the scratch directory.
Steps ConsoleArgs(const Chip &chip, const mirx_test::ScratchDir &dir, const Steps &cOptions,
                  const Steps &rest) {
    Steps args = {"-c", "--pn", chip.link(), "--br", "115200", "--to", "1000"};
    args.insert(args.end(), cOptions.begin(), cOptions.end());
    for (const std::string &word : rest)
        args.push_back(word.compare(0, 3, "@D/") == 0 ? dir / word.substr(3) : word);
    return args;
}

mirx_test::ProcessResult RunConsole(const Chip &chip, const Steps &args,
                                    const std::string &serial = "") {
    mirx_test::RunOptions options;
    options.env = chip.preloadEnv(serial);
    options.captureErr = true;
    return mirx_test::runProgram(MIRX_CONSOLE_BIN, args, options);
}

// A scratch directory with a firmware image and the factory option bytes of chip type 7.
class LowLatencyTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(mirx_test::writeFile(dir_ / "fw.bin", mirx_test::pattern(3000, 5)));
        ASSERT_TRUE(
            mirx_test::writeFile(dir_ / "ob.bin", mirx_test::factoryOptions(mirx_test::kType7)));
    }
    mirx_test::ScratchDir dir_{"mirx-lowlat"};
};

struct LatencyCase {
    const char *name;
    const char *model;
    Steps cOptions;     // -c sub-options after the port, speed and time-out
    Steps rest;         // after them
    const char *serial; // MIRX_MODEMLINES_SERIAL
    std::string events;
};

// The fast link mode sets the flag right after each open, before any byte, and clears it at each
// close, after the last one; the standard mode never touches it, and neither mode touches a
// driver that refuses the requests or already has the flag set.
TEST_F(LowLatencyTest, FastModeSetsTheFlagForEachOpenAndPutsItBack) {
    const Steps program = {"-i", "MirxF041FPN1", "-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"};
    const std::string once = "open on bytes off close";
    const LatencyCase cases[] = {
        {"fast mode", "MirxF041FPN1", {"--fast"}, program, "", once},
        {"standard mode", "MirxF041FPN1", {}, program, "", "open bytes close"},
        {"fast mode, driver refuses",
         "MirxF041FPN1",
         {"--fast"},
         program,
         "refuse",
         "open bytes close"},
        {"fast mode, flag already set",
         "MirxF041FPN1",
         {"--fast"},
         program,
         "low_latency",
         "open bytes close"},
        // -i of chip type 7 replaces the target object (a close and an open), and the option-byte
        // write opens the port again.
        {"fast mode, every reopen",
         mirx_test::kType7.name,
         {"--fast"},
         {"-i", mirx_test::kType7.name, "-o", "--set", "--fn", "@D/ob.bin"},
         "",
         once + " " + once + " " + once},
        // --fast in a second -c, on the open port: set at once, cleared at the close.
        {"fast mode from a second -c",
         "MirxF041FPN1",
         {},
         {"-i", "MirxF041FPN1", "-c", "--fast", "-e", "--all"},
         "",
         "open bytes on bytes off close"},
    };
    for (const LatencyCase &c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip({}, c.model);
        ASSERT_TRUE(chip.ok());
        const mirx_test::ProcessResult r =
            RunConsole(chip, ConsoleArgs(chip, dir_, c.cOptions, c.rest), c.serial);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(PortEvents(chip.transcript()), c.events) << chip.transcript();
    }
}

// A driver that refuses the requests changes nothing the user sees: the same output, byte for
// byte, and the same status as where the flag is set.
TEST_F(LowLatencyTest, RefusingDriverGivesTheSameRun) {
    const Steps rest = {"-i",        "MirxF041FPN1", "-e", "--all", "-d",       "--fn",
                        "@D/fw.bin", "--v",          "-u", "--fn",  "@D/up.bin"};
    mirx_test::ProcessResult runs[2];
    const char *serial[2] = {"", "refuse"};
    for (int i = 0; i < 2; ++i) {
        Chip chip({});
        ASSERT_TRUE(chip.ok());
        runs[i] = RunConsole(chip, ConsoleArgs(chip, dir_, {"--fast"}, rest), serial[i]);
        EXPECT_EQ(runs[i].err, "") << serial[i];
    }
    EXPECT_EQ(runs[0].status, 0) << runs[0].out;
    EXPECT_NE(runs[0].out.find("verifying \t\t\t\t [OK] \n"), std::string::npos) << runs[0].out;
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].out, runs[0].out);
}

// Stopped by SIGINT in the middle of a download, the programmer still puts the flag back as it
// closes the port (the chip runs at the line speed, so the download takes a while).
TEST_F(LowLatencyTest, StoppedRunPutsTheFlagBack) {
    ASSERT_TRUE(mirx_test::writeFile(dir_ / "big.bin", mirx_test::pattern(16 * 1024, 3)));
    Chip chip({}, "MirxF041FPN1", false);
    ASSERT_TRUE(chip.ok());
    Steps args = chip.preloadEnv();
    args.push_back(MIRX_CONSOLE_BIN);
    const Steps console =
        ConsoleArgs(chip, dir_, {"--fast"}, {"-i", "MirxF041FPN1", "-d", "--fn", "@D/big.bin"});
    args.insert(args.end(), console.begin(), console.end());
    std::signal(SIGPIPE, SIG_IGN);
    mirx_test::RunningProcess run("/usr/bin/env", args);
    ASSERT_TRUE(run.started());
    const std::string before = run.readUntilContains("%");
    ASSERT_NE(before.find('%'), std::string::npos) << before;
    run.sendSignal(SIGINT);
    const mirx_test::ProcessResult r = run.finish();
    EXPECT_EQ(r.status, 130) << r.out;
    EXPECT_EQ(PortEvents(chip.transcript()), "open on bytes off close") << chip.transcript();
}

} // namespace
