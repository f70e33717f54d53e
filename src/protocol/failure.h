// Why the last bootloader command failed, kept beside the small result code: which command, at
// which stage of its exchange, what the chip sent there, and the address it was about.
#ifndef MIRX_FAILURE_H
#define MIRX_FAILURE_H

#include <QtGlobal>

namespace mirx {

struct Failure {
    // What came back at the failing stage.
    enum class Answer {
        None,       // nothing failed
        Nack,       // the chip refused (NACK)
        Silence,    // nothing came within the read time-out
        Incomplete, // an acknowledged reply that stopped short
        Other       // bytes that are neither the expected ACK nor a NACK
    };
    const char *command = nullptr; // e.g. "READ MEMORY"; null when nothing failed
    const char *stage = nullptr;   // "command", "address", "data", "pages", "second reply" ...
    Answer answer = Answer::None;
    bool hasAddress = false;
    quint32 address = 0;
    // The bytes that came at the failing stage and those it waits for (an incomplete answer).
    int received = 0;
    int expected = 0;
    qint64 timeoutMs = 0; // the read time-out in force at the failing stage

    bool failed() const { return command != nullptr; }
};

// "NACK", "no answer", "an incomplete answer", "an unexpected answer", "" for None.
const char *answerText(Failure::Answer answer);

} // namespace mirx

#endif // MIRX_FAILURE_H
