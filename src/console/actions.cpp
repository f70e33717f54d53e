// The operations of -c, -i, -e, -r and -p on the target chip object. The file operations (-d, -u,
// -o) are in actions_files.cpp.
#include "actions.h"

#include "actions_common.h"
#include "causetext.h"
#include "cmdline.h"

#include "catalogue_data.h"
#include "chiptypes.h"
#include "console.h"
#include "globlepara.h"
#include "progresstext.h"
#include "stoprequest.h"
#include "targetfactory.h"

#include <QFile>

#include <csignal>
#include <cstdio>

namespace isp {

using detail::chip;
using detail::pauseAfterReset;
using detail::status;

namespace {

// READOUT UNPROTECT attempts of -p --drp.
constexpr int kReadUnprotectAttempts = 3;
// -c --lines: how long the reset pin is held, and the pauses after each pin change.
constexpr int kResetHoldMs = 50;
constexpr int kPinSettleMs = 50;

const char *signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "a signal";
    }
}

// The lines driving the chip's reset and BOOT0 pins for a wiring, and the level that sets BOOT0
// high.
struct Pins {
    MirxMCU::Line reset;
    MirxMCU::Line boot;
    bool bootHighAsserted;
};

Pins pinsOf(Wiring wiring) {
    using Line = MirxMCU::Line;
    switch (wiring) {
    case Wiring::RtsDtr:
        return {Line::Rts, Line::Dtr, false};
    case Wiring::DtrRtsInv:
        return {Line::Dtr, Line::Rts, true};
    case Wiring::RtsDtrInv:
        return {Line::Rts, Line::Dtr, true};
    case Wiring::DtrRts:
    case Wiring::None:
        break;
    }
    return {Line::Dtr, Line::Rts, false};
}

} // namespace

void ChipActions::status(const char *text, bool ok) {
    detail::status(text, ok);
    if (!ok)
        report_.setFailure(QString::fromLatin1(text) + QStringLiteral(" [KO]"));
}

namespace {

// The stage as the report names it.
QString stageName(const char *stage) {
    for (const char *s : {"command", "address", "data"})
        if (qstrcmp(stage, s) == 0)
            return QLatin1String(s);
    if (qstrcmp(stage, "second reply") == 0)
        return QStringLiteral("final");
    return QStringLiteral("data"); // the fields after the address: pages, codes
}

} // namespace

bool ChipActions::recordCause(RunReport::Step &step, const mirx::Failure &cause, bool lineOpen) {
    if (!cause.failed() || cause.answer == mirx::Failure::Answer::None)
        return false;
    const char *answer = cause.answer == mirx::Failure::Answer::Nack         ? "nack"
                         : cause.answer == mirx::Failure::Answer::Silence    ? "silence"
                         : cause.answer == mirx::Failure::Answer::Incomplete ? "short"
                                                                             : "unexpected";
    QJsonObject failure{{"command", QLatin1String(cause.command)},
                        {"stage", stageName(cause.stage)},
                        {"answer", QLatin1String(answer)}};
    if (cause.hasAddress)
        failure.insert("address",
                       QStringLiteral("0x%1").arg(cause.address, 8, 16, QLatin1Char('0')));
    if (cause.answer == mirx::Failure::Answer::Incomplete) {
        failure.insert("received", cause.received);
        failure.insert("expected", cause.expected);
    }
    step.set("failure", failure);
    const QString line = causeLine(cause, readProtected_);
    if (line.isEmpty() || (pMCUChipObj && chip().QZ_PortLost()))
        return false;
    QTextStream &out = con();
    if (lineOpen)
        out << Qt::endl;
    out << line << Qt::endl;
    return true;
}

bool ChipActions::setReportFile(const QByteArray &path, QString *reason) {
    return report_.setFile(path, reason);
}

Next ChipActions::refuse(const QString &line) {
    report_.setEnd("refused", line);
    con() << line << Qt::endl;
    closePort();
    return Next::exit(1);
}

void ChipActions::doing(const char *activity, bool progress) {
    activity_ = activity;
    progressOpen_ = progress;
}

