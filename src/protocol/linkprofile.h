// How the link is driven: the two timing profiles, side by side.
//
// The standard profile is the bootloader exchange as the family documents it: a fixed wait
// before most replies, then one read of what has arrived; fields written byte by byte; READ and
// WRITE frames of 240 bytes (242 for a verify read). The fast profile drives the same commands as
// fast as the line allows: no fixed waits, every reply collected until the bytes the exchange
// expects are in (returning as soon as they are) against a deadline; each field sent with one
// write; frames of 256 bytes; WRITE frames that only hold 0xFF skipped after the whole flash was
// erased; the console's pauses after a reset slept rather than spun. Both judge a reply by the
// same acceptance rules and give the same results and texts.
#ifndef MIRX_LINKPROFILE_H
#define MIRX_LINKPROFILE_H

#include <QtGlobal>

namespace mirx {

struct LinkProfile {
    const char *name;
    // Make the fixed waits before replies and read once after them (standard), or collect the
    // expected bytes against a deadline (fast).
    bool fixedWaits;
    // Write each field of a frame in one write instead of byte by byte.
    bool oneWritePerField;
    // Frame sizes the target layer uses for READ (upload), READ (verify) and WRITE.
    int readFrameBytes;
    int verifyFrameBytes;
    int writeFrameBytes;
    // After a whole-flash erase, do not send WRITE frames whose bytes are all 0xFF.
    bool skipErasedFrames;
    // Sleep through the pauses after a reset instead of spinning.
    bool sleepingPauses;
    // Deadlines of the collecting reads (fast profile): the wake-up's window, and an erase's
    // reply at least eraseBaseMs + erasePerKbMs for every KB erased (or the port's time-out when
    // that is longer).
    int wakeUpWindowMs;
    int eraseBaseMs;
    int erasePerKbMs;

    // The deadline of an erase reply for kb KB erased, given the port's time-out.
    qint64 eraseDeadlineMs(quint64 kb, qint64 portTimeoutMs) const {
        const qint64 needed = eraseBaseMs + static_cast<qint64>(kb) * erasePerKbMs;
        return qMax(needed, portTimeoutMs);
    }
};

// The standard exchange: the default.
const LinkProfile &standardProfile();
// The fast link mode (-c --fast).
const LinkProfile &fastProfile();

} // namespace mirx

#endif // MIRX_LINKPROFILE_H
