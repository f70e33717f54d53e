/*
 * Starts programs, waits for them under an optional time limit and reports their wall time, CPU
 * time, memory and exit status. A spawn is paired with one finish, which reaps the child; Sim
 * instead keeps its process running until stop and learns the tty from its first output line.
 * Started under another program's name, this program can also stand in for it, appending usage
 * lines that readUsageLog later parses. The signal handlers find their target process through
 * globals, so a process can watch one child at a time.
 */
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

// The pointers borrow the strings' storage, so args must outlive the result and stay unchanged;
// the closing null marks the end for exec.
std::vector<char *> argvOf(const std::vector<std::string> &args) {
    std::vector<char *> v;
    for (const std::string &a : args)
        v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// This program's environment with the NAME=value entries of extra added or replacing theirs.
std::vector<std::string> environmentWith(const std::vector<std::string> &extra) {
    std::vector<std::string> out;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Comparing up to and including the '=' keeps longer names apart: for the entry A=1, an
        // extra AB=2 compares "AB" with "A=" and does not replace it.
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string &x) {
            return x.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// Folds a raw wait status into one number as shells do: the exit code, or 128 plus the signal, so
// a child ended by SIGKILL (9) gives 137.
int statusOf(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

double seconds(const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::string baseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The child of the console stand-in, for passing on a signal.
volatile pid_t gChild = -1;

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
    // The interval stays zero, so the timer fires once; a wholly zero value disarms it.
    itimerval t{};
    if (limitS > 0) {
        struct sigaction sa {};
        sa.sa_handler = onLimit;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGALRM, &sa, nullptr);
        // Set before the timer is armed, so the handler finds the pid however short the limit is.
        gWatched = pid;
        t.it_value.tv_sec = static_cast<time_t>(limitS);
        // The fraction goes into microseconds: 2.5 s becomes 2 s and 500000 us.
        t.it_value.tv_usec =
            static_cast<suseconds_t>((limitS - static_cast<double>(t.it_value.tv_sec)) * 1e6);
    } else {
        // Cleared before the timer is disarmed, so an alarm arriving in between kills nothing.
        gWatched = -1;
    }
    ::setitimer(ITIMER_REAL, &t, nullptr);
}

} // namespace

// The monotonic clock is unaffected by changes to the system time; only differences between two
// readings mean anything.
double now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An empty outPath or errPath leaves that stream inherited. The pid is filled in only when the
// spawn succeeds. argv[0] must be a path, since posix_spawn does not search PATH.
Started spawn(const std::vector<std::string> &argv, const std::string &outPath,
              const std::string &errPath, const std::vector<std::string> &env) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (!outPath.empty())
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    if (!errPath.empty())
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    std::vector<char *> args = argvOf(argv);
    const std::vector<std::string> all = environmentWith(env);
    std::vector<char *> envp = argvOf(all);
    Started s;
    // Taken before the spawn, so the wall time includes starting the process.
    s.startS = now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) == 0)
        s.pid = pid;
    posix_spawn_file_actions_destroy(&fa);
    return s;
}

Usage finish(const Started &s, double limitS) {
    Usage u;
    if (s.pid <= 0)
        return u;
    // The limit counts from the start, not from this call: with 10 s allowed and 3 s gone, 7 s
    // remain. The 1 ms minimum keeps an overdue limit from reaching watch() as zero or less, which
    // would disarm the timer.
    if (limitS > 0)
        watch(s.pid, std::max(0.001, s.startS + limitS - now()));
    int raw = 0;
    rusage ru{};
    pid_t r;
    do {
        // The alarm handler interrupts this wait after killing the child; the retry then collects
        // it. wait4 also yields the resource usage of this child alone.
        r = ::wait4(s.pid, &raw, 0, &ru);
    } while (r < 0 && errno == EINTR);
    u.wallS = now() - s.startS;
    if (limitS > 0)
        watch(-1, 0);
    if (r != s.pid)
        return u;
    u.status = statusOf(raw);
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

Sim::~Sim() {
    stop();
}

bool Sim::start(const std::string &simPath, const std::vector<std::string> &args,
                std::string &error) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the simulator; the copy made on descriptor 1 lacks
    // the flag and becomes its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> all{simPath};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv = argvOf(all);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        error = "cannot start " + simPath + ": " + std::strerror(rc);
        return false;
    }
    // Stored before the tty is read, so that stop() can end the simulator if no line comes.
    pid_ = pid;
    // The first line is the tty.
    std::string line;
    const double deadline = now() + 10;
    bool done = false;
    while (!done && now() < deadline) {
        // Short 100 ms polls let the loop recheck the 10 s deadline while the simulator is silent.
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n <= 0)
            break;
        if (c == '\n')
            done = true;
        else
            line += c;
    }
    ::close(fds[0]);
    if (!done || line.empty()) {
        error = "mirx-sim printed no tty";
        stop();
        return false;
    }
    tty_ = line;
    return true;
}

// True only if the simulator exited with status 0 after SIGTERM. Forgetting the pid makes a second
// call, such as the destructor's, do nothing and return false.
bool Sim::stop() {
    if (pid_ <= 0)
        return false;
    ::kill(pid_, SIGTERM);
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    return r > 0 && statusOf(raw) == 0;
}

// Returns -1 when the name is neither of the two or a needed variable is unset, otherwise the
// status to exit with. As the simulator, success never returns, because execv replaces this
// process.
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
            // The simulator is given our transcript path, and the path the caller asked for
            // becomes a symlink to it, so both names lead to the same file.
            if (std::strcmp(argv[i], "--transcript") == 0 && i + 1 < argc) {
                ::unlink(argv[i + 1]);
                if (::symlink(ours, argv[i + 1]) != 0)
                    std::perror("mirx-bench: symlink");
                args.push_back(ours);
                ++i;
            }
        }
        std::vector<char *> v = argvOf(args);
        ::execv(v[0], v.data());
        std::perror("mirx-bench: exec mirx-sim");
        return 127;
    }
    if (name == "Mirx_ISP_Console") {
        const char *real = std::getenv("MIRX_BENCH_REAL_CONSOLE");
        const char *log = std::getenv("MIRX_BENCH_USAGE_LOG");
        if (!real || !log)
            return -1;
        std::vector<std::string> args{real};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        struct sigaction sa {};
        sa.sa_handler = passOn;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGHUP, &sa, nullptr);
        std::vector<char *> v = argvOf(args);
        Started s;
        s.startS = now();
        pid_t pid = -1;
        // Standard input and output are the script's: the stand-in passes them through.
        if (posix_spawn(&pid, v[0], nullptr, nullptr, v.data(), environ) != 0) {
            std::perror("mirx-bench: spawn the console");
            return 127;
        }
        s.pid = pid;
        gChild = pid;
        const Usage u = finish(s);
        if (FILE *f = std::fopen(log, "a")) {
            // The field order must match the reads in readUsageLog; append mode lets successive
            // invocations add their lines to one log.
            std::fprintf(f, "%.6f %.6f %.6f %ld %ld %d\n", u.wallS, u.userS, u.sysS, u.maxRssKb,
                         u.wakeUps, u.status);
            std::fclose(f);
        }
        return u.status;
    }
    return -1;
}

// Reading stops at the first record that does not parse; a file that cannot be opened gives an
// empty list.
std::vector<Usage> readUsageLog(const std::string &path) {
    std::vector<Usage> out;
    std::ifstream in(path);
    Usage u;
    while (in >> u.wallS >> u.userS >> u.sysS >> u.maxRssKb >> u.wakeUps >> u.status)
        out.push_back(u);
    return out;
}

} // namespace bench
