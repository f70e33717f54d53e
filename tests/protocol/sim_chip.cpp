#include "sim_chip.h"

#include <QFile>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

SimChip::SimChip(const QStringList &args) {
    statePath_ = dir_.filePath(QStringLiteral("chip.bin"));
    QStringList all = args;
    all << QStringLiteral("--state") << statePath_;

    std::vector<std::string> strings{MIRX_SIM_PATH};
    for (const QString &a : all)
        strings.push_back(a.toStdString());
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    stdoutFd_ = out[0];
    if (spawned != 0) {
        pid_ = -1;
        return;
    }

    // The first line is the tty path; give a loaded machine plenty of time to print it.
    QByteArray line;
    char c = 0;
    while (!line.endsWith('\n')) {
        pollfd p{stdoutFd_, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0 || read(stdoutFd_, &c, 1) != 1)
            return;
        line += c;
    }
    tty_ = QString::fromLocal8Bit(line.trimmed());
}

SimChip::~SimChip() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
}

QByteArray SimChip::state() const {
    QFile file(statePath_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
