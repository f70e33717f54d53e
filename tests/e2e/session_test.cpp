// Whole sessions: the built console, run as a user runs it, drives the virtual chip mirx-sim on a
// pty. Each case starts its own simulator on a prepared flash and option-byte state, runs one
// command line (standard input at end of file, or one key answered to a prompt), compares the
// output byte for byte and the exit status, and then looks at the chip through the simulator's
// state file and transcript, and at the files the console wrote.
//
// Every case runs twice: in the default link mode (Sessions/...) and in the fast one
// (FastSessions/..., "--fast" added to the first -c), with the same expected output, status, files
// and chip. Only the number of READ and WRITE commands may differ, and a case that counts them
// gives the fast mode's count beside the other; a fault counted in WRITE commands may have to hit
// another one in the fast mode, whose frames are 256 bytes, to meet the same frame (faults). The
// line that names a failed exchange may name another frame in the fast mode (outs).
//
// Every simulated chip takes kResetMs to start after a reset, dropping what it receives meanwhile.
// After each reset the chip made (a protection change, an option-byte write) the console must
// pause before it wakes the chip again: in the default mode for the documented time, in the fast
// mode at least as long as the chip takes to start. A few cases run in the fast mode only
// (FastEraseDeadlines/...): erases that take longer than the port's time-out; and the checksum
// helper that the fast mode runs on the chip for a verify (FastChipCrc/...). The rows whose
// subject is the fast mode's frames run it with -c --no-stub.
#include "bytes.h"
#include "chips.h"
#include "console_texts.h"
#include "files.h"
#include "intel_hex.h"
#include "process.h"
#include "sim_process.h"
#include "transcript.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// The chips, their factory option bytes, what the console prints (support/).
using namespace mirx_test;

const std::string kConsole = MIRX_CONSOLE_BIN;
const std::string kSim = MIRX_SIM_BIN;

// Hang guard for one console run; a correct run of any case here takes seconds.
constexpr std::chrono::seconds kPatience{240};

// How long every simulated chip takes to start after a reset (mirx-sim --reset-ms): shorter than
// any pause the console makes after one, long enough that a wake-up byte sent too early is lost.
constexpr int kResetMs = 100;

// ---------------------------------------------------------------------------------------------
// Flash images.

struct Part {
    size_t offset;
    Bytes bytes;
};

// A whole flash image: `fill` everywhere except the parts.
Bytes flashImage(const Model &m, char fill, const std::vector<Part> &parts = {}) {
    Bytes b(flashBytes(m), fill);
    for (const Part &p : parts)
        b.replace(p.offset, p.bytes.size(), p.bytes);
    return b;
}

// ---------------------------------------------------------------------------------------------
// The lines of a command line of several steps.

// -r at an address that an earlier image file's start gave.
std::string runFrom(uint32_t address, const std::string &file) {
    char at[16];
    std::snprintf(at, sizeof at, "0x%08x", unsigned(address));
    return std::string("The code is started at ") + at + ", the start address of " + file +
           " (-r --a gives another)\n";
}
// A binary written at an address that an earlier image file's start gave.
std::string writtenAtStartOf(const std::string &binary, uint32_t address, const std::string &file) {
    char at[16];
    std::snprintf(at, sizeof at, "0x%08x", unsigned(address));
    return binary + " is written at " + at + ", the start address of " + file +
           " (--a before --fn gives another)\n";
}
const std::string kAddressAfterName =
    "--a after --fn moves the verify and the run address, not the "
    "download: it takes effect on the download only before --fn\n";
const std::string kEraseSkipped =
    "Erasing is allowed once per run and was done earlier in it: this -e erases nothing\n";
// -u or -o refusing a file that -d read.
std::string readByDownload(const std::string &file, const std::string &what,
                           const std::string &option) {
    return "The file " + file + " was read by -d in this run: " + what + " unless " + option +
           " --fn names it\n";
}

// ---------------------------------------------------------------------------------------------
// The table.

struct Scenario {
    std::string name;
    bool simulated = false;
    Model model{};
    // Beyond --model, --instant, --state and --transcript, in the default and the fast link mode.
    std::vector<std::string> simArgs, fastSimArgs;
    Bytes flashBefore, optionsBefore;
    std::vector<std::pair<std::string, Bytes>> files; // written into the case's directory
    // FIFOs made in the case's directory, and the bytes their reader must have taken (a Reader)
    // or their writer gives (a Writer).
    struct FifoEnd {
        std::string name;
        Fifo::End end;
        Bytes bytes;
    };
    std::vector<FifoEnd> fifos;

    std::vector<std::string> args; // "@TTY": the simulator's tty; "@D": the case's directory
    std::vector<std::string> env;  // "NAME=value" for the console's environment
    bool pressKey = false;         // answer the first "Press any key" prompt with a key
    std::string out;               // "@D" as in args
    std::string fastOut;           // the output in the fast link mode, when it differs
    bool ownFastOut = false;
    int status = 0;

    Bytes flashAfter, optionsAfter; // the chip afterwards; as before unless a case says otherwise
    std::vector<std::pair<std::string, Bytes>> filesAfter;
    std::vector<std::string> filesHoldingFlash; // files that must equal the flash afterwards
    bool checkEntries = false;
    std::vector<std::string> entries; // the directory's entries besides chip.bin and wire.txt
    int wakeUps = -1;                 // 0x7F bytes sent, when >= 0
    bool onlyWakeUps = false;         // nothing but wake-up bytes sent
    std::vector<uint32_t> goAddresses;
    bool checkGo = false;
    struct Count {
        int command, times, timesWhenFast;
    };
    std::vector<Count> commandCounts;
    int resets = -1; // resets the chip made, when >= 0 (the checksum helper's not counted)
    // The fast mode: runs of the checksum helper (GO into SRAM), when >= 0; and whether the row
    // runs with -c --no-stub, where its subject is the link's frames.
    int helperRuns = -1;
    bool noStub = false;
};

// Builds one row of the table.
class Case {
public:
    // A case with its own simulator of model m, in factory state unless said otherwise.
    Case(std::string name, const Model &m) {
        s_.name = std::move(name);
        s_.simulated = true;
        s_.model = m;
        s_.flashBefore = flashImage(m, '\xFF');
        s_.optionsBefore = factoryOptions(m);
    }
    // A case with no chip at all.
    explicit Case(std::string name) { s_.name = std::move(name); }

    // More simulator options, in both link modes.
    Case &sim(const std::vector<std::string> &more) {
        s_.simArgs.insert(s_.simArgs.end(), more.begin(), more.end());
        s_.fastSimArgs.insert(s_.fastSimArgs.end(), more.begin(), more.end());
        return *this;
    }
    Case &fault(const std::string &f) { return faults(f, f); }
    // A fault given in each link mode its own way.
    Case &faults(const std::string &standard, const std::string &fast) {
        s_.simArgs.insert(s_.simArgs.end(), {"--fault", standard});
        s_.fastSimArgs.insert(s_.fastSimArgs.end(), {"--fault", fast});
        return *this;
    }
    Case &flash(Bytes b) {
        s_.flashBefore = std::move(b);
        return *this;
    }
    Case &flashFilled(char fill) { return flash(flashImage(s_.model, fill)); }
    Case &options(Bytes b) {
        s_.optionsBefore = std::move(b);
        return *this;
    }
    Case &file(const std::string &name, Bytes b) {
        s_.files.emplace_back(name, std::move(b));
        return *this;
    }
    // A FIFO read by the test, which must take exactly `taken`; one that nobody reads; one that
    // the test writes `given` into.
    Case &fifoRead(const std::string &name, Bytes taken) {
        s_.fifos.push_back({name, Fifo::End::Reader, std::move(taken)});
        return *this;
    }
    Case &fifoUnread(const std::string &name) {
        s_.fifos.push_back({name, Fifo::End::Nobody, {}});
        return *this;
    }
    Case &fifoWritten(const std::string &name, Bytes given) {
        s_.fifos.push_back({name, Fifo::End::Writer, std::move(given)});
        return *this;
    }
    Case &run(std::vector<std::string> args) {
        s_.args = std::move(args);
        return *this;
    }
    // "-c --pn TTY -i MODEL" and then the words given.
    Case &session(const std::vector<std::string> &more) {
        s_.args = {"-c", "--pn", "@TTY", "-i", s_.model.name};
        s_.args.insert(s_.args.end(), more.begin(), more.end());
        return *this;
    }
    Case &pressKey() {
        s_.pressKey = true;
        return *this;
    }
    Case &env(std::vector<std::string> entries) {
        s_.env = std::move(entries);
        return *this;
    }
    Case &out(std::string text) {
        s_.out = std::move(text);
        return *this;
    }
    // An output that differs in the fast link mode (a cause line that names another frame's
    // address or frame size).
    Case &outs(std::string standard, std::string fast) {
        s_.out = std::move(standard);
        s_.fastOut = std::move(fast);
        s_.ownFastOut = true;
        return *this;
    }
    Case &status(int st) {
        s_.status = st;
        return *this;
    }
    Case &flashAfter(Bytes b) {
        flashAfter_ = true;
        s_.flashAfter = std::move(b);
        return *this;
    }
    Case &flashAfter(char fill, const std::vector<Part> &parts = {}) {
        return flashAfter(flashImage(s_.model, fill, parts));
    }
    Case &optionsAfter(Bytes b) {
        optionsAfter_ = true;
        s_.optionsAfter = std::move(b);
        return *this;
    }
    Case &fileAfter(const std::string &name, Bytes b) {
        s_.filesAfter.emplace_back(name, std::move(b));
        return *this;
    }
    Case &fileHoldsFlash(const std::string &name) {
        s_.filesHoldingFlash.push_back(name);
        return *this;
    }
    Case &onlyEntries(std::vector<std::string> names) {
        s_.checkEntries = true;
        s_.entries = std::move(names);
        return *this;
    }
    Case &wakeUps(int n) {
        s_.wakeUps = n;
        return *this;
    }
    Case &onlyWakeUps() {
        s_.onlyWakeUps = true;
        return *this;
    }
    Case &goAt(std::vector<uint32_t> addresses) {
        s_.checkGo = true;
        s_.goAddresses = std::move(addresses);
        return *this;
    }
    Case &resets(int n) {
        s_.resets = n;
        return *this;
    }
    Case &helperRuns(int n) {
        s_.helperRuns = n;
        return *this;
    }
    Case &noStub() {
        s_.noStub = true;
        return *this;
    }
    Case &sent(int command, int times) { return sent(command, times, times); }
    // A count that is another in the fast mode: its READ and WRITE frames are 256 bytes instead of
    // 240 (242 for a verify), and it sends no WRITE of a frame that only holds 0xFF into a flash
    // erased whole in the same run.
    Case &sent(int command, int times, int timesWhenFast) {
        s_.commandCounts.push_back({command, times, timesWhenFast});
        return *this;
    }

    operator Scenario() const {
        Scenario s = s_;
        if (!flashAfter_)
            s.flashAfter = s.flashBefore;
        if (!optionsAfter_)
            s.optionsAfter = s.optionsBefore;
        return s;
    }

private:
    Scenario s_;
    bool flashAfter_ = false;
    bool optionsAfter_ = false;
};

constexpr int kRead = 0x11, kGo = 0x21, kWrite = 0x31, kErase = 0x43, kExtErase = 0x44,
              kWriteUnprotect = 0x73, kReadoutProtect = 0x82, kReadoutUnprotect = 0x92;

int eraseCommand(const Model &m) {
    return m.chipType == 2 || m.chipType == 3 || m.chipType == 5 || m.chipType == 7 ? kExtErase
                                                                                    : kErase;
}

// Erase, download, verify and run a binary, then an Intel HEX file, on one model.
void addFullCycles(std::vector<Scenario> &table, const Model &m, const std::string &tag) {
    const Bytes fw = pattern(3000, 100 + m.chipType);
    table.push_back(
        Case(tag + "_EraseDownloadVerifyRunBinary", m)
            .flashFilled('\0')
            .file("fw.bin", fw)
            .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/fw.bin", "--v", "-r"})
            .out(kOpened + kActivated + kErased + downloaded(fw.size()) + kVerified + kRunning)
            .flashAfter('\xFF', {{0, fw}})
            .goAt({kFlashStart})
            .sent(eraseCommand(m), 1));

    // Two runs of records with a 100-byte hole between them, from 0x08000200 on.
    const std::vector<HexSegment> segments = {
        {kFlashStart + 0x200, pattern(1500, 200 + m.chipType)},
        {kFlashStart + 0x200 + 1600, pattern(900, 300 + m.chipType)}};
    const Bytes image = flatImage(segments);
    table.push_back(Case(tag + "_EraseDownloadVerifyRunHex", m)
                        .flashFilled('\0')
                        .file("fw.hex", intelHex(segments))
                        .session({"-e", "--all", "-d", "--fn", "@D/fw.hex", "--v", "-r"})
                        .out(kOpened + kActivated + kErased + downloaded(image.size()) + kVerified +
                             runFrom(kFlashStart + 0x200, "@D/fw.hex") + kRunning)
                        .flashAfter('\xFF', {{0x200, image}})
                        .goAt({kFlashStart + 0x200})
                        .sent(eraseCommand(m), 1));
}

// The binary image most rows download: 3000 bytes, two whole 1 KB blocks and a tail.
Bytes firmware() {
    return pattern(3000, 1);
}

