// Injected faults of the virtual chip, parsed from "--fault FAULT" texts.
//
// A fault hits one stage of one occurrence of a command. The stages of a command are its replies
// in order: `cmd` answers the command pair (or the wake-up byte), `addr` the address, `count` the
// count of a READ (the reply carries the data), `data` the count and data of a WRITE, `pages` the
// page list or code of an erase, `second` is the second ACK of the two-ACK commands.
#ifndef MIRX_SIM_FAULTS_H
#define MIRX_SIM_FAULTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Command kinds that faults count. kWakeup is the wake-up byte, the others are command bytes.
constexpr int kWakeup = 0x100;

enum class FaultStage { Cmd, Addr, Count, Data, Pages, Second };

struct Fault {
    enum Kind {
        AlwaysSilent,      // `silent`: the chip never answers
        Nack,              // NACK instead of the stage's reply
        Silent,            // no reply at the stage, back to waiting for a command byte
        Late,              // the stage's reply delayMs late
        Corrupt,           // the first data byte of the reply inverted
        Short,             // the reply without its last byte
        Hangup,            // hang up the line once the stage's frame is in, instead of replying
        IgnoreWakeup,      // the first n wake-up bytes get no answer
        HangupAfterBytes,  // hang up after the n-th byte received
        SramClearOnReset,  // every reset leaves SRAM zeroed
        SramRandomOnReset, // every reset leaves SRAM random
        NoCpu,             // GO starts nothing: the chip only goes deaf
        WeakBit,           // bit 0 of the flash byte at `address` does not program
    };
    Kind kind = AlwaysSilent;
    int command = -1; // command byte or kWakeup, for the stage kinds
    FaultStage stage = FaultStage::Cmd;
    long n = 0; // which occurrence (from 1), or a count for IgnoreWakeup and HangupAfterBytes
    int64_t delayMs = 0;
    uint32_t address = 0; // of WeakBit
};

// Parses one FAULT (see docs/virtual-chip.md). On error returns false and sets `error`.
bool ParseFault(const std::string &faultText, Fault &out, std::string &error);

// Command byte (or kWakeup) for a name such as "read" or "0x11"; -1 when unknown.
int CommandFromName(const std::string &name);
// The name of a command as the fault texts spell it ("read", "wakeup"), else its byte ("0x50").
std::string CommandName(int command);
// The stages of a known command in the order of its replies; empty for an unknown command.
std::vector<FaultStage> StagesOf(int command);
// The name of a stage as the fault texts spell it ("cmd", "addr", ...).
const char *StageName(FaultStage stage);
// Whether the stage's normal reply has data between its ACKs (GET, GET VERSION, GET ID, the
// device id, the data of a READ): the stages that corrupt and short apply to.
bool StageHasData(int command, FaultStage stage);

// What the faults do to one stage of one occurrence of a command.
struct StageFaults {
    bool nack = false;
    bool silent = false;
    bool corrupt = false;
    bool shortReply = false;
    bool hangup = false;
    int64_t delayMs = 0; // the sum of the late faults
    bool any() const { return nack || silent || corrupt || shortReply || hangup || delayMs > 0; }
};

// The faults of one chip: answers "does a fault apply to this occurrence?".
class FaultPlan {
public:
    void add(const Fault &f) { faults_.push_back(f); }
    bool silent() const;
    StageFaults at(int command, FaultStage stage, long occurrence) const;
    long ignoredWakeups() const;
    long hangupAfter() const; // 0: none
    enum class SramOnReset { Kept, Cleared, Random };
    SramOnReset sramOnReset() const; // Random when both faults are given
    bool noCpu() const;
    // The addresses of the weak bits (bit 0 of each byte) in [address, address + n).
    std::vector<uint32_t> weakBitsIn(uint32_t address, size_t n) const;
    bool empty() const { return faults_.empty(); }

private:
    std::vector<Fault> faults_;
};

} // namespace sim

#endif
