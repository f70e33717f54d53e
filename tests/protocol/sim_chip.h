// A mirx-sim process serving one virtual chip on a pty, for the tests that run the protocol
// against the real thing. The chip's flash and option bytes are kept in a state file the test
// can read after each change.
#ifndef MIRX_TESTS_SIM_CHIP_H
#define MIRX_TESTS_SIM_CHIP_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

class SimChip {
public:
    // Starts mirx-sim with `args` plus a state file and reads the tty path it prints.
    explicit SimChip(const QStringList &args);
    ~SimChip(); // SIGTERM, then reaps the process

    bool ok() const { return !tty_.isEmpty(); }
    QString tty() const { return tty_; }
    // The state file: the flash image followed by the option bytes.
    QByteArray state() const;

private:
    QTemporaryDir dir_;
    QString statePath_;
    QString tty_;
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
};

#endif // MIRX_TESTS_SIM_CHIP_H