// Page and sector erase.
void addPageErases(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    t.push_back(Case("PageEraseListedPages", m0)
                    .flashFilled('\0')
                    .session({"-e", "--sec", "3", "1", "2", "3"})
                    .out(kOpened + kActivated + pagesErased({1, 2, 3}))
                    .flashAfter('\0', {{0x400, Bytes(3 * 1024, '\xFF')}})
                    .sent(kErase, 3));
    t.push_back(Case("PageEraseRepeatedCodeWithinPageCount", m0)
                    .flashFilled('\0')
                    .session({"-e", "--sec", "3", "1", "1", "2"})
                    .out(kOpened + kActivated + pagesErased({1, 1, 2}))
                    .flashAfter('\0', {{0x400, Bytes(2 * 1024, '\xFF')}}));
    t.push_back(Case("PageEraseCodeAtPageCountFailsAfterTheOthers", m0)
                    .flashFilled('\0')
                    .session({"-e", "--sec", "2", "1", "16"})
                    .out(kOpened + kActivated + kEraseHeading + ko("erasing") + kErasePrompt)
                    .status(1)
                    .flashAfter('\0', {{0x400, Bytes(1024, '\xFF')}})
                    .sent(kErase, 1));
    t.push_back(Case("PageEraseOfNoPagesEndsErasingForTheRun", m0)
                    .flashFilled('\0')
                    .session({"-e", "--sec", "0", "-e", "--all"})
                    .out(kOpened + kActivated + pagesErased({}) + kEraseSkipped)
                    .sent(kErase, 0));
    {
        std::vector<std::string> words = {"-e", "--sec", "17"};
        for (int i = 0; i < 17; ++i)
            words.push_back("0");
        t.push_back(Case("PageEraseMoreCodesThanPagesIsRefused", m0)
                        .flashFilled('\0')
                        .session(words)
                        .out(kOpened + kActivated + kEraseHeading +
                             "The page list of --sec has 17 codes below the page count 16, more "
                             "than the chip has pages\n" +
                             kPrompt + "\n")
                        .status(1)
                        .sent(kErase, 0));
    }
    t.push_back(Case("Type3PageEraseUsesExtendedErase", kType3)
                    .flashFilled('\0')
                    .session({"-e", "--sec", "2", "0", "31"})
                    .out(kOpened + kActivated + pagesErased({0, 31}))
                    .flashAfter('\0', {{0, Bytes(2048, '\xFF')}, {31 * 2048, Bytes(2048, '\xFF')}})
                    .sent(kExtErase, 2)
                    .sent(kErase, 0));
    t.push_back(
        Case("Type7SectorErase", kType7)
            .flashFilled('\0')
            .session({"-e", "--sec", "2", "1", "3"})
            .out(kOpened + kActivated + pagesErased({1, 3}))
            .flashAfter('\0', {{0x4000, Bytes(0x4000, '\xFF')}, {0xC000, Bytes(0x4000, '\xFF')}})
            .sent(kExtErase, 2));
    t.push_back(Case("EraseAllRefusedOnWriteProtectedChip", m0)
                    .flashFilled('\0')
                    .options(optionsWith(m0, {{8, 0xFE}, {9, 0x01}}))
                    .session({"-e", "--all"})
                    .out(kOpened + kActivated +
                         eraseRefused("ERASE: the chip refused the whole-flash erase (NACK)" +
                                      kWriteProtectionReason))
                    .status(1));
    // WRP0 bit 1 guards pages 4 to 7: page 5 is refused, page 1 erased.
    t.push_back(Case("PageEraseRefusedOnWriteProtectedPage", m0)
                    .flashFilled('\0')
                    .options(optionsWith(m0, {{8, 0xFD}, {9, 0x02}}))
                    .session({"-e", "--sec", "2", "5", "1"})
                    .out(kOpened + kActivated + kEraseHeading + ko("erasing") +
                         "ERASE: the chip refused the page list (NACK)" + kWriteProtectionReason +
                         "\n" + kErasePrompt)
                    .status(1)
                    .flashAfter('\0', {{0x400, Bytes(1024, '\xFF')}}));
}

// Upload.
void addUploads(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    const Bytes fw = firmware();
    const Bytes stale = "contents from an earlier upload";
    t.push_back(Case("UploadWholeFlashReplacesExistingFile", m0)
                    .flash(pattern(flashBytes(m0), 7))
                    .file("up.bin", stale)
                    .session({"-u", "--fn", "@D/up.bin"})
                    .out(kOpened + kActivated + uploaded(m0.flashKb))
                    .fileHoldsFlash("up.bin")
                    .onlyEntries({"up.bin"}));
    // -u does not overwrite the file -d read unless its own --fn names it.
    t.push_back(Case("UploadWithoutFileNameRefusesTheDownloadFile", m0)
                    .flashFilled('\0')
                    .file("fw.bin", fw)
                    .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/fw.bin", "-u"})
                    .out(kOpened + kActivated + kErased + downloaded(fw.size()) +
                         readByDownload("@D/fw.bin", "-u does not overwrite it", "-u"))
                    .status(1)
                    .flashAfter('\xFF', {{0, fw}})
                    .fileAfter("fw.bin", fw)
                    .onlyEntries({"fw.bin"}));
    t.push_back(
        Case("UploadIntoTheDownloadFileItNames", m0)
            .flashFilled('\0')
            .file("fw.bin", fw)
            .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/fw.bin", "-u", "--fn",
                      "@D/fw.bin"})
            .out(kOpened + kActivated + kErased + downloaded(fw.size()) + uploaded(m0.flashKb))
            .flashAfter('\xFF', {{0, fw}})
            .fileHoldsFlash("fw.bin")
            .onlyEntries({"fw.bin"}));
    t.push_back(Case("UploadReadFailureLeavesExistingFileUntouched", m0)
                    .fault("nack:read:3") // the first READ is the size read after -i
                    .flash(pattern(flashBytes(m0), 8))
                    .file("up.bin", stale)
                    .session({"-u", "--fn", "@D/up.bin"})
                    // The upload's second READ, after a frame of 240 bytes (256 when fast).
                    .outs(kOpened + kActivated + uploadFailsIn(0, m0.flashKb) +
                              "READ MEMORY at 0x080000f0: the chip refused the command (NACK)\n",
                          kOpened + kActivated + uploadFailsIn(0, m0.flashKb) +
                              "READ MEMORY at 0x08000100: the chip refused the command (NACK)\n")
                    .status(1)
                    .fileAfter("up.bin", stale)
                    .onlyEntries({"up.bin"}));
    // A READ of the upload unanswered, one cut short by its last byte: the line after the
    // failure names it, with the time-out in force and the bytes that came. The upload's first
    // READ is the chip's second.
    t.push_back(
        Case("UploadReadUnansweredIsNamed", m0)
            .fault("silent:read:count:2")
            .flash(pattern(flashBytes(m0), 8))
            .file("up.bin", stale)
            .run({"-c", "--pn", "@TTY", "--to", "1000", "-i", m0.name, "-u", "--fn", "@D/up.bin"})
            .out(kOpened + kActivated + uploadFailsIn(0, m0.flashKb) +
                 "READ MEMORY at 0x08000000: no answer within 1000 ms\n")
            .status(1)
            .fileAfter("up.bin", stale)
            .onlyEntries({"up.bin"}));
    t.push_back(Case("UploadReadCutShortIsNamed", m0)
                    .fault("short:read:count:2")
                    .flash(pattern(flashBytes(m0), 8))
                    .file("up.bin", stale)
                    .session({"-u", "--fn", "@D/up.bin"})
                    .outs(kOpened + kActivated + uploadFailsIn(0, m0.flashKb) +
                              "READ MEMORY at 0x08000000: 240 of 241 bytes arrived\n",
                          kOpened + kActivated + uploadFailsIn(0, m0.flashKb) +
                              "READ MEMORY at 0x08000000: 256 of 257 bytes arrived\n")
                    .status(1)
                    .fileAfter("up.bin", stale)
                    .onlyEntries({"up.bin"}));
    // A FIFO is written directly: with a reader, the whole flash goes through it; one that nobody
    // reads is refused before the chip is read, instead of waiting for a reader.
    const Bytes flash9 = pattern(flashBytes(m0), 9);
    t.push_back(Case("UploadIntoFifoWithReader", m0)
                    .flash(flash9)
                    .fifoRead("up.fifo", flash9)
                    .session({"-u", "--fn", "@D/up.fifo"})
                    .out(kOpened + kActivated + uploaded(m0.flashKb))
                    .onlyEntries({"up.fifo"}));
    t.push_back(Case("UploadIntoFifoWithoutReader", m0)
                    .fifoUnread("up.fifo")
                    .session({"-u", "--fn", "@D/up.fifo"})
                    .out(kOpened + kActivated + "UPLOADING ...\n" +
                         "The file @D/up.fifo cannot be written (nothing reads the FIFO)\n")
                    .status(1)
                    .sent(kRead, 1) // the size read after -i only
                    .onlyEntries({"up.fifo"}));
    t.push_back(Case("UploadFileThatCannotBeCreated", m0)
                    .session({"-u", "--fn", "@D/no-dir/up.bin"})
                    .out(kOpened + kActivated + "UPLOADING ...\n" +
                         "file @D/no-dir/up.bindoes not exist, now creating file...\n" +
                         "The file @D/no-dir/up.bin cannot be written\n")
                    .status(1)
                    .sent(kRead, 1) // the size read after -i only
                    .onlyEntries({}));
}

// Run.
void addRuns(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    t.push_back(Case("RunWithoutAddressStartsAtFlashStart", m0)
                    .session({"-r"})
                    .out(kOpened + kActivated + kRunning)
                    .goAt({kFlashStart}));
    t.push_back(Case("RunAtPrefixedHexAddress", m0)
                    .session({"-r", "--a", "0x8000400"})
                    .out(kOpened + kActivated + kRunning)
                    .goAt({kFlashStart + 0x400}));
    t.push_back(Case("RunRefusedLetsTheWalkGoOn", m0)
                    .flashFilled('\0')
                    .session({"-r", "--a", "zz", "-e", "--all"})
                    .out(kOpened + kActivated + kRunFails +
                         "GO at 0x00000000: the chip refused the address (NACK)\n" + kErased)
                    .status(1)
                    .goAt({0})
                    .flashAfter('\xFF'));
}

// Protection.
void addProtection(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    const Bytes fw = firmware();
    t.push_back(Case("ReadProtectionRefusesTheUpload", m0)
                    .flash(pattern(flashBytes(m0), 9))
                    .session({"-p", "--erp", "-u", "--fn", "@D/up.bin"})
                    .out(kOpened + kActivated + kReadProtectionOn + uploadFailsIn(0, m0.flashKb) +
                         "READ MEMORY at 0x08000000: the chip refused the command (NACK)" +
                         kReadProtectionReason + "\n")
                    .status(1)
                    .optionsAfter(optionsWith(m0, {{0, 0x00}, {1, 0xFF}}))
                    .onlyEntries({})
                    .resets(1));
    t.push_back(Case("ReadProtectionCommandRefused", m0)
                    .fault("nack:rprot:1")
                    .session({"-p", "--erp"})
                    .out(kOpened + kActivated + ko("enabling read protection") +
                         "READOUT PROTECT: the chip refused the command (NACK)\n" +
                         ok("reseting device"))
                    .status(1));
    // The second reply of READOUT PROTECT reports the change: refused or missing, the chip is
    // not protected and the run fails; the pause and the reset step still follow.
    for (const char *second : {"nack:rprot:second:1", "silent:rprot:second:1"})
        t.push_back(Case(std::string("ReadProtectionChange") +
                             (second[0] == 'n' ? "Refused" : "Unanswered"),
                         m0)
                        .fault(second)
                        .session({"-p", "--erp"})
                        .out(kOpened + kActivated + ko("enabling read protection") +
                             "READOUT PROTECT: the chip took the command, then " +
                             (second[0] == 'n' ? "refused the change (NACK)"
                                               : "sent no second reply within 5000 ms") +
                             "\n" + ok("reseting device"))
                        .status(1));
    // A chip that refused the size read at -i: its refused READ is most likely read protection.
    t.push_back(Case("UploadFromReadProtectedChipNamesReadProtection", m0)
                    .options(optionsWith(m0, {{0, 0x00}, {1, 0xFF}}))
                    .session({"-u", "--fn", "@D/up.bin"})
                    .out(kOpened + kActivated + kReadProtectedChip + uploadFailsIn(0, m0.flashKb) +
                         "READ MEMORY at 0x08000000: the chip refused the command (NACK)" +
                         kReadProtectionReason + "\n")
                    .status(1)
                    .onlyEntries({}));
    t.push_back(Case("ReadUnprotectErasesAndChipTakesANewImage", m0)
                    .flash(pattern(flashBytes(m0), 10))
                    .options(optionsWith(m0, {{0, 0x00}, {1, 0xFF}}))
                    .file("fw.bin", fw)
                    .session({"-p", "--drp", "-d", "--a", "8000000", "--fn", "@D/fw.bin", "--v"})
                    .out(kOpened + kActivated + kReadProtectedChip + kReadProtectionOff +
                         downloaded(fw.size()) + kVerified)
                    .flashAfter('\xFF', {{0, fw}})
                    .optionsAfter(factoryOptions(m0))
                    .resets(1));
    t.push_back(Case("ReadUnprotectRefusedThreeTimes", m0)
                    .fault("nack:runprot:1")
                    .fault("nack:runprot:2")
                    .fault("nack:runprot:3")
                    .flash(pattern(flashBytes(m0), 11))
                    .options(optionsWith(m0, {{0, 0x00}, {1, 0xFF}}))
                    .session({"-p", "--drp"})
                    .out(kOpened + kActivated + kReadProtectedChip +
                         ko("disabling read protection") +
                         "READOUT UNPROTECT: the chip refused the command (NACK)\n")
                    .status(1)
                    .sent(kReadoutUnprotect, 3));
    t.push_back(Case("WriteUnprotectLetsTheEraseThrough", m0)
                    .flashFilled('\0')
                    .options(optionsWith(m0, {{8, 0x00},
                                              {9, 0xFF},
                                              {10, 0x00},
                                              {11, 0xFF},
                                              {12, 0x00},
                                              {13, 0xFF},
                                              {14, 0x00},
                                              {15, 0xFF}}))
                    .session({"-p", "--dwp", "-e", "--all"})
                    .out(kOpened + kActivated + kWriteProtectionOff + kErased)
                    .flashAfter('\xFF')
                    .optionsAfter(factoryOptions(m0))
                    .resets(1));
    t.push_back(Case("WriteThenReadUnprotect", m0)
                    .flash(pattern(flashBytes(m0), 12))
                    .options(optionsWith(m0, {{0, 0x00}, {1, 0xFF}, {8, 0xFE}, {9, 0x01}}))
                    .session({"-p", "--dwp", "--drp"})
                    .out(kOpened + kActivated + kReadProtectedChip + kWriteProtectionOff +
                         kReadProtectionOff)
                    .flashAfter('\xFF')
                    .optionsAfter(factoryOptions(m0))
                    .resets(2));
}