Next ChipActions::interrupted() {
    QTextStream &out = con();
    if (progressOpen_)
        out << "\n";
    const QString line =
        QStringLiteral("Interrupted by %1 during %2: stopped between two "
                       "exchanges with the chip")
            .arg(QLatin1String(signalName(mirx::stopSignal())), QLatin1String(activity_));
    report_.setEnd("interrupted", line);
    out << line << Qt::endl;
    closePort();
    return Next::exit(128 + mirx::stopSignal());
}

Next ChipActions::portGone() {
    const QString line =
        QStringLiteral("The port %1 is gone: the device hung up").arg(chip().QZ_PortName());
    report_.setEnd("port-lost", line);
    con() << line << Qt::endl;
    closePort();
    return Next::exit(1);
}

Next ChipActions::failExit(int status) {
    if (mirx::stopRequested())
        return interrupted();
    if (chip().QZ_PortLost())
        return portGone();
    closePort();
    return Next::exit(status);
}

Next ChipActions::checkpoint(RunState &) {
    if (mirx::stopRequested())
        return interrupted();
    if (pMCUChipObj && chip().QZ_IsComOpen() && chip().QZ_PortLost())
        return portGone();
    if (chipLost_) {
        chipLost_ = false;
        return failExit(1); // its line was printed
    }
    progressOpen_ = false;
    return Next::goOn();
}

// --- the reset and BOOT0 pins (-c --lines) -------------------------------------------------------

bool ChipActions::driveLine(MirxMCU::Line line, bool asserted) {
    if (chip().QZ_SetLine(line, asserted))
        return true;
    con() << "The port " << chip().QZ_PortPath()
          << " cannot drive its DTR/RTS lines: --lines has no effect" << Qt::endl;
    linesRefused_ = true;
    wiring_ = Wiring::None;
    return false;
}

bool ChipActions::setBoot(bool high) {
    const Pins pins = pinsOf(wiring_);
    return driveLine(pins.boot, high == pins.bootHighAsserted);
}

bool ChipActions::holdReset(bool held) {
    return driveLine(pinsOf(wiring_).reset, held);
}

void ChipActions::enterBootloader() {
    if (wiring_ == Wiring::None || !chip().QZ_IsComOpen())
        return;
    if (!holdReset(true))
        return;
    chip().QZ_Wait(kResetHoldMs);
    setBoot(true);
    chip().QZ_Wait(kPinSettleMs);
    holdReset(false);
    chip().QZ_Wait(kPinSettleMs);
}

void ChipActions::openedThroughLines() {
    if (wiring_ == Wiring::None || !chip().QZ_IsComOpen())
        return;
    // Opening the port pulses the lines on real adapters: the chip may have been reset.
    enterBootloader();
    if (wiring_ != Wiring::None)
        chip().QZ_BL_Init();
}

void ChipActions::endingLine(const QString &line) {
    report_.setFailure(line);
}

int ChipActions::endRun(const RunState &, int status) {
    // After a failure the chip stays in its bootloader; after success it starts its firmware.
    if (status == 0 && wiring_ != Wiring::None && pMCUChipObj && chip().QZ_IsComOpen() &&
        setBoot(false)) {
        chip().QZ_Wait(kPinSettleMs);
        holdReset(true);
        chip().QZ_Wait(kResetHoldMs);
        holdReset(false);
    }
    // The record holds the status as the shell sees it: its low 8 bits (-1 is 255).
    status &= 0xFF;
    // Standard output stays as it is; a record that could not be written is said on stderr, and
    // a run without its record never ends as a success.
    QString reason;
    if (report_.enabled() && !report_.write(status, &reason)) {
        std::fprintf(stderr, "The report file %s cannot be written (%s): this run has no record\n",
                     report_.file().constData(), reason.toLocal8Bit().constData());
        if (status == 0)
            status = 1;
    }
    return status;
}

void ChipActions::setUp(const RunState &run) {
    if (started_) {
        report_.noteRestart();
    } else {
        report_.start();
        started_ = true;
    }
    BuildMap();
    pMCUChipObj.reset(); // the old object and its port go first
    pMCUChipObj = std::make_unique<MirxMCU>();
    chip().QZ_SetComDefaults(PortNumber, BaudSpeed, DataBit, run.parity,
                             static_cast<quint64>(kDefaultTimeoutMs));
    activated_ = false;
    readProtected_ = false;
    wiring_ = Wiring::None;
    linesRefused_ = false;
    chipLost_ = false;
    doing("the run");
}

