#include "faults.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

struct CommandName {
    const char *name;
    int command;
};

const CommandName kCommandNames[] = {
    {"wakeup", kWakeup}, {"get", 0x00},   {"version", 0x01}, {"id", 0x02},    {"devid", 0x06},
    {"read", 0x11},      {"go", 0x21},    {"write", 0x31},   {"erase", 0x43}, {"eerase", 0x44},
    {"wunprot", 0x73},   {"rprot", 0x82}, {"runprot", 0x92},
};

struct FaultName {
    const char *name;
    Fault::Kind kind;
    bool hasCommand;
    bool hasDelay;
};

const FaultName kFaultNames[] = {
    {"silent", Fault::Silent, false, false},
    {"nack", Fault::Nack, true, false},
    {"nack-addr", Fault::NackAddress, true, false},
    {"delay-ack", Fault::DelayAck, true, true},
    {"corrupt-read", Fault::CorruptRead, false, false},
    {"short-read", Fault::ShortRead, false, false},
    {"ignore-wakeup", Fault::IgnoreWakeup, false, false},
    {"hangup", Fault::Hangup, false, false},
};

std::vector<std::string> Split(const std::string &s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = s.find(':', start);
        parts.push_back(s.substr(start, colon - start));
        if (colon == std::string::npos)
            return parts;
        start = colon + 1;
    }
}

// Commands whose second frame is an address: READ, GO and WRITE.
bool HasAddressStage(int command) {
    return command == 0x11 || command == 0x21 || command == 0x31;
}

bool ParseCount(const std::string &s, long &out) {
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    out = std::strtol(s.c_str(), nullptr, 10);
    return true;
}

} // namespace

int CommandFromName(const std::string &name) {
    for (const CommandName &c : kCommandNames)
        if (name == c.name)
            return c.command;
    if (name.size() == 4 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        char *end = nullptr;
        errno = 0;
        long v = std::strtol(name.c_str() + 2, &end, 16);
        if (errno == 0 && end && *end == '\0' && v >= 0 && v <= 0xFF)
            return int(v);
    }
    return -1;
}

bool ParseFault(const std::string &faultText, Fault &out, std::string &error) {
    std::vector<std::string> parts = Split(faultText);
    for (const FaultName &f : kFaultNames) {
        if (parts[0] != f.name)
            continue;
        size_t want =
            f.kind == Fault::Silent ? 1 : 2 + (f.hasCommand ? 1 : 0) + (f.hasDelay ? 1 : 0);
        if (parts.size() != want) {
            error = "wrong number of fields in fault '" + faultText + "'";
            return false;
        }
        Fault fault;
        fault.kind = f.kind;
        size_t i = 1;
        if (f.hasCommand) {
            fault.command = CommandFromName(parts[i++]);
            if (fault.command < 0) {
                error = "unknown command '" + parts[i - 1] + "' in fault '" + faultText + "'";
                return false;
            }
            if (f.kind == Fault::NackAddress && !HasAddressStage(fault.command)) {
                error = "'" + parts[i - 1] + "' has no address stage in fault '" + faultText + "'";
                return false;
            }
        }
        if (f.kind != Fault::Silent) {
            if (!ParseCount(parts[i++], fault.n) ||
                (fault.n < 1 && f.kind != Fault::IgnoreWakeup)) {
                error = "bad count in fault '" + faultText + "'";
                return false;
            }
        }
        if (f.hasDelay) {
            long ms = 0;
            if (!ParseCount(parts[i], ms)) {
                error = "bad delay in fault '" + faultText + "'";
                return false;
            }
            fault.delayMs = ms;
        }
        out = fault;
        return true;
    }
    error = "unknown fault '" + faultText + "'";
    return false;
}

bool FaultPlan::has(Fault::Kind kind, int command, long occurrence) const {
    for (const Fault &f : faults_)
        if (f.kind == kind && f.command == command && f.n == occurrence)
            return true;
    return false;
}

bool FaultPlan::silent() const {
    for (const Fault &f : faults_)
        if (f.kind == Fault::Silent)
            return true;
    return false;
}

bool FaultPlan::nack(int command, long occurrence) const {
    return has(Fault::Nack, command, occurrence);
}

bool FaultPlan::nackAddress(int command, long occurrence) const {
    return has(Fault::NackAddress, command, occurrence);
}

int64_t FaultPlan::delayMs(int command, long occurrence) const {
    int64_t total = 0;
    for (const Fault &f : faults_)
        if (f.kind == Fault::DelayAck && f.command == command && f.n == occurrence)
            total += f.delayMs;
    return total;
}

bool FaultPlan::corruptRead(long occurrence) const {
    return has(Fault::CorruptRead, -1, occurrence);
}

bool FaultPlan::shortRead(long occurrence) const {
    return has(Fault::ShortRead, -1, occurrence);
}

long FaultPlan::ignoredWakeups() const {
    long n = 0;
    for (const Fault &f : faults_)
        if (f.kind == Fault::IgnoreWakeup)
            n += f.n;
    return n;
}

long FaultPlan::hangupAfter() const {
    long n = 0;
    for (const Fault &f : faults_)
        if (f.kind == Fault::Hangup && (n == 0 || f.n < n))
            n = f.n;
    return n;
}

} // namespace sim
