// The fault matrix (fault_cells.h): each cell starts mirx-sim with its fault on the operation's
// chip, runs the built console as a user does (standard input at end of file, a 1000 ms time-out),
// and checks the output, the exit status, that no sanitizer spoke, the operation's file and, for a
// result the console reports as done, the chip. Then a clean run on the same chip state, with a
// fresh simulator, must erase, download and verify.
#include "fault_cells.h"
#include "session_fixture.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

using mirx_e2e::entriesOf;
using mirx_e2e::firstDifference;
using mirx_e2e::hex;
using mirx_faults::Bytes;
using mirx_faults::Cell;
using mirx_faults::Operation;
using mirx_faults::Outcome;

const std::string kConsole = MIRX_CONSOLE_BIN;
const std::string kSim = MIRX_SIM_BIN;

// Hang guard for one console run. A cell's run takes at most about 13 s; this only ends a
// console that would not end by itself.
constexpr std::chrono::seconds kPatience{180};

// The two link modes of a cell run in two threads. A program started by one thread while the other
// has open pipe ends that are not close-on-exec (the shared simulator helper's) would inherit
// them: starts take turns.
std::mutex gSpawnTurn;

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;
    bool ended = false;
};

int shellStatus(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

// Runs the program with standard input at end of file, standard output collected and standard
// error into errPath; kills it when it has not ended after kPatience.
ProgramRun runProgram(const std::string &program, const std::vector<std::string> &args,
                      const std::string &errPath) {
    ProgramRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    {
        const std::lock_guard<std::mutex> turn(gSpawnTurn);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (pid <= 0) {
        close(out[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0)
            run.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(out[0]);
    if (timedOut)
        kill(pid, SIGKILL);
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    run.status = shellStatus(raw);
    run.ended = !timedOut;
    run.err = mirx_e2e::readFile(errPath);
    return run;
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

bool sanitizerSpoke(const std::string &err) {
    return err.find("Sanitizer") != std::string::npos ||
           err.find("runtime error") != std::string::npos;
}

// The last lines of the simulator's transcript, to see what went over the wire.
std::string transcriptTail(const std::string &path, size_t lines) {
    std::istringstream text(mirx_e2e::readFile(path));
    std::vector<std::string> all;
    std::string line;
    while (std::getline(text, line))
        all.push_back(line);
    std::string tail;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        tail += all[i] + "\n";
    return tail;
}

std::vector<std::string> consoleArgs(const Operation &op, const std::string &tty, bool fast,
                                     const std::vector<std::string> &more, const std::string &dir) {
    std::vector<std::string> args = {"-c", "--pn", tty, "--to", "1000"};
    if (fast)
        args.push_back("--fast");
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
    ProgramRun run;
    int simStatus = -1;
    Bytes state;
    std::vector<std::string> files; // the entries of @D/files
    Bytes file;                     // the operation's file afterwards
    std::string cleanExpected;
    ProgramRun clean;
    int cleanSimStatus = -1;
    Bytes cleanFlash;
};

std::unique_ptr<mirx_test::SimProcess> startSim(const std::vector<std::string> &args) {
    const std::lock_guard<std::mutex> turn(gSpawnTurn);
    return std::make_unique<mirx_test::SimProcess>(kSim, args);
}

Session runSession(const Cell &cell, bool fast, const std::string &dir) {
    Session s;
    const Operation &op = mirx_faults::operations()[cell.op];
    const std::string files = dir + "/files";
    const std::string statePath = dir + "/chip.bin";
    if (mkdir(files.c_str(), 0755) != 0 ||
        !mirx_e2e::writeFile(dir + "/fw.bin", mirx_faults::downloadImage()) ||
        !mirx_e2e::writeFile(dir + "/clean.bin", mirx_faults::cleanImage()) ||
        (op.file != Operation::File::None &&
         !mirx_e2e::writeFile(files + "/" + op.fileName, op.fileBefore)) ||
        !mirx_e2e::writeFile(statePath, op.flashBefore + op.optionsBefore)) {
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
    s.run = runProgram(kConsole, consoleArgs(op, s.tty, fast, op.args, dir), dir + "/console.err");
    s.simStatus = sim->stop();
    sim.reset();
    s.state = mirx_e2e::readFile(statePath);
    s.files = entriesOf(files);
    if (op.file != Operation::File::None)
        s.file = mirx_e2e::readFile(files + "/" + op.fileName);

    // The clean run on the chip as the fault left it.
    sim = startSim({"--model", op.model.name, "--instant", "--state", statePath, "--transcript",
                    dir + "/clean-wire.txt"});
    if (!sim->ok()) {
        s.setupError = "mirx-sim of the clean run did not start";
        return s;
    }
    std::vector<std::string> more;
    s.cleanExpected = mirx_faults::kOpened + mirx_faults::kActivated;
    if (op.mayLeaveProtected) {
        more = {"-p", "--dwp", "--drp"};
        s.cleanExpected += mirx_faults::kWriteProtectionOff + mirx_faults::kReadProtectionOff;
    }
    for (const char *w : {"-e", "--all", "-d", "--fn", "@D/clean.bin", "--v"})
        more.push_back(w);
    s.cleanExpected += mirx_faults::kErased +
                       mirx_faults::downloaded(mirx_faults::cleanImage().size()) +
                       mirx_faults::kVerified;
    s.clean =
        runProgram(kConsole, consoleArgs(op, sim->tty(), true, more, dir), dir + "/clean.err");
    s.cleanSimStatus = sim->stop();
    s.cleanFlash = mirx_e2e::readFile(statePath).substr(0, mirx_faults::flashBytes(op.model));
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
    EXPECT_EQ(s.run.out, replaceAll(replaceAll(want.out, "@TTY", s.tty), "@D", dir));
    EXPECT_EQ(s.run.status, want.status);
    EXPECT_FALSE(sanitizerSpoke(s.run.err)) << s.run.err;
    EXPECT_EQ(s.simStatus, 0) << "mirx-sim";

    const size_t flashSize = mirx_faults::flashBytes(op.model);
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
    mirx_e2e::ScratchDir dirs[2];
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
                      << transcriptTail(dirs[fast] / "wire.txt", 40)
                      << "clean run transcript tail:\n"
                      << transcriptTail(dirs[fast] / "clean-wire.txt", 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultCell, ::testing::ValuesIn(allCells()),
                         [](const ::testing::TestParamInfo<Cell> &info) {
                             return info.param.name;
                         });

} // namespace