void ChipActions::closePort() {
    if (pMCUChipObj && chip().QZ_IsComOpen())
        chip().QZ_CloseCom();
}

void ChipActions::configurePort(const RunState &run) {
    chip().QZ_SetFastLink(run.fastLink);
    wiring_ = linesRefused_ ? Wiring::None : run.wiring;
    // With the pins wired, closing the port must not drop the lines (and reset the chip).
    chip().QZ_SetHangUpOnClose(wiring_ == Wiring::None);
    chip().QZ_SetComSettings(PortNumber, BaudSpeed, DataBit, run.parity, StopBit);
    chip().QZ_SetComTimeout(run.timeoutMs);
}

// --- -c and -i ----------------------------------------------------------------------------------

Next ChipActions::openPort(RunState &run) {
    doing("the opening of the port");
    RunReport::Step step(report_, "connect");
    chip().QZ_ForgetErased(); // what was erased belongs to the chip seen before
    configurePort(run);
    report_.setLink(chip().QZ_PortPath(), chip().QZ_PortBaud(), run.fastLink,
                    run.wiring == Wiring::None ? QString()
                                               : QString::fromLatin1(wiringWord(run.wiring)));
    if (chip().QZ_OpenCom() == 1) {
        status("opening port", true);
        openedThroughLines();
        step.ok = true;
        return Next::goOn();
    }
    status("opening Port", false);
    report_.setFailure(QStringLiteral("Cannot open the com port"));
    con() << "Cannot open the com port, the port may \n be used by another application \n"
          << Qt::endl;
    closePort();
    keyPressStop(Prompt::WithLineEnd);
    return Next::exit(1);
}

void ChipActions::replaceTarget(const RunState &run, int chipType) {
    pMCUChipObj.reset(); // closes the port and releases its lock before the new object opens it
    pMCUChipObj = mirx::createTarget(chipType);
    configurePort(run);
    report_.setBaud(chip().QZ_PortBaud()); // a new port starts from its own speed
    chip().QZ_OpenCom();
    openedThroughLines();
}

Next ChipActions::activate(RunState &run, const QString &model) {
    doing("the activation");
    RunReport::Step step(report_, "activate");
    step.set("model", model);
    chip().QZ_ForgetErased(); // what was erased belongs to the chip seen before
    readProtected_ = false;   // and so does what it refused
    if (chip().QZ_IsComOpen()) {
        enterBootloader();
        if (!chip().QZ_BL_Wake()) {
            if (mirx::stopRequested())
                return interrupted();
            con() << "no response, please review connection " << Qt::flush;
            if (chip().QZ_PortLost()) {
                con() << ", reset your device then press any key to continue \n" << Qt::endl;
                return portGone(); // no restart on a port that is gone
            }
            closePort();
            con() << ", reset your device then press any key to continue \n" << Qt::endl;
            if (!keyPressStop(Prompt::WithLineEnd)) {
                if (mirx::stopRequested())
                    return interrupted();
                report_.setEnd("no-response", QStringLiteral("no response, please review "
                                                             "connection"));
                con() << "No key pressed: the run is not started over" << Qt::endl;
                return Next::exit(1);
            }
            return Next::restart();
        }
        chip().QZ_SetComTimeout(run.timeoutMs);
    }
    status("activating device", true);

    if (chip().QZ_BL_GetMapDetails(model) == 0) {
        report_.setEnd("refused", QStringLiteral("Please check the chip name..."));
        con() << "Please check the chip name..." << Qt::endl;
        if (const CatalogueRow *meant = FindModelIgnoringCase(model.toUtf8().constData()))
            con() << "did you mean " << meant->name << "?" << Qt::endl;
        closePort();
        return Next::exit(-1);
    }
    // The object's class follows the chip type of the model just found; a chip type with a class
    // of its own always gets a fresh object.
    const int chipType = chip().Map.ChipType;
    if (mirx::needsNewTarget(chip(), chipType))
        replaceTarget(run, chipType);
    chip().QZ_BL_GetMapDetails(model);
    activated_ = true;
    report_.setModel(model, chip().Map.ChipType);
    checkReportedFlashSize(model);
    readUidForReport();
    // Last: the size and UID reads leave the port at the protocol object's base time-out.
    chip().QZ_SetComTimeout(run.timeoutMs);
    step.ok = true;
    return Next::goOn();
}

