// The operations of the main options, as the command-line walk calls them. The walk consumes a
// main option's list, stores the values in the settings globals and the run state, and then
// calls the operation here. Each operation prints its own headings, status lines and failure
// texts (with the port closing and key-press stop that go with them) and tells the walk how to
// continue.
#ifndef MIRX_CONSOLE_ACTIONS_H
#define MIRX_CONSOLE_ACTIONS_H

#include "mirxmcu.h"
#include "programmer.h"
#include "report.h"
#include "runstate.h"

#include <QString>
#include <vector>

namespace isp {

// What the walk does after an operation.
struct Next {
    enum Kind { GoOn, Exit, Restart };
    Kind kind = GoOn;
    int status = 0; // exit status when kind is Exit

    static Next goOn() { return {GoOn, 0}; }
    static Next exit(int status) { return {Exit, status}; }
    static Next restart() { return {Restart, 0}; }
};

enum class Protection { EnableRead, DisableRead, DisableWrite }; // --erp, --drp, --dwp

class Actions {
public:
    virtual ~Actions() = default;

    // Start-up: build the device catalogue and a fresh base target chip object holding the
    // stored port defaults. The port stays closed.
    virtual void setUp(const RunState &run) = 0;
    // Closes the port if it is open.
    virtual void closePort() = 0;

    // -c after its list: configure the port from the settings globals and the run state, open it.
    virtual Next openPort(RunState &run) = 0;
    // -i: wake the bootloader and activate the model. Restart asks for the run to start over.
    virtual Next activate(RunState &run, const QString &model) = 0;

    // -e: heading written for every sub-option while erasing is allowed.
    virtual void eraseHeading() = 0;
    // -e --all. GoOn means the flash was erased.
    virtual Next eraseAll(RunState &run) = 0;
    // -e --sec: count as given and the page codes that followed it, in order. GoOn means every
    // listed page was erased.
    virtual Next erasePages(RunState &run, long count, const std::vector<long> &codes) = 0;

    // -d --fn: load run.fileName into run.image (an Intel HEX file also sets the run address).
    virtual Next loadImage(RunState &run) = 0;
    // -d: write run.image at the run address.
    virtual Next download(RunState &run) = 0;
    // -d --v: compare the flash with run.image.
    virtual void verify(RunState &run) = 0;

    // -u after its list: read the whole flash into run.fileName.
    virtual Next upload(RunState &run) = 0;
    // -r after its list: start the code at the run address (the flash start when none was
    // given). A failed start lets the walk go on.
    virtual Next runCode(RunState &run) = 0;

    // -p: one protection change, then the chip's reset.
    virtual void protect(RunState &run, Protection what) = 0;
    // -o --get --fn: option bytes into run.fileName.
    virtual Next getOptionBytes(RunState &run) = 0;
    // -o --set --fn: option bytes from run.fileName.
    virtual Next setOptionBytes(RunState &run) = 0;

    // A step the walk refuses: prints the line, closes the port and ends the run with status 1.
    virtual Next refuse(const QString &line) = 0;

    // -c --report FILE: the run's record goes to FILE. False, with the system's reason, when
    // FILE cannot be opened for appending.
    virtual bool setReportFile(const QByteArray &, QString *) { return true; }

