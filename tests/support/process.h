// Runs a built program as a user does: exact arguments, standard input from /dev/null or from a
// pipe held by the test, standard output collected. Standard error is left to the test's own.
//
// Exit statuses are given as a shell gives them: the program's status (0..255), 128 + the
// signal number when a signal ended it, -1 when the program could not be started or waited for.
#ifndef MIRX_TESTS_SUPPORT_PROCESS_H
#define MIRX_TESTS_SUPPORT_PROCESS_H

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mirx_test {

struct ProcessResult {
    std::string out; // standard output, byte for byte
    int status = -1; // exit status as a shell gives it, see above
};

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

    // Reads standard output until it ends with text or closes; returns all read so far.
    std::string readUntilEndsWith(const std::string &text);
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
};

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_PROCESS_H
