// Runs a built program as a user does: exact arguments, standard input at end of file or from a
// pipe held by the test, standard output collected. Standard error is left to the test's own
// unless a run collects it. This is the one way the suites start a program; it is safe to use
// from several threads at once (a fault cell runs its two link modes side by side).
// The program holds no other descriptor of the test (every one the test opens here is
// close-on-exec, so a program started beside another holds none of the other's pipes), and it
// starts with the default action for SIGPIPE, SIGINT, SIGQUIT and SIGTERM and no signal blocked,
// as from a shell, whatever the test set for itself.
//
// Exit statuses are given as a shell gives them: the program's status (0..255), 128 + the
// signal number when a signal ended it, -1 when the program could not be started or waited for
// (the failure text then says which call failed and why).
#ifndef MIRX_TESTS_SUPPORT_PROCESS_H
#define MIRX_TESTS_SUPPORT_PROCESS_H

#include <chrono>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace mirx_test {

struct ProcessResult {
    std::string out;      // standard output, byte for byte
    std::string err;      // standard error, when the run collects it (RunOptions::captureErr)
    int status = -1;      // exit status as a shell gives it, see above
    bool ended = false;   // the program ended by itself: false when it did not start, or was still
                          // running after the run's patience and was killed
    bool keySent = false; // the key was written (only when a prompt was to be answered)
    std::string failure;  // empty, or why there is no status: "cannot start <program>: <error>"
};

// How runProgram runs a program.
struct RunOptions {
    // Standard input: at end of file when empty (every read gets end of file); otherwise a pipe
    // held open until keyAfter has appeared in standard output, then one "\n" is written (a key
    // pressed at a prompt) and the pipe closed.
    std::string keyAfter;
    // A hang guard: a program that has not ended after this long is killed (SIGKILL) and the
    // result says it did not end. Zero waits for as long as the program runs.
    std::chrono::milliseconds patience{0};
    // Standard error collected into ProcessResult::err; otherwise it is the test's own.
    bool captureErr = false;
    // "NAME=value" entries for the program's environment, over the test's own variables of those
    // names. The test's own environment does not change.
    std::vector<std::string> env;
};

// The building blocks of the runs below, for a caller that measures a program (the bench).
//
// Starts program with args, inFd as its standard input, outFd as its standard output and errFd
// (when >= 0) as its standard error, in this process's environment with the "NAME=value"
// entries of env over it, with the signals as from a shell. Every descriptor that is not one of
// these should be close-on-exec. Gives the process id, or -1 with *failure set.
pid_t spawnProgram(const std::string &program, const std::vector<std::string> &args, int inFd,
                   int outFd, int errFd, const std::vector<std::string> &env, std::string *failure);
// Waits for the exit of pid, through signals that interrupt the wait, and gives its status as a
// shell gives it; -1 with *failure set when it cannot be waited for. With usage, the program's
// resource use (wait4) goes there.
int waitForExit(pid_t pid, std::string *failure, rusage *usage = nullptr);

// Runs program with args as the options say and waits for it to end. The test ignores SIGPIPE
// from then on (a key written to a program that has just ended); the program starts with the
// default action.
ProcessResult runProgram(const std::string &program, const std::vector<std::string> &args,
                         const RunOptions &options);

// Runs program with args, standard input at end of file, and waits for it to end.
ProcessResult runToEnd(const std::string &program, const std::vector<std::string> &args);

// A running program whose standard input and output are pipes held by the test. The destructor
// kills a program still running (SIGKILL) and reaps it.
class RunningProcess {
public:
    RunningProcess(const std::string &program, const std::vector<std::string> &args);
    ~RunningProcess();
    RunningProcess(const RunningProcess &) = delete;
    RunningProcess &operator=(const RunningProcess &) = delete;

    bool started() const { return pid_ > 0; }
    // Why the program did not start, or why it could not be waited for; empty otherwise.
    const std::string &failure() const { return failure_; }
    // The process id, -1 when the program did not start.
    pid_t pid() const { return pid_; }

    // Reads standard output until text has appeared in it (anywhere in what was read so far) or
    // the output closes; returns all read so far. Once text has appeared it stays there, so the
    // wait cannot miss it however the program's writes are cut into reads.
    std::string readUntilContains(const std::string &text);
    // Gives the next line of standard output without its '\n'. Waits at most `patience` for it
    // to be complete; returns false, leaving *line empty, when it is not complete by then or the
    // output closes first.
    bool readLine(std::string *line, std::chrono::milliseconds patience);

    void writeInput(const std::string &bytes);

    // Returns true while the program has not exited.
    bool stillRunning();
    // Sends sig without waiting; false when the program is gone or was never started.
    bool sendSignal(int sig);
    // Waits for the exit and gives the status (again on later calls).
    int wait();
    // Sends sig and waits for the exit; gives the status, 128 + sig when the signal ended it.
    int stop(int sig);
    // Closes standard input, reads the rest of the output and waits for the exit.
    ProcessResult finish();

private:
    void closeInput();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string read_;     // all output read so far
    size_t lineStart_ = 0; // where the next line for readLine begins in read_
    int status_ = -1;
    bool reaped_ = false;
    std::string failure_;
};

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_PROCESS_H
