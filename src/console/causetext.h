// The cause line of a failed step: the exchange with the chip that failed, worded from the
// failure the target object keeps (command, stage, answer, address, bytes), e.g.
// "WRITE MEMORY at 0x08000400: the chip refused the data (NACK)". For a refused erase, write or
// read it adds the likely reason: read protection when the chip is known to be read-protected,
// otherwise, for an erase or a write to the flash, write protection.
#ifndef MIRX_CONSOLE_CAUSETEXT_H
#define MIRX_CONSOLE_CAUSETEXT_H

#include <QString>

namespace mirx {
struct Failure;
}

namespace isp {

// The line, without a line end; empty when no exchange failed (nothing failed, or the request
// was refused before anything was sent). readProtected: the chip refused to tell its flash size
// at its activation (or read protection was turned on since).
QString causeLine(const mirx::Failure &failure, bool readProtected);

} // namespace isp

#endif // MIRX_CONSOLE_CAUSETEXT_H
