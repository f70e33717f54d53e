// docs/devices.md must be exactly what mirx-devices-doc prints from the catalogue.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <string>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the documentation tool as a child process and compares what it writes with the committed
// file. RunTool() puts the tool's standard output on a pipe, reads it to the end and only then
// collects the exit status, so a long output cannot block the child. The tests cover output to the
// pipe, output to a named file, and arguments the tool must refuse. environ hands the parent's
// environment to the child.
extern char **environ;

namespace {

struct RunResult {
    int exitStatus = -1;
    QByteArray out;
};

// Runs the tool with `args` and collects its standard output.
RunResult RunTool(std::vector<std::string> args) {
    RunResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    args.insert(args.begin(), MIRX_DEVICES_DOC_TOOL);
    // argv holds pointers into the strings of args, so args must stay unchanged until the spawn is
    // done.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end must be closed before reading: while it is open, read() never
    // reports the end and the loop would hang.
    close(fds[1]);
    if (spawned == 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0)
                result.out.append(buf, static_cast<int>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A tool ended by a signal gives -1, the same as one that did not start, so neither passes
        // for exit status 0.
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(fds[0]);
    return result;
}

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DevicesDoc, CommittedFileMatchesTheGenerator) {
    const RunResult run = RunTool({});
    ASSERT_EQ(run.exitStatus, 0);
    ASSERT_FALSE(run.out.isEmpty());
    EXPECT_TRUE(run.out == ReadFile(MIRX_DEVICES_MD))
        << MIRX_DEVICES_MD << " is out of date; regenerate it with "
        << "cmake --build <build-dir> --target devices-doc";
    EXPECT_EQ(run.out.count("\n| `Mirx"), 330);
}

TEST(DevicesDoc, WritesTheSameTextIntoANamedFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("devices.md");
    const RunResult toFile = RunTool({path.toStdString()});
    ASSERT_EQ(toFile.exitStatus, 0);
    EXPECT_TRUE(toFile.out.isEmpty());
    EXPECT_TRUE(ReadFile(path) == RunTool({}).out);

    EXPECT_NE(RunTool({dir.filePath("missing/devices.md").toStdString()}).exitStatus, 0);
    EXPECT_NE(RunTool({"a", "b"}).exitStatus, 0);
}

} // namespace
