/*
 * Turns fault texts into Fault records and answers, for a set of them, what happens to one reply
 * of the chip. ParseFault splits a text at its colons and tries the special forms before the
 * general KIND:CMD form; the forms that name a command or stand for one end in ParseStageFault,
 * which checks them against StagesOf and StageHasData. The parsers write their result only on
 * success. FaultPlan keeps no counters: the caller passes the occurrence number, and each query
 * scans the list afresh.
 */
#include "faults.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

struct CommandWord {
    const char *name;
    int command;
};

// Searched both ways, name to byte and byte to name, so both columns must stay free of duplicates.
// A command added here is usable in stage faults only once StagesOf lists it too.
const CommandWord kCommandNames[] = {
    {"wakeup", kWakeup}, {"get", 0x00},   {"version", 0x01}, {"id", 0x02},    {"devid", 0x06},
    {"read", 0x11},      {"go", 0x21},    {"write", 0x31},   {"erase", 0x43}, {"eerase", 0x44},
    {"wunprot", 0x73},   {"rprot", 0x82}, {"runprot", 0x92},
};

struct StageWord {
    const char *name;
    FaultStage stage;
};

const StageWord kStageWords[] = {
    {"cmd", FaultStage::Cmd},   {"addr", FaultStage::Addr},   {"count", FaultStage::Count},
    {"data", FaultStage::Data}, {"pages", FaultStage::Pages}, {"second", FaultStage::Second},
};

// The faults of the form KIND:CMD[:STAGE]:N[:MS].
struct StageKind {
    const char *name;
    Fault::Kind kind;
    bool hasDelay;
};

// ParseFault reaches this table last. By then `silent` alone and `hangup:N` have been taken as
// faults of the whole chip, so here the same words mean one stage: `hangup:5` counts bytes,
// `hangup:read:5` names the fifth READ.
const StageKind kStageKinds[] = {
    {"nack", Fault::Nack, false},   {"silent", Fault::Silent, false},
    {"late", Fault::Late, true},    {"corrupt", Fault::Corrupt, false},
    {"short", Fault::Short, false}, {"hangup", Fault::Hangup, false},
};

// Returns at least one part, even for an empty text, so ParseFault may read p[0] unchecked. Empty
// fields are kept: "late::1" gives "late", "" and "1".
std::vector<std::string> Split(const std::string &s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = s.find(':', start);
        // For the last part colon is npos; the count is then larger than what is left and substr
        // clips it to the end.
        parts.push_back(s.substr(start, colon - start));
        if (colon == std::string::npos)
            return parts;
        start = colon + 1;
    }
}

bool ParseCount(const std::string &s, long &out) {
    // Nine digits keep the value at or below 999999999, which fits a 32-bit long, so strtol cannot
    // overflow. Zero passes; callers that need at least 1 check that themselves.
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    out = std::strtol(s.c_str(), nullptr, 10);
    return true;
}

std::string StageList(int command) {
    std::string list;
    for (FaultStage s : StagesOf(command))
        list += (list.empty() ? "" : ", ") + std::string(StageName(s));
    return list;
}

// KIND:CMD[:STAGE]:N[:MS] once KIND is known; `stageWord` empty means the first stage.
bool ParseStageFault(const std::string &faultText, Fault::Kind kind, const std::string &cmdWord,
                     const std::string &stageWord, const std::string &nWord,
                     const std::string *msWord, Fault &out, std::string &error) {
    Fault fault;
    fault.kind = kind;
    fault.command = CommandFromName(cmdWord);
    const std::vector<FaultStage> stages = StagesOf(fault.command);
    // Covers two cases: a word CommandFromName does not know (-1), and a well-formed byte such as
    // 0x50 for which StagesOf has no stages.
    if (stages.empty()) {
        error = "unknown command '" + cmdWord + "' in fault '" + faultText + "'";
        return false;
    }
    // Needs no lookup because every non-empty list of StagesOf begins with Cmd; keep it so when
    // adding commands.
    fault.stage = FaultStage::Cmd;
    if (!stageWord.empty()) {
        bool found = false;
        for (FaultStage s : stages)
            if (stageWord == StageName(s)) {
                fault.stage = s;
                found = true;
            }
        if (!found) {
            error = "'" + cmdWord + "' has no stage '" + stageWord +
                    "' (its stages: " + StageList(fault.command) + ") in fault '" + faultText + "'";
            return false;
        }
    }
    // The default stage counts too: `corrupt:read:1` means the cmd reply of READ, a bare ACK, and
    // is refused, while `corrupt:read:count:1` and `corrupt:get:1` pass.
    if ((kind == Fault::Corrupt || kind == Fault::Short) &&
        !StageHasData(fault.command, fault.stage)) {
        error = "the " + std::string(StageName(fault.stage)) + " reply of '" + cmdWord +
                "' carries no data to corrupt or shorten in fault '" + faultText + "'";
        return false;
    }
    // Occurrences are numbered from 1, so a fault with n = 0 would be accepted and then never
    // match.
    if (!ParseCount(nWord, fault.n) || fault.n < 1) {
        error = "bad count in fault '" + faultText + "'";
        return false;
    }
    if (msWord) {
        long ms = 0;
        if (!ParseCount(*msWord, ms)) {
            error = "bad delay in fault '" + faultText + "'";
            return false;
        }
        fault.delayMs = ms;
    }
    out = fault;
    return true;
}

} // namespace

