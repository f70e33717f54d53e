// The wire trace: every frame sent to the chip and every reply read from it, logged through the
// Qt logging category "mirx.wire" at debug level. Off by default; turn it on with
//   QT_LOGGING_RULES="mirx.wire.debug=true"
// Lines go to Qt's message handler (standard error by default), never to standard output.
#ifndef MIRX_WIRETRACE_H
#define MIRX_WIRETRACE_H

#include <QByteArray>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMirxWire)

namespace mirx {
namespace wire {

// Host to chip: `what` names the frame ("READ MEMORY", "address", ...).
void sent(const char *what, const QByteArray &bytes);
// Chip to host: `result` is what the read returned (bytes, 0 on time-out, -1 on failure) for
// `asked` bytes requested, after a fixed wait of `waitMs` (0: none) with the port's read
// time-out `timeoutMs` in force.
void received(const char *data, qint64 result, qint64 asked, int waitMs, qint64 timeoutMs);
// A change of the port's read time-out made by the protocol.
void timeoutSet(qint64 timeoutMs);

} // namespace wire
} // namespace mirx

#endif // MIRX_WIRETRACE_H
