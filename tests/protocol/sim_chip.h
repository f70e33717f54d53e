// A mirx-sim process serving one virtual chip on a pty, for the tests that run the protocol
// against the real thing. The chip's flash and option bytes are kept in a state file the test
// can read after each change.
#ifndef MIRX_TESTS_SIM_CHIP_H
#define MIRX_TESTS_SIM_CHIP_H

#include "sim_process.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SimChip {
public:
    // Starts mirx-sim with `args` plus a state file and reads the tty path it prints.
    explicit SimChip(const QStringList &args);

    bool ok() const { return sim_.ok(); }
    QString tty() const { return QFile::decodeName(sim_.tty().c_str()); }
    // The state file: the flash image followed by the option bytes.
    QByteArray state() const;

private:
    QTemporaryDir dir_;
    QString statePath_;
    mirx_test::SimProcess sim_; // declared last: stopped before the directory is removed
};

#endif // MIRX_TESTS_SIM_CHIP_H