void ChipActions::readUidForReport() {
    if (!report_.enabled() || report_.uidRead() || !chip().QZ_IsComOpen())
        return;
    // UidText holds the twelve bytes as hex pairs with spaces between.
    QString text = chip().QZ_BL_GetUID() == 1 ? chip().UidText : QString();
    text.remove(QLatin1Char(' '));
    report_.setUid(QByteArray::fromHex(text.toLatin1()));
}

void ChipActions::checkReportedFlashSize(const QString &model) {
    // A warning only: some chips report less flash than they have, and a larger model may be
    // chosen on purpose. A chip that refuses the read is most likely read-protected: that is said
    // here, at the activation, rather than left to be guessed from each refused step.
    int reportedKb = 0;
    if (!chip().QZ_IsComOpen())
        return;
    const int read = chip().QZ_BL_ReadReportedFlashKb(&reportedKb);
    readProtected_ = read == MirxMCU::kReadRefused;
    if (readProtected_)
        con() << "The chip refused to tell its flash size: it is most likely read-protected. "
                 "Reads, writes and erases will be refused until -p --drp removes the "
                 "protection, which erases the whole flash"
              << Qt::endl;
    if (read != 1 || reportedKb == chip().Map.FlashSize)
        return;
    con() << "The chip reports " << reportedKb << " KB of flash, the model " << model << " has "
          << chip().Map.FlashSize << " KB: check the name given to -i" << Qt::endl;
}

// --- -e -----------------------------------------------------------------------------------------

void ChipActions::eraseHeading() {
    con() << " ERASING ... " << Qt::endl;
}

Next ChipActions::eraseAll(RunState &) {
    doing("the erase");
    RunReport::Step step(report_, "erase");
    step.set("pages", QStringLiteral("all"));
    if (chip().QZ_BL_EraseAll() == 0) {
        status("erasing all pages", false);
        recordCause(step, chip().QZ_LastFailure());
        closePort();
        keyPressStop(Prompt::Erase);
        return failExit(1);
    }
    status("erasing all pages", true);
    step.ok = true;
    return Next::goOn();
}

Next ChipActions::erasePages(RunState &, long count, const std::vector<long> &codes) {
    doing("the erase");
    RunReport::Step step(report_, "erase");
    QJsonArray listed;
    for (long c : codes)
        listed.append(static_cast<qint64>(c));
    step.set("pages", listed);
    MirxMCU &t = chip();
    const long pageCount = t.Map.PageCount;
    long below = 0;
    for (long c : codes) {
        if (c < 0) {
            // A negative code would reach the chip as a page number of 65535 (its low byte 255
            // for the one-byte ERASE): refused like any other malformed page list.
            const QString line =
                QStringLiteral("The page list of --sec has a negative page code [%1]").arg(c);
            report_.setFailure(line);
            con() << line << Qt::endl;
            closePort();
            keyPressStop(Prompt::WithLineEnd);
            return Next::exit(1);
        }
        if (c < pageCount)
            ++below;
    }
    if (below > pageCount) {
        const QString line = QStringLiteral("The page list of --sec has %1 codes below the page "
                                            "count %2, more than the chip has pages")
                                 .arg(below)
                                 .arg(pageCount);
        report_.setFailure(line);
        con() << line << Qt::endl;
        closePort();
        keyPressStop(Prompt::WithLineEnd);
        return Next::exit(1);
    }

    t.ErasePageCount = 0;
    t.ErasePageList.assign(static_cast<size_t>(qMax<long>(pageCount, 0)), 0);
    for (long c : codes) {
        if (c < pageCount)
            t.ErasePageList[static_cast<size_t>(t.ErasePageCount++)] = static_cast<quint16>(c);
    }
    long erased = 0;
    mirx::Failure firstFailure; // a later page's erase clears the target's record
    for (int i = 0; i < t.ErasePageCount; ++i) {
        if (mirx::stopRequested())
            return interrupted();
        if (t.QZ_BL_ErasePage(static_cast<quint8>(1), &t.ErasePageList[static_cast<size_t>(i)]) !=
            0)
            ++erased;
        else if (!firstFailure.failed())
            firstFailure = t.QZ_LastFailure();
    }
    if (erased != count) {
        status("erasing", false);
        recordCause(step, firstFailure);
        closePort();
        keyPressStop(Prompt::Erase);
        return failExit(1);
    }
    std::vector<quint16> numbers;
    for (long c : codes)
        numbers.push_back(static_cast<quint16>(c));
    writeEraseLine(con(), count, numbers);
    step.ok = true;
    return Next::goOn();
}