// Option bytes.
void addOptionBytes(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    const Bytes customOptions = bytesOf({0xA5, 0x5A, 0x12, 0xED, 0x34, 0xCB, 0xFF, 0x00, 0xF0, 0x0F,
                                         0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
    const Bytes newOptions = bytesOf({0xA5, 0x5A, 0x3C, 0xC3, 0x96, 0x69, 0xFF, 0x00, 0xFE, 0x01,
                                      0xFF, 0x00, 0xFF, 0x00, 0x7F, 0x80});
    t.push_back(Case("OptionBytesGet16", m0)
                    .options(customOptions)
                    .session({"-o", "--get", "--fn", "@D/ob.bin"})
                    .out(kOpened + kActivated + kOptionsGot)
                    .fileAfter("ob.bin", customOptions));
    t.push_back(Case("OptionBytesSetThenGet16", m0)
                    .file("ob.bin", newOptions)
                    .session({"-o", "--set", "--fn", "@D/ob.bin", "--get", "--fn", "@D/back.bin"})
                    .out(kOpened + kActivated + kOptionsSet + kOptionsGot)
                    .optionsAfter(newOptions)
                    .fileAfter("back.bin", newOptions)
                    .resets(1));
    const Bytes customOptions7 =
        bytesOf({0xEF, 0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0x0F, 0x07,
                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                 0x16, 0x17, 0xFF, 0xFF, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D});
    const Bytes newOptions7 =
        bytesOf({0xEF, 0xAA, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0xFF, 0x3F, 0x27,
                 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
                 0x36, 0x37, 0xFF, 0xFF, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D});
    t.push_back(Case("OptionBytesGet32", kType7)
                    .options(customOptions7)
                    .session({"-o", "--get", "--fn", "@D/ob.bin"})
                    .out(kOpened + kActivated + kOptionsGot)
                    .fileAfter("ob.bin", customOptions7));
    t.push_back(Case("OptionBytesSetThenGet32", kType7)
                    .file("ob.bin", newOptions7)
                    .session({"-o", "--set", "--fn", "@D/ob.bin", "--get", "--fn", "@D/back.bin"})
                    .out(kOpened + kActivated + kOptionsSet + kOptionsGot)
                    .optionsAfter(newOptions7)
                    .fileAfter("back.bin", newOptions7)
                    .resets(2)); // one per option block
    t.push_back(Case("OptionBytesReadRefused", m0)
                    .fault("nack:read:2") // the first READ is the size read after -i
                    .session({"-o", "--get", "--fn", "@D/ob.bin"})
                    .out(kOpened + kActivated + ko("Getting Option bytes  data") +
                         "READ MEMORY at 0x1ffff800: the chip refused the command (NACK)\n")
                    .status(1)
                    .onlyEntries({}));
    t.push_back(Case("OptionBytesWriteRefusedAndTheWalkGoesOn", m0)
                    .fault("nack:write:1")
                    .file("ob.bin", newOptions)
                    .session({"-o", "--set", "--fn", "@D/ob.bin", "--get", "--fn", "@D/back.bin"})
                    .out(kOpened + kActivated + ko("Setting Option bytes  data") +
                         "WRITE MEMORY at 0x1ffff800: the chip refused the command (NACK)\n" +
                         kOptionsGot)
                    .status(1)
                    .fileAfter("back.bin", factoryOptions(m0)));
    t.push_back(Case("OptionBytesSetShortFile16", m0)
                    .file("ob.bin", newOptions.substr(0, 10))
                    .session({"-o", "--set", "--fn", "@D/ob.bin"})
                    .out(kOpened + kActivated +
                         "The file @D/ob.bin holds 10 bytes, the option bytes need 16\n")
                    .status(1)
                    .sent(kWrite, 0));
    t.push_back(Case("OptionBytesSetShortFile32", kType7)
                    .file("ob.bin", newOptions7.substr(0, 16))
                    .session({"-o", "--set", "--fn", "@D/ob.bin"})
                    .out(kOpened + kActivated +
                         "The file @D/ob.bin holds 16 bytes, the option bytes need 32\n")
                    .status(1)
                    .sent(kWrite, 0));
    // Only the chip type's image, exactly, is written, and on chip types 0 to 6 only with every
    // byte followed by its complement: anything else is refused, nothing sent.
    t.push_back(Case("OptionBytesSetType7FileOnType0", m0)
                    .file("ob.bin", newOptions7)
                    .session({"-o", "--set", "--fn", "@D/ob.bin"})
                    .out(kOpened + kActivated +
                         "The file @D/ob.bin holds 32 bytes, the option bytes need 16\n")
                    .status(1)
                    .sent(kWrite, 0));
    t.push_back(Case("OptionBytesSetLongFile32", kType7)
                    .file("ob.bin", newOptions7 + "+")
                    .session({"-o", "--set", "--fn", "@D/ob.bin"})
                    .out(kOpened + kActivated +
                         "The file @D/ob.bin holds 33 bytes, the option bytes need 32\n")
                    .status(1)
                    .sent(kWrite, 0));
    Bytes lastPairBroken = newOptions;
    lastPairBroken[15] = '\x81';
    t.push_back(Case("OptionBytesSetPairNotComplemented", m0)
                    .file("ob.bin", lastPairBroken)
                    .session({"-o", "--set", "--fn", "@D/ob.bin"})
                    .out(kOpened + kActivated +
                         "The file @D/ob.bin does not hold each option byte with its complement: "
                         "byte 15 is 0x81, not 0x80\n")
                    .status(1)
                    .sent(kWrite, 0));
    // A file that turns read protection on is written, after one line that says so.
    Bytes protecting = factoryOptions(m0);
    protecting[0] = '\x00';
    protecting[1] = '\xFF';
    t.push_back(Case("OptionBytesSetTurningReadProtectionOn16", m0)
                    .file("ob.bin", protecting)
                    .session({"-o", "--set", "--fn", "@D/ob.bin"})
                    .out(kOpened + kActivated +
                         "The file @D/ob.bin turns read protection on: 0x00 in its "
                         "read-protection byte, not 0xa5\n" +
                         kOptionsSet)
                    .optionsAfter(protecting)
                    .resets(1));
    // The chip is read-protected from then on: its refused erase names read protection.
    t.push_back(
        Case("OptionBytesTurningReadProtectionOnThenEraseNamesIt", m0)
            .file("ob.bin", protecting)
            .session({"-o", "--set", "--fn", "@D/ob.bin", "-e", "--all"})
            .out(kOpened + kActivated +
                 "The file @D/ob.bin turns read protection on: 0x00 in its "
                 "read-protection byte, not 0xa5\n" +
                 kOptionsSet +
                 eraseRefused("ERASE: the chip refused the command (NACK)" + kReadProtectionReason))
            .status(1)
            .optionsAfter(protecting)
            .resets(1));
    Bytes protecting7 = newOptions7;
    protecting7[1] = '\x55';
    t.push_back(Case("OptionBytesSetTurningReadProtectionOn32", kType7)
                    .file("ob.bin", protecting7)
                    .session({"-o", "--set", "--fn", "@D/ob.bin"})
                    .out(kOpened + kActivated +
                         "The file @D/ob.bin turns read protection on: 0x55 in its "
                         "read-protection byte, not 0xaa\n" +
                         kOptionsSet)
                    .optionsAfter(protecting7)
                    .resets(2));
    // A FIFO: --get writes through it when it has a reader and is refused before the chip is
    // read when it has none; --set reads it from its writer, and to its end.
    t.push_back(Case("OptionBytesGetIntoFifoWithReader", m0)
                    .options(customOptions)
                    .fifoRead("ob.fifo", customOptions)
                    .session({"-o", "--get", "--fn", "@D/ob.fifo"})
                    .out(kOpened + kActivated + kOptionsGot)
                    .onlyEntries({"ob.fifo"}));
    t.push_back(Case("OptionBytesGetIntoFifoWithoutReader", m0)
                    .fifoUnread("ob.fifo")
                    .session({"-o", "--get", "--fn", "@D/ob.fifo"})
                    .out(kOpened + kActivated +
                         "The file @D/ob.fifo cannot be written (nothing reads the FIFO)\n")
                    .status(1)
                    .sent(kRead, 1) // the size read after -i only
                    .onlyEntries({"ob.fifo"}));
    t.push_back(Case("OptionBytesSetFromFifo", m0)
                    .fifoWritten("ob.fifo", newOptions)
                    .session({"-o", "--set", "--fn", "@D/ob.fifo"})
                    .out(kOpened + kActivated + kOptionsSet)
                    .optionsAfter(newOptions)
                    .resets(1));
    t.push_back(Case("OptionBytesSetFromFifoTooLong", m0)
                    .fifoWritten("ob.fifo", newOptions + "tail")
                    .session({"-o", "--set", "--fn", "@D/ob.fifo"})
                    .out(kOpened + kActivated +
                         "The file @D/ob.fifo holds more than 16 bytes, the option bytes need 16\n")
                    .status(1)
                    .sent(kWrite, 0));
    t.push_back(Case("OptionBytesSetMissingFile", m0)
                    .session({"-o", "--set", "--fn", "@D/none.bin"})
                    .out(kOpened + kActivated + "file @D/none.bindoes not exist\n" + kPrompt)
                    .status(1)
                    .sent(kWrite, 0));
    t.push_back(Case("OptionBytesGetIntoFileThatCannotBeWritten", m0)
                    .session({"-o", "--get", "--fn", "@D/no-dir/ob.bin"})
                    .out(kOpened + kActivated + "The file @D/no-dir/ob.bin cannot be written\n")
                    .status(1)
                    .sent(kRead, 1) // the size read after -i only
                    .onlyEntries({}));
}

// A bootloader that does not answer.
void addSilentChips(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    t.push_back(Case("SilentChipWithoutKeyEndsTheRun", m0)
                    .fault("silent")
                    .session({"-e", "--all"})
                    .out(kOpened + kNoResponse + kNoKey)
                    .status(1)
                    .wakeUps(11)
                    .onlyWakeUps());
    t.push_back(Case("SilentChipWithKeyStartsTheRunOver", m0)
                    .fault("ignore-wakeup:11")
                    .flashFilled('\0')
                    .pressKey()
                    .session({"-e", "--all"})
                    .out(kOpened + kNoResponse + kOpened + kActivated + kErased)
                    .flashAfter('\xFF')
                    .wakeUps(12));
    t.push_back(Case("ChipAnsweringTheEleventhWakeUp", m0)
                    .fault("ignore-wakeup:10")
                    .flashFilled('\0')
                    .session({"-e", "--all"})
                    .out(kOpened + kActivated + kErased)
                    .flashAfter('\xFF')
                    .wakeUps(11));
}

// Downloads the console refuses or that fail.
void addRefusedDownloads(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    const Bytes fw = firmware();
    const std::string badHex = ":020000040800F2\n:10000000000102030405060708090A0B0C0D0E0F77\n"
                               ":00000001FF\n"; // the data record's checksum is wrong
    t.push_back(Case("HexFileThatDoesNotConvert", m0)
                    .file("bad.hex", badHex)
                    .session({"-d", "--fn", "@D/bad.hex"})
                    .out(kOpened + kActivated +
                         "The file @D/bad.hex is not a valid Intel HEX file (line 2: checksum)\n")
                    .status(1)
                    .sent(kWrite, 0));
    t.push_back(Case("ImageBeyondTheFlashEnd", m0)
                    .file("fw.bin", fw)
                    .session({"-d", "--a", "8004000", "--fn", "@D/fw.bin"})
                    .out(kOpened + kActivated +
                         "The image at 0x08004000-0x08004bb7 lies outside the flash "
                         "0x08000000-0x08003fff\n")
                    .status(1)
                    .sent(kWrite, 0));
    t.push_back(Case("ImageAcrossTheFlashEnd", m0)
                    .file("fw.bin", fw)
                    .session({"-d", "--a", "8003800", "--fn", "@D/fw.bin"})
                    .out(kOpened + kActivated +
                         "The image at 0x08003800-0x080043b7 lies outside the flash "
                         "0x08000000-0x08003fff\n")
                    .status(1)
                    .sent(kWrite, 0));
    t.push_back(Case("ImageInSramIsWrittenAndVerified", kType3)
                    .file("fw.bin", fw)
                    .session({"-d", "--a", "20000800", "--fn", "@D/fw.bin", "--v"})
                    .out(kOpened + kActivated + downloaded(fw.size()) + kVerified));
    // The bootloader keeps the first 2 KB of SRAM for itself on every chip type.
    for (const Model &m : {kType0, kType3, kType4, kType5, kType7})
        t.push_back(Case("ImageInTheBootloadersSramType" + std::to_string(m.chipType), m)
                        .file("fw.bin", pattern(16, 3))
                        .session({"-d", "--a", "20000000", "--fn", "@D/fw.bin"})
                        .out(kOpened + kActivated +
                             "The image at 0x20000000-0x2000000f reaches into the bootloader's "
                             "own SRAM 0x20000000-0x200007ff\n")
                        .status(1)
                        .sent(kWrite, 0));
    t.push_back(Case("ImageAcrossTheBootloadersSramEnd", m0)
                    .file("fw.bin", pattern(32, 3))
                    .session({"-d", "--a", "200007f0", "--fn", "@D/fw.bin"})
                    .out(kOpened + kActivated +
                         "The image at 0x200007f0-0x2000080f reaches into the bootloader's own "
                         "SRAM 0x20000000-0x200007ff\n")
                    .status(1)
                    .sent(kWrite, 0));
    t.push_back(Case("VerifyAtAnAddressOutsideTheChip", m0)
                    .file("fw.bin", fw)
                    .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/fw.bin", "--a",
                              "8004000", "--v"})
                    .out(kOpened + kActivated + kErased + downloaded(fw.size()) +
                         kAddressAfterName + kNotVerified)
                    .status(1)
                    .flashAfter('\xFF', {{0, fw}}));
    // Without a model the flash size and the option layout are unknown: the file the user named
    // stays as it was and nothing is read from the chip.
    const Bytes earlier = "an earlier backup, to be kept";
    const std::vector<std::pair<std::string, std::vector<std::string>>> withoutModel = {
        {"UploadWithoutActiveModel", {"-u", "--fn", "@D/kept.bin"}},
        {"OptionBytesGetWithoutActiveModel", {"-o", "--get", "--fn", "@D/kept.bin"}},
        {"OptionBytesSetWithoutActiveModel", {"-o", "--set", "--fn", "@D/kept.bin"}},
    };
    for (const auto &[name, words] : withoutModel) {
        std::vector<std::string> args = {"-c", "--pn", "@TTY"};
        args.insert(args.end(), words.begin(), words.end());
        t.push_back(Case(name, m0)
                        .file("kept.bin", earlier)
                        .run(args)
                        .out(kOpened + "No chip model is active: activate one with -i first\n")
                        .status(1)
                        .fileAfter("kept.bin", earlier)
                        .onlyEntries({"kept.bin"})
                        .sent(kRead, 0)
                        .sent(kWrite, 0));
    }
    t.push_back(Case("DownloadWithoutActiveModel", m0)
                    .file("fw.bin", fw)
                    .run({"-c", "--pn", "@TTY", "-d", "--a", "8000000", "--fn", "@D/fw.bin"})
                    .out(kOpened + "No chip model is active: activate one with -i first\n")
                    .status(1)
                    .sent(kWrite, 0));
    {
        // The third frame is refused: the one at 480 (frames of 240 bytes) or at 512 (256 bytes).
        // Bytes 480..511 are 0xFF, so the flash reads the same either way.
        const Bytes fwGap = fw.substr(0, 480) + Bytes(32, '\xFF') + fw.substr(512);
        t.push_back(
            Case("WriteRefusedInFirstBlock", m0)
                .fault("nack:write:3")
                .flashFilled('\0')
                .file("fw.bin", fwGap)
                .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/fw.bin", "--v"})
                .outs(kOpened + kActivated + kErased + " DOWNLOADING ...\n" +
                          "downloading      \b\b\b failed\n" +
                          "WRITE MEMORY at 0x080001e0: the chip refused the command (NACK)\n",
                      kOpened + kActivated + kErased + " DOWNLOADING ...\n" +
                          "downloading      \b\b\b failed\n" +
                          "WRITE MEMORY at 0x08000200: the chip refused the command (NACK)\n")
                .status(1)
                .flashAfter('\xFF', {{0, fw.substr(0, 480)}}));
    }
    t.push_back(Case("WriteIntoProtectedPage", m0)
                    .options(optionsWith(m0, {{8, 0xFE}, {9, 0x01}}))
                    .file("fw.bin", fw)
                    .session({"-d", "--a", "8000000", "--fn", "@D/fw.bin", "--v"})
                    .out(kOpened + kActivated + " DOWNLOADING ...\n" +
                         "downloading      \b\b\b failed\n" +
                         "WRITE MEMORY at 0x08000000: the chip refused the data (NACK)" +
                         kWriteProtectionReason + "\n")
                    .status(1));
    {
        const Bytes fw1264 = pattern(1264, 3);
        // The 240-byte tail after the first block: the sixth WRITE (blocks of five frames) or
        // the fifth (blocks of four).
        t.push_back(Case("WriteRefusedInTail", m0)
                        .faults("nack:write:6", "nack:write:5")
                        .file("fw.bin", fw1264)
                        .session({"-d", "--a", "8000000", "--fn", "@D/fw.bin"})
                        .out(kOpened + kActivated + " DOWNLOADING ...\n" +
                             "downloading      \b\b\b81%\b\b\b failed\n" +
                             "WRITE MEMORY at 0x08000400: the chip refused the command (NACK)\n")
                        .status(1)
                        .flashAfter('\xFF', {{0, fw1264.substr(0, 1024)}}));
    }
    t.push_back(Case("VerifyFindsCorruptedRead", m0)
                    .fault("corrupt-read:2") // the first READ of the verify
                    .noStub()
                    .file("fw.bin", fw)
                    .session({"-d", "--a", "8000000", "--fn", "@D/fw.bin", "--v"})
                    .out(kOpened + kActivated + downloaded(fw.size()) + kNotVerified +
                         verifyDifference(kFlashStart, uint8_t(fw[0]), uint8_t(~fw[0]), 1, false))
                    .status(1)
                    .flashAfter('\xFF', {{0, fw}}));
    t.push_back(Case("MissingDownloadFile", m0)
                    .session({"-d", "--fn", "@D/missing.bin"})
                    .out(kOpened + kActivated + "The file does not exist...\n")
                    .status(255));
    t.push_back(Case("EmptyBinaryIsRefused", m0)
                    .file("empty.bin", "")
                    .session({"-d", "--fn", "@D/empty.bin"})
                    .out(kOpened + kActivated + "The file @D/empty.bin holds no data\n")
                    .status(1)
                    .sent(kWrite, 0));
    // A FIFO that no program writes is read without waiting for one: it holds nothing.
    t.push_back(Case("FifoWithoutWriterIsRefusedAtOnce", m0)
                    .fifoUnread("fw.fifo")
                    .session({"-d", "--fn", "@D/fw.fifo"})
                    .out(kOpened + kActivated + "The file @D/fw.fifo holds no data\n")
                    .status(1)
                    .sent(kWrite, 0)
                    .onlyEntries({"fw.fifo"}));
}

