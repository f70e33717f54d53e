// The runner of a download plan (flashplan.h): it reads the bytes to keep, erases the plan's
// units, writes its frames and verifies its ranges through the target object's operations, and
// tells what it does as events. It prints nothing; the console turns the events into text.
//
// Kept bytes are never lost: they are read twice (a third time where the two reads differ) before
// the first erase; a stop request after the first erase first writes back the kept bytes of every
// erased unit not yet complete; a failure after the first erase hands back each incomplete erased
// unit as it should be (its kept bytes with the image's), for the console to save.
#ifndef MIRX_PROGRAMMER_H
#define MIRX_PROGRAMMER_H

#include "failure.h"
#include "flashplan.h"
#include "progress.h"

#include <QByteArray>
#include <QtGlobal>

#include <vector>

class MirxMCU;

namespace mirx {

enum class Phase { ReadKept, Erase, Write, Verify };

// Phase events, and the write's progress as WriteProgress has it.
class DownloadEvents : public WriteProgress {
public:
    virtual void phaseStarted(Phase) {}
    virtual void phaseFinished(Phase) {}
    // cause: the exchange that failed (command, stage, answer, address), when one did.
    virtual void phaseFailed(Phase, const Failure & /*cause*/, quint64 /*address*/) {}
};

struct RunResult {
    enum End {
        Done,
        Stopped,      // a stop request; every kept byte written back (or in rescue)
        ReadFailed,   // the kept bytes could not be read: nothing erased
        KeptUnsteady, // no two reads of the kept bytes agree at address: nothing erased
        Protected,    // unit `unit` is write protected: nothing erased
        EraseFailed,  // an erase was refused or not answered
        WriteFailed,  // a WRITE was refused or not answered
        VerifyFailed, // the chip's bytes differ, or the verify's read failed
    };
    End end = Done;
    quint64 address = 0; // where it failed: the kept byte, the unit, the frame
    int unit = -1;       // Protected: the unit's number
    Failure cause;       // the exchange that failed, when one did
    bool erased = false; // some unit was erased
    // Erased units that are not complete on the chip: each as it should be.
    std::vector<Segment> rescue;
};

class Programmer {
public:
    Programmer(MirxMCU &target, DownloadEvents *events) : target_(target), events_(events) {}

    // Reads the kept bytes into plan.bytes, checks the protection of the units and of the blank
    // ones, erases the units, notes both as erased flash and writes the frames. protection: one
    // entry per page or sector (1 = protected), as the target's PageProtect; empty when it is not
    // known.
    RunResult run(FlashPlan &plan, const std::vector<int32_t> &protection);

    // Compares the chip with bytes (at writeAt) over the ranges, in order; stops at the first
    // difference (the target's QZ_LastMismatch then tells it).
    RunResult verify(const QByteArray &bytes, quint64 writeAt, const std::vector<Range> &ranges);

private:
    RunResult readKept(FlashPlan &plan);
    // Writes the frames from index `from` that carry kept bytes of units[0 .. erasedCount) not
    // yet complete; the units still incomplete after it go into *rescue.
    void restore(const FlashPlan &plan, std::size_t from, std::size_t erasedCount,
                 RunResult *result);
    bool sendFrame(const FlashPlan &plan, const PlanFrame &f);
    void rescueIncomplete(const FlashPlan &plan, std::size_t doneFrames, std::size_t erasedCount,
                          RunResult *result) const;
    RunResult fail(Phase phase, RunResult::End end, quint64 address);

    MirxMCU &target_;
    DownloadEvents *events_;
};

} // namespace mirx

#endif // MIRX_PROGRAMMER_H
