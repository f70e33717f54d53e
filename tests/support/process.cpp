#include "process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace mirx_test {
namespace {

// The error number is an argument because the posix_spawn calls return theirs instead of setting
// errno.
std::string failureText(const std::string &what, int error) {
    return what + ": " + std::strerror(error);
}

// The test's environment with the entries of `env` ("NAME=value") over its variables of those
// names.
std::vector<std::string> environmentWith(const std::vector<std::string> &env) {
    std::vector<std::string> all;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so an entry for "PATH=" does not replace "PATHEXT=...". An entry
        // without '=' gives npos + 1, which is 0: its empty name matches any entry of `env` and it
        // is dropped.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string &v) {
            return v.compare(0, name.size(), name) == 0;
        });
        if (!replaced)
            all.push_back(entry);
    }
    all.insert(all.end(), env.begin(), env.end());
    return all;
}

// Returns at end of file, which comes only when every holder of the write end has closed it, or at
// a read error other than an interruption. What was read before an error stays in *into.
void readAll(int fd, std::string *into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            into->append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            return;
    }
}

// For example, exit(3) gives 3 and an end by SIGKILL (9) gives 137.
int shellStatus(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

} // namespace

pid_t spawnProgram(const std::string &program, const std::vector<std::string> &args, int inFd,
                   int outFd, int errFd, const std::vector<std::string> &env,
                   std::string *failure) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    std::vector<char *> envp;
    if (!env.empty()) {
        environment = environmentWith(env);
        for (std::string &e : environment)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int error = posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    if (error == 0 && errFd >= 0)
        error = posix_spawn_file_actions_adddup2(&fa, errFd, 2);

    // The signals a test sets for itself (SIGPIPE ignored while it writes keys) are not the
    // program's: it starts as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    if (error == 0)
        error = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(),
                            envp.empty() ? environ : envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (error != 0) {
        *failure = failureText("cannot start " + program, error);
        return -1;
    }
    return pid;
}

int waitForExit(pid_t pid, std::string *failure, rusage *usage) {
    int raw = 0;
    while (wait4(pid, &raw, 0, usage) < 0) {
        if (errno != EINTR) {
            *failure = failureText("cannot wait for process " + std::to_string(pid), errno);
            return -1;
        }
    }
    return shellStatus(raw);
}

ProcessResult runProgram(const std::string &program, const std::vector<std::string> &args,
                         const RunOptions &options) {
    signal(SIGPIPE, SIG_IGN); // a key written to a program that has just ended
    ProcessResult result;
    const bool key = !options.keyAfter.empty();
    // Standard input: /dev/null, or a pipe for the key. Every descriptor is the test's: closed
    // on every path below.
    int inRead = -1, input = -1, outRead = -1, outWrite = -1, errRead = -1, errWrite = -1;
    auto closeFd = [](int *fd) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    };
    auto closeAll = [&] {
        for (int *fd : {&inRead, &input, &outRead, &outWrite, &errRead, &errWrite})
            closeFd(fd);
    };
    int fds[2];
    if (key) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            result.failure = failureText("cannot make a pipe", errno);
            return result;
        }
        inRead = fds[0];
        input = fds[1];
    } else if ((inRead = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
        result.failure = failureText("cannot open /dev/null", errno);
        return result;
    }
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.failure = failureText("cannot make a pipe", errno);
        closeAll();
        return result;
    }
    outRead = fds[0];
    outWrite = fds[1];
    if (options.captureErr) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            result.failure = failureText("cannot make a pipe", errno);
            closeAll();
            return result;
        }
        errRead = fds[0];
        errWrite = fds[1];
    }
    const pid_t pid =
        spawnProgram(program, args, inRead, outWrite, errWrite, options.env, &result.failure);
    closeFd(&inRead);
    closeFd(&outWrite);
    closeFd(&errWrite);
    if (pid <= 0) {
        closeAll();
        return result;
    }

    // Output and error until both close, the key written when the output asks for it.
    using Clock = std::chrono::steady_clock;
    const bool guarded = options.patience.count() > 0;
    const Clock::time_point deadline = Clock::now() + options.patience;
    auto millisLeft = [&] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), INT_MAX)));
    };
    bool timedOut = false;
    while (outRead >= 0 || errRead >= 0) {
        const int wait = guarded ? millisLeft() : -1;
        if (wait == 0) {
            timedOut = true;
            break;
        }
        pollfd p[2] = {{outRead, POLLIN, 0}, {errRead, POLLIN, 0}};
        const int ready = poll(p, 2, wait);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            int *fd = i == 0 ? &outRead : &errRead;
            if (*fd < 0 || p[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(*fd, buf, sizeof buf);
            if (n > 0) {
                std::string &into = i == 0 ? result.out : result.err;
                into.append(buf, static_cast<size_t>(n));
                if (i == 0 && input >= 0 &&
                    result.out.find(options.keyAfter) != std::string::npos) {
                    result.keySent = write(input, "\n", 1) == 1;
                    closeFd(&input);
                }
            } else if (n == 0 || errno != EINTR) {
                closeFd(fd);
            }
        }
    }
    closeAll();

    // The exit: within the patience, or the program is killed.
    if (!guarded) {
        result.status = waitForExit(pid, &result.failure);
        result.ended = result.status >= 0;
        return result;
    }
    int raw = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            result.status = shellStatus(raw);
            result.ended = !timedOut;
            return result;
        }
        if (r < 0 && errno != EINTR) {
            result.failure = failureText("cannot wait for process " + std::to_string(pid), errno);
            return result;
        }
        if (timedOut || millisLeft() == 0) {
            kill(pid, SIGKILL);
            result.status = waitForExit(pid, &result.failure);
            result.ended = false;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProcessResult runToEnd(const std::string &program, const std::vector<std::string> &args) {
    return runProgram(program, args, RunOptions());
}

RunningProcess::RunningProcess(const std::string &program, const std::vector<std::string> &args) {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) {
        failure_ = failureText("cannot make a pipe", errno);
        return;
    }
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        failure_ = failureText("cannot make a pipe", errno);
        close(inPipe[0]);
        close(inPipe[1]);
        return;
    }
    pid_ = spawnProgram(program, args, inPipe[0], outPipe[1], -1, {}, &failure_);
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
}