// Frames that only hold 0xFF: the fast mode does not send them into a flash erased whole
// in the same run, and sends them everywhere else. The chip ends up the same.
void addErasedFrames(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    {
        Bytes image = pattern(4096, 13);
        image.replace(1024, 1024, Bytes(1024, '\xFF')); // four whole 256-byte frames
        image.replace(2600, 100, Bytes(100, '\xFF'));   // inside frames that hold data
        t.push_back(
            Case("EraseAllThenImageWithAnErasedKilobyte", m0)
                .flashFilled('\0')
                .file("fw.bin", image)
                .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/fw.bin", "--v"})
                .out(kOpened + kActivated + kErased + downloaded(image.size()) + kVerified)
                .flashAfter('\xFF', {{0, image}})
                .noStub()
                .sent(kWrite, 20, 12));
        t.push_back(Case("PageEraseThenImageWithAnErasedKilobyte", m0)
                        .flashFilled('\0')
                        .file("fw.bin", image)
                        .session({"-e", "--sec", "4", "0", "1", "2", "3", "-d", "--a", "8000000",
                                  "--fn", "@D/fw.bin", "--v"})
                        .out(kOpened + kActivated + pagesErased({0, 1, 2, 3}) +
                             downloaded(image.size()) + kVerified)
                        .flashAfter('\0', {{0, image}})
                        .noStub()
                        .sent(kWrite, 20, 16));
        // SRAM is not erased by an erase of the flash: every frame goes, or the verify fails.
        t.push_back(
            Case("EraseAllThenSramImageWithAnErasedKilobyte", kType3)
                .flashFilled('\0')
                .file("fw.bin", image)
                .session({"-e", "--all", "-d", "--a", "20000800", "--fn", "@D/fw.bin", "--v"})
                .out(kOpened + kActivated + kErased + downloaded(image.size()) + kVerified)
                .flashAfter('\xFF')
                .sent(kWrite, 20, 16));
    }
    {
        // Cut into 256-byte frames, the image ends in a frame of 184 bytes of 0xFF, which is not
        // sent after -e --all; the progress still ends at 100 %.
        Bytes image = pattern(3000, 14);
        image.replace(2816, 184, Bytes(184, '\xFF'));
        t.push_back(
            Case("EraseAllThenImageEndingInErasedBytes", m0)
                .flashFilled('\0')
                .file("fw.bin", image)
                .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/fw.bin", "--v"})
                .out(kOpened + kActivated + kErased + downloaded(image.size()) + kVerified)
                .flashAfter('\xFF', {{0, image}})
                .noStub()
                .sent(kWrite, 14, 11));
    }
}

// Order of the words of -d.
void addDownloadWordOrder(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    const Bytes fw = firmware();
    const Bytes small = pattern(512, 2);
    t.push_back(
        Case("AddressAfterFileNameTakesEffectAtTheNextDownload", m0)
            .file("fw.bin", small)
            .session({"-e", "--all", "-d", "--fn", "@D/fw.bin", "--a", "8000400", "-d", "--v"})
            .out(kOpened + kActivated + kErased + downloaded(small.size()) + kAddressAfterName +
                 downloaded(small.size()) + kVerified)
            .flashAfter('\xFF', {{0, small}, {0x400, small}}));
    t.push_back(
        Case("VerifyAgainAfterEveryFurtherWord", m0)
            .file("fw.bin", fw)
            .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/fw.bin", "--v", "--o"})
            .out(kOpened + kActivated + kErased + downloaded(fw.size()) + kVerified + kVerified)
            .flashAfter('\xFF', {{0, fw}}));
    {
        const std::vector<HexSegment> segments = {{kFlashStart + 0x800, pattern(1024, 4)}};
        t.push_back(
            Case("HexGoesToItsOwnAddressWhateverTheAddressWord", m0)
                .flashFilled('\0')
                .file("fw.Hex", intelHex(segments))
                .session({"-e", "--all", "-d", "--a", "8002000", "--fn", "@D/fw.Hex", "--v", "-r"})
                .out(kOpened + kActivated + kErased + downloaded(1024) + kVerified +
                     runFrom(kFlashStart + 0x800, "@D/fw.Hex") + kRunning)
                .flashAfter('\xFF', {{0x800, segments[0].data}})
                .goAt({kFlashStart + 0x800}));
    }
}

// Activation.
void addActivation(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    t.push_back(Case("SecondModelOfAnotherClassTakesOver", m0)
                    .flashFilled('\0')
                    .run({"-c", "--pn", "@TTY", "-i", kType2Name, "-i", m0.name, "-e", "--all"})
                    .out(kOpened + kActivated +
                         "The chip reports 16 KB of flash, the model MirxH2F1CTN2 has 768 KB: "
                         "check the name given to -i\n" +
                         kActivated + kErased)
                    .flashAfter('\xFF')
                    .sent(kErase, 1)
                    .sent(kExtErase, 0));
    t.push_back(Case("UnknownModel", m0)
                    .run({"-c", "--pn", "@TTY", "-i", "MirxF041FPN9", "-e", "--all"})
                    .out(kOpened + kActivated + kUnknownModel)
                    .status(255));
    t.push_back(Case("ModelNameInWrongCase", m0)
                    .run({"-c", "--pn", "@TTY", "-i", "mirxf041fpn1", "-e", "--all"})
                    .out(kOpened + kActivated + kUnknownModel + "did you mean MirxF041FPN1?\n")
                    .status(255));
    // A model whose flash differs from what the chip reports: one line of warning, and the run
    // goes on. A read-protected chip refuses the size read: one line says that it is most likely
    // read-protected, and what removes the protection.
    const std::vector<std::string> smallModel = {"-c", "--pn", "@TTY", "-i", kType0.name};
    t.push_back(Case("ModelSmallerThanTheChipIsWarnedOf", kType3)
                    .run(smallModel)
                    .out(kOpened + kActivated +
                         "The chip reports 64 KB of flash, the model MirxF041FPN1 has 16 KB: "
                         "check the name given to -i\n"));
    t.push_back(Case("ModelOnAReadProtectedChipNamesTheProtection", kType3)
                    .options(optionsWith(kType3, {{0, 0x00}, {1, 0xFF}}))
                    .run(smallModel)
                    .out(kOpened + kActivated + kReadProtectedChip));
    // Chip type 7 keeps its read protection in another byte and is served by another class; its
    // erase is then refused as the line said.
    t.push_back(Case("ReadProtectedType7ChipIsNamedAndRefusesTheErase", kType7)
                    .flashFilled('\0')
                    .options(optionsWith(kType7, {{1, 0x55}}))
                    .session({"-e", "--all"})
                    .out(kOpened + kActivated + kReadProtectedChip +
                         eraseRefused("EXTENDED ERASE: the chip refused the command (NACK)" +
                                      kReadProtectionReason))
                    .status(1));
    // A pty has no modem lines: --lines says once that it has no effect, and the run goes on as
    // without it.
    t.push_back(
        Case("LinesOnAPortWithoutModemLines", kType0)
            .run({"-c", "--pn", "@TTY", "--lines", "dtr-rts", "-i", kType0.name, "-e", "--all"})
            .out(kOpened + "The port @TTY cannot drive its DTR/RTS lines: --lines has no effect\n" +
                 kActivated + kErased)
            .flashAfter('\xFF'));
    t.push_back(Case("DevicePathThatDoesNotExist")
                    .run({"-c", "--pn", "@D/no-such-tty", "-i", kType0.name, "-e", "--all"})
                    .out(kCannotOpen)
                    .status(1));
    // A report file that is a FIFO nobody reads is refused when -c is read, at once, before the
    // port is opened.
    t.push_back(Case("ReportIntoFifoWithoutReader", kType0)
                    .fifoUnread("rec.fifo")
                    .run({"-c", "--pn", "@TTY", "--report", "@D/rec.fifo", "-i", kType0.name, "-e",
                          "--all"})
                    .out("The report file @D/rec.fifo cannot be opened for appending (nothing "
                         "reads the FIFO)\n")
                    .status(1)
                    .wakeUps(0)
                    .onlyEntries({"rec.fifo"}));
}

