// Injected faults of the virtual chip, parsed from "--fault FAULT" texts.
#ifndef MIRX_SIM_FAULTS_H
#define MIRX_SIM_FAULTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Command kinds that faults count. kWakeup is the wake-up byte, the others are command bytes.
constexpr int kWakeup = 0x100;

struct Fault {
    enum Kind { Silent, Nack, NackAddress, DelayAck, CorruptRead, ShortRead, IgnoreWakeup, Hangup };
    Kind kind = Silent;
    int command = -1; // command byte or kWakeup, for Nack, NackAddress, DelayAck
    long n = 0;       // which occurrence (from 1), or a count for IgnoreWakeup and Hangup
    int64_t delayMs = 0;
};

// Parses one FAULT (see docs/virtual-chip.md). On error returns false and sets `error`.
bool ParseFault(const std::string &faultText, Fault &out, std::string &error);

// Command byte (or kWakeup) for a name such as "read" or "0x11"; -1 when unknown.
int CommandFromName(const std::string &name);

// The faults of one chip: answers "does a fault apply to this occurrence?".
class FaultPlan {
public:
    void add(const Fault &f) { faults_.push_back(f); }
    bool silent() const;
    bool nack(int command, long occurrence) const;
    bool nackAddress(int command, long occurrence) const;
    int64_t delayMs(int command, long occurrence) const;
    bool corruptRead(long occurrence) const;
    bool shortRead(long occurrence) const;
    long ignoredWakeups() const;
    long hangupAfter() const; // 0: none
    bool empty() const { return faults_.empty(); }

private:
    bool has(Fault::Kind kind, int command, long occurrence) const;
    std::vector<Fault> faults_;
};

} // namespace sim

#endif
