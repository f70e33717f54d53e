// The fault matrix (fault_cells.h): each cell starts mirx-sim with its fault on the operation's
// chip, runs the built console as a user does (standard input at end of file, a 1000 ms time-out),
// and checks the output, the exit status, that no sanitizer spoke, the operation's file and, for a
// result the console reports as done, the chip. Then a clean run on the same chip state, with a
// fresh simulator, must erase, download and verify.
#include "fault_cells.h"

#include "bytes.h"
#include "console_texts.h"
#include "files.h"
#include "process.h"
#include "sim_process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

using mirx_faults::Cell;
using mirx_faults::Operation;
using mirx_faults::Outcome;
using mirx_test::Bytes;
using mirx_test::entriesOf;
using mirx_test::firstDifference;
using mirx_test::hex;
using mirx_test::ProcessResult;
using mirx_test::replaceAll;

const std::string kConsole = MIRX_CONSOLE_BIN;
const std::string kSim = MIRX_SIM_BIN;

// Hang guard for one console run. A cell's run takes at most about 13 s; this only ends a
// console that would not end by itself.
constexpr std::chrono::seconds kPatience{180};

// Runs the console with standard input at end of file, standard output and standard error
// collected; kills it when it has not ended after kPatience. The two link modes of a cell run
// in two threads at once: every descriptor the support opens is close-on-exec, so a program
// started by one holds nothing of the other's.
ProcessResult runConsole(const std::vector<std::string> &args) {
    mirx_test::RunOptions options;
    options.patience = kPatience;
    options.captureErr = true;
    return mirx_test::runProgram(kConsole, args, options);
}

bool sanitizerSpoke(const std::string &err) {
    return err.find("Sanitizer") != std::string::npos ||
           err.find("runtime error") != std::string::npos;
}

std::vector<std::string> consoleArgs(const Operation &op, const std::string &tty, bool fast,
                                     const std::vector<std::string> &more, const std::string &dir) {
    std::vector<std::string> args = {"-c", "--pn", tty, "--to", "1000"};
    // The fast cells are about the link's frames: without the checksum helper.
    if (fast) {
        args.push_back("--fast");
        args.push_back("--no-stub");
    }
    args.push_back("-i");
    args.push_back(op.model.name);
    for (const std::string &a : more)
        args.push_back(replaceAll(a, "@D", dir));
    return args;
}

#ifdef MIRX_FAULTS_SANITIZER_SUBSET
constexpr bool kSanitizerSubset = true;
#else
constexpr bool kSanitizerSubset = false;
#endif

const std::vector<Cell> &allCells() {
    static const std::vector<Cell> c = mirx_faults::cells(kSanitizerSubset);
    return c;
}

// Everything one link mode of a cell produced, gathered in its own thread and judged afterwards.
struct Session {
    std::string setupError;
    std::string tty;
    ProcessResult run;
    int simStatus = -1;
    Bytes state;
    std::vector<std::string> files; // the entries of @D/files
    Bytes file;                     // the operation's file afterwards
    std::string cleanExpected;
    ProcessResult clean;
    int cleanSimStatus = -1;
    Bytes cleanFlash;
};

std::unique_ptr<mirx_test::SimProcess> startSim(const std::vector<std::string> &args) {
    return std::make_unique<mirx_test::SimProcess>(kSim, args);
}

Session runSession(const Cell &cell, bool fast, const std::string &dir) {
    Session s;
    const Operation &op = mirx_faults::operations()[cell.op];
    const std::string files = dir + "/files";
    const std::string statePath = dir + "/chip.bin";
    if (mkdir(files.c_str(), 0755) != 0 ||
        !mirx_test::writeFile(dir + "/fw.bin", mirx_faults::downloadImage()) ||
        !mirx_test::writeFile(dir + "/clean.bin", mirx_faults::cleanImage()) ||
        (op.file != Operation::File::None &&
         !mirx_test::writeFile(files + "/" + op.fileName, op.fileBefore)) ||
        !mirx_test::writeFile(statePath, op.flashBefore + op.optionsBefore)) {
        s.setupError = "cannot prepare " + dir;
        return s;
    }

    // The run under the fault.
    std::vector<std::string> simArgs = {"--model", op.model.name,  "--instant",      "--state",
                                        statePath, "--transcript", dir + "/wire.txt"};
    simArgs.insert(simArgs.end(), cell.faults.begin(), cell.faults.end());
    std::unique_ptr<mirx_test::SimProcess> sim = startSim(simArgs);
    if (!sim->ok()) {
        s.setupError = "mirx-sim did not start";
        return s;
    }
    s.tty = sim->tty();
    s.run = runConsole(consoleArgs(op, s.tty, fast, op.args, dir));
    s.simStatus = sim->stop();
    sim.reset();
    s.state = mirx_test::readFile(statePath);
    s.files = entriesOf(files);
    if (op.file != Operation::File::None)
        s.file = mirx_test::readFile(files + "/" + op.fileName);

    // The clean run on the chip as the fault left it.
    sim = startSim({"--model", op.model.name, "--instant", "--state", statePath, "--transcript",
                    dir + "/clean-wire.txt"});
    if (!sim->ok()) {
        s.setupError = "mirx-sim of the clean run did not start";
        return s;
    }
    std::vector<std::string> more;
    s.cleanExpected = mirx_test::kOpened + mirx_test::kActivated;
    // A chip the fault left read-protected says so at the activation.
    if (s.state.size() > mirx_test::flashBytes(op.model) &&
        mirx_test::readProtected(op.model, s.state.substr(mirx_test::flashBytes(op.model))))
        s.cleanExpected += mirx_test::kReadProtectedChip;
    if (op.mayLeaveProtected) {
        more = {"-p", "--dwp", "--drp"};
        s.cleanExpected += mirx_test::kWriteProtectionOff + mirx_test::kReadProtectionOff;
    }
    for (const char *w : {"-e", "--all", "-d", "--fn", "@D/clean.bin", "--v"})
        more.push_back(w);
    s.cleanExpected += mirx_test::kErased +
                       mirx_test::downloaded(mirx_faults::cleanImage().size()) +
                       mirx_test::kVerified;
    s.clean = runConsole(consoleArgs(op, sim->tty(), true, more, dir));
    s.cleanSimStatus = sim->stop();
    s.cleanFlash = mirx_test::readFile(statePath).substr(0, mirx_test::flashBytes(op.model));
    return s;
}