// ---------------------------------------------------------------------------------------------
// --- -d --erase: the pages (sectors) under the image and nothing else; the bytes beside the
// image in its first and last page survive.
void addImageErases(std::vector<Scenario> &t) {
    const Bytes fw = pattern(1500, 21);
    const size_t at = 0x500; // inside the second 1 KB page, the first 2 KB page
    struct Layout {
        Model model;
        std::vector<int> units; // the pages or sectors erased
        size_t first, bytes;    // what is written: those whole units
        int eraseCommand;
    };
    const Layout layouts[] = {
        {kType0, {1, 2}, 0x400, 2048, kErase},  {kType3, {0, 1}, 0, 4096, kExtErase},
        {kType4, {1, 2}, 0x400, 2048, kErase},  {kType5, {0, 1}, 0, 4096, kExtErase},
        {kType7, {0}, 0, 16 * 1024, kExtErase},
    };
    for (const Layout &l : layouts) {
        const Bytes before = pattern(flashBytes(l.model), 5);
        Bytes after = before;
        after.replace(at, fw.size(), fw);
        t.push_back(
            Case(std::string("ImageEraseKeepsEveryOtherByte") + l.model.name, l.model)
                .flash(before)
                .file("fw.bin", fw)
                .session({"-d", "--a", "8000500", "--erase", "--fn", "@D/fw.bin", "--v"})
                .out(kOpened + kActivated + pagesErased(l.units) + downloaded(l.bytes) + kVerified)
                .flashAfter(after)
                .sent(l.eraseCommand, int(l.units.size())));
    }
    t.push_back(Case("ImageEraseAfterEraseAllErasesNothingAgain", kType0)
                    .flash(pattern(flashBytes(kType0), 5))
                    .file("fw.bin", fw)
                    .session({"-e", "--all", "-d", "--erase", "--fn", "@D/fw.bin", "--v"})
                    .out(kOpened + kActivated + kErased +
                         "The whole flash was erased earlier in this run: the image's pages are "
                         "not erased again\n" +
                         downloaded(fw.size()) + kVerified)
                    .flashAfter('\xFF', {{0, fw}})
                    .sent(kErase, 1));
    t.push_back(Case("ImageEraseOfAnImageInSramErasesNothing", kType0)
                    .flash(pattern(flashBytes(kType0), 5))
                    .file("fw.bin", fw)
                    .session({"-d", "--a", "20000800", "--erase", "--fn", "@D/fw.bin", "--v"})
                    .out(kOpened + kActivated + downloaded(fw.size()) + kVerified)
                    .sent(kErase, 0));
    // --erase holds for the rest of its -d list only.
    t.push_back(Case("ImageEraseEndsWithItsList", kType0)
                    .flashFilled('\0')
                    .file("fw.bin", pattern(100, 1))
                    .session({"-d", "--erase", "-d", "--fn", "@D/fw.bin"})
                    .out(kOpened + kActivated + downloaded(100))
                    .flashAfter('\0')
                    .sent(kErase, 0));
}

// --- A failed verify names its first difference.
void addVerifyReports(std::vector<Scenario> &t) {
    // Written without an erase onto flash that holds 0x00: the chip keeps only cleared bits.
    const Bytes fw = pattern(100, 1);
    int differing = 0;
    size_t first = fw.size();
    for (size_t i = 0; i < fw.size(); ++i) {
        if (fw[i] != 0 && differing++ == 0)
            first = i;
    }
    t.push_back(Case("VerifyOfAnUnerasedChipNamesTheDifferenceAndTheCause", kType0)
                    .flashFilled('\0')
                    .file("fw.bin", fw)
                    .session({"-d", "--fn", "@D/fw.bin", "--v"})
                    .out(kOpened + kActivated + downloaded(fw.size()) + kNotVerified +
                         verifyDifference(kFlashStart + uint32_t(first), uint8_t(fw[first]), 0,
                                          differing, true))
                    .status(1));
}

// --- The fast mode checks a verify on the chip: a flash bit that did not program is found at its
// address in both link modes (the checksum helper's CRC of its page differs, and that page alone
// is read back).
void addWeakBitVerifies(std::vector<Scenario> &t) {
    for (const Model *m : {&kType0, &kType7}) {
        const Bytes fw = pattern(6000, 21);
        size_t weak = 0x1234; // past the first page and the first frames
        while ((uint8_t(fw[weak]) & 1) != 0)
            ++weak;
        char at[32];
        std::snprintf(at, sizeof at, "weak-bit:%08x", unsigned(kFlashStart + weak));
        Bytes onChip = fw;
        onChip[weak] = char(uint8_t(fw[weak]) | 1);
        t.push_back(Case(std::string("VerifyFindsAWeakBitType") + char('0' + m->chipType), *m)
                        .fault(at)
                        .file("fw.bin", fw)
                        .session({"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"})
                        .out(kOpened + kActivated + kErased + downloaded(fw.size()) + kNotVerified +
                             verifyDifference(kFlashStart + uint32_t(weak), uint8_t(fw[weak]),
                                              uint8_t(onChip[weak]), 1, false))
                        .status(1)
                        .flashAfter('\xFF', {{0, onChip}})
                        .helperRuns(1));
    }
}

// --- Image files: the demo firmware as Intel HEX, S-record and ELF gives the same flash.
const Model kDemoChip = {"MirxF081FPN1", 0, 64};

Bytes demoFile(const char *name) {
    return readFile(std::string(MIRX_SOURCE_DIR) + "/examples/" + name);
}

// Motorola S3 records of 16 bytes for the bytes at address, and an S7 end record.
Bytes sRecords(const Bytes &bytes, uint32_t address) {
    std::string text;
    char field[8];
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const size_t n = std::min<size_t>(16, bytes.size() - at);
        const uint32_t a = address + uint32_t(at);
        unsigned sum = unsigned(n + 5);
        std::string line = "S3";
        std::snprintf(field, sizeof field, "%02X", unsigned(n + 5));
        line += field;
        for (int k = 3; k >= 0; --k) {
            const unsigned b = (a >> (8 * k)) & 0xFF;
            sum += b;
            std::snprintf(field, sizeof field, "%02X", b);
            line += field;
        }
        for (size_t i = 0; i < n; ++i) {
            const unsigned b = uint8_t(bytes[at + i]);
            sum += b;
            std::snprintf(field, sizeof field, "%02X", b);
            line += field;
        }
        std::snprintf(field, sizeof field, "%02X", ~sum & 0xFF);
        text += line + field + "\n";
    }
    return text + "S70508000000F2\n";
}

// An ELF file made with the ARM assembler and linker: a at 0x08000000 (sector 0 of chip type 7)
// and b at 0x08008000 (sector 2), each a section and a loadable segment of its own. Empty when
// the tools are not installed.
Bytes sectorsElf(const Bytes &a, const Bytes &b) {
    const std::string as = "/usr/bin/arm-none-eabi-as", ld = "/usr/bin/arm-none-eabi-ld";
    if (access(as.c_str(), X_OK) != 0 || access(ld.c_str(), X_OK) != 0)
        return {};
    ScratchDir dir("mirx-elf");
    if (!dir.ok() || !writeFile(dir / "a.bin", a) || !writeFile(dir / "b.bin", b) ||
        !writeFile(dir / "fw.s", ".section .s0,\"ax\"\n.global _start\n_start:\n.incbin \"" +
                                     (dir / "a.bin") + "\"\n.section .s2,\"ax\"\n.incbin \"" +
                                     (dir / "b.bin") + "\"\n") ||
        !writeFile(dir / "fw.ld", "ENTRY(_start)\nSECTIONS {\n  .s0 0x08000000 : { KEEP(*(.s0)) "
                                  "}\n  .s2 0x08008000 : { KEEP(*(.s2)) }\n}\n"))
        return {};
    if (runToEnd(as, {"-o", dir / "fw.o", dir / "fw.s"}).status != 0 ||
        runToEnd(ld, {"-T", dir / "fw.ld", "-o", dir / "fw.elf", dir / "fw.o"}).status != 0)
        return {};
    return readFile(dir / "fw.elf");
}

