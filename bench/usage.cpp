/*
 * Measures what child programs cost and can pose as two of them. spawn() stamps the clock and
 * starts a program, and finish() waits for it and turns its resource usage into a Usage, with a
 * one-shot timer to kill it at a limit. Sim keeps one simulator process alive between start() and
 * stop(). runAsStandIn() either replaces this process or runs the console and appends one log
 * line, which readUsageLog() parses later. Signal handlers find their target pid in two globals,
 * so one limit and one forwarded child can be active at a time.
 */
#include "usage.h"

#include "process.h"
#include "sim_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace bench {

namespace {

// The pointers borrow the strings of args, so args must outlive the result and stay unchanged
// until execv() has read it.
std::vector<char *> argvOf(const std::vector<std::string> &args) {
    std::vector<char *> v;
    for (const std::string &a : args)
        v.push_back(const_cast<char *>(a.c_str()));
    // execv() finds the end of the list by this null pointer.
    v.push_back(nullptr);
    return v;
}

double seconds(const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// "build/mirx-sim" gives "mirx-sim"; a path without a slash comes back whole.
std::string baseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The child of the console stand-in, for passing on a signal.
volatile pid_t gChild = -1;

// The test for a positive pid matters: kill() with -1 would signal every process it may reach, and
// with 0 the whole process group.
void passOn(int sig) {
    if (gChild > 0)
        ::kill(gChild, sig);
}

// The program finish() waits for, killed when its time limit passes.
volatile pid_t gWatched = -1;

void onLimit(int) {
    if (gWatched > 0)
        ::kill(gWatched, SIGKILL);
}

// Arms (seconds > 0) or disarms the time limit of the program finish() waits for.
void watch(pid_t pid, double limitS) {
    // Zeroed, the timer has no interval, so it fires once; with it_value also left zero,
    // setitimer() disarms it.
    itimerval t{};
    if (limitS > 0) {
        struct sigaction sa {};
        sa.sa_handler = onLimit;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGALRM, &sa, nullptr);
        // Set before the timer is armed, so the handler finds its target however short the limit
        // is.
        gWatched = pid;
        t.it_value.tv_sec = static_cast<time_t>(limitS);
        // The fraction left after the whole seconds: a limit of 2.5 gives 2 s and 500000 us.
        t.it_value.tv_usec =
            static_cast<suseconds_t>((limitS - static_cast<double>(t.it_value.tv_sec)) * 1e6);
    } else {
        // Cleared before the timer is disarmed, so an alarm arriving in between kills nothing.
        gWatched = -1;
    }
    ::setitimer(ITIMER_REAL, &t, nullptr);
}

} // namespace

double now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Started spawn(const std::vector<std::string> &argv, const std::string &outPath,
              const std::string &errPath, const std::vector<std::string> &env) {
    Started s;
    if (argv.empty())
        return s;
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = outPath.empty()
                        ? STDOUT_FILENO
                        : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Here -1 stands both for "inherit" and for a failed open, which is why the check before the
    // start looks at errPath too.
    const int err = errPath.empty()
                        ? -1
                        : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string failure;
    // Read before the program is started, so the cost of starting it counts as wall time.
    s.startS = now();
    if (in >= 0 && out >= 0 && (errPath.empty() || err >= 0))
        s.pid = mirx_test::spawnProgram(argv[0], {argv.begin() + 1, argv.end()}, in, out, err, env,
                                        &failure);
    // The parent's copies are closed whether or not the start worked; an inherited standard output
    // is left open.
    for (int fd : {in, err, outPath.empty() ? -1 : out})
        if (fd >= 0)
            ::close(fd);
    return s;
}

Usage finish(const Started &s, double limitS) {
    Usage u;
    if (s.pid <= 0)
        return u;
    // The limit counts from the start, not from this call: started at 10 s with a limit of 5 s and
    // waited for at 12 s, it has 3 s left. The floor of 1 ms keeps an already expired limit from
    // becoming zero, which would disarm the timer.
    if (limitS > 0)
        watch(s.pid, std::max(0.001, s.startS + limitS - now()));
    rusage ru{};
    std::string failure;
    const int status = mirx_test::waitForExit(s.pid, &failure, &ru);
    u.wallS = now() - s.startS;
    if (limitS > 0)
        watch(-1, 0);
    // After a failed wait only wallS is filled in; status stays -1.
    if (status < 0)
        return u;
    u.status = status;
    u.userS = seconds(ru.ru_utime);
    u.sysS = seconds(ru.ru_stime);
    u.maxRssKb = ru.ru_maxrss;
    u.wakeUps = ru.ru_nvcsw;
    return u;
}

