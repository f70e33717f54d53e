#include "programmer.h"

#include "mirxmcu.h"
#include "stoprequest.h"

#include <algorithm>

namespace mirx {

namespace {

bool allErased(const char *data, int length) {
    return std::all_of(data, data + length, [](char c) { return c == '\xFF'; });
}

bool overlaps(const Range &r, quint64 first, quint64 length) {
    return first < r.first + r.size && r.first < first + length;
}

// Whether frame f holds kept bytes of unit u.
bool holdsKept(const FlashPlan &plan, const PlanFrame &f, const EraseUnit &u) {
    const quint64 length = static_cast<quint64>(f.frame.length);
    if (!overlaps(u.range, f.address, length))
        return false;
    for (const Range &k : plan.keep)
        if (overlaps(k, f.address, length) && overlaps(k, u.range.first, u.range.size))
            return true;
    return false;
}

} // namespace

RunResult Programmer::fail(Phase phase, RunResult::End end, quint64 address) {
    RunResult r;
    r.end = end;
    r.address = address;
    r.cause = target_.QZ_LastFailure();
    if (events_ != nullptr)
        events_->phaseFailed(phase, r.cause, address);
    return r;
}

RunResult Programmer::readKept(FlashPlan &plan) {
    if (events_ != nullptr)
        events_->phaseStarted(Phase::ReadKept);
    for (const Range &k : plan.keep) {
        const int length = static_cast<int>(k.size);
        QByteArray reads[3];
        for (int i = 0; i < 3; ++i) {
            reads[i] = QByteArray(length, '\xFF');
            if (i == 2 && reads[0] == reads[1])
                break;
            if (target_.QZ_BL_ReadRange(k.first, length, reads[i].data()) == 0) {
                if (stopRequested()) {
                    RunResult r;
                    r.end = RunResult::Stopped;
                    return r;
                }
                return fail(Phase::ReadKept, RunResult::ReadFailed, k.first);
            }
        }
        const QByteArray *agreed = nullptr;
        if (reads[0] == reads[1] || reads[0] == reads[2])
            agreed = &reads[0];
        else if (reads[1] == reads[2])
            agreed = &reads[1];
        if (agreed == nullptr) {
            int at = 0;
            while (at < length && reads[0].at(at) == reads[1].at(at))
                ++at;
            RunResult r;
            r.end = RunResult::KeptUnsteady;
            r.address = k.first + static_cast<quint64>(at);
            if (events_ != nullptr)
                events_->phaseFailed(Phase::ReadKept, Failure{}, r.address);
            return r;
        }
        std::copy(agreed->begin(), agreed->end(),
                  plan.bytes.begin() + static_cast<int>(k.first - plan.writeAt));
    }
    if (events_ != nullptr)
        events_->phaseFinished(Phase::ReadKept);
    return RunResult{};
}

bool Programmer::sendFrame(const FlashPlan &plan, const PlanFrame &f) {
    const char *data = plan.bytes.constData() + f.frame.offset;
    if (!f.send || (f.skipIfErased && allErased(data, f.frame.length)))
        return true;
    return target_.QZ_BL_WriteFrame(f.address, data, f.frame.length) != 0;
}

void Programmer::rescueIncomplete(const FlashPlan &plan, std::size_t doneFrames,
                                  std::size_t erasedCount, RunResult *result) const {
    result->rescue.clear();
    for (std::size_t u = 0; u < erasedCount && u < plan.units.size(); ++u) {
        if (plan.unitLastFrame[u] >= 0 &&
            static_cast<std::size_t>(plan.unitLastFrame[u]) < doneFrames)
            continue;
        const Range r = plan.units[u].range;
        result->rescue.push_back(
            Segment{r.first, plan.bytes.mid(static_cast<int>(r.first - plan.writeAt),
                                            static_cast<int>(r.size))});
    }
}

void Programmer::restore(const FlashPlan &plan, std::size_t from, std::size_t erasedCount,
                         RunResult *result) {
    std::vector<bool> incomplete(plan.units.size(), false);
    for (std::size_t u = 0; u < erasedCount && u < plan.units.size(); ++u)
        incomplete[u] =
            plan.unitLastFrame[u] < 0 || static_cast<std::size_t>(plan.unitLastFrame[u]) >= from;
    for (std::size_t i = from; i < plan.frames.size(); ++i) {
        const PlanFrame &f = plan.frames[i];
        bool needed = false;
        for (std::size_t u = 0; u < plan.units.size() && !needed; ++u)
            needed = incomplete[u] && holdsKept(plan, f, plan.units[u]);
        if (!needed)
            continue;
        if (!sendFrame(plan, f)) {
            // What could not be written back goes to the rescue: every unit still incomplete.
            result->cause = target_.QZ_LastFailure();
            result->rescue.clear();
            for (std::size_t u = 0; u < plan.units.size(); ++u) {
                if (!incomplete[u])
                    continue;
                const Range r = plan.units[u].range;
                result->rescue.push_back(
                    Segment{r.first, plan.bytes.mid(static_cast<int>(r.first - plan.writeAt),
                                                    static_cast<int>(r.size))});
            }
            return;
        }
    }
}

RunResult Programmer::run(FlashPlan &plan, const std::vector<int32_t> &protection) {
    // Every unit written: those to erase and those found blank.
    std::vector<EraseUnit> written = plan.units;
    written.insert(written.end(), plan.blank.begin(), plan.blank.end());
    for (const EraseUnit &u : written) {
        if (u.number < protection.size() && protection[u.number] != 0) {
            RunResult r;
            r.end = RunResult::Protected;
            r.unit = u.number;
            r.address = u.range.first;
            if (events_ != nullptr)
                events_->phaseFailed(Phase::Erase, Failure{}, r.address);
            return r;
        }
    }

    if (!plan.keep.empty()) {
        const RunResult read = readKept(plan);
        if (read.end != RunResult::Done)
            return read;
    }
    std::size_t erased = 0;
    if (!plan.units.empty()) {
        if (events_ != nullptr)
            events_->phaseStarted(Phase::Erase);
        for (const EraseUnit &u : plan.units) {
            if (stopRequested()) {
                RunResult r;
                r.end = RunResult::Stopped;
                r.erased = erased > 0;
                restore(plan, 0, erased, &r);
                return r;
            }
            quint16 number = u.number;
            if (target_.QZ_BL_ErasePage(static_cast<quint8>(1), &number) == 0) {
                RunResult r = fail(Phase::Erase, RunResult::EraseFailed, u.range.first);
                // The refused unit may be erased in part: it is rescued with the others.
                r.erased = true;
                rescueIncomplete(plan, 0, erased + 1, &r);
                return r;
            }
            ++erased;
        }
        for (const EraseUnit &u : plan.units)
            target_.QZ_NoteErased(u.range.first, u.range.size);
        if (events_ != nullptr)
            events_->phaseFinished(Phase::Erase);
    }
    // A blank unit is erased flash as well.
    for (const EraseUnit &u : plan.blank)
        target_.QZ_NoteErased(u.range.first, u.range.size);

    if (events_ != nullptr)
        events_->phaseStarted(Phase::Write);
    const qint64 size = plan.bytes.size();
    for (std::size_t i = 0; i < plan.frames.size(); ++i) {
        const PlanFrame &f = plan.frames[i];
        if (stopRequested()) {
            RunResult r;
            r.end = RunResult::Stopped;
            r.erased = erased > 0;
            restore(plan, i, erased, &r);
            return r;
        }
        if (f.frame.block == 1 && f.frame.offset == 0 && events_ != nullptr)
            events_->writeStarted();
        if (!sendFrame(plan, f)) {
            if (events_ != nullptr)
                events_->writeFailed(f.frame.block);
            RunResult r = fail(Phase::Write, RunResult::WriteFailed, f.address);
            r.erased = erased > 0;
            rescueIncomplete(plan, i, erased, &r);
            return r;
        }
        if (events_ == nullptr)
            continue;
        if (f.frame.endsBlock)
            events_->blockWritten(blockPercent(f.frame.block, size));
        else if (f.frame.shortTailEnd)
            events_->tailWritten();
    }
    if (events_ != nullptr)
        events_->phaseFinished(Phase::Write);
    RunResult done;
    done.erased = erased > 0;
    return done;
}

RunResult Programmer::verify(const QByteArray &bytes, quint64 writeAt,
                             const std::vector<Range> &ranges) {
    if (events_ != nullptr)
        events_->phaseStarted(Phase::Verify);
    for (const Range &r : ranges) {
        const qint64 offset = static_cast<qint64>(r.first - writeAt);
        if (offset < 0 || offset + static_cast<qint64>(r.size) > bytes.size() ||
            target_.QZ_BL_VerifyData(bytes.constData() + offset, static_cast<qint64>(r.size),
                                     r.first) == 0)
            return fail(Phase::Verify, RunResult::VerifyFailed, r.first);
    }
    if (events_ != nullptr)
        events_->phaseFinished(Phase::Verify);
    return RunResult{};
}

} // namespace mirx