// --- -d --erase of images with gaps: only the pages or sectors that hold image bytes are erased,
// and every byte outside the image stays as it was, on one model of each chip class.
void addGapImageErases(std::vector<Scenario> &t) {
    const std::string kSRecordEnd = "S70508000000F2\n";
    const Bytes a = pattern(16, 31), b = pattern(16, 32);
    struct Layout {
        Model model;
        std::vector<int> hexUnits; // records at 0x10 and 0x2010
        size_t hexBytes;           // the units' span, written
        size_t pageBytes;          // the unit at the flash start
    };
    const Layout layouts[] = {
        {kType0, {0, 8}, 9 * 1024, 1024},    {kType3, {0, 4}, 10 * 1024, 2048},
        {kType4, {0, 8}, 9 * 1024, 1024},    {kType5, {0, 4}, 10 * 1024, 2048},
        {kType7, {0}, 16 * 1024, 16 * 1024},
    };
    for (const Layout &l : layouts) {
        const Bytes before = pattern(flashBytes(l.model), 5);
        // Two records 8 KB apart: what lies between them is not erased (nor written).
        Bytes after = before;
        after.replace(0x10, a.size(), a);
        after.replace(0x2010, b.size(), b);
        t.push_back(
            Case(std::string("GapImageHexKeepsEveryOtherByte") + l.model.name, l.model)
                .flash(before)
                .file("fw.hex", intelHex({{kFlashStart + 0x10, a}, {kFlashStart + 0x2010, b}}))
                .session({"-d", "--erase", "--fn", "@D/fw.hex", "--v"})
                .out(kOpened + kActivated + pagesErased(l.hexUnits) + downloaded(l.hexBytes) +
                     kVerified)
                .flashAfter(after)
                .sent(eraseCommand(l.model), int(l.hexUnits.size())));
        // S-records that leave a hole inside one page: the hole is kept.
        Bytes afterS = before;
        afterS.replace(0x100, a.size(), a);
        afterS.replace(0x300, b.size(), b);
        const std::string first = sRecords(a, kFlashStart + 0x100);
        t.push_back(
            Case(std::string("GapImageSRecordKeepsTheHole") + l.model.name, l.model)
                .flash(before)
                .file("fw.srec", first.substr(0, first.size() - kSRecordEnd.size()) +
                                     sRecords(b, kFlashStart + 0x300))
                .session({"-d", "--erase", "--fn", "@D/fw.srec", "--v"})
                .out(kOpened + kActivated + pagesErased({0}) + downloaded(l.pageBytes) + kVerified)
                .flashAfter(afterS)
                .sent(eraseCommand(l.model), 1));
    }

    // An ELF file with segments in sectors 0 and 2 of chip type 7: sector 1 is not touched.
    const Bytes elf = sectorsElf(pattern(0x100, 33), pattern(0x100, 34));
    if (!elf.empty()) {
        const Bytes before7 = pattern(flashBytes(kType7), 5);
        Bytes after7 = before7;
        after7.replace(0, 0x100, pattern(0x100, 33));
        after7.replace(0x8000, 0x100, pattern(0x100, 34));
        t.push_back(
            Case("GapImageElfKeepsSector1", kType7)
                .flash(before7)
                .file("fw.elf", elf)
                .session({"-d", "--erase", "--fn", "@D/fw.elf", "--v"})
                .out(kOpened + kActivated + pagesErased({0, 2}) + downloaded(48 * 1024) + kVerified)
                .flashAfter(after7)
                .sent(kExtErase, 2));
    }

    const Model &m0 = kType0;
    const Bytes before = pattern(flashBytes(m0), 5);
    const Bytes hex = intelHex({{kFlashStart + 0x10, a}, {kFlashStart + 0x2010, b}});
    Bytes after = before;
    after.replace(0x10, a.size(), a);
    after.replace(0x2010, b.size(), b);
    // A corrupted read of the bytes to keep (the first READ after the flash size and the option
    // bytes) is outvoted by the two reads after it: the bytes written back are the chip's.
    for (const char *fault : {"corrupt-read:3", "corrupt-read:4"})
        t.push_back(
            Case(std::string("GapImageOutvotesACorruptedKeptRead") +
                     (fault[13] == '3' ? "First" : "Second"),
                 m0)
                .fault(fault)
                .flash(before)
                .file("fw.hex", hex)
                .noStub()
                .session({"-d", "--erase", "--fn", "@D/fw.hex", "--v"})
                .out(kOpened + kActivated + pagesErased({0, 8}) + downloaded(9 * 1024) + kVerified)
                .flashAfter(after));
    // The verify covers the kept bytes too: a flash bit that does not program among them (bit 0
    // of a kept byte that has it clear) fails it, at that byte.
    {
        size_t weak = 0x20;
        while ((uint8_t(before[weak]) & 1) != 0)
            ++weak;
        char at[32];
        std::snprintf(at, sizeof at, "weak-bit:%08x", unsigned(kFlashStart + weak));
        Bytes weakAfter = after;
        weakAfter[weak] = char(uint8_t(before[weak]) | 1);
        t.push_back(Case("GapImageVerifyCoversTheKeptBytes", m0)
                        .fault(at)
                        .flash(before)
                        .file("fw.hex", hex)
                        .session({"-d", "--erase", "--fn", "@D/fw.hex", "--v"})
                        .out(kOpened + kActivated + pagesErased({0, 8}) + downloaded(9 * 1024) +
                             kNotVerified +
                             verifyDifference(kFlashStart + uint32_t(weak), uint8_t(before[weak]),
                                              uint8_t(before[weak]) | 1, 1, false))
                        .status(1)
                        .flashAfter(weakAfter));
    }
    // A refused read of the bytes to keep: nothing is erased.
    t.push_back(Case("GapImageKeptReadRefusedErasesNothing", m0)
                    .fault("nack:read:4")
                    .flash(before)
                    .file("fw.hex", hex)
                    .noStub()
                    .session({"-d", "--erase", "--fn", "@D/fw.hex", "--v"})
                    .out(kOpened + kActivated +
                         "The bytes beside the image in the pages it fills in part cannot be read "
                         "at 0x08000000: nothing is erased\n")
                    .status(1)
                    .sent(kErase, 0)
                    .sent(kWrite, 0));
    // A write-protected page among those to erase (WRP0 bit 1: pages 4 to 7 of chip type 0):
    // refused before any erase.
    t.push_back(Case("GapImageOverAProtectedPageErasesNothing", m0)
                    .options(optionsWith(m0, {{8, 0xFD}, {9, 0x02}}))
                    .flash(before)
                    .file("fw.hex", intelHex({{kFlashStart + 0x10, a}, {kFlashStart + 0x1010, b}}))
                    .noStub()
                    .session({"-d", "--erase", "--fn", "@D/fw.hex", "--v"})
                    .out(kOpened + kActivated +
                         "The page 4 at 0x08001000 is write protected: nothing is erased "
                         "(-p --dwp removes the protection)\n")
                    .status(1)
                    .sent(kErase, 0)
                    .sent(kWrite, 0));
    // A WRITE refused after the erase: the erased pages not complete are saved, each in a file
    // beside the image named in one line with the command that restores it.
    {
        Bytes unit0 = before.substr(0, 1024), unit8 = before.substr(0x2000, 1024);
        unit0.replace(0x10, a.size(), a);
        unit8.replace(0x10, b.size(), b);
        Bytes erasedFlash = before;
        erasedFlash.replace(0, 1024, Bytes(1024, '\xFF'));
        erasedFlash.replace(0x2000, 1024, Bytes(1024, '\xFF'));
        const std::string rescue0 = "@D/fw.hex.rescue-0x08000000.bin";
        const std::string rescue8 = "@D/fw.hex.rescue-0x08002000.bin";
        t.push_back(Case("GapImageWriteRefusedSavesTheErasedPages", m0)
                        .fault("nack:write:1")
                        .flash(before)
                        .file("fw.hex", hex)
                        .noStub()
                        .session({"-d", "--erase", "--fn", "@D/fw.hex", "--v"})
                        .out(kOpened + kActivated + pagesErased({0, 8}) + " DOWNLOADING ...\n" +
                             "downloading      \b\b\b failed\n" +
                             "WRITE MEMORY at 0x08000000: the chip refused the command (NACK)\n" +
                             "The page at 0x08000000 is not complete: its bytes are in " + rescue0 +
                             "; restore it with -d --a 0x08000000 --erase --fn " + rescue0 + "\n" +
                             "The page at 0x08002000 is not complete: its bytes are in " + rescue8 +
                             "; restore it with -d --a 0x08002000 --erase --fn " + rescue8 + "\n")
                        .status(1)
                        .flashAfter(erasedFlash)
                        .fileAfter("fw.hex.rescue-0x08000000.bin", unit0)
                        .fileAfter("fw.hex.rescue-0x08002000.bin", unit8));
    }
    // The fast mode leaves out the frames of 0xFF over the pages it erased: a 256-byte image in
    // the middle of page 1 of a blank chip is one WRITE of 256 bytes, against the five of the
    // 1 KB block in the default mode.
    t.push_back(Case("ImageEraseFastModeSkipsErasedFrames", m0)
                    .file("fw.bin", pattern(256, 7))
                    .session({"-d", "--a", "8000500", "--erase", "--fn", "@D/fw.bin", "--v"})
                    .out(kOpened + kActivated + pagesErased({1}) + downloaded(1024) + kVerified)
                    .flashAfter('\xFF', {{0x500, pattern(256, 7)}})
                    .noStub()
                    .sent(kWrite, 5, 1));
    // A verify whose first difference lies past the first frame read: its address is the
    // frame's start and the offset in it.
    {
        Bytes flash = flashImage(m0, '\xFF');
        flash[300] = '\0';
        Bytes fw = pattern(600, 9);
        if (fw[300] == 0)
            fw[300] = 1;
        Bytes onChip = flash;
        onChip.replace(0, fw.size(), fw);
        onChip[300] = '\0';
        t.push_back(Case("VerifyNamesADifferencePastTheFirstFrame", m0)
                        .flash(flash)
                        .file("fw.bin", fw)
                        .session({"-d", "--a", "8000000", "--fn", "@D/fw.bin", "--v"})
                        .out(kOpened + kActivated + downloaded(fw.size()) + kNotVerified +
                             verifyDifference(kFlashStart + 300, uint8_t(fw[300]), 0, 1, true))
                        .status(1)
                        .flashAfter(onChip));
    }
}

void addImageFormats(std::vector<Scenario> &t) {
    const Bytes image = demoFile("demo-firmware.bin");
    const Bytes hex = demoFile("demo-firmware.hex");
    const Bytes elf = demoFile("demo-firmware.elf");
    const struct {
        const char *name, *file;
        Bytes contents;
    } forms[] = {
        {"DemoFirmwareAsIntelHex", "fw.hex", hex},
        {"DemoFirmwareAsIntelHexIhx", "fw.IHX", hex},
        {"DemoFirmwareAsSRecord", "fw.s19", sRecords(image, kFlashStart)},
        {"DemoFirmwareAsElf", "fw.elf", elf},
        {"DemoFirmwareAsElfWithoutSuffix", "firmware", elf},
    };
    for (const auto &f : forms)
        t.push_back(Case(f.name, kDemoChip)
                        .file(f.file, f.contents)
                        .session({"-d", "--fn", std::string("@D/") + f.file, "--v"})
                        .out(kOpened + kActivated + downloaded(image.size()) + kVerified)
                        .flashAfter('\xFF', {{0, image}}));

    // Files refused as a whole, with the reason: nothing is written.
    Bytes badSRecord = sRecords(image.substr(0, 32), kFlashStart);
    badSRecord[badSRecord.find('\n') - 1] ^= 1; // the first record's checksum
    Bytes otherMachine = elf;
    otherMachine[18] = 3; // e_machine: EM_386
    otherMachine[19] = 0;
    // The HEX file cut at a line end half-way, as `head -n` or a copy that stopped leaves it.
    size_t halfway = 0;
    for (size_t line = std::count(hex.begin(), hex.end(), '\n') / 2; line > 0; --line)
        halfway = hex.find('\n', halfway) + 1;
    const struct {
        const char *name, *file;
        Bytes contents;
        const char *refusal;
    } refused[] = {
        {"SRecordWithABadChecksumIsRefused", "bad.srec", badSRecord,
         "is not a valid Motorola S-record file (line 1: checksum)"},
        {"ElfForAnotherMachineIsRefused", "x86.elf", otherMachine,
         "is not a loadable ELF file (machine 3, not ARM)"},
        {"CutIntelHexIsRefused", "half.hex", hex.substr(0, halfway),
         "is not a valid Intel HEX file (no end-of-file record: the file may be cut off)"},
    };
    for (const auto &f : refused)
        t.push_back(
            Case(f.name, kDemoChip)
                .file(f.file, f.contents)
                .session({"-d", "--fn", std::string("@D/") + f.file})
                .out(kOpened + kActivated + "The file @D/" + f.file + " " + f.refusal + "\n")
                .status(1)
                .sent(kWrite, 0));
}

// --- Command lines of several steps: each -d --fn writes its own file, -o's words stop at the
// next main option, a file -d read is not overwritten, an erase belongs to its chip, an address
// taken from an image file is named, and a download file that cannot be read is found before the
// chip is changed.
void addSeveralSteps(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    const Bytes a = pattern(1024, 31), b = pattern(1500, 32);
    t.push_back(Case("SecondDownloadWritesItsOwnFile", m0)
                    .flashFilled('\0')
                    .file("a.bin", a)
                    .file("b.bin", b)
                    .session({"-e", "--all", "-d", "--fn", "@D/a.bin", "-d", "--a", "8001000",
                              "--v", "--fn", "@D/b.bin"})
                    .out(kOpened + kActivated + kErased + downloaded(a.size()) +
                         downloaded(b.size()) + kVerified)
                    .flashAfter('\xFF', {{0, a}, {0x1000, b}})
                    .fileAfter("a.bin", a)
                    .fileAfter("b.bin", b));
    t.push_back(Case("EveryFileOfOneDownloadListIsWritten", m0)
                    .flashFilled('\0')
                    .file("a.bin", a)
                    .file("b.bin", b)
                    .session({"-e", "--all", "-d", "--fn", "@D/a.bin", "--v", "--a", "8001000",
                              "--fn", "@D/b.bin"})
                    .out(kOpened + kActivated + kErased + downloaded(a.size()) +
                         downloaded(b.size()) + kVerified)
                    .flashAfter('\xFF', {{0, a}, {0x1000, b}}));

    const Bytes fw = firmware();
    t.push_back(Case("OptionBytesGetDoesNotOverwriteTheDownloadFile", m0)
                    .flashFilled('\0')
                    .file("fw.bin", fw)
                    .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/fw.bin", "--v",
                              "-o", "--get", "-r", "--a", "8000000"})
                    .out(kOpened + kActivated + kErased + downloaded(fw.size()) + kVerified +
                         readByDownload("@D/fw.bin", "-o --get does not overwrite it", "-o --get"))
                    .status(1)
                    .flashAfter('\xFF', {{0, fw}})
                    .fileAfter("fw.bin", fw)
                    .onlyEntries({"fw.bin"})
                    .goAt({}));
    t.push_back(Case("OptionBytesGetStopsAtTheNextMainOption", m0)
                    .session({"-o", "--get", "--fn", "@D/ob.bin", "--get", "-r", "--a", "8000400"})
                    .out(kOpened + kActivated + kOptionsGot + kOptionsGot + kRunning)
                    .fileAfter("ob.bin", factoryOptions(m0))
                    .onlyEntries({"ob.bin"})
                    .goAt({kFlashStart + 0x400}));

    // The erase of the first -c's chip does not stand for the chip of the next: -d --erase
    // erases the image's page there (one chip on one port stands for both).
    {
        const Bytes old = pattern(2048, 41), img = pattern(1024, 42);
        t.push_back(Case("WholeFlashEraseBelongsToItsChip", m0)
                        .flashFilled('\0')
                        .file("old.bin", old)
                        .file("img.bin", img)
                        .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/old.bin", "-c",
                                  "--pn", "@TTY", "-i", m0.name, "-d", "--erase", "--fn",
                                  "@D/img.bin", "--v", "-e", "--all"})
                        .out(kOpened + kActivated + kErased + downloaded(old.size()) + kOpened +
                             kActivated + pagesErased({0}) + downloaded(img.size()) + kVerified +
                             kEraseSkipped)
                        .flashAfter('\xFF', {{0, img}, {0x400, old.substr(1024)}})
                        .sent(kErase, 2));
    }

    // A binary after an image file goes to the image file's start, and -r starts there: both say
    // so.
    {
        const std::vector<HexSegment> cal = {{kFlashStart + 0x2000, pattern(600, 43)}};
        const Bytes calImage = flatImage(cal);
        t.push_back(Case("BinaryAfterAnImageFileGoesToItsStartAndSaysSo", m0)
                        .file("cal.hex", intelHex(cal))
                        .file("fw.bin", fw)
                        .noStub()
                        .session({"-d", "--fn", "@D/cal.hex", "-d", "--erase", "--fn", "@D/fw.bin",
                                  "--v", "-r"})
                        .out(kOpened + kActivated + downloaded(calImage.size()) +
                             writtenAtStartOf("@D/fw.bin", kFlashStart + 0x2000, "@D/cal.hex") +
                             pagesErased({8, 9, 10}) + downloaded(3 * 1024) + kVerified +
                             runFrom(kFlashStart + 0x2000, "@D/cal.hex") + kRunning)
                        .flashAfter('\xFF', {{0x2000, fw}})
                        .goAt({kFlashStart + 0x2000}));
    }

    // A download file that cannot be read ends the run before anything is changed.
    const Bytes before = pattern(flashBytes(m0), 44);
    const std::string badHex = ":020000040800F2\n:10000000000102030405060708090A0B0C0D0E0F77\n"
                               ":00000001FF\n"; // the data record's checksum is wrong
    t.push_back(Case("EraseThenMissingFileChangesNothing", m0)
                    .flash(before)
                    .session({"-e", "--all", "-d", "--fn", "@D/typo.hex", "--v"})
                    .out(kOpened + kActivated + "The file does not exist...\n")
                    .status(255)
                    .sent(kErase, 0)
                    .sent(kWrite, 0));
    t.push_back(Case("EraseThenRefusedFileChangesNothing", m0)
                    .flash(before)
                    .file("bad.hex", badHex)
                    .session({"-e", "--sec", "2", "0", "1", "-d", "--fn", "@D/bad.hex"})
                    .out(kOpened + kActivated +
                         "The file @D/bad.hex is not a valid Intel HEX file (line 2: checksum)\n")
                    .status(1)
                    .sent(kErase, 0)
                    .sent(kWrite, 0));
    t.push_back(
        Case("DownloadThenMissingFileChangesNothing", m0)
            .flash(before)
            .file("fw.bin", fw)
            .session({"-d", "--a", "8000000", "--fn", "@D/fw.bin", "-d", "--fn", "@D/missing.bin"})
            .out(kOpened + kActivated + "The file does not exist...\n")
            .status(255)
            .sent(kWrite, 0));
    t.push_back(Case("OptionBytesWriteThenMissingFileChangesNothing", m0)
                    .file("ob.bin", factoryOptions(m0))
                    .session({"-o", "--set", "--fn", "@D/ob.bin", "-d", "--fn", "@D/missing.bin"})
                    .out(kOpened + kActivated + "The file does not exist...\n")
                    .status(255)
                    .sent(kWrite, 0)
                    .resets(0));
    // A file that an earlier step writes is read at its own -d: here the upload of the erased
    // flash, written back.
    t.push_back(Case("FileAnEarlierStepWritesIsReadAtItsDownload", m0)
                    .flash(before)
                    .session({"-e", "--all", "-u", "--fn", "@D/copy.bin", "-d", "--fn",
                              "@D/copy.bin", "--v"})
                    .out(kOpened + kActivated + kErased + uploaded(m0.flashKb) +
                         downloaded(flashBytes(m0)) + kVerified)
                    .flashAfter('\xFF')
                    .fileHoldsFlash("copy.bin")
                    .onlyEntries({"copy.bin"}));
}

