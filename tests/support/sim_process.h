// A running mirx-sim: the virtual chip on a pty. The simulator prints the tty path as its first
// line of output and serves until SIGINT or SIGTERM.
#ifndef MIRX_TESTS_SUPPORT_SIM_PROCESS_H
#define MIRX_TESTS_SUPPORT_SIM_PROCESS_H

#include "process.h"

#include <chrono>
#include <signal.h>
#include <string>
#include <vector>

namespace mirx_test {

// How long a starting simulator may take to print its tty path: generous, so that only a
// simulator that died or hangs runs into it on a loaded machine.
constexpr std::chrono::milliseconds kSimStartPatience{30000};

class SimProcess {
public:
    // Starts the simulator at simPath with args and reads the tty path it prints.
    SimProcess(const std::string &simPath, const std::vector<std::string> &args);
    ~SimProcess(); // SIGTERM (SIGKILL when it never printed a tty), then reaps it

    // True when the tty path was printed.
    bool ok() const { return !tty_.empty(); }
    // The tty path; empty when the simulator did not print one within kSimStartPatience.
    const std::string &tty() const { return tty_; }
    // Why the simulator did not start, or could not be waited for; empty otherwise.
    const std::string &failure() const { return process_.failure(); }

    bool sendSignal(int sig) { return process_.sendSignal(sig); }
    // Waits for the exit; the status as a shell gives it.
    int wait() { return process_.wait(); }
    // Sends sig, waits; the exit status, or 128 + sig when the signal ended the simulator.
    int stop(int sig = SIGTERM) { return process_.stop(sig); }

private:
    RunningProcess process_;
    std::string tty_;
};

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_SIM_PROCESS_H
