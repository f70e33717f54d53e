#include "causetext.h"

#include "chiptypes.h"
#include "programmer.h" // mirx::Failure, as the runner and the target object hand it up

namespace isp {

namespace {

using Answer = mirx::Failure::Answer;

bool is(const char *text, const char *word) {
    return text != nullptr && qstrcmp(text, word) == 0;
}

bool isErase(const mirx::Failure &f) {
    return is(f.command, "ERASE") || is(f.command, "EXTENDED ERASE");
}

bool isWrite(const mirx::Failure &f) {
    return is(f.command, "WRITE MEMORY");
}

bool isRead(const mirx::Failure &f) {
    return is(f.command, "READ MEMORY");
}

// The family's flash lies from its start up to the code region's end; the option bytes and the
// system memory lie above it, the SRAM at kSramStart.
constexpr quint64 kFlashRegionEnd = 0x10000000;

bool inFlash(const mirx::Failure &f) {
    return f.address >= mirx::kFlashStart && f.address < kFlashRegionEnd;
}

// The stages after which a chip reports a refused erase or write of a protected page: the
// command's last field.
bool isFinalStage(const char *stage) {
    return is(stage, "data") || is(stage, "pages") || is(stage, "whole flash") ||
           is(stage, "special code");
}

// What the host sent at the stage, as the line names it.
QString sentAt(const mirx::Failure &f) {
    const char *stage = f.stage;
    if (is(stage, "data"))
        return isRead(f) ? QStringLiteral("the byte count") : QStringLiteral("the data");
    if (is(stage, "pages"))
        return QStringLiteral("the page list");
    if (is(stage, "whole flash"))
        return QStringLiteral("the whole-flash erase");
    if (is(stage, "special code"))
        return QStringLiteral("the erase code");
    if (is(stage, "wake-up"))
        return QStringLiteral("the byte 0x7F");
    if (stage == nullptr)
        return QStringLiteral("the command");
    return QStringLiteral("the ") + QLatin1String(stage); // command, address
}

QString within(qint64 ms) {
    return ms > 0 ? QStringLiteral(" within %1 ms").arg(ms) : QString();
}

// What went wrong at the stage.
QString whatHappened(const mirx::Failure &f) {
    const bool second = is(f.stage, "second reply");
    switch (f.answer) {
    case Answer::Nack:
        return second ? QStringLiteral("the chip took the command, then refused the change (NACK)")
                      : QStringLiteral("the chip refused %1 (NACK)").arg(sentAt(f));
    case Answer::Silence:
        if (second)
            return QStringLiteral("the chip took the command, then sent no second reply") +
                   within(f.timeoutMs);
        if (is(f.stage, "wake-up")) // read after a fixed wait, not within the port's time-out
            return QStringLiteral("no answer to the byte 0x7F");
        if (isRead(f) && is(f.stage, "data")) // the data is the answer
            return QStringLiteral("no answer") + within(f.timeoutMs);
        return QStringLiteral("no answer to %1").arg(sentAt(f)) + within(f.timeoutMs);
    case Answer::Incomplete:
        return QStringLiteral("%1 of %2 bytes arrived").arg(f.received).arg(f.expected);
    case Answer::Other:
        return second ? QStringLiteral("the chip took the command, then sent an unexpected "
                                       "second reply")
                      : QStringLiteral("an unexpected answer to %1").arg(sentAt(f));
    case Answer::None:
        break;
    }
    return QString();
}

QString likelyReason(const mirx::Failure &f, bool readProtected) {
    if (f.answer != Answer::Nack || !(isErase(f) || isWrite(f) || isRead(f)))
        return QString();
    if (readProtected)
        return QStringLiteral("; likely reason: read protection (-p --drp removes it, which "
                              "erases the whole flash)");
    const bool flash = isErase(f) || (f.hasAddress && inFlash(f));
    if (!isRead(f) && flash && isFinalStage(f.stage))
        return QStringLiteral("; likely reason: write protection (-p --dwp removes it)");
    return QString();
}

} // namespace

QString causeLine(const mirx::Failure &f, bool readProtected) {
    if (!f.failed() || f.answer == Answer::None)
        return QString();
    QString line = QLatin1String(f.command);
    if (f.hasAddress)
        line += QStringLiteral(" at 0x%1").arg(f.address, 8, 16, QLatin1Char('0'));
    return line + QStringLiteral(": ") + whatHappened(f) + likelyReason(f, readProtected);
}

} // namespace isp
