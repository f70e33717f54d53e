// Running the programs under measurement, with the runner the tests use (process.h): the console
// (its resource use from wait4) and mirx-sim (started with its options, its tty read from its
// first line, stopped with SIGTERM).
#ifndef MIRX_BENCH_USAGE_H
#define MIRX_BENCH_USAGE_H

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mirx_test {
class SimProcess;
}

namespace bench {

// Seconds on the monotonic clock.
double now();

// What one run of a program cost.
struct Usage {
    double wallS = 0;  // from posix_spawn to wait4 returning
    double userS = 0;  // ru_utime
    double sysS = 0;   // ru_stime
    long maxRssKb = 0; // ru_maxrss
    long wakeUps = 0;  // ru_nvcsw: the times it blocked and was woken
    int status = -1;   // exit status, or 128 + signal
    double cpuS() const { return userS + sysS; }
};

// A started program: pid and the time it was started.
struct Started {
    pid_t pid = -1;
    double startS = 0;
};

// Starts argv[0] with stdin from /dev/null and stdout/stderr into the files (empty: inherited),
// in this program's environment with the NAME=value entries of env added or replacing theirs.
// pid -1 when it cannot be started.
Started spawn(const std::vector<std::string> &argv, const std::string &outPath,
              const std::string &errPath, const std::vector<std::string> &env = {});
// Waits for it and returns its usage. With limitS > 0 a program still running after that many
// seconds is killed (SIGKILL, status 137).
Usage finish(const Started &s, double limitS = 0);
// spawn + finish.
Usage run(const std::vector<std::string> &argv, const std::string &outPath,
          const std::string &errPath, double limitS = 0, const std::vector<std::string> &env = {});

// A running mirx-sim.
class Sim {
public:
    Sim();
    ~Sim();
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;

    // Starts `simPath args...` and reads the tty from its first line (within the tests'
    // kSimStartPatience).
    bool start(const std::string &simPath, const std::vector<std::string> &args,
               std::string &error);
    const std::string &tty() const;
    // SIGTERM and wait; true when it ended with status 0.
    bool stop();

private:
    std::unique_ptr<mirx_test::SimProcess> process_;
};

// Stand-ins for the two programs examples/demo.sh runs from its build directory, so that the demo
// is measured as it runs. Both return -1 unless invoked under that name with the environment set.
//
// Console (argv[0] named Mirx_ISP_Console, MIRX_BENCH_REAL_CONSOLE and MIRX_BENCH_USAGE_LOG set):
// runs the real console with the same arguments (with MIRX_BENCH_NO_STUB=1, --no-stub added after
// --fast), appends "wall user sys maxrss wakeups status" to
// the log and returns the console's exit status.
// mirx-sim (argv[0] named mirx-sim, MIRX_BENCH_REAL_SIM and MIRX_BENCH_TRANSCRIPT set): replaces
// itself with the real mirx-sim writing its transcript to MIRX_BENCH_TRANSCRIPT, with a symbolic
// link from the transcript path the script gave to it, so the script reads the same file and the
// transcript outlives the script's temporary directory.
int runAsStandIn(int argc, char **argv);

// Reads a usage log of runAsConsoleStandIn.
std::vector<Usage> readUsageLog(const std::string &path);

} // namespace bench

#endif // MIRX_BENCH_USAGE_H
