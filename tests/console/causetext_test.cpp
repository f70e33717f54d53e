// The cause line after a failed step's text: each command, stage and answer the protocol layer
// records, worded as the console prints it, with the likely reason of a refusal.
#include "causetext.h"

#include "programmer.h" // mirx::Failure

#include <gtest/gtest.h>

#include <string>

namespace {

using Answer = mirx::Failure::Answer;

constexpr bool kReadProtected = true;

struct CauseCase {
    const char *command;
    const char *stage;
    Answer answer;
    bool hasAddress;
    quint32 address;
    int received, expected;
    qint64 timeoutMs;
    bool readProtected;
    const char *line;
};

const char *const kWriteProtection = "; likely reason: write protection (-p --dwp removes it)";
const char *const kReadProtection =
    "; likely reason: read protection (-p --drp removes it, which erases the whole flash)";

std::string with(const char *line, const char *reason) {
    return std::string(line) + reason;
}

const CauseCase kCases[] = {
    // WRITE MEMORY: each stage refused, silent, answered with other bytes.
    {"WRITE MEMORY", "command", Answer::Nack, true, 0x08000400, 1, 1, 1000, false,
     "WRITE MEMORY at 0x08000400: the chip refused the command (NACK)"},
    {"WRITE MEMORY", "address", Answer::Nack, true, 0x08000400, 1, 1, 1000, false,
     "WRITE MEMORY at 0x08000400: the chip refused the address (NACK)"},
    {"WRITE MEMORY", "data", Answer::Silence, true, 0x08000400, 0, 1, 5000, false,
     "WRITE MEMORY at 0x08000400: no answer to the data within 5000 ms"},
    {"WRITE MEMORY", "address", Answer::Other, true, 0x20000800, 1, 1, 1000, false,
     "WRITE MEMORY at 0x20000800: an unexpected answer to the address"},
    // READ MEMORY: the data is the answer to the byte count.
    {"READ MEMORY", "command", Answer::Silence, true, 0x08001000, 0, 1, 1000, false,
     "READ MEMORY at 0x08001000: no answer to the command within 1000 ms"},
    {"READ MEMORY", "address", Answer::Silence, true, 0x08001000, 0, 1, 5000, false,
     "READ MEMORY at 0x08001000: no answer to the address within 5000 ms"},
    {"READ MEMORY", "data", Answer::Silence, true, 0x08001000, 0, 243, 5000, false,
     "READ MEMORY at 0x08001000: no answer within 5000 ms"},
    {"READ MEMORY", "data", Answer::Incomplete, true, 0x08000800, 200, 243, 1000, false,
     "READ MEMORY at 0x08000800: 200 of 243 bytes arrived"},
    {"READ MEMORY", "data", Answer::Nack, true, 0x08000800, 1, 257, 1000, false,
     "READ MEMORY at 0x08000800: the chip refused the byte count (NACK)"},
    {"READ MEMORY", "data", Answer::Other, true, 0x1ffff800, 17, 17, 1000, false,
     "READ MEMORY at 0x1ffff800: an unexpected answer to the byte count"},
    // Erases: no address; the page list, the whole-flash code, the special code.
    {"ERASE", "command", Answer::Silence, false, 0, 0, 1, 1000, false,
     "ERASE: no answer to the command within 1000 ms"},
    {"ERASE", "whole flash", Answer::Silence, false, 0, 0, 1, 1640, false,
     "ERASE: no answer to the whole-flash erase within 1640 ms"},
    {"ERASE", "pages", Answer::Silence, false, 0, 0, 1, 1000, false,
     "ERASE: no answer to the page list within 1000 ms"},
    {"EXTENDED ERASE", "special code", Answer::Other, false, 0, 1, 1, 1000, false,
     "EXTENDED ERASE: an unexpected answer to the erase code"},
    // GO and the protection changes, whose second reply reports the change.
    {"GO", "address", Answer::Silence, true, 0x08000000, 0, 1, 1000, false,
     "GO at 0x08000000: no answer to the address within 1000 ms"},
    {"GO", "command", Answer::Nack, true, 0x08000000, 1, 1, 1000, kReadProtected,
     "GO at 0x08000000: the chip refused the command (NACK)"},
    {"READOUT PROTECT", "second reply", Answer::Nack, false, 0, 2, 2, 1000, false,
     "READOUT PROTECT: the chip took the command, then refused the change (NACK)"},
    {"WRITE UNPROTECT", "second reply", Answer::Silence, false, 0, 1, 2, 1000, false,
     "WRITE UNPROTECT: the chip took the command, then sent no second reply within 1000 ms"},
    {"READOUT UNPROTECT", "second reply", Answer::Other, false, 0, 2, 2, 1000, false,
     "READOUT UNPROTECT: the chip took the command, then sent an unexpected second reply"},
    {"READOUT UNPROTECT", "command", Answer::Silence, false, 0, 0, 2, 5000, false,
     "READOUT UNPROTECT: no answer to the command within 5000 ms"},
    // The wake-up is read after a fixed wait: no time-out is named.
    {"wake-up", "wake-up", Answer::Silence, false, 0, 0, 1, 50, false,
     "wake-up: no answer to the byte 0x7F"},
    {"wake-up", "wake-up", Answer::Other, false, 0, 1, 1, 300, false,
     "wake-up: an unexpected answer to the byte 0x7F"},
};

TEST(CauseLine, NamesTheCommandItsAddressTheStageAndTheAnswer) {
    for (const CauseCase &c : kCases) {
        mirx::Failure f;
        f.command = c.command;
        f.stage = c.stage;
        f.answer = c.answer;
        f.hasAddress = c.hasAddress;
        f.address = c.address;
        f.received = c.received;
        f.expected = c.expected;
        f.timeoutMs = c.timeoutMs;
        SCOPED_TRACE(c.line);
        EXPECT_EQ(isp::causeLine(f, c.readProtected).toStdString(), c.line);
    }
}

// A refused erase, write or read: read protection when the chip is known to be read-protected,
// otherwise write protection for an erase or a write of the flash refused after its last field.
struct ReasonCase {
    const char *command;
    const char *stage;
    bool hasAddress;
    quint32 address;
    bool readProtected;
    std::string line;
};

const ReasonCase kReasons[] = {
    {"WRITE MEMORY", "data", true, 0x08000400, false,
     with("WRITE MEMORY at 0x08000400: the chip refused the data (NACK)", kWriteProtection)},
    {"ERASE", "pages", false, 0, false,
     with("ERASE: the chip refused the page list (NACK)", kWriteProtection)},
    {"ERASE", "whole flash", false, 0, false,
     with("ERASE: the chip refused the whole-flash erase (NACK)", kWriteProtection)},
    {"EXTENDED ERASE", "special code", false, 0, false,
     with("EXTENDED ERASE: the chip refused the erase code (NACK)", kWriteProtection)},
    {"EXTENDED ERASE", "pages", false, 0, false,
     with("EXTENDED ERASE: the chip refused the page list (NACK)", kWriteProtection)},
    // Refused before the last field: the command itself or its address, not a protected page.
    {"WRITE MEMORY", "command", true, 0x08000400, false,
     "WRITE MEMORY at 0x08000400: the chip refused the command (NACK)"},
    {"ERASE", "command", false, 0, false, "ERASE: the chip refused the command (NACK)"},
    // Not the flash: the option bytes, the SRAM.
    {"WRITE MEMORY", "data", true, 0x1ffff800, false,
     "WRITE MEMORY at 0x1ffff800: the chip refused the data (NACK)"},
    {"WRITE MEMORY", "data", true, 0x20000800, false,
     "WRITE MEMORY at 0x20000800: the chip refused the data (NACK)"},
    // A read is not stopped by write protection.
    {"READ MEMORY", "command", true, 0x08000000, false,
     "READ MEMORY at 0x08000000: the chip refused the command (NACK)"},
    // A read-protected chip refuses reads, writes and erases, also of the option bytes.
    {"READ MEMORY", "command", true, 0x08000000, kReadProtected,
     with("READ MEMORY at 0x08000000: the chip refused the command (NACK)", kReadProtection)},
    {"READ MEMORY", "command", true, 0x1ffff800, kReadProtected,
     with("READ MEMORY at 0x1ffff800: the chip refused the command (NACK)", kReadProtection)},
    {"WRITE MEMORY", "command", true, 0x08000400, kReadProtected,
     with("WRITE MEMORY at 0x08000400: the chip refused the command (NACK)", kReadProtection)},
    {"ERASE", "command", false, 0, kReadProtected,
     with("ERASE: the chip refused the command (NACK)", kReadProtection)},
    // Not for other commands, nor for a failure that is not a refusal.
    {"READOUT UNPROTECT", "command", false, 0, kReadProtected,
     "READOUT UNPROTECT: the chip refused the command (NACK)"},
};

TEST(CauseLine, AddsTheLikelyReasonOfARefusal) {
    for (const ReasonCase &c : kReasons) {
        mirx::Failure f;
        f.command = c.command;
        f.stage = c.stage;
        f.answer = Answer::Nack;
        f.hasAddress = c.hasAddress;
        f.address = c.address;
        f.received = 1;
        f.expected = 1;
        f.timeoutMs = 1000;
        SCOPED_TRACE(c.line);
        EXPECT_EQ(isp::causeLine(f, c.readProtected).toStdString(), c.line);
    }
    mirx::Failure silent;
    silent.command = "WRITE MEMORY";
    silent.stage = "data";
    silent.answer = Answer::Silence;
    silent.timeoutMs = 1000;
    EXPECT_EQ(isp::causeLine(silent, kReadProtected).toStdString(),
              "WRITE MEMORY: no answer to the data within 1000 ms");
}

TEST(CauseLine, NoLineWithoutAFailedExchange) {
    EXPECT_TRUE(isp::causeLine(mirx::Failure{}, false).isEmpty());
    // A request refused before anything was sent (a length out of range).
    mirx::Failure refused;
    refused.command = "READ MEMORY";
    refused.stage = "arguments";
    refused.answer = Answer::None;
    refused.hasAddress = true;
    refused.address = 0x08000000;
    EXPECT_TRUE(isp::causeLine(refused, kReadProtected).isEmpty());
}

} // namespace
