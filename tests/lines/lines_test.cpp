// A whole programming cycle with no hand on the board: the console enters the chip's bootloader
// through the adapter's DTR and RTS lines (-c --lines), programs and verifies it, and starts the
// new firmware when the run succeeded. The virtual chip models the reset and BOOT0 pins behind a
// wiring; the pty's modem lines are emulated by the preloaded mirx_modemlines, which reports every
// line change to the chip.
#include "files.h"
#include "process.h"
#include "sim_process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kConsole = MIRX_CONSOLE_BIN;
const std::string kSim = MIRX_SIM_BIN;
const std::string kPreload = MIRX_MODEMLINES_LIB;

const std::string kFirmwareRuns = "BOOT0 low: firmware runs";
const std::string kBootloaderRuns = "BOOT0 high: bootloader, waiting for 0x7F";

// The console run with the modem lines of its port emulated and reported to the chip.
mirx_test::ProcessResult runWithLines(const std::vector<std::string> &args, const std::string &port,
                                      const std::string &control) {
    mirx_test::RunOptions options;
    options.env = {"LD_PRELOAD=" + kPreload, "MIRX_MODEMLINES_PORT=" + port,
                   "MIRX_MODEMLINES_CONTROL=" + control};
    return mirx_test::runProgram(kConsole, args, options);
}

// How many of the transcript's notes begin with `what`.
size_t notesBeginningWith(const std::vector<std::string> &notes, const std::string &what) {
    size_t n = 0;
    for (const std::string &note : notes)
        n += note.compare(0, what.size(), what) == 0;
    return n;
}

// Where the chip was left: the last of the transcript's notes on the pins' effect.
std::string lastState(const std::vector<std::string> &notes) {
    for (auto note = notes.rbegin(); note != notes.rend(); ++note) {
        if (note->find(kFirmwareRuns) != std::string::npos)
            return "firmware";
        if (note->find(kBootloaderRuns) != std::string::npos)
            return "bootloader";
    }
    return "unchanged";
}

struct LinesCase {
    const char *name;
    const char *model;
    const char *simWiring;                 // "" : no wiring (the pins are not connected)
    const char *consoleWiring;             // "" : no --lines
    std::vector<std::string> connectExtra; // more sub-options of -c
    std::vector<std::string> simExtra;
    std::vector<std::string> operations; // after -c ... -i model
    int status;
    std::string outContains;
    const char *endsIn;      // "firmware", "bootloader" or "unchanged"
    bool flashHoldsImage;    // the image is at the flash start afterwards
    bool lineChangesAllowed; // the program itself set lines
    int codeRuns;            // runs of code the chip started (GO), when >= 0
};

const LinesCase kCases[] = {
    // A chip running its old firmware is put into its bootloader, programmed, verified and
    // started in its new firmware.
    {"FirmwareChipProgrammedAndStarted",
     "MirxF041FPN1",
     "dtr-rts",
     "dtr-rts",
     {},
     {"--start", "firmware"},
     {"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"},
     0,
     "verifying \t\t\t\t [OK] \n",
     "firmware",
     true,
     true,
     -1},
    // The inverted wiring, on a chip type whose -i reopens the port through a new target object.
    {"VariantClassReopensThePort",
     "MirxH2F1CTN2",
     "rts-dtr-inv",
     "rts-dtr-inv",
     {},
     {"--start", "firmware"},
     {"-e", "--sec", "1", "0", "-d", "--fn", "@D/fw.bin", "--v"},
     0,
     "verifying \t\t\t\t [OK] \n",
     "firmware",
     true,
     true,
     -1},
    // A failed step leaves the chip in its bootloader: no half-checked firmware is started.
    // (The first READ is the size read after -i; the second is the verify's.)
    {"FailedVerifyStaysInBootloader",
     "MirxF041FPN1",
     "dtr-rts",
     "dtr-rts",
     {},
     {"--start", "firmware", "--fault", "corrupt:read:count:2"},
     {"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"},
     1,
     "verifying \t\t\t\t [KO] \n",
     "bootloader",
     true,
     true,
     -1},
    // The wrong wiring keeps the chip out of its bootloader (it runs its firmware, deaf to the
    // wake-up byte): the no-response path, and at the end of input no restart.
    {"WrongWiringLeavesTheChipUnreachable",
     "MirxF041FPN1",
     "dtr-rts",
     "rts-dtr",
     {},
     {"--start", "firmware"},
     {"-e", "--all"},
     1,
     "no response, please review connection , reset your device then press any key to continue "
     "\n\nPress any key to continue ...\nNo key pressed: the run is not started over\n",
     "firmware",
     false,
     true,
     -1},
    // Without --lines the program touches no line (the chip's pins are not wired here, so the
    // kernel's own changes at open and close do not matter).
    {"WithoutLinesNoLineIsTouched",
     "MirxF041FPN1",
     "",
     "",
     {},
     {},
     {"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"},
     0,
     "verifying \t\t\t\t [OK] \n",
     "unchanged",
     true,
     false,
     -1},
    // A chip that does not come back from the fast mode's checksum helper (no core runs it) is
    // reset through the lines; the rest of the run reads the flash back, so the helper runs once.
    {"SilentHelperChipResetThroughTheLines",
     "MirxF041FPN1",
     "dtr-rts",
     "dtr-rts",
     {"--fast"},
     {"--fault", "no-cpu"},
     {"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v", "-d", "--fn", "@D/fw.bin", "--v"},
     0,
     " VERIFYING ...\nThe chip did not come back from the checksum helper: it was reset through "
     "the lines, and the run goes on without the helper; the flash is read back\nverifying "
     "\t\t\t\t [OK] \n\n DOWNLOADING ...\n",
     "firmware",
     true,
     true,
     1},
};

class Lines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(Lines, CycleWithNoHandOnTheBoard) {
    const LinesCase &c = GetParam();
    mirx_test::ScratchDir dir("mirx-lines");
    ASSERT_TRUE(dir.ok());
    std::string image(3000, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7 + 3) & 0x7F);
    ASSERT_TRUE(mirx_test::writeFile(dir / "fw.bin", image));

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
    args.insert(args.end(), c.connectExtra.begin(), c.connectExtra.end());
    args.push_back("-i");
    args.push_back(c.model);
    for (const std::string &op : c.operations)
        args.push_back(op == "@D/fw.bin" ? dir / "fw.bin" : op);

    const mirx_test::ProcessResult r = runWithLines(args, dir / "tty", dir / "control");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.outContains), std::string::npos) << r.out;
    EXPECT_EQ(sim.stop(), 0);

    const std::string wire = mirx_test::readFile(dir / "wire.txt");
    const std::vector<std::string> notes = mirx_test::notesOf(mirx_test::parseTranscript(wire));
    EXPECT_EQ(lastState(notes), c.endsIn) << wire;
    if (!c.lineChangesAllowed) {
        // The only line changes are the kernel's own at each open and close of the port.
        EXPECT_EQ(notesBeginningWith(notes, "lines:"), notesBeginningWith(notes, "port opened") +
                                                           notesBeginningWith(notes, "port closed"))
            << wire;
    }
    if (c.codeRuns >= 0) {
        EXPECT_EQ(notesBeginningWith(notes, "running user code"), size_t(c.codeRuns)) << wire;
    }
    if (c.flashHoldsImage) {
        EXPECT_EQ(mirx_test::readFile(dir / "chip.bin").substr(0, image.size()), image);
    }
}

INSTANTIATE_TEST_SUITE_P(Wirings, Lines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LinesCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