// --- -r -----------------------------------------------------------------------------------------

Next ChipActions::runCode(RunState &run) {
    doing("the start of the code");
    RunReport::Step step(report_, "run");
    const quint64 address = run.hasAddress ? run.address : chip().FlashStartAddr;
    step.set("address", QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0')));
    if (chip().QZ_BL_Go(address) == 1) {
        con() << "Your code is running..." << Qt::endl;
        step.ok = true;
    } else {
        report_.setFailure(QStringLiteral("run fails"));
        con() << "run fails " << Qt::endl;
        recordCause(step, chip().QZ_LastFailure());
        run.failed = true;
    }
    return Next::goOn();
}

// --- -p -----------------------------------------------------------------------------------------

bool ChipActions::resetStep(RunState &run) {
    const bool awake = chip().QZ_BL_Init() == MirxMCU::kAwake;
    status("reseting device", awake);
    if (!awake)
        run.failed = true;
    return awake;
}

bool ChipActions::protectionChanged(RunState &run, RunReport::Step *step, const char *text, bool ok,
                                    MirxMCU::ResetPause pause) {
    status(text, ok);
    if (!ok)
        recordCause(*step, chip().QZ_LastFailure());
    run.failed = run.failed || !ok;
    if (!pauseAfterReset(pause))
        return ok; // stopped: the chip finishes its reset by itself, nothing more is sent
    return resetStep(run) && ok;
}

void ChipActions::protect(RunState &run, Protection what) {
    doing("a protection change");
    RunReport::Step step(report_, "protect");
    step.set("change", what == Protection::EnableRead    ? QStringLiteral("enable-read")
                       : what == Protection::DisableRead ? QStringLiteral("disable-read")
                                                         : QStringLiteral("disable-write"));
    MirxMCU &t = chip();
    switch (what) {
    case Protection::EnableRead: {
        const bool on = t.QZ_BL_ReadoutProtect() == 1;
        step.ok = protectionChanged(run, &step, "enabling read protection", on,
                                    MirxMCU::ResetPause::ReadProtection);
        readProtected_ = readProtected_ || on;
        break;
    }
    case Protection::DisableRead: {
        bool ok = false;
        for (int attempt = 1; attempt <= kReadUnprotectAttempts && !ok; ++attempt) {
            ok = t.QZ_BL_ReadoutUnprotect() == 1;
            if (!ok && attempt < kReadUnprotectAttempts)
                t.QZ_BL_Init();
        }
        if (!ok) {
            status("disabling read protection", false); // no pause, no reset step
            recordCause(step, t.QZ_LastFailure());
            run.failed = true;
            break;
        }
        step.ok = protectionChanged(run, &step, "disabling read protection", true,
                                    MirxMCU::ResetPause::ReadProtection);
        // The chip accepted the change, and with it erased its flash.
        con() << "Read protection removed: the chip erased its whole flash" << Qt::endl;
        readProtected_ = false;
        break;
    }
    case Protection::DisableWrite:
        step.ok =
            protectionChanged(run, &step, "disabling write protection",
                              t.QZ_BL_WriteUnprotect() == 1, MirxMCU::ResetPause::WriteUnprotect);
        break;
    }
}

} // namespace isp