Usage run(const std::vector<std::string> &argv, const std::string &outPath,
          const std::string &errPath, double limitS, const std::vector<std::string> &env) {
    return finish(spawn(argv, outPath, errPath, env), limitS);
}

// Constructor and destructor are defined here because unique_ptr needs the complete SimProcess,
// which the header only declares.
Sim::Sim() = default;

Sim::~Sim() {
    stop();
}

// A simulator still running is stopped first. On failure the object is left empty, so tty() gives
// an empty string and start() may be tried again.
bool Sim::start(const std::string &simPath, const std::vector<std::string> &args,
                std::string &error) {
    stop();
    process_ = std::make_unique<mirx_test::SimProcess>(simPath, args);
    if (!process_->ok()) {
        error = process_->failure().empty() ? "mirx-sim printed no tty" : process_->failure();
        process_.reset();
        return false;
    }
    return true;
}

const std::string &Sim::tty() const {
    // Static, so the returned reference outlives the call.
    static const std::string kNone;
    return process_ ? process_->tty() : kNone;
}

// False also when nothing was running, so a repeated call, or the destructor after stop(), does no
// harm.
bool Sim::stop() {
    if (!process_)
        return false;
    const bool clean = process_->stop(SIGTERM) == 0;
    process_.reset();
    return clean;
}

int runAsStandIn(int argc, char **argv) {
    const std::string name = baseName(argv[0]);
    if (name == "mirx-sim") {
        const char *real = std::getenv("MIRX_BENCH_REAL_SIM");
        const char *ours = std::getenv("MIRX_BENCH_TRANSCRIPT");
        if (!real || !ours)
            return -1;
        std::vector<std::string> args{real};
        for (int i = 1; i < argc; ++i) {
            args.push_back(argv[i]);
            // "--transcript t.txt" becomes "--transcript" plus our path, and t.txt becomes a link
            // to it. The old t.txt is removed first, since symlink() refuses an existing name.
            if (std::strcmp(argv[i], "--transcript") == 0 && i + 1 < argc) {
                ::unlink(argv[i + 1]);
                if (::symlink(ours, argv[i + 1]) != 0)
                    std::perror("mirx-bench: symlink");
                args.push_back(ours);
                // Skips the script's path, which has been replaced.
                ++i;
            }
        }
        std::vector<char *> v = argvOf(args);
        ::execv(v[0], v.data());
        // Reached only when execv() fails, as success never returns.
        std::perror("mirx-bench: exec mirx-sim");
        return 127;
    }
    if (name == "Mirx_ISP_Console") {
        const char *real = std::getenv("MIRX_BENCH_REAL_CONSOLE");
        const char *log = std::getenv("MIRX_BENCH_USAGE_LOG");
        if (!real || !log)
            return -1;
        // MIRX_BENCH_NO_STUB=1: --no-stub after --fast, as the benchmark's own fast jobs pass it.
        const char *noStub = std::getenv("MIRX_BENCH_NO_STUB");
        std::vector<std::string> args{real};
        for (int i = 1; i < argc; ++i) {
            args.push_back(argv[i]);
            if (noStub && std::strcmp(noStub, "1") == 0 && std::strcmp(argv[i], "--fast") == 0)
                args.push_back("--no-stub");
        }
        struct sigaction sa {};
        sa.sa_handler = passOn;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGHUP, &sa, nullptr);
        Started s;
        s.startS = now();
        std::string failure;
        // Standard input, output and error are the script's: the stand-in passes them through.
        s.pid = mirx_test::spawnProgram(real, {args.begin() + 1, args.end()}, STDIN_FILENO,
                                        STDOUT_FILENO, -1, {}, &failure);
        if (s.pid <= 0) {
            std::fprintf(stderr, "mirx-bench: %s\n", failure.c_str());
            return 127;
        }
        gChild = s.pid;
        const Usage u = finish(s);
        // Appending gathers all console runs of a script in one log. If it cannot be opened, the
        // run goes unlogged but its status is still returned.
        if (FILE *f = std::fopen(log, "a")) {
            std::fprintf(f, "%.6f %.6f %.6f %ld %ld %d\n", u.wallS, u.userS, u.sysS, u.maxRssKb,
                         u.wakeUps, u.status);
            std::fclose(f);
        }
        return u.status;
    }
    return -1;
}

// Fields are read in the order runAsStandIn() prints them. Reading ends at the first incomplete or
// malformed record, and a missing file gives an empty list.
std::vector<Usage> readUsageLog(const std::string &path) {
    std::vector<Usage> out;
    std::ifstream in(path);
    Usage u;
    while (in >> u.wallS >> u.userS >> u.sysS >> u.maxRssKb >> u.wakeUps >> u.status)
        out.push_back(u);
    return out;
}

} // namespace bench