    // Asked after every operation that lets the walk go on: GoOn, or how the run ends instead
    // (a stop asked for by a signal, a port whose device is gone).
    virtual Next checkpoint(RunState &) { return Next::goOn(); }
    // The walk printed the line that ends the run (a wrong word, a malformed page list, an
    // unknown wiring).
    virtual void endingLine(const QString &) {}
    // The run is about to end with this status (the port is still open). Returns the status
    // the program ends with.
    virtual int endRun(const RunState &, int status) { return status; }
};

// The operations on the attached chip, through the target chip object pMCUChipObj.
class ChipActions : public Actions {
public:
    void setUp(const RunState &run) override;
    void closePort() override;
    Next openPort(RunState &run) override;
    Next activate(RunState &run, const QString &model) override;
    void eraseHeading() override;
    Next eraseAll(RunState &run) override;
    Next erasePages(RunState &run, long count, const std::vector<long> &codes) override;
    Next loadImage(RunState &run) override;
    Next download(RunState &run) override;
    void verify(RunState &run) override;
    Next upload(RunState &run) override;
    Next runCode(RunState &run) override;
    void protect(RunState &run, Protection what) override;
    Next getOptionBytes(RunState &run) override;
    Next setOptionBytes(RunState &run) override;
    Next checkpoint(RunState &run) override;
    void endingLine(const QString &line) override;
    // Writes the record: a run that would end with status 0 ends with 1 when it cannot.
    int endRun(const RunState &run, int status) override;
    bool setReportFile(const QByteArray &path, QString *reason) override;
    Next refuse(const QString &line) override;

private:
    // A status line in the plain form; a [KO] is the run's failure line for the report.
    void status(const char *text, bool ok);
    // The chip's unique ID for the report, read once after the first activation of the run.
    void readUidForReport();
    // The end of a run stopped by a signal: one line saying what was stopped, the port closed,
    // status 128 + the signal.
    Next interrupted();
    // The end of a run whose port is gone: one line naming it, the port closed, status 1.
    Next portGone();
    // A failure exit: the port named when it is gone, closed, and the run ended with status.
    Next failExit(int status);
    // What the run is doing, for the line of an interruption; and whether a progress line is
    // open on the console (a stop then starts its line on a new one).
    void doing(const char *activity, bool progress = false);
    // -d: the end of a download that did not finish, from the runner's result; lineOpen: the
    // progress line is not ended.
    Next downloadEnd(const RunState &run, const mirx::RunResult &result, bool sectors,
                     bool lineOpen, RunReport::Step &step, RunReport::Step *eraseStep);
    // Each erased unit the download could not complete, saved beside the image file (else in
    // the working folder) with one line naming the file and the command that restores it.
    void saveRescue(const RunState &run, const std::vector<mirx::Segment> &units, bool sectors);
    friend class DownloadText;
    // The fast mode's checksum helper (actions_chipcrc.cpp). Whether the run uses it.
    bool usesHelper(const RunState &run) const;
    // How asking the helper ended: Checked with its CRCs; Instead: one line said why it was not
    // used (none when the port is gone), the step goes on without it; Stopped: a stop request;
    // Lost: the chip stays silent and could not be reset, one line said so and the run ends with
    // status 1.
    enum class OnChip { Checked, Instead, Stopped, Lost };
    // The chip's CRC of each range. instead: what the step does without them, for the line
    // that says so. A chip that does not come back is reset through the lines when they are
    // wired (the rest of the run then goes without the helper).
    OnChip chipCrcs(RunState &run, const std::vector<mirx::Range> &ranges, const QString &instead,
                    std::vector<quint32> *crcs);
    // -d --v: the verify's ranges cut at the units' boundaries and checked on the chip; on
    // Checked, *ranges keeps only the units whose CRC is not the image's, to be read back.
    OnChip verifyOnChip(RunState &run, std::vector<mirx::Segment> *ranges);
    // -d --erase: the units of the plan that already hold the image are left out of it, in one
    // line; the download's step lists them ("skipped").
    Next skipHeldUnits(RunState &run, mirx::FlashPlan *plan, bool sectors, RunReport::Step &step);
    // Holds the chip in reset through the lines and wakes its bootloader; false without lines.
    bool resetThroughLines();
    // Wakes the bootloader once after a reset of the chip and reports it; true when it answered.
    bool resetStep(RunState &run);
    // A protection change's status line, the pause while the chip resets, the reset step; true
    // when the change and the reset step both succeeded. A stop ends the pause and leaves out the
    // reset step: true then when the change succeeded.
    bool protectionChanged(RunState &run, RunReport::Step *step, const char *text, bool ok,
                           MirxMCU::ResetPause pause);
    // Replaces the target object by one of the class for chipType and opens the port through it.
    void replaceTarget(const RunState &run, int chipType);
    void configurePort(const RunState &run);
    // -c --lines: the pins, the bootloader entered (reset held, BOOT0 high, reset released),
    // and what follows every open of the port.
    // False when the port cannot drive its modem lines (a pty, an adapter without DTR/RTS): the
    // first time, one line says so, and the run goes on as without --lines.
    bool setBoot(bool high);
    bool holdReset(bool held);
    bool driveLine(MirxMCU::Line line, bool asserted);
    void enterBootloader();
    void openedThroughLines();
    // After -i: one line when the flash size the chip reports differs from the model's, or when
    // the chip refuses the read (read protection).
    void checkReportedFlashSize(const QString &model);

    // After a failed step's own text: the cause line (causetext.h), which a lost port leaves
    // out (its own line follows), and the exchange that failed in the step's report: command,
    // stage, answer, address, and for an incomplete answer the bytes received and expected.
    // Nothing when none failed. lineOpen: the output's last line is not ended yet. True when the
    // line was printed.
    bool recordCause(RunReport::Step &step, const mirx::Failure &cause, bool lineOpen = false);

    bool activated_ = false; // a model was activated with -i in this run
    // The chip refused the size read at its activation, or -p --erp or -o --set turned read
    // protection on since: a refused erase, write or read is then most likely read protection.
    bool readProtected_ = false;
    const char *activity_ = "the run";
    bool progressOpen_ = false;
    Wiring wiring_ = Wiring::None;
    bool linesRefused_ = false; // the port refused to drive a modem line in this run
    RunReport report_;          // the record of the invocation (-c --report), across restarts
    bool started_ = false;      // setUp ran once: later runs are restarts
    bool chipLost_ = false;     // the chip did not come back from the helper: the run ends
};

} // namespace isp

#endif
