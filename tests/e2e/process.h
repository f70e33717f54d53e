// Runs a built program as a user does: exact arguments, standard input from a file or a pipe,
// standard output collected.
#ifndef MIRX_TESTS_E2E_PROCESS_H
#define MIRX_TESTS_E2E_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessResult {
    std::string out; // standard output, byte for byte
    int status = -1; // exit status as the shell sees it (0..255), -1 when it did not exit
};

// Runs program with args, standard input at end of file, and waits for it to end.
ProcessResult runToEnd(const std::string &program, const std::vector<std::string> &args);

// A running program whose standard input and output are pipes held by the test.
class RunningProcess {
public:
    RunningProcess(const std::string &program, const std::vector<std::string> &args);
    ~RunningProcess();
    RunningProcess(const RunningProcess &) = delete;
    RunningProcess &operator=(const RunningProcess &) = delete;

    bool started() const { return pid_ > 0; }
    // Reads standard output until it ends with text or closes; returns all read so far.
    std::string readUntilEndsWith(const std::string &text);
    // Returns true while the program has not exited.
    bool stillRunning();
    void writeInput(const std::string &bytes);
    // Closes standard input, reads the rest of the output and waits for the exit.
    ProcessResult finish();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string read_;
    int status_ = -1;
    bool reaped_ = false;
};

#endif
