// The chip's reset and BOOT0 pins behind the adapter's DTR and RTS: mirx-sim with --lines and
// --control, driven by modemlines_probe under the mirx_modemlines preload on a real pty.
#include "process.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// mirx-sim listening on a control socket, its tty linked at link(); removed at the end.
class Chip {
public:
    explicit Chip(const Steps &extraArgs)
        : link_(TempPath(".tty")), socket_(TempPath(".sock")), transcript_(TempPath(".txt")),
          sim_(MIRX_SIM_BINARY, Args(extraArgs)) {}
    ~Chip() {
        sim_.stop();
        std::remove(transcript_.c_str());
    }
    bool ok() const { return sim_.ok(); }
    const std::string &link() const { return link_; }
    std::string transcript() const { return ReadText(transcript_); }

    // Runs the probe's steps as a program using the port, under the preload; its output.
    std::string probe(const Steps &steps) const {
        Steps args = {"LD_PRELOAD=" MODEMLINES_LIBRARY, "MIRX_MODEMLINES_PORT=" + link_,
                      "MIRX_MODEMLINES_CONTROL=" + socket_, MODEMLINES_PROBE, link_};
        args.insert(args.end(), steps.begin(), steps.end());
        mirx_test::ProcessResult r = mirx_test::runToEnd("/usr/bin/env", args);
        EXPECT_EQ(r.status, 0) << "probe failed after: " << r.out;
        return r.out;
    }

private:
    Steps Args(const Steps &extra) const {
        Steps args = {"--model",   "MirxF041FPN1", "--instant",    "--link",   link_,
                      "--control", socket_,        "--transcript", transcript_};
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

} // namespace
