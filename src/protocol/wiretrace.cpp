/*
 * Turns each frame and reply into one line of hex text and hands it to the mirx.wire logging
 * category. Each of the three functions tests the category first, so a trace that is off costs
 * neither the hex conversion nor the formatting. The times in the lines count from traceStart,
 * which is set once during static initialisation and then only read.
 */
#include "wiretrace.h"

#include "myHelper.h"

#include <chrono>

Q_LOGGING_CATEGORY(lcMirxWire, "mirx.wire", QtWarningMsg)

namespace mirx {
namespace wire {
namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point traceStart = Clock::now();

qint64 msSinceStart() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - traceStart).count();
}

} // namespace

void sent(const char *what, const QByteArray &bytes) {
    if (!lcMirxWire().isDebugEnabled())
        return;
    qCDebug(lcMirxWire).noquote().nospace()
        << QString::asprintf("%8lld ms  host>chip  %-20s ", msSinceStart(), what)
        << myHelper::byteArrayToHexStr(bytes);
}

void received(const char *data, qint64 result, qint64 asked, int waitMs, qint64 timeoutMs) {
    if (!lcMirxWire().isDebugEnabled())
        return;
    // The count is capped at asked, so no more than the requested bytes are copied out of data.
    const QString bytes =
        result > 0
            ? myHelper::byteArrayToHexStr(QByteArray(data, static_cast<int>(qMin(result, asked))))
            : QString(result < 0 ? QStringLiteral("(read failed)") : QStringLiteral("(nothing)"));
    qCDebug(lcMirxWire).noquote().nospace()
        << QString::asprintf("%8lld ms  chip>host  asked %lld, got %lld, waited %d ms, "
                             "time-out %lld ms: ",
                             msSinceStart(), asked, result, waitMs, timeoutMs)
        << bytes;
}

void timeoutSet(qint64 timeoutMs) {
    if (!lcMirxWire().isDebugEnabled())
        return;
    qCDebug(lcMirxWire).noquote().nospace()
        << QString::asprintf("%8lld ms  read time-out now %lld ms", msSinceStart(), timeoutMs);
}

} // namespace wire
} // namespace mirx