int CommandFromName(const std::string &name) {
    for (const CommandWord &c : kCommandNames)
        if (name == c.name)
            return c.command;
    // Exactly two characters after 0x, so kWakeup (0x100) cannot be written in hex and has
    // `wakeup` as its only spelling.
    if (name.size() == 4 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        char *end = nullptr;
        errno = 0;
        long v = std::strtol(name.c_str() + 2, &end, 16);
        if (errno == 0 && end && *end == '\0' && v >= 0 && v <= 0xFF)
            return int(v);
    }
    return -1;
}

std::string CommandName(int command) {
    for (const CommandWord &c : kCommandNames)
        if (c.command == command)
            return c.name;
    // Only the low eight bits are shown, so this suits command bytes; kWakeup is found in the
    // table above.
    static const char kHex[] = "0123456789ABCDEF";
    return std::string("0x") + kHex[(command >> 4) & 0xF] + kHex[command & 0xF];
}

std::vector<FaultStage> StagesOf(int command) {
    using S = FaultStage;
    switch (command) {
    case kWakeup:
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x06:
        return {S::Cmd};
    case 0x11:
        return {S::Cmd, S::Addr, S::Count};
    case 0x21:
        return {S::Cmd, S::Addr};
    case 0x31:
        return {S::Cmd, S::Addr, S::Data};
    case 0x43:
    case 0x44:
        return {S::Cmd, S::Pages};
    case 0x73:
    case 0x82:
    case 0x92:
        return {S::Cmd, S::Second};
    default:
        return {};
    }
}

const char *StageName(FaultStage stage) {
    for (const StageWord &w : kStageWords)
        if (w.stage == stage)
            return w.name;
    return "?";
}

bool StageHasData(int command, FaultStage stage) {
    switch (command) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x06:
        return stage == FaultStage::Cmd;
    case 0x11:
        return stage == FaultStage::Count;
    default:
        return false;
    }
}

bool ParseFault(const std::string &faultText, Fault &out, std::string &error) {
    const std::vector<std::string> p = Split(faultText);
    const std::string &word = p[0];
    // Sets the error itself, so a caller only has to return false.
    auto fieldCount = [&](size_t n) {
        if (p.size() == n)
            return true;
        error = "wrong number of fields in fault '" + faultText + "'";
        return false;
    };
    const struct {
        const char *word;
        Fault::Kind kind;
    } kWords[] = {
        {"silent", Fault::AlwaysSilent},
        {"sram-clear-on-reset", Fault::SramClearOnReset},
        {"sram-random-on-reset", Fault::SramRandomOnReset},
        {"no-cpu", Fault::NoCpu},
    };
    // The word must stand alone. `silent:read:1` passes on to the stage kinds, and `no-cpu:1` ends
    // as an unknown fault.
    for (const auto &w : kWords)
        if (word == w.word && p.size() == 1) {
            out = Fault();
            out.kind = w.kind;
            return true;
        }
    if (word == "weak-bit") {
        if (!fieldCount(2))
            return false;
        std::string hex = p[1];
        if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
            hex = hex.substr(2);
        char *end = nullptr;
        const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
        // strtoul would skip leading blanks and take a sign, so both are refused here, and eight
        // digits at most keep the value within 32 bits. Whether the address lies in the flash is
        // left to main, which knows the flash size.
        if (hex.empty() || hex.size() > 8 || *end != '\0' || hex[0] == '-' || hex[0] == '+' ||
            std::isspace(static_cast<unsigned char>(hex[0]))) {
            error = "bad address in fault '" + faultText + "'";
            return false;
        }
        out = Fault();
        out.kind = Fault::WeakBit;
        out.address = uint32_t(v);
        return true;
    }
    if ((word == "ignore-wakeup" || word == "hangup") && p.size() == 2) {
        Fault fault;
        fault.kind = word == "hangup" ? Fault::HangupAfterBytes : Fault::IgnoreWakeup;
        // `ignore-wakeup:0` is accepted and does nothing. A hangup count of 0 is refused because
        // hangupAfter() returns 0 for "none".
        if (!ParseCount(p[1], fault.n) || (fault.n < 1 && fault.kind == Fault::HangupAfterBytes)) {
            error = "bad count in fault '" + faultText + "'";
            return false;
        }
        out = fault;
        return true;
    }
    // The first words of the fault syntax, kept as short forms of the stage form.
    if (word == "nack-addr") {
        if (!fieldCount(3))
            return false;
        // `nack-addr:read:2` is the same fault as `nack:read:addr:2`.
        return ParseStageFault(faultText, Fault::Nack, p[1], "addr", p[2], nullptr, out, error);
    }
    if (word == "delay-ack") {
        if (!fieldCount(4))
            return false;
        // The empty stage word selects the cmd reply: `delay-ack:read:1:500` equals
        // `late:read:1:500`.
        return ParseStageFault(faultText, Fault::Late, p[1], "", p[2], &p[3], out, error);
    }
    if (word == "corrupt-read" || word == "short-read") {
        if (!fieldCount(2))
            return false;
        // The count stage is fixed here because it is the READ reply that carries data.
        return ParseStageFault(faultText, word == "short-read" ? Fault::Short : Fault::Corrupt,
                               "read", "count", p[1], nullptr, out, error);
    }
    for (const StageKind &k : kStageKinds) {
        if (word != k.name)
            continue;
        // KIND:CMD:N, KIND:CMD:STAGE:N, and MS after them for late.
        const size_t extra = k.hasDelay ? 1 : 0;
        // The number of fields alone tells whether a stage is given. `late:read:2:500` has four,
        // so N is p[2] and MS p[3]; `late:read:addr:2:500` has five, so they are p[3] and p[4].
        if (p.size() != 3 + extra && p.size() != 4 + extra) {
            error = "wrong number of fields in fault '" + faultText + "'";
            return false;
        }
        const bool withStage = p.size() == 4 + extra;
        const size_t nAt = withStage ? 3 : 2;
        return ParseStageFault(faultText, k.kind, p[1], withStage ? p[2] : std::string(), p[nAt],
                               k.hasDelay ? &p[nAt + 1] : nullptr, out, error);
    }
    error = "unknown fault '" + faultText + "'";
    return false;
}