// File names that are not UTF-8 (a byte 0xFF) are taken as the bytes they are, in the C locale and
// in C.UTF-8 alike: the file read or written has exactly the name given, no other file appears,
// and the console's lines show the name's bytes.
void addNamesAsBytes(std::vector<Scenario> &t) {
    const Model &m0 = kType0;
    const Bytes fw = firmware();
    const Bytes options = bytesOf({0xA5, 0x5A, 0x3C, 0xC3, 0x96, 0x69, 0xFF, 0x00, 0xFE, 0x01, 0xFF,
                                   0x00, 0xFF, 0x00, 0x7F, 0x80});
    const Bytes flash7 = pattern(flashBytes(m0), 7);
    const std::pair<const char *, const char *> locales[] = {{"C", "C"}, {"CUtf8", "C.UTF-8"}};
    for (const auto &locale : locales) {
        const std::string tag = std::string("NonUtf8Name") + locale.first;
        const std::vector<std::string> env = {std::string("LC_ALL=") + locale.second};
        t.push_back(
            Case(tag + "Download", m0)
                .env(env)
                .flashFilled('\0')
                .file("fw\xff.bin", fw)
                .session({"-e", "--all", "-d", "--a", "8000000", "--fn", "@D/fw\xff.bin", "--v"})
                .out(kOpened + kActivated + kErased + downloaded(fw.size()) + kVerified)
                .flashAfter('\xFF', {{0, fw}})
                .onlyEntries({"fw\xff.bin"}));
        t.push_back(Case(tag + "DownloadRefused", m0)
                        .env(env)
                        .file("fw\xff.hex", "not a record\n")
                        .session({"-d", "--fn", "@D/fw\xff.hex"})
                        .out(kOpened + kActivated +
                             "The file @D/fw\xff.hex is not a valid Intel HEX file (line 1: not a "
                             "record)\n")
                        .status(1)
                        .onlyEntries({"fw\xff.hex"}));
        t.push_back(Case(tag + "Upload", m0)
                        .env(env)
                        .flash(flash7)
                        .session({"-u", "--fn", "@D/up\xff.bin"})
                        .out(kOpened + kActivated + uploaded(m0.flashKb))
                        .fileHoldsFlash("up\xff.bin")
                        .onlyEntries({"up\xff.bin"}));
        t.push_back(Case(tag + "OptionBytes", m0)
                        .env(env)
                        .file("ob\xff.bin", options)
                        .session({"-o", "--set", "--fn", "@D/ob\xff.bin", "--get", "--fn",
                                  "@D/back\xff.bin"})
                        .out(kOpened + kActivated + kOptionsSet + kOptionsGot)
                        .optionsAfter(options)
                        .fileAfter("back\xff.bin", options)
                        .resets(1)
                        .onlyEntries({"back\xff.bin", "ob\xff.bin"}));
        t.push_back(Case(tag + "OptionBytesFileMissing", m0)
                        .env(env)
                        .session({"-o", "--set", "--fn", "@D/ob\xff.bin"})
                        .out(kOpened + kActivated + "file @D/ob\xff.bindoes not exist\n" + kPrompt)
                        .status(1)
                        .onlyEntries({}));
    }
}

// --- Erases that take longer than the port's time-out (-c --to), in the fast mode only: its erase
// reply is read against a deadline of 1000 ms + 40 ms per KB erased, or the port's time-out when
// that is longer. (The default mode reads an erase's reply as any other, with the port's
// time-out.)
const Model kType7With128KbSector = {"MirxQ7C1CTN4", 7, 256}; // sectors 0-3, 4 and 5 (128 KB)
const Model kLargestType7 = {"MirxQ7K2VBN4", 7, 3072};

