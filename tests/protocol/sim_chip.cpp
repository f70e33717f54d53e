/*
 * Launches the simulator on a state file in a temporary directory and rereads that file at each
 * state() call.
 */
#include "sim_chip.h"

#include <QFile>

#include <string>
#include <vector>

namespace {

std::vector<std::string> withState(const QStringList &args, const QString &statePath) {
    std::vector<std::string> all;
    for (const QString &a : args)
        all.push_back(a.toStdString());
    all.push_back("--state");
    all.push_back(QFile::encodeName(statePath).toStdString());
    return all;
}

} // namespace

// Needs the members declared in this order: dir_ gives statePath_, which sim_'s arguments use.
SimChip::SimChip(const QStringList &args)
    : statePath_(dir_.filePath(QStringLiteral("chip.bin"))),
      sim_(MIRX_SIM_PATH, withState(args, statePath_)) {}

// Returns an empty array when the file can't be opened.
QByteArray SimChip::state() const {
    QFile file(statePath_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
