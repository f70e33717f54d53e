// A whole programming cycle with no hand on the board: the console enters the chip's bootloader
// through the adapter's DTR and RTS lines (-c --lines), programs and verifies it, and starts the
// new firmware when the run succeeded. The virtual chip models the reset and BOOT0 pins behind a
// wiring; the pty's modem lines are emulated by the preloaded mirx_modemlines, which reports every
// line change to the chip.
#include "process.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kConsole = MIRX_CONSOLE_BIN;
const std::string kSim = MIRX_SIM_BIN;
const std::string kPreload = MIRX_MODEMLINES_LIB;

const std::string kFirmwareRuns = "BOOT0 low: firmware runs";
const std::string kBootloaderRuns = "BOOT0 high: bootloader, waiting for 0x7F";

std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch directory, removed with its files.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/mirx-lines-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    ~Scratch() {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// The console run with the modem lines of its port emulated and reported to the chip.
mirx_test::ProcessResult runWithLines(const std::vector<std::string> &args, const std::string &port,
                                      const std::string &control) {
    setenv("LD_PRELOAD", kPreload.c_str(), 1);
    setenv("MIRX_MODEMLINES_PORT", port.c_str(), 1);
    setenv("MIRX_MODEMLINES_CONTROL", control.c_str(), 1);
    mirx_test::ProcessResult r = mirx_test::runToEnd(kConsole, args);
    unsetenv("LD_PRELOAD");
    unsetenv("MIRX_MODEMLINES_PORT");
    unsetenv("MIRX_MODEMLINES_CONTROL");
    return r;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Where the chip was left: the last of the transcript's notes on the pins' effect.
std::string lastState(const std::string &transcript) {
    const size_t firmware = transcript.rfind(kFirmwareRuns);
    const size_t bootloader = transcript.rfind(kBootloaderRuns);
    if (firmware == std::string::npos && bootloader == std::string::npos)
        return "unchanged";
    if (bootloader == std::string::npos || (firmware != std::string::npos && firmware > bootloader))
        return "firmware";
    return "bootloader";
}

struct LinesCase {
    const char *name;
    const char *model;
    const char *simWiring;     // "" : no wiring (the pins are not connected)
    const char *consoleWiring; // "" : no --lines
    std::vector<std::string> simExtra;
    std::vector<std::string> operations; // after -c ... -i model
    int status;
    std::string outContains;
    const char *endsIn;      // "firmware", "bootloader" or "unchanged"
    bool flashHoldsImage;    // the image is at the flash start afterwards
    bool lineChangesAllowed; // the program itself set lines
};

const LinesCase kCases[] = {
    // A chip running its old firmware is put into its bootloader, programmed, verified and
    // started in its new firmware.
    {"FirmwareChipProgrammedAndStarted",
     "MirxF041FPN1",
     "dtr-rts",
     "dtr-rts",
     {"--start", "firmware"},
     {"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"},
     0,
     "verifying \t\t\t\t [OK] \n",
     "firmware",
     true,
     true},
    // The inverted wiring, on a chip type whose -i reopens the port through a new target object.
    {"VariantClassReopensThePort",
     "MirxH2F1CTN2",
     "rts-dtr-inv",
     "rts-dtr-inv",
     {"--start", "firmware"},
     {"-e", "--sec", "1", "0", "-d", "--fn", "@D/fw.bin", "--v"},
     0,
     "verifying \t\t\t\t [OK] \n",
     "firmware",
     true,
     true},
    // A failed step leaves the chip in its bootloader: no half-checked firmware is started.
    // (The first READ is the size read after -i; the second is the verify's.)
    {"FailedVerifyStaysInBootloader",
     "MirxF041FPN1",
     "dtr-rts",
     "dtr-rts",
     {"--start", "firmware", "--fault", "corrupt:read:count:2"},
     {"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"},
     1,
     "verifying \t\t\t\t [KO] \n",
     "bootloader",
     true,
     true},
    // The wrong wiring keeps the chip out of its bootloader (it runs its firmware, deaf to the
    // wake-up byte): the no-response path, and at the end of input no restart.
    {"WrongWiringLeavesTheChipUnreachable",
     "MirxF041FPN1",
     "dtr-rts",
     "rts-dtr",
     {"--start", "firmware"},
     {"-e", "--all"},
     1,
     "no response, please review connection , reset your device then press any key to continue "
     "\n\nPress any key to continue ...\nNo key pressed: the run is not started over\n",
     "firmware",
     false,
     true},
    // Without --lines the program touches no line (the chip's pins are not wired here, so the
    // kernel's own changes at open and close do not matter).
    {"WithoutLinesNoLineIsTouched",
     "MirxF041FPN1",
     "",
     "",
     {},
     {"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"},
     0,
     "verifying \t\t\t\t [OK] \n",
     "unchanged",
     true,
     false},
};

class Lines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(Lines, CycleWithNoHandOnTheBoard) {
    const LinesCase &c = GetParam();
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    std::string image(3000, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7 + 3) & 0x7F);
    writeBytes(dir / "fw.bin", image);

    std::vector<std::string> simArgs = {
        "--model",        c.model,     "--instant",     "--state", dir / "chip.bin", "--transcript",
        dir / "wire.txt", "--control", dir / "control", "--link",  dir / "tty"};
    if (*c.simWiring != '\0') {
        simArgs.push_back("--lines");
        simArgs.push_back(c.simWiring);
    }
    simArgs.insert(simArgs.end(), c.simExtra.begin(), c.simExtra.end());
    mirx_test::SimProcess sim(kSim, simArgs);
    ASSERT_TRUE(sim.ok()) << "mirx-sim did not start";

    std::vector<std::string> args = {"-c", "--pn", dir / "tty", "--br", "115200", "--to", "1000"};
    if (*c.consoleWiring != '\0') {
        args.push_back("--lines");
        args.push_back(c.consoleWiring);
    }
    args.push_back("-i");
    args.push_back(c.model);
    for (const std::string &op : c.operations)
        args.push_back(op == "@D/fw.bin" ? dir / "fw.bin" : op);

    const mirx_test::ProcessResult r = runWithLines(args, dir / "tty", dir / "control");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.outContains), std::string::npos) << r.out;
    EXPECT_EQ(sim.stop(), 0);

    const std::string wire = readText(dir / "wire.txt");
    EXPECT_EQ(lastState(wire), c.endsIn) << wire;
    if (!c.lineChangesAllowed) {
        // The only line changes are the kernel's own at each open and close of the port.
        EXPECT_EQ(count(wire, "-- lines:"),
                  count(wire, "-- port opened") + count(wire, "-- port closed"))
            << wire;
    }
    if (c.flashHoldsImage) {
        EXPECT_EQ(readText(dir / "chip.bin").substr(0, image.size()), image);
    }
}

INSTANTIATE_TEST_SUITE_P(Wirings, Lines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LinesCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
