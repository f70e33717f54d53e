#include "fault_cells.h"

#include "chips.h"
#include "console_texts.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <set>

namespace mirx_faults {

// The chips, their factory option bytes, what the console prints (support/).
using namespace mirx_test;

namespace {

// The flash of a chip erased whole.
Bytes erased(const Model &m) {
    return Bytes(flashBytes(m), '\xFF');
}

// ---------------------------------------------------------------------------------------------
// The faults.

enum class Fault { Nack, Silent, Hangup, Corrupt, Short, Late, TooLate };

const char *faultName(Fault f) {
    switch (f) {
    case Fault::Nack:
        return "nack";
    case Fault::Silent:
        return "silent";
    case Fault::Hangup:
        return "hangup";
    case Fault::Corrupt:
        return "corrupt";
    case Fault::Short:
        return "short";
    case Fault::Late:
        return "late";
    case Fault::TooLate:
        return "toolate";
    }
    return "?";
}

// A reply this late still comes within the console's read: the wake-up's window is 300 ms, every
// other reply is read with the 1000 ms time-out of the cells.
constexpr int kLateWakeUpMs = 100;
constexpr int kLateMs = 200;
// A reply this late misses every read of the run that sends it, including the reads that use the
// 5000 ms time-out in force after a wake-up (except where a row says otherwise).
constexpr int kTooLateMs = 10000;

// ---------------------------------------------------------------------------------------------
// The cause line. After a failed step's text the console names the exchange that failed; the
// failure texts below hold kCause where that line goes. A lost port has its own line instead.

const std::string kCause = "@CAUSE";

// The console's words for an exchange.
struct Cause {
    std::string at;                  // the command and its address: "READ MEMORY at 0x08000000"
    std::string sent;                // what the host sent at the stage: "the address"
    int timeoutMs[2] = {1000, 1000}; // the read time-out in force there, per link mode
    int readBytes[2] = {0, 0};       // a READ's byte count, per link mode
    std::string refusal;             // after a NACK, the likely reason the console adds
};

std::string consoleCommand(const std::string &cmd) {
    for (const auto &[sim, console] : std::initializer_list<std::pair<const char *, const char *>>{
             {"read", "READ MEMORY"},
             {"write", "WRITE MEMORY"},
             {"erase", "ERASE"},
             {"eerase", "EXTENDED ERASE"},
             {"go", "GO"},
             {"wunprot", "WRITE UNPROTECT"},
             {"rprot", "READOUT PROTECT"},
             {"runprot", "READOUT UNPROTECT"},
             {"wakeup", "wake-up"}})
        if (cmd == sim)
            return console;
    return cmd;
}

std::string sentAt(const std::string &stage) {
    if (stage == "cmd")
        return "the command";
    if (stage == "addr")
        return "the address";
    if (stage == "count")
        return "the byte count";
    if (stage == "pages")
        return "the page list";
    return "the " + stage;
}

// Where the option bytes lie: one block on types 0 to 6, two on type 7.
uint32_t optionBlockAddress(const Model &m, int block) {
    if (m.chipType != 7)
        return 0x1FFFF800;
    return block == 1 ? 0x1FFFC000 : 0x1FFEC000;
}

std::string at(const std::string &cmd, uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", unsigned(address));
    return consoleCommand(cmd) + " at " + text;
}

// ---------------------------------------------------------------------------------------------
// The exchanges of an operation and what each fault there leads to.

struct Exchange {
    std::string cmd;    // mirx-sim's name of the command
    std::string stage;  // mirx-sim's name of the stage
    int occurrence = 1; // the command's first occurrence that the fault hits, counted from the
                        // simulator's start
    int attempts = 1;   // how often the console tries the exchange before giving up
    int tooLateMs = kTooLateMs;
    bool data = false; // the reply carries data: corrupt and short apply
    // The outcome of a reply that does not come in time or is refused (nack, silent, short, too
    // late); the entries below, when set, replace it for their fault.
    Outcome failed;
    std::optional<Outcome> nack, silent, tooLate, corrupt, hangup;
    // A reply late by kLateMs in the standard link mode, where the console reads it once after
    // a fixed wait shorter than that (the second ACK of WRITE UNPROTECT).
    std::optional<Outcome> lateStandard;
    std::string sanitizerPick; // "<fault>[_x<k>]": the cell the sanitizer build runs
    Cause cause;               // the line at kCause when this exchange failed
};

struct OperationRows {
    Operation op;
    Outcome normal; // the normal result, without a fault
    std::vector<Exchange> rows;
};

Outcome normalResult(const std::string &out) {
    Outcome o;
    o.kind = Outcome::Normal;
    o.out = out;
    return o;
}

Outcome failure(const std::string &out) {
    Outcome o;
    o.kind = Outcome::Failure;
    o.out = out;
    o.status = 1;
    o.fileByteInverted = -2;
    o.chipAsNormal = false;
    return o;
}

Outcome withGone(Outcome o) {
    o.out += kGone;
    return o;
}

// A reply the wire cannot show to be wrong: status 0 and the normal text.
Outcome undetected(const std::string &out, int fileByteInverted, bool chipAsNormal) {
    Outcome o;
    o.kind = Outcome::Undetected;
    o.out = out;
    o.fileByteInverted = fileByteInverted;
    o.chipAsNormal = chipAsNormal;
    return o;
}

Exchange exchange(const std::string &cmd, const std::string &stage, const Outcome &failed,
                  int occurrence = 1) {
    Exchange e;
    e.cmd = cmd;
    e.stage = stage;
    e.occurrence = occurrence;
    e.failed = failed;
    e.data = cmd == "read" && stage == "count";
    e.cause.at = consoleCommand(cmd);
    e.cause.sent = sentAt(stage);
    return e;
}

// The exchange's line for fault f, which failed it.
std::string causeLine(const Exchange &e, Fault f, bool fast) {
    const Cause &c = e.cause;
    const std::string within = " within " + std::to_string(c.timeoutMs[fast]) + " ms";
    const bool second = e.stage == "second";
    switch (f) {
    case Fault::Nack:
        return c.at +
               (second ? ": the chip took the command, then refused the change (NACK)"
                       : ": the chip refused " + c.sent + " (NACK)" + c.refusal) +
               "\n";
    case Fault::Silent:
    case Fault::Late: // a reply that came after the one read of the standard link
    case Fault::TooLate:
        if (second)
            return c.at + ": the chip took the command, then sent no second reply" + within + "\n";
        if (e.cmd == "wakeup")
            return c.at + ": no answer to the byte 0x7F\n";
        if (e.data) // the data is the answer to the count
            return c.at + ": no answer" + within + "\n";
        return c.at + ": no answer to " + c.sent + within + "\n";
    case Fault::Short: // the last data byte is missing
        return c.at + ": " + std::to_string(c.readBytes[fast]) + " of " +
               std::to_string(c.readBytes[fast] + 1) + " bytes arrived\n";
    case Fault::Corrupt:
    case Fault::Hangup:
        break;
    }
    return "";
}

// Every cell's run begins with the opening of the port and the activation, which reads the
// chip's flash size: the operation's own READ commands start with the second.
const std::string P = kOpened + kActivated;
constexpr int kFirstReadAfterActivation = 2;

// -i: the wake-up, tried up to 11 times; a NACK means "already awake".
void addActivate(std::vector<OperationRows> &t) {
    OperationRows r;
    r.op.name = "Activate";
    r.op.model = kType0;
    r.op.flashBefore = r.op.flashAfter = pattern(flashBytes(kType0), 1);
    r.op.optionsBefore = r.op.optionsAfter = factoryOptions(kType0);
    r.normal = normalResult(P);
    Exchange e = exchange("wakeup", "cmd", failure(kOpened + kNoResponse + kNoKey));
    e.attempts = 11;
    e.nack = r.normal;
    e.hangup = withGone(failure(kOpened + kNoResponseLine));
    e.sanitizerPick = "silent_x11";
    r.rows.push_back(e);
    t.push_back(r);
}

// The erase operations of chip type 7, which erases with EXTENDED ERASE, are named with a "7";
// the flash holds a pattern before.
std::string eraseTag(const Model &m) {
    return m.chipType == 7 ? "7" : "";
}
std::string eraseCommand(const Model &m) {
    return m.chipType == 7 ? "eerase" : "erase";
}
Bytes flashBeforeErase(const Model &m) {
    return pattern(flashBytes(m), 2);
}

// -e --all, with ERASE (type 0) or EXTENDED ERASE (type 7).
void addEraseAll(std::vector<OperationRows> &t, const Model &m) {
    const std::string tag = eraseTag(m), cmd = eraseCommand(m);
    const Bytes before = flashBeforeErase(m);
    OperationRows r;
    r.op.name = "EraseAll" + tag;
    r.op.model = m;
    r.op.args = {"-e", "--all"};
    r.op.flashBefore = before;
    r.op.flashAfter = erased(m);
    r.op.optionsBefore = r.op.optionsAfter = factoryOptions(m);
    r.normal = normalResult(P + kErased);
    const Outcome failed =
        failure(P + kEraseHeading + ko("erasing all pages") + kCause + kErasePrompt);
    for (const char *stage : {"cmd", "pages"}) {
        Exchange e = exchange(cmd, stage, failed);
        e.hangup = withGone(failed);
        // The fast link waits for an erase 1 s and 40 ms per KB erased.
        e.cause.timeoutMs[1] = 1000 + 40 * static_cast<int>(m.flashKb);
        if (e.stage == "pages") {
            e.cause.sent = m.chipType == 7 ? "the erase code" : "the whole-flash erase";
            e.cause.refusal = kWriteProtectionReason;
        }
        r.rows.push_back(e);
    }
    r.rows[m.chipType == 7 ? 0 : 1].sanitizerPick = m.chipType == 7 ? "nack" : "hangup";
    t.push_back(r);
}

// -e --sec on pages (sectors) 0 and 1, one erase command each; the faults hit the first.
void addErasePages(std::vector<OperationRows> &t, const Model &m) {
    const std::string tag = eraseTag(m), cmd = eraseCommand(m);
    const Bytes before = flashBeforeErase(m);
    OperationRows r;
    r.op.name = "ErasePages" + tag;
    r.op.model = m;
    r.op.args = {"-e", "--sec", "2", "0", "1"};
    r.op.flashBefore = before;
    const size_t unit = m.chipType == 7 ? 16 * 1024 : 1024;
    r.op.flashAfter = Bytes(2 * unit, '\xFF') + before.substr(2 * unit);
    r.op.optionsBefore = r.op.optionsAfter = factoryOptions(m);
    r.normal = normalResult(P + pagesErased({0, 1}));
    const Outcome failed = failure(P + kEraseHeading + ko("erasing") + kCause + kErasePrompt);
    for (const char *stage : {"cmd", "pages"}) {
        Exchange e = exchange(cmd, stage, failed);
        e.hangup = withGone(failed);
        e.cause.timeoutMs[1] = 1000 + 40 * static_cast<int>(unit / 1024);
        if (e.stage == "pages")
            e.cause.refusal = kWriteProtectionReason;
        r.rows.push_back(e);
    }
    r.rows[1].sanitizerPick = m.chipType == 7 ? "hangup" : "nack";
    t.push_back(r);
}

// -d --v: the flash write, then the verify's reads.
void addDownload(std::vector<OperationRows> &t) {
    const Bytes &fw = downloadImage();
    OperationRows r;
    r.op.name = "Download";
    r.op.model = kType0;
    r.op.args = {"-d", "--fn", "@D/fw.bin", "--v"};
    r.op.flashBefore = erased(kType0);
    r.op.flashAfter = fw + erased(kType0).substr(fw.size());
    r.op.optionsBefore = r.op.optionsAfter = factoryOptions(kType0);
    r.normal = normalResult(P + downloaded(fw.size()) + kVerified);
    const Outcome writeFailed =
        failure(P + " DOWNLOADING ...\n" + "downloading      \b\b\b failed\n" + kCause);
    for (const char *stage : {"cmd", "addr", "data"}) {
        Exchange e = exchange("write", stage, writeFailed);
        e.hangup = withGone(writeFailed);
        e.cause.at = at("write", kFlashStart);
        if (e.stage == "data")
            e.cause.refusal = kWriteProtectionReason;
        r.rows.push_back(e);
    }
    r.rows.back().sanitizerPick = "nack";
    const Outcome verifyFailed = failure(P + downloaded(fw.size()) + kNotVerified + kCause);
    for (const char *stage : {"cmd", "addr", "count"}) {
        Exchange e = exchange("read", stage, verifyFailed, kFirstReadAfterActivation);
        e.hangup = withGone(verifyFailed);
        e.cause.at = at("read", kFlashStart);
        e.cause.readBytes[0] = 242; // the verify's READ frames
        e.cause.readBytes[1] = 256;
        // A corrupted reply differs from the image in its first byte: the verify fails and
        // names it.
        if (e.data)
            e.corrupt =
                failure(P + downloaded(fw.size()) + kNotVerified +
                        verifyDifference(kFlashStart, uint8_t(fw[0]), uint8_t(~fw[0]), 1, false));
        r.rows.push_back(e);
    }
    t.push_back(r);
}

// -u: the reads of the whole flash into an existing file.
void addUpload(std::vector<OperationRows> &t) {
    OperationRows r;
    r.op.name = "Upload";
    r.op.model = kType0;
    r.op.args = {"-u", "--fn", "@D/files/up.bin"};
    r.op.flashBefore = r.op.flashAfter = pattern(flashBytes(kType0), 3);
    r.op.optionsBefore = r.op.optionsAfter = factoryOptions(kType0);
    r.op.file = Operation::File::HoldsFlash;
    r.op.fileName = "up.bin";
    r.op.fileBefore = "an earlier upload, to be kept when this one fails";
    r.normal = normalResult(P + uploaded(kType0.flashKb));
    const Outcome failed = failure(P + uploadFailsIn(0, kType0.flashKb) + kCause);
    for (const char *stage : {"cmd", "addr", "count"}) {
        Exchange e = exchange("read", stage, failed, kFirstReadAfterActivation);
        e.hangup = withGone(failed);
        e.cause.at = at("read", kFlashStart);
        e.cause.readBytes[0] = 240; // the upload's READ frames
        e.cause.readBytes[1] = 256;
        r.rows.push_back(e);
    }
    // READ data carries no checksum: an inverted byte is written into the file as sent.
    r.rows.back().corrupt = undetected(P + uploaded(kType0.flashKb), 0, true);
    r.rows.back().sanitizerPick = "short";
    t.push_back(r);
}

// -r: GO at the flash start.
void addRun(std::vector<OperationRows> &t) {
    OperationRows r;
    r.op.name = "Run";
    r.op.model = kType0;
    r.op.args = {"-r"};
    r.op.flashBefore = r.op.flashAfter = erased(kType0);
    r.op.optionsBefore = r.op.optionsAfter = factoryOptions(kType0);
    r.normal = normalResult(P + kRunning);
    const Outcome failed = failure(P + kRunFails + kCause);
    for (const char *stage : {"cmd", "addr"}) {
        Exchange e = exchange("go", stage, failed);
        e.hangup = withGone(failed);
        e.cause.at = at("go", kFlashStart);
        r.rows.push_back(e);
    }
    r.rows.back().sanitizerPick = "silent";
    t.push_back(r);
}

// -p --erp: each protection command, then the reset step's single wake-up (the chip's second
// wake-up). A refused or unanswered command leaves the chip awake, and it answers that
// wake-up with a NACK, which the console takes as an answer; a reply that is too late holds
// back the answer to the wake-up as well.
void addProtectRead(std::vector<OperationRows> &t) {
    const std::string on = "enabling read protection";
    OperationRows r;
    r.op.name = "ProtectRead";
    r.op.model = kType0;
    r.op.args = {"-p", "--erp"};
    r.op.flashBefore = r.op.flashAfter = erased(kType0);
    r.op.optionsBefore = factoryOptions(kType0);
    r.op.optionsAfter = optionsWith(kType0, {{0, 0x00}, {1, 0xFF}});
    r.op.mayLeaveProtected = true;
    const std::string normal = P + ok(on) + ok("reseting device");
    r.normal = normalResult(normal);
    Exchange c = exchange("rprot", "cmd", failure(P + ko(on) + kCause + ok("reseting device")));
    c.tooLate = c.hangup = failure(P + ko(on) + kCause + ko("reseting device"));
    c.hangup = withGone(*c.hangup);
    r.rows.push_back(c);
    // The second reply reports the change done: a refused or missing one fails the command,
    // and the chip, still awake, answers the wake-up with a NACK. One that is too late holds
    // back the answer to the wake-up as well.
    Exchange s = exchange("rprot", "second", failure(P + ko(on) + kCause + ok("reseting device")));
    s.tooLate = failure(P + ko(on) + kCause + ko("reseting device"));
    s.hangup = withGone(*s.tooLate);
    r.rows.push_back(s);
    Exchange w = exchange("wakeup", "cmd", failure(P + ok(on) + ko("reseting device")), 2);
    w.nack = r.normal;
    w.hangup = withGone(w.failed);
    w.sanitizerPick = "hangup";
    r.rows.push_back(w);
    t.push_back(r);
}

// -p --drp: READOUT UNPROTECT, up to three attempts with a wake-up between them. The chip is
// read-protected: the activation says so. A change the chip accepted has erased its flash, and
// one more line says that, whatever the reset step after it found.
void addUnprotectRead(std::vector<OperationRows> &t) {
    const std::string off = "disabling read protection";
    const std::string before = P + kReadProtectedChip;
    OperationRows r;
    r.op.name = "UnprotectRead";
    r.op.model = kType0;
    r.op.args = {"-p", "--drp"};
    r.op.flashBefore = pattern(flashBytes(kType0), 4);
    r.op.flashAfter = erased(kType0);
    r.op.optionsBefore = optionsWith(kType0, {{0, 0x00}, {1, 0xFF}});
    r.op.optionsAfter = factoryOptions(kType0);
    r.op.mayLeaveProtected = true;
    r.normal = normalResult(before + kReadProtectionOff);
    const Outcome &normal = r.normal;
    for (const char *stage : {"cmd", "second"}) {
        Exchange e = exchange("runprot", stage, failure(before + ko(off) + kCause));
        e.attempts = 3;
        // The last attempt follows a wake-up, which leaves the 5000 ms time-out.
        e.cause.timeoutMs[0] = e.cause.timeoutMs[1] = 5000;
        e.hangup = withGone(e.failed);
        // The first attempt's answers come 3 s late, after its 1000 ms read, queued before
        // the answers to the wake-up and the second attempt: the second attempt, reading
        // with the 5000 ms time-out that a wake-up leaves, takes them.
        e.tooLateMs = 3000;
        e.tooLate = normal;
        r.rows.push_back(e);
    }
    r.rows[0].sanitizerPick = "nack_x3";
    Exchange w =
        exchange("wakeup", "cmd",
                 failure(before + ok(off) + ko("reseting device") + kFlashErasedByUnprotect), 2);
    w.nack = normal;
    w.hangup = withGone(w.failed);
    r.rows.push_back(w);
    t.push_back(r);
}

// -p --dwp: WRITE UNPROTECT, both ACKs in one read.
void addUnprotectWrite(std::vector<OperationRows> &t) {
    const std::string off = "disabling write protection";
    OperationRows r;
    r.op.name = "UnprotectWrite";
    r.op.model = kType0;
    r.op.args = {"-p", "--dwp"};
    r.op.flashBefore = r.op.flashAfter = erased(kType0);
    r.op.optionsBefore = optionsWith(kType0, {{8, 0x00}, {9, 0xFF}});
    r.op.optionsAfter = factoryOptions(kType0);
    r.op.mayLeaveProtected = true;
    r.normal = normalResult(P + ok(off) + ok("reseting device"));
    for (const char *stage : {"cmd", "second"}) {
        Exchange e =
            exchange("wunprot", stage, failure(P + ko(off) + kCause + ok("reseting device")));
        e.tooLate = failure(P + ko(off) + kCause + ko("reseting device"));
        e.hangup = withGone(*e.tooLate);
        r.rows.push_back(e);
    }
    // The standard link reads both ACKs once, 100 ms after the command: a second ACK 200 ms
    // late is not in that read (the fast link collects it up to the time-out). The chip has
    // reset meanwhile and answers the wake-up.
    r.rows[1].lateStandard = r.rows[1].failed;
    r.rows[1].sanitizerPick = "toolate";
    Exchange w = exchange("wakeup", "cmd", failure(P + ok(off) + ko("reseting device")), 2);
    w.nack = r.normal;
    w.hangup = withGone(w.failed);
    r.rows.push_back(w);
    t.push_back(r);
}

// -o --get: the option block (two blocks on type 7) into an existing file.
void addOptionsGet(std::vector<OperationRows> &t, const Model &m) {
    OperationRows r;
    r.op.name = m.chipType == 7 ? "OptionsGet7" : "OptionsGet";
    r.op.model = m;
    r.op.args = {"-o", "--get", "--fn", "@D/files/ob.bin"};
    r.op.flashBefore = r.op.flashAfter = erased(m);
    r.op.optionsBefore = r.op.optionsAfter = m.chipType == 7
                                                 ? optionsWith(m, {{2, 0x12}, {18, 0x34}})
                                                 : optionsWith(m, {{4, 0x12}, {5, 0xED}});
    r.op.file = Operation::File::HoldsOptions;
    r.op.fileName = "ob.bin";
    r.op.fileBefore = "option bytes saved earlier";
    r.normal = normalResult(P + kOptionsGot);
    const Outcome failed = failure(P + ko("Getting Option bytes  data") + kCause);
    const int blocks = m.chipType == 7 ? 2 : 1;
    for (int block = 1; block <= blocks; ++block) {
        for (const char *stage : {"cmd", "addr", "count"}) {
            Exchange e = exchange("read", stage, failed, kFirstReadAfterActivation + block - 1);
            e.hangup = withGone(failed);
            e.cause.at = at("read", optionBlockAddress(m, block));
            e.cause.readBytes[0] = e.cause.readBytes[1] = 16;
            if (e.data)
                e.corrupt = undetected(P + kOptionsGot, 16 * (block - 1), true);
            r.rows.push_back(e);
        }
    }
    r.rows[blocks == 2 ? 5 : 1].sanitizerPick = blocks == 2 ? "short" : "silent";
    t.push_back(r);
}

// -o --set: WRITE of the block, then the reset step. Type 7 writes block 2, wakes the
// chip (up to 10 attempts), then writes block 1.
void addOptionsSet(std::vector<OperationRows> &t, const Model &m) {
    OperationRows r;
    r.op.name = m.chipType == 7 ? "OptionsSet7" : "OptionsSet";
    r.op.model = m;
    r.op.args = {"-o", "--set", "--fn", "@D/files/ob.bin"};
    r.op.flashBefore = r.op.flashAfter = erased(m);
    r.op.optionsBefore = factoryOptions(m);
    r.op.optionsAfter = m.chipType == 7 ? optionsWith(m, {{2, 0x12}, {18, 0x34}})
                                        : optionsWith(m, {{4, 0x34}, {5, 0xCB}});
    r.op.file = Operation::File::Input;
    r.op.fileName = "ob.bin";
    r.op.fileBefore = r.op.optionsAfter;
    const std::string set = "Setting Option bytes  data";
    r.normal = normalResult(P + ok(set) + ok("reseting device"));
    const Outcome failed = failure(P + ko(set) + kCause);
    const int writes = m.chipType == 7 ? 2 : 1;
    for (int n = 1; n <= writes; ++n) {
        for (const char *stage : {"cmd", "addr", "data"}) {
            Exchange e = exchange("write", stage, failed, n);
            e.hangup = withGone(failed);
            // Type 7 writes block 2 first, then, after the wake-up, block 1.
            e.cause.at = at("write", optionBlockAddress(m, writes == 2 ? 3 - n : 1));
            if (n == 2)
                e.cause.timeoutMs[0] = e.cause.timeoutMs[1] = 5000;
            r.rows.push_back(e);
        }
        if (n == 1 && writes == 2) {
            // The chip resets after block 2; a NACK leaves it asleep, so block 1 is not
            // taken: the WRITE of block 1 goes unanswered.
            Exchange w = exchange("wakeup", "cmd", failed, 2);
            w.attempts = 10;
            w.nack = failure(P + ko(set) + at("write", optionBlockAddress(m, 1)) +
                             ": no answer to the command within 5000 ms\n");
            w.hangup = withGone(failed);
            w.sanitizerPick = "silent_x10";
            r.rows.push_back(w);
        }
    }
    if (writes == 1)
        r.rows[2].sanitizerPick = "nack";
    Exchange w =
        exchange("wakeup", "cmd", failure(P + ok(set) + ko("reseting device")), writes + 1);
    w.nack = r.normal;
    w.hangup = withGone(w.failed);
    r.rows.push_back(w);
    t.push_back(r);
}

std::vector<OperationRows> buildTable() {
    std::vector<OperationRows> t;
    addActivate(t);
    for (const Model &m : {kType0, kType7}) {
        addEraseAll(t, m);
        addErasePages(t, m);
    }
    addDownload(t);
    addUpload(t);
    addRun(t);
    addProtectRead(t);
    addUnprotectRead(t);
    addUnprotectWrite(t);
    for (const Model &m : {kType0, kType7})
        addOptionsGet(t, m);
    for (const Model &m : {kType0, kType7})
        addOptionsSet(t, m);
    return t;
}

const std::vector<OperationRows> &table() {
    static const std::vector<OperationRows> t = buildTable();
    return t;
}

std::string rowName(const Exchange &e) {
    return e.cmd + (e.occurrence > 1 ? std::to_string(e.occurrence) : "") + "_" + e.stage;
}

// The --fault texts of a fault hitting `repeats` occurrences from the exchange's first.
std::vector<std::string> faultArgs(const Exchange &e, Fault f, int repeats) {
    std::vector<std::string> args;
    for (int k = 0; k < repeats; ++k) {
        const std::string where = e.cmd + ":" + e.stage + ":" + std::to_string(e.occurrence + k);
        args.push_back("--fault");
        if (f == Fault::Late || f == Fault::TooLate) {
            const int ms = f == Fault::TooLate ? e.tooLateMs
                           : e.cmd == "wakeup" ? kLateWakeUpMs
                                               : kLateMs;
            args.push_back("late:" + where + ":" + std::to_string(ms));
        } else {
            args.push_back(std::string(faultName(f)) + ":" + where);
        }
    }
    return args;
}

// The outcome when the exchange's first `repeats` tries meet fault f, before its cause line.
Outcome outcomeWithoutCause(const Exchange &e, const Outcome &normal, Fault f, int repeats,
                            bool fast) {
    switch (f) {
    case Fault::Late:
        return e.lateStandard && !fast ? *e.lateStandard : normal;
    case Fault::Nack:
        if (e.nack)
            return *e.nack;
        return repeats < e.attempts ? normal : e.failed;
    case Fault::Silent:
        if (e.silent)
            return *e.silent;
        return repeats < e.attempts ? normal : e.failed;
    case Fault::TooLate:
        return e.tooLate ? *e.tooLate : e.failed;
    case Fault::Corrupt:
        return e.corrupt ? *e.corrupt : e.failed;
    case Fault::Short:
        return e.failed;
    case Fault::Hangup:
        return e.hangup ? *e.hangup : e.failed;
    }
    return e.failed;
}

Outcome outcomeOf(const Exchange &e, const Outcome &normal, Fault f, int repeats, bool fast) {
    Outcome o = outcomeWithoutCause(e, normal, f, repeats, fast);
    o.out = replaceAll(o.out, kCause, causeLine(e, f, fast));
    return o;
}

} // namespace

const Bytes &downloadImage() {
    static const Bytes b = pattern(1500, 11);
    return b;
}

const Bytes &cleanImage() {
    static const Bytes b = pattern(2000, 12);
    return b;
}

const std::vector<Operation> &operations() {
    static const std::vector<Operation> ops = [] {
        std::vector<Operation> v;
        for (const OperationRows &r : table())
            v.push_back(r.op);
        return v;
    }();
    return ops;
}

std::vector<Cell> cells(bool sanitizerSubset) {
    std::vector<Cell> all;
    std::set<std::string> picked;
    const std::vector<OperationRows> &t = table();
    for (size_t i = 0; i < t.size(); ++i) {
        const Operation &op = t[i].op;
        for (const Exchange &e : t[i].rows) {
            std::vector<Fault> faults = {Fault::Nack, Fault::Silent, Fault::Hangup, Fault::Late,
                                         Fault::TooLate};
            if (e.data) {
                faults.push_back(Fault::Corrupt);
                faults.push_back(Fault::Short);
            }
            for (Fault f : faults) {
                // Repeats matter where the console tries again: the last try absorbs the fault,
                // or no try does. A NACK that counts as an answer needs no repeat.
                std::set<int> repeats = {1};
                if (e.attempts > 1 && (f == Fault::Silent || (f == Fault::Nack && !e.nack))) {
                    repeats.insert(e.attempts - 1);
                    repeats.insert(e.attempts);
                }
                for (int k : repeats) {
                    Cell c;
                    c.op = i;
                    c.faults = faultArgs(e, f, k);
                    const std::string kind = std::string(faultName(f)) +
                                             (repeats.size() > 1 ? "_x" + std::to_string(k) : "");
                    c.name = op.name + "_" + rowName(e) + "_" + kind;
                    c.sanitizerPick = kind == e.sanitizerPick;
                    if (c.sanitizerPick)
                        picked.insert(op.name);
                    for (bool fast : {false, true})
                        c.expected[fast] = outcomeOf(e, t[i].normal, f, k, fast);
                    all.push_back(c);
                }
            }
        }
        if (!picked.count(op.name)) {
            std::fprintf(stderr, "fault matrix: no sanitizer cell picked for %s\n",
                         op.name.c_str());
            std::abort();
        }
    }
    if (!sanitizerSubset)
        return all;
    std::vector<Cell> subset;
    for (const Cell &c : all)
        if (c.sanitizerPick)
            subset.push_back(c);
    return subset;
}

} // namespace mirx_faults