std::vector<Scenario> buildFastEraseDeadlines() {
    std::vector<Scenario> t;
    auto withTimeout = [](const Model &m, const char *timeoutMs, std::vector<std::string> more) {
        std::vector<std::string> args = {"-c", "--pn", "@TTY", "--to", timeoutMs, "-i", m.name};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // One 128 KB sector in 1100 ms; deadline 1000 + 128 * 40 = 6120 ms.
    t.push_back(Case("SectorEraseLongerThanThePortTimeOut", kType7With128KbSector)
                    .sim({"--sector-erase-ms", "1100"})
                    .flashFilled('\0')
                    .run(withTimeout(kType7With128KbSector, "1000", {"-e", "--sec", "1", "5"}))
                    .out(kOpened + kActivated + pagesErased({5}))
                    .flashAfter('\0', {{0x20000, Bytes(0x20000, '\xFF')}})
                    .sent(kExtErase, 1));
    // 3 MB in 2500 ms; deadline 1000 + 3072 * 40 = 123880 ms.
    t.push_back(Case("WholeFlashEraseOfTheLargestChip", kLargestType7)
                    .sim({"--mass-erase-ms", "2500"})
                    .flashFilled('\0')
                    .run(withTimeout(kLargestType7, "1000", {"-e", "--all"}))
                    .out(kOpened + kActivated + kErased)
                    .flashAfter('\xFF')
                    .sent(kExtErase, 1));
    // One ERASE per listed page, 770 ms each against a 500 ms time-out; deadline of each
    // 1000 + 1 * 40 = 1040 ms.
    t.push_back(Case("PageListEraseLongerThanThePortTimeOut", kType0)
                    .sim({"--page-erase-ms", "770"})
                    .flashFilled('\0')
                    .run(withTimeout(kType0, "500", {"-e", "--sec", "2", "1", "2"}))
                    .out(kOpened + kActivated + pagesErased({1, 2}))
                    .flashAfter('\0', {{0x400, Bytes(2048, '\xFF')}})
                    .sent(kErase, 2));
    // A page that takes 1600 ms outlasts its deadline of max(1040, 1000) ms: the erase fails
    // (the chip still finishes the page it started).
    t.push_back(Case("PageEraseOutlastingItsDeadline", kType0)
                    .sim({"--page-erase-ms", "1600"})
                    .flashFilled('\0')
                    .run(withTimeout(kType0, "1000", {"-e", "--sec", "1", "3"}))
                    .out(kOpened + kActivated + kEraseHeading + ko("erasing") +
                         "ERASE: no answer to the page list within 1040 ms\n" + kErasePrompt)
                    .status(1)
                    .flashAfter('\0', {{0xC00, Bytes(1024, '\xFF')}})
                    .sent(kErase, 1));
    return t;
}

// The fast mode's checksum helper (fast mode only: its lines and runs have no standard-mode
// counterpart). A verify that the chip's CRCs confirm reads back nothing but the helper's
// results; when the helper cannot be used, one line says why and the flash is read back.
const std::string kReadBackInstead = "; the flash is read back\n";
const std::string kNoMagic = "The checksum helper is not used: the helper's result was not "
                             "confirmed, no magic word (the helper did not finish, or the reset "
                             "cleared SRAM)" +
                             kReadBackInstead;

std::vector<Scenario> buildChipCrcChecks() {
    std::vector<Scenario> t;
    // Every chip-type class (the 4 KB SRAM part of chip type 0 among them), across units: one
    // run, and the only READs are the flash size of -i and the helper's results.
    for (const Model *m : {&kType0, &kType3, &kType4, &kType5, &kType7}) {
        const Bytes fw = pattern(m->chipType == 7 ? 40000 : 5000, 40 + m->chipType);
        t.push_back(Case(std::string("ChipCrcConfirmsTheVerifyType") + char('0' + m->chipType), *m)
                        .flashFilled('\0')
                        .file("fw.bin", fw)
                        .session({"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"})
                        .out(kOpened + kActivated + kErased + downloaded(fw.size()) + kVerified)
                        .flashAfter('\xFF', {{0, fw}})
                        .helperRuns(1)
                        .sent(kRead, 2));
    }
    // 200 KB take several runs, each under the watchdog's shortest period.
    {
        const Bytes fw = pattern(200 * 1024, 7);
        t.push_back(Case("ChipCrcTakesSeveralRuns", kType5)
                        .file("fw.bin", fw)
                        .session({"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"})
                        .out(kOpened + kActivated + kErased + downloaded(fw.size()) + kVerified)
                        .flashAfter('\xFF', {{0, fw}})
                        .helperRuns(3)
                        .sent(kRead, 4));
    }
    const Bytes fw = firmware();
    auto fallback = [&](const std::string &name, const std::string &fault, const std::string &line,
                        int helperRuns) {
        Case c(name, kType0);
        if (!fault.empty())
            c.fault(fault);
        return c.file("fw.bin", fw)
            .session({"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"})
            .out(kOpened + kActivated + kErased + downloaded(fw.size()) + "\n VERIFYING ...\n" +
                 line + ok("verifying"))
            .flashAfter('\xFF', {{0, fw}})
            .helperRuns(helperRuns);
    };
    // SRAM wiped by the helper's reset: no magic word.
    t.push_back(
        fallback("ChipCrcFallsBackWhenTheResetClearsSram", "sram-clear-on-reset", kNoMagic, 1));
    t.push_back(fallback("ChipCrcFallsBackWhenTheResetRandomisesSram", "sram-random-on-reset",
                         kNoMagic, 1));
    // GO refused: the helper never ran.
    t.push_back(fallback("ChipCrcFallsBackWhenGoIsRefused", "nack:go:1",
                         "The checksum helper is not used: GO refused" + kReadBackInstead, 0));
    // The chip refuses to have the helper written (the download's twelve WRITEs of 256 bytes
    // came first): as under read protection, but this chip told its flash size at -i.
    t.push_back(fallback("ChipCrcFallsBackWhenTheHelperIsRefused", "nack:write:13",
                         "The checksum helper is not used: the chip refused to have it written "
                         "into its SRAM" +
                             kReadBackInstead,
                         0));
    // The helper's results corrupted on the way back: not believed, and the read back is right.
    t.push_back(
        fallback("ChipCrcFallsBackWhenItsResultsAreCorrupted", "corrupt-read:2", kNoMagic, 1));
    // No core runs the helper: the chip stays silent after GO, and without --lines only a hand
    // can reset it. The run ends there.
    t.push_back(Case("ChipCrcChipSilentAfterGoNeedsAResetByHand", kType0)
                    .fault("no-cpu")
                    .file("fw.bin", fw)
                    .session({"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v", "-r"})
                    .out(kOpened + kActivated + kErased + downloaded(fw.size()) +
                         "\n VERIFYING ...\nThe chip did not come back from the checksum helper: "
                         "it must be reset by hand (-c --no-stub avoids the helper)\n")
                    .status(1)
                    .flashAfter('\xFF', {{0, fw}})
                    .helperRuns(1)
                    .goAt({}));
    // -d --erase onto a chip that already holds the image but one unit: only that unit is
    // erased and written, every other byte of the flash stays; a unit that reads erased is
    // written without an erase. The verify is the helper's second run.
    struct Reflash {
        const char *name;
        const Model *model;
        size_t unitBytes, units;
        std::vector<int> changed; // units whose bytes differ from the image
        std::vector<int> blank;   // units that read erased
        std::string skipLine;
        std::vector<int> erased;
    };
    const Reflash reflashes[] = {
        {"ChipCrcReflashErasesOnlyTheChangedPage",
         &kType0,
         1024,
         8,
         {5},
         {},
         "7 of 8 pages already hold the image: not erased, not written\n",
         {5}},
        {"ChipCrcReflashErasesOnlyTheChangedSector",
         &kType7,
         16 * 1024,
         2,
         {1},
         {},
         "1 of 2 sectors already holds the image: not erased, not written\n",
         {1}},
        {"ChipCrcWritesABlankPageWithoutAnErase",
         &kType0,
         1024,
         4,
         {1},
         {3},
         "2 of 4 pages already hold the image: not erased, not written\n",
         {1}},
        {"ChipCrcReflashOfTheSameImageErasesNothing",
         &kType0,
         1024,
         4,
         {},
         {},
         "4 of 4 pages already hold the image: not erased, not written\n",
         {}},
    };
    for (const Reflash &r : reflashes) {
        const Bytes image = pattern(r.unitBytes * r.units, 61);
        Bytes before = pattern(flashBytes(*r.model), 62);
        before.replace(0, image.size(), image);
        for (int u : r.changed)
            before.replace(u * r.unitBytes, r.unitBytes, pattern(r.unitBytes, 63 + u));
        for (int u : r.blank)
            before.replace(u * r.unitBytes, r.unitBytes, Bytes(r.unitBytes, '\xFF'));
        Bytes after = before;
        after.replace(0, image.size(), image);
        t.push_back(Case(r.name, *r.model)
                        .flash(before)
                        .file("fw.bin", image)
                        .session({"-d", "--erase", "--fn", "@D/fw.bin", "--v"})
                        .out(kOpened + kActivated + r.skipLine +
                             (r.erased.empty() ? "" : pagesErased(r.erased)) +
                             downloaded(image.size()) + kVerified)
                        .flashAfter(after)
                        .helperRuns(2)
                        .sent(eraseCommand(*r.model), int(r.erased.size())));
    }
    // A part with less SRAM than its model has (3 KB instead of 4 KB): the helper's code and
    // parameters are taken, but its table and results lie beyond the SRAM; the core faults, the
    // chip stays silent, and the run ends as for any chip that does not come back.
    t.push_back(Case("ChipCrcOnAPartWithTooLittleSramNeedsAResetByHand", kType0)
                    .sim({"--sram-kb", "3"})
                    .file("fw.bin", fw)
                    .session({"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"})
                    .out(kOpened + kActivated + kErased + downloaded(fw.size()) +
                         "\n VERIFYING ...\nThe chip did not come back from the checksum helper: "
                         "it must be reset by hand (-c --no-stub avoids the helper)\n")
                    .status(1)
                    .flashAfter('\xFF', {{0, fw}})
                    .helperRuns(1));
    // -c --no-stub: every byte read back (12 READs of 256 bytes), no helper.
    t.push_back(Case("NoStubReadsEveryByteBack", kType0)
                    .file("fw.bin", fw)
                    .session({"-e", "--all", "-d", "--fn", "@D/fw.bin", "--v"})
                    .noStub()
                    .out(kOpened + kActivated + kErased + downloaded(fw.size()) + kVerified)
                    .flashAfter('\xFF', {{0, fw}})
                    .sent(kRead, 13));
    return t;
}

std::vector<Scenario> buildScenarios() {
    std::vector<Scenario> t;
    // Every chip-type class: erase all, download, verify, run.
    addFullCycles(t, kType0, "Type0");
    addFullCycles(t, kType3, "Type3");
    addFullCycles(t, kType4, "Type4");
    addFullCycles(t, kType5, "Type5");
    addFullCycles(t, kType7, "Type7");
    addPageErases(t);
    addUploads(t);
    addRuns(t);
    addProtection(t);
    addOptionBytes(t);
    addSilentChips(t);
    addRefusedDownloads(t);
    addErasedFrames(t);
    addDownloadWordOrder(t);
    addActivation(t);
    addImageErases(t);
    addVerifyReports(t);
    addWeakBitVerifies(t);
    addImageFormats(t);
    addGapImageErases(t);
    addSeveralSteps(t);
    addNamesAsBytes(t);
    return t;
}

const std::vector<Scenario> &scenarios() {
    static const std::vector<Scenario> table = buildScenarios();
    return table;
}

const std::vector<Scenario> &chipCrcChecks() {
    static const std::vector<Scenario> table = buildChipCrcChecks();
    return table;
}

const std::vector<Scenario> &fastEraseDeadlines() {
    static const std::vector<Scenario> table = buildFastEraseDeadlines();
    return table;
}

enum class Link { Standard, Fast };

// One row of the table in one link mode.
struct SessionRun {
    const Scenario *scenario;
    Link link;
};

void PrintTo(const SessionRun &r, std::ostream *os) {
    *os << r.scenario->name << (r.link == Link::Fast ? " (fast link)" : "");
}

std::vector<SessionRun> runs(const std::vector<Scenario> &table, Link link) {
    std::vector<SessionRun> list;
    for (const Scenario &s : table)
        list.push_back({&s, link});
    return list;
}

// The least time the console lets pass between a reset the chip made and the next wake-up byte,
// by the command that reset it: the documented pause in the default mode, at least the chip's
// start-up time in the fast mode. -1 for a command after which the chip does not reset.
double leastPauseMs(const ResetPause &r, bool fast) {
    double documented = -1;
    switch (r.command) {
    case kReadoutProtect:
    case kReadoutUnprotect:
        documented = 1500;
        break;
    case kWriteUnprotect:
        documented = 200;
        break;
    case kWrite:
        // Chip type 7 writes its second option block first, then wakes the chip again at once
        // (up to ten attempts, each waiting for its answer) and writes the first; the pause
        // follows the last block.
        if (r.address == 0x1FFEC000)
            return 0;
        if (r.address == 0x1FFFF800 || r.address == 0x1FFFC000)
            documented = 1500;
        break;
    default:
        break;
    }
    if (documented < 0)
        return -1;
    return fast ? kResetMs : documented;
}

// Whether a GO at this address started the fast mode's checksum helper: it runs in the SRAM above
// the bootloader's 2 KB, where no case here starts code of its own.
bool helperAt(uint32_t address) {
    return address >= 0x20000800 && address < 0x40000000;
}

// ---------------------------------------------------------------------------------------------
// Running a row.

class Session : public ::testing::TestWithParam<SessionRun> {};

TEST_P(Session, OutputStatusAndChip) {
    const Scenario &sc = *GetParam().scenario;
    const bool fast = GetParam().link == Link::Fast;
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const auto &f : sc.files)
        ASSERT_TRUE(writeFile(dir / f.first, f.second)) << f.first;
    std::vector<std::unique_ptr<Fifo>> fifos;
    for (const Scenario::FifoEnd &f : sc.fifos) {
        fifos.push_back(std::make_unique<Fifo>(dir / f.name, f.end, f.bytes));
        ASSERT_TRUE(fifos.back()->ok()) << f.name;
    }

    const std::string statePath = dir / "chip.bin";
    const std::string wirePath = dir / "wire.txt";
    std::unique_ptr<mirx_test::SimProcess> sim;
    std::string tty;
    if (sc.simulated) {
        ASSERT_TRUE(writeFile(statePath, sc.flashBefore + sc.optionsBefore));
        std::vector<std::string> simArgs = {
            "--model", sc.model.name, "--instant",    "--reset-ms", std::to_string(kResetMs),
            "--state", statePath,     "--transcript", wirePath};
        const std::vector<std::string> &more = fast ? sc.fastSimArgs : sc.simArgs;
        simArgs.insert(simArgs.end(), more.begin(), more.end());
        sim = std::make_unique<mirx_test::SimProcess>(kSim, simArgs);
        ASSERT_TRUE(sim->ok()) << "mirx-sim did not start";
        tty = sim->tty();
    }
    auto expand = [&](const std::string &s) { return expandPlaceholders(s, tty, dir.path()); };
    std::vector<std::string> args;
    for (const std::string &a : sc.args)
        args.push_back(expand(a));
    if (fast) {
        ASSERT_TRUE(addFastLink(args)) << "no -c to add --fast to";
        if (sc.noStub)
            args.insert(std::find(args.begin(), args.end(), "--fast") + 1, "--no-stub");
    }

    RunOptions options;
    options.keyAfter = sc.pressKey ? kPrompt + "\n" : "";
    options.patience = kPatience;
    options.env = sc.env;
    const ProcessResult run = runProgram(kConsole, args, options);
    ASSERT_TRUE(run.ended) << "the console was still running after " << kPatience.count()
                           << " s and was killed; its output:\n"
                           << run.out;
    EXPECT_EQ(run.out, expand(fast && sc.ownFastOut ? sc.fastOut : sc.out));
    EXPECT_EQ(run.status, sc.status);
    if (sc.pressKey) {
        EXPECT_TRUE(run.keySent) << "no prompt to answer";
    }

    for (size_t i = 0; i < fifos.size(); ++i) {
        const Bytes taken = fifos[i]->finish();
        if (sc.fifos[i].end == Fifo::End::Reader) {
            EXPECT_EQ(firstDifference(taken, sc.fifos[i].bytes), "") << "FIFO " << sc.fifos[i].name;
        }
    }
    for (const auto &f : sc.filesAfter) {
        bool readable = false;
        const Bytes got = readFile(dir / f.first, &readable);
        EXPECT_TRUE(readable) << f.first;
        EXPECT_EQ(firstDifference(got, f.second), "") << "file " << f.first;
    }
    if (sc.checkEntries) {
        std::vector<std::string> expected = sc.entries;
        if (sc.simulated) {
            expected.push_back("chip.bin");
            expected.push_back("wire.txt");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected);
    }
    if (!sim)
        return;

    EXPECT_EQ(sim->stop(), 0) << "mirx-sim";
    const Bytes state = readFile(statePath);
    const size_t flashSize = flashBytes(sc.model);
    ASSERT_EQ(state.size(), flashSize + sc.optionsBefore.size());
    const Bytes flash = state.substr(0, flashSize);
    EXPECT_EQ(firstDifference(flash, sc.flashAfter), "") << "flash";
    EXPECT_EQ(hex(state.substr(flashSize)), hex(sc.optionsAfter)) << "option bytes";
    for (const std::string &name : sc.filesHoldingFlash)
        EXPECT_EQ(firstDifference(readFile(dir / name), flash), "")
            << "file " << name << " against the flash";

    const std::vector<std::vector<uint8_t>> frames = hostFrames(wirePath);
    int wakeUps = 0;
    bool onlyWakeUps = true;
    std::vector<uint32_t> goAddresses;
    int helperGos = 0;
    std::vector<int> commands(256, 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::vector<uint8_t> &f = frames[i];
        for (uint8_t b : f) {
            wakeUps += b == 0x7F;
            onlyWakeUps = onlyWakeUps && b == 0x7F;
        }
        // A command is its byte and the complement, alone in its frame. (So is the byte count of
        // a READ; the reads of these cases have counts that are no command of interest here.)
        if (f.size() != 2 || (f[0] ^ f[1]) != 0xFF)
            continue;
        ++commands[f[0]];
        if (f[0] == kGo && i + 1 < frames.size() && frames[i + 1].size() == 5) {
            const std::vector<uint8_t> &a = frames[i + 1];
            const uint32_t at =
                uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
            if (helperAt(at))
                ++helperGos;
            else
                goAddresses.push_back(at);
        }
    }
    if (sc.wakeUps >= 0) {
        EXPECT_EQ(wakeUps, sc.wakeUps) << "wake-up bytes sent";
    }
    if (sc.onlyWakeUps) {
        EXPECT_TRUE(onlyWakeUps) << "bytes other than the wake-up byte were sent";
    }
    if (sc.checkGo) {
        EXPECT_EQ(goAddresses, sc.goAddresses) << "GO addresses";
    }
    if (fast && sc.helperRuns >= 0) {
        EXPECT_EQ(helperGos, sc.helperRuns) << "runs of the checksum helper";
    }
    if (!fast || sc.noStub) {
        EXPECT_EQ(helperGos, 0) << "the checksum helper ran";
    }
    for (const Scenario::Count &c : sc.commandCounts)
        EXPECT_EQ(commands[static_cast<size_t>(c.command)], fast ? c.timesWhenFast : c.times)
            << "command 0x" << hex(bytesOf({c.command})) << "sent";

    std::vector<ResetPause> resets;
    for (const ResetPause &r : resetPauses(readTranscript(wirePath))) {
        // The helper resets the chip itself; the console then flushes its input, waits the run
        // and the start-up out and sends wake-up bytes until one is answered.
        if (r.command == kGo && helperAt(r.address)) {
            EXPECT_TRUE(r.nextIsWakeUp)
                << "the reset at " << r.resetAt
                << " s by the helper: the wake-up byte is not the next sent";
            continue;
        }
        resets.push_back(r);
    }
    if (sc.resets >= 0) {
        EXPECT_EQ(int(resets.size()), sc.resets) << "resets of the chip";
    }
    for (const ResetPause &r : resets) {
        const double least = leastPauseMs(r, fast);
        char code[8];
        std::snprintf(code, sizeof code, "%02X", unsigned(r.command & 0xFF));
        const std::string which =
            "the reset at " + std::to_string(r.resetAt) + " s after command 0x" + code;
        EXPECT_GE(least, 0) << which << ": no reset expected after that command";
        EXPECT_TRUE(r.nextIsWakeUp) << which << ": the wake-up byte is not the next sent";
        EXPECT_GE(r.pauseMs(), least) << which << ": the wake-up byte came too early";
    }
}

std::string runName(const ::testing::TestParamInfo<SessionRun> &info) {
    return info.param.scenario->name;
}

INSTANTIATE_TEST_SUITE_P(Sessions, Session, ::testing::ValuesIn(runs(scenarios(), Link::Standard)),
                         runName);
INSTANTIATE_TEST_SUITE_P(FastSessions, Session, ::testing::ValuesIn(runs(scenarios(), Link::Fast)),
                         runName);
INSTANTIATE_TEST_SUITE_P(FastChipCrc, Session,
                         ::testing::ValuesIn(runs(chipCrcChecks(), Link::Fast)), runName);
INSTANTIATE_TEST_SUITE_P(FastEraseDeadlines, Session,
                         ::testing::ValuesIn(runs(fastEraseDeadlines(), Link::Fast)), runName);

} // namespace