bool FaultPlan::silent() const {
    for (const Fault &f : faults_)
        if (f.kind == Fault::AlwaysSilent)
            return true;
    return false;
}

StageFaults FaultPlan::at(int command, FaultStage stage, long occurrence) const {
    StageFaults r;
    for (const Fault &f : faults_) {
        // Parsed faults that concern no command keep command -1, so they drop out here for any
        // real command byte.
        if (f.command != command || f.stage != stage || f.n != occurrence)
            continue;
        switch (f.kind) {
        case Fault::Nack:
            r.nack = true;
            break;
        case Fault::Silent:
            r.silent = true;
            break;
        case Fault::Late:
            // Several faults may hit the same reply. Delays add up, 200 ms and 300 ms giving 500,
            // while the other kinds just set their flag.
            r.delayMs += f.delayMs;
            break;
        case Fault::Corrupt:
            r.corrupt = true;
            break;
        case Fault::Short:
            r.shortReply = true;
            break;
        case Fault::Hangup:
            r.hangup = true;
            break;
        default:
            break;
        }
    }
    return r;
}

long FaultPlan::ignoredWakeups() const {
    long n = 0;
    // Counts of repeated faults add up: `ignore-wakeup:2` with `ignore-wakeup:3` leaves five
    // wake-up bytes unanswered.
    for (const Fault &f : faults_)
        if (f.kind == Fault::IgnoreWakeup)
            n += f.n;
    return n;
}

FaultPlan::SramOnReset FaultPlan::sramOnReset() const {
    SramOnReset r = SramOnReset::Kept;
    for (const Fault &f : faults_) {
        // Random returns at once while Cleared is only remembered, so Random wins in whatever
        // order the two were given.
        if (f.kind == Fault::SramRandomOnReset)
            return SramOnReset::Random;
        if (f.kind == Fault::SramClearOnReset)
            r = SramOnReset::Cleared;
    }
    return r;
}

bool FaultPlan::noCpu() const {
    for (const Fault &f : faults_)
        if (f.kind == Fault::NoCpu)
            return true;
    return false;
}

std::vector<uint32_t> FaultPlan::weakBitsIn(uint32_t address, size_t n) const {
    std::vector<uint32_t> bits;
    // The first comparison keeps the unsigned subtraction from wrapping, and comparing the
    // distance avoids address + n, which could overflow. With address 0x08000100 and n 16, a weak
    // bit at 0x0800010F (distance 15) is in and one at 0x08000110 is out.
    for (const Fault &f : faults_)
        if (f.kind == Fault::WeakBit && f.address >= address && f.address - address < n)
            bits.push_back(f.address);
    return bits;
}

long FaultPlan::hangupAfter() const {
    long n = 0;
    // The smallest count wins, 40 out of 100 and 40. Here n == 0 means none found yet, which works
    // because ParseFault refuses a count of 0.
    for (const Fault &f : faults_)
        if (f.kind == Fault::HangupAfterBytes && (n == 0 || f.n < n))
            n = f.n;
    return n;
}

} // namespace sim
