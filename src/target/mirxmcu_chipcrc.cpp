// MirxMCU::QZ_BL_ChipCrc: the flash checksum helper run over the bootloader.
#include "mirxmcu.h"

#include "stoprequest.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace chipcrc = mirx::chipcrc;

qint64 microsecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// A fresh nonce for each run (from the clock, the process and a count), so that results left in
// SRAM by an earlier run are not taken for this run's.
quint32 nextNonce() {
    static std::atomic<quint32> counter{0};
    const quint64 parts[3] = {quint64(Clock::now().time_since_epoch().count()), quint64(getpid()),
                              quint64(counter.fetch_add(1))};
    return mirx::crc32(reinterpret_cast<const char *>(parts), qint64(sizeof parts));
}

bool refusedAtCommand(const mirx::Failure &f) {
    return f.answer == mirx::Failure::Answer::Nack && f.stage != nullptr &&
           qstrcmp(f.stage, "command") == 0;
}

} // namespace

int MirxMCU::QZ_BL_ChipCrc(const std::vector<mirx::Range> &ranges, chipcrc::Outcome *outcome) {
    chipcrc::Outcome local;
    chipcrc::Outcome &out = outcome ? *outcome : local;
    out = chipcrc::Outcome();
    const auto fail = [&out](chipcrc::End end) {
        out.end = end;
        out.crcs.clear();
        return 0;
    };
    if (!chipcrc::hasRoom(Map.SramSize))
        return fail(chipcrc::End::NoRoom);
    for (const mirx::Range &r : ranges)
        if (r.size > 0 && regionOf(r.first, qint64(r.size)) != mirx::MemoryRegion::Flash)
            return fail(chipcrc::End::NotFlash);

    const quint32 base = chipcrc::helperBase(Map.SramSize);
    const std::vector<chipcrc::Run> runs = chipcrc::planRuns(ranges);
    std::vector<quint32> pieceCrcs;
    for (const chipcrc::Run &run : runs) {
        if (mirx::stopRequested())
            return fail(chipcrc::End::Stopped);
        const quint32 nonce = nextNonce();
        const QByteArray parameters = chipcrc::parameterBlock(nonce, run);
        const QByteArray image = chipcrc::sramImage(base, nonce, run);

        Clock::time_point start = Clock::now();
        for (const mirx::Frame &f :
             mirx::transferPlan(quint64(image.size()), Cmd.linkProfile().writeFrameBytes)) {
            if (Cmd.QZ_WRITE(static_cast<unsigned long>(base + f.offset), f.length,
                             image.constData() + f.offset) != basecommand::ResultOk)
                return fail(refusedAtCommand(Cmd.lastFailure()) ? chipcrc::End::ReadProtection
                                                                : chipcrc::End::LinkFailed);
        }
        out.writeUs += microsecondsSince(start);

        start = Clock::now();
        if (Cmd.QZ_GO(base) != basecommand::ResultOk)
            return fail(Cmd.lastFailure().answer == mirx::Failure::Answer::Nack
                            ? chipcrc::End::GoRefused
                            : chipcrc::End::LinkFailed);
        ++out.runs;
        // Whatever comes while the helper runs is not an answer.
        Cmd.ComPort->clear();
        std::this_thread::sleep_until(Clock::now() +
                                      std::chrono::microseconds(chipcrc::estimateUs(run)) +
                                      std::chrono::milliseconds(chipcrc::kStartUpMs));
        out.runUs += microsecondsSince(start);

        start = Clock::now();
        const bool awake = QZ_BL_Wake();
        out.wakeUs += microsecondsSince(start);
        if (!awake)
            return fail(mirx::stopRequested() ? chipcrc::End::Stopped
                        : QZ_PortLost()       ? chipcrc::End::LinkFailed
                                              : chipcrc::End::ChipSilent);

        start = Clock::now();
        QByteArray results(chipcrc::resultBytes(run), '\0');
        const int read = Cmd.QZ_READ(chipcrc::resultsAddress(base), results.size(), results.data());
        out.readUs += microsecondsSince(start);
        if (read != basecommand::ResultOk)
            return fail(refusedAtCommand(Cmd.lastFailure()) ? chipcrc::End::ReadProtection
                                                            : chipcrc::End::LinkFailed);
        std::vector<quint32> crcs;
        out.verdict = chipcrc::checkResults(results, nonce, parameters, &crcs);
        if (out.verdict != chipcrc::Verdict::Believed)
            return fail(chipcrc::End::Unconfirmed);
        pieceCrcs.insert(pieceCrcs.end(), crcs.begin(), crcs.end());
    }
    out.crcs = chipcrc::joinPieces(int(ranges.size()), runs, pieceCrcs);
    out.end = chipcrc::End::Done;
    return 1;
}
