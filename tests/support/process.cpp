#include "process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace mirx_test {
namespace {

// Starts program with inFd as its standard input and outFd as its standard output; closeA and
// closeB (when >= 0) are the test's ends of the pipes, not to be inherited.
pid_t spawn(const std::string &program, const std::vector<std::string> &args, int inFd, int outFd,
            int closeA, int closeB) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    if (closeA >= 0)
        posix_spawn_file_actions_addclose(&fa, closeA);
    if (closeB >= 0)
        posix_spawn_file_actions_addclose(&fa, closeB);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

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

int shellStatus(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

int waitExit(pid_t pid) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return shellStatus(raw);
}

} // namespace

ProcessResult runToEnd(const std::string &program, const std::vector<std::string> &args) {
    ProcessResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    const int devNull = open("/dev/null", O_RDONLY);
    const pid_t pid = spawn(program, args, devNull, pipeFds[1], pipeFds[0], -1);
    if (devNull >= 0)
        close(devNull);
    close(pipeFds[1]);
    if (pid > 0) {
        readAll(pipeFds[0], &result.out);
        result.status = waitExit(pid);
    }
    close(pipeFds[0]);
    return result;
}

RunningProcess::RunningProcess(const std::string &program, const std::vector<std::string> &args) {
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0)
        return;
    if (pipe(outPipe) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return;
    }
    pid_ = spawn(program, args, inPipe[0], outPipe[1], inPipe[1], outPipe[0]);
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
        waitExit(pid_);
    }
}

void RunningProcess::closeInput() {
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

std::string RunningProcess::readUntilEndsWith(const std::string &text) {
    char buf[256];
    while (read_.size() < text.size() ||
           read_.compare(read_.size() - text.size(), text.size(), text) != 0) {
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
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = shellStatus(raw);
        return false;
    }
    return r == 0;
}

bool RunningProcess::sendSignal(int sig) {
    return started() && !reaped_ && kill(pid_, sig) == 0;
}

int RunningProcess::wait() {
    if (started() && !reaped_) {
        status_ = waitExit(pid_);
        reaped_ = true;
    }
    return status_;
}

int RunningProcess::stop(int sig) {
    sendSignal(sig);
    return wait();
}

ProcessResult RunningProcess::finish() {
    closeInput();
    ProcessResult result;
    if (out_ >= 0)
        readAll(out_, &read_);
    result.out = read_;
    result.status = wait();
    return result;
}

} // namespace mirx_test
