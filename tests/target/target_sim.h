// The target classes against the virtual chip: a mirx-sim process serving one catalogue model,
// with a state file the test may prepare before the start and reads after each change, and a
// transcript from which the commands the host sent are decoded.
#ifndef MIRX_TESTS_TARGET_SIM_H
#define MIRX_TESTS_TARGET_SIM_H

#include "mirxmcu.h"
#include "sim_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <string>
#include <vector>

// One command of the host, as text:
//   "wake"                     the wake-up byte
//   "read 08000000 240"        READ MEMORY: address and byte count
//   "write 08000000 240"       WRITE MEMORY: address and byte count of the data frame (with fill)
//   "erase all"                ERASE of the whole flash
//   "erase 0 2"                ERASE of a page list (numbers in ascending order)
//   "xerase FFFF"              EXTENDED ERASE with a special code
//   "xerase 0 256"             EXTENDED ERASE of a page or sector list (ascending)
//   "go 08000000", "cmd 02"    GO, any other command by its byte
// A command the bytes end in the middle of gets " (unfinished)"; a command byte whose complement
// does not follow gives "bad 31 00".
struct HostCommand {
    std::string text;
    QByteArray data; // WRITE MEMORY: the data frame as sent
};

// Decodes the bytes a host sent to the chip.
std::vector<HostCommand> decodeHostBytes(const QByteArray &bytes);

class TargetSim {
public:
    // Starts mirx-sim --model `model` with `extra` options, a transcript and a state file. The
    // state file starts with `initialState` when that is not empty (flash image then option
    // bytes), else the chip starts in its factory state.
    TargetSim(const QString &model, const QStringList &extra = {},
              const QByteArray &initialState = {});

    bool ok() const { return sim_ && sim_->ok(); }
    QString tty() const;

    // The state file: the flash image, then the option bytes.
    QByteArray state() const;
    QByteArray flash() const { return state().left(flashBytes_); }
    QByteArray options() const { return state().mid(flashBytes_); }

    // The transcript so far, as mirx-sim wrote it.
    QByteArray transcript() const;
    // Every command the host sent so far, and their texts from command number `from` on.
    std::vector<HostCommand> hostCommands() const;
    std::vector<std::string> hostTexts(size_t from = 0) const;

private:
    QTemporaryDir dir_;
    QString statePath_;
    QString transcriptPath_;
    int flashBytes_ = 0;
    std::unique_ptr<mirx_test::SimProcess> sim_; // last: stopped before the directory goes
};

// A target object of the model's class with the model looked up, its port on the simulator's
// tty at 115200 bit/s and a 5000 ms time-out, its progress events going to `progress`, and
// the bootloader awake. Null when any of that fails.
std::unique_ptr<MirxMCU> connectTarget(const TargetSim &sim, const QString &model,
                                       mirx::WriteProgress *progress);

// Bytes that differ from their neighbours, with few 0xFF among them.
QByteArray pattern(int n, int seed = 1);
// The option bytes a chip of this type leaves the factory with, as mirx-sim gives them.
QByteArray factoryOptions(int chipType);

#endif // MIRX_TESTS_TARGET_SIM_H