void check(const Cell &cell, bool fast, const Session &s, const std::string &dir) {
    SCOPED_TRACE(fast ? "link mode: fast (-c ... --fast)" : "link mode: standard");
    const Operation &op = mirx_faults::operations()[cell.op];
    const Outcome &want = cell.expected[fast];
    ASSERT_EQ(s.setupError, "");

    ASSERT_TRUE(s.run.ended) << "the console was still running after " << kPatience.count()
                             << " s and was killed; its output:\n"
                             << s.run.out;
    EXPECT_EQ(s.run.out, mirx_test::expandPlaceholders(want.out, s.tty, dir));
    EXPECT_EQ(s.run.status, want.status);
    EXPECT_FALSE(sanitizerSpoke(s.run.err)) << s.run.err;
    EXPECT_EQ(s.simStatus, 0) << "mirx-sim";

    const size_t flashSize = mirx_test::flashBytes(op.model);
    ASSERT_EQ(s.state.size(), flashSize + op.optionsBefore.size()) << "state file";
    const Bytes flash = s.state.substr(0, flashSize), options = s.state.substr(flashSize);
    if (want.kind != Outcome::Failure) {
        const bool asNormal = want.chipAsNormal;
        EXPECT_EQ(firstDifference(flash, asNormal ? op.flashAfter : op.flashBefore), "") << "flash";
        EXPECT_EQ(hex(options), hex(asNormal ? op.optionsAfter : op.optionsBefore))
            << "option bytes";
    }

    // The operation's file: a result, or the old one untouched; never a temporary file beside it.
    std::vector<std::string> names;
    if (op.file != Operation::File::None)
        names.push_back(op.fileName);
    EXPECT_EQ(s.files, names) << "files in the operation's directory";
    if (op.file != Operation::File::None) {
        Bytes expected = op.fileBefore;
        if (op.file != Operation::File::Input && want.fileByteInverted >= -1) {
            expected = op.file == Operation::File::HoldsFlash ? flash : options;
            if (want.fileByteInverted >= 0)
                expected[static_cast<size_t>(want.fileByteInverted)] ^= '\xFF';
        }
        EXPECT_EQ(firstDifference(s.file, expected), "") << "file " << op.fileName;
    }

    ASSERT_TRUE(s.clean.ended) << "the clean run did not end; its output:\n" << s.clean.out;
    EXPECT_EQ(s.clean.out, s.cleanExpected) << "clean run";
    EXPECT_EQ(s.clean.status, 0) << "clean run";
    EXPECT_FALSE(sanitizerSpoke(s.clean.err)) << s.clean.err;
    EXPECT_EQ(s.cleanSimStatus, 0) << "mirx-sim of the clean run";
    const Bytes clean = mirx_faults::cleanImage();
    EXPECT_EQ(firstDifference(s.cleanFlash, clean + Bytes(flashSize - clean.size(), '\xFF')), "")
        << "flash after the clean run";
}

class FaultCell : public ::testing::TestWithParam<Cell> {};

// Both link modes run at once, each with its own directory and simulators: the runs mostly wait
// for replies and time-outs.
TEST_P(FaultCell, BothLinkModesEndAsExpectedAndLeaveAUsableChip) {
    const Cell &cell = GetParam();
    mirx_test::ScratchDir dirs[2];
    Session sessions[2];
    {
        std::thread fastThread([&] { sessions[1] = runSession(cell, true, dirs[1].path()); });
        sessions[0] = runSession(cell, false, dirs[0].path());
        fastThread.join();
    }
    for (bool fast : {false, true}) {
        const bool failedBefore = HasFailure();
        check(cell, fast, sessions[fast], dirs[fast].path());
        if (!failedBefore && HasFailure())
            std::cout << (fast ? "Fast" : "Standard") << " link, transcript tail:\n"
                      << mirx_test::transcriptTail(dirs[fast] / "wire.txt", 40)
                      << "clean run transcript tail:\n"
                      << mirx_test::transcriptTail(dirs[fast] / "clean-wire.txt", 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultCell, ::testing::ValuesIn(allCells()),
                         [](const ::testing::TestParamInfo<Cell> &info) {
                             return info.param.name;
                         });

} // namespace