RunningProcess::~RunningProcess() {
    closeInput();
    if (out_ >= 0)
        close(out_);
    if (started() && !reaped_) {
        kill(pid_, SIGKILL);
        waitForExit(pid_, &failure_);
    }
}

void RunningProcess::closeInput() {
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

std::string RunningProcess::readUntilContains(const std::string &text) {
    char buf[256];
    size_t from = 0; // text cannot start before this in what was read so far
    while (read_.find(text, from) == std::string::npos) {
        from = read_.size() >= text.size() ? read_.size() - text.size() + 1 : 0;
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0)
            read_.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return read_;
}

bool RunningProcess::readLine(std::string *line, std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    line->clear();
    const Clock::time_point deadline = Clock::now() + patience;
    for (;;) {
        // The buffer is searched before the deadline is checked, so a line already read is given
        // even with no patience left. With "a\nbc\nd" the calls give "a" (lineStart_ becomes 2)
        // and "bc" (5); "d" stays until its '\n' arrives.
        const size_t end = read_.find('\n', lineStart_);
        if (end != std::string::npos) {
            line->assign(read_, lineStart_, end - lineStart_);
            lineStart_ = end + 1;
            return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (out_ < 0 || left.count() <= 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0)
            read_.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            return false;
    }
}

// A pipe may take only part of the bytes, so the loop goes on from `done`. On an error the rest is
// dropped without a report.
void RunningProcess::writeInput(const std::string &bytes) {
    size_t done = 0;
    while (in_ >= 0 && done < bytes.size()) {
        const ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (errno != EINTR)
            return;
    }
}

bool RunningProcess::stillRunning() {
    if (!started() || reaped_)
        return false;
    int raw = 0;
    // A successful waitpid reaps the process and its status can be had only once, so it is stored
    // here for a later wait().
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = shellStatus(raw);
        return false;
    }
    if (r < 0 && errno != EINTR) {
        // Not a child of this process any more: its id may already be another process's, so
        // it is never signalled again.
        failure_ = failureText("cannot wait for process " + std::to_string(pid_), errno);
        reaped_ = true;
        return false;
    }
    return true;
}

bool RunningProcess::sendSignal(int sig) {
    return started() && !reaped_ && kill(pid_, sig) == 0;
}

int RunningProcess::wait() {
    if (started() && !reaped_) {
        status_ = waitForExit(pid_, &failure_);
        reaped_ = true;
    }
    return status_;
}

// The result of sendSignal is ignored: if the program has already gone, wait() gives the status it
// ended with.
int RunningProcess::stop(int sig) {
    sendSignal(sig);
    return wait();
}

// The order matters: closing the input lets a program that reads to end of file finish, and
// draining the output keeps it from blocking on a full pipe before the wait. result.out also holds
// what earlier calls read.
ProcessResult RunningProcess::finish() {
    closeInput();
    ProcessResult result;
    if (out_ >= 0)
        readAll(out_, &read_);
    result.out = read_;
    result.status = wait();
    result.ended = result.status >= 0;
    result.failure = failure_;
    return result;
}

} // namespace mirx_test
