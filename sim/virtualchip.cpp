/*
 * Plays the chip's side of the serial bootloader protocol as a state machine. feed() gathers host
 * bytes in buf_ until need_ of them are there, finishStage() picks the handler for stage_, and the
 * handler appends its answers to `out` and names the next stage with expect(). command_, address_,
 * region_, count_ and extCount_ carry a command from one stage to the next. Injected faults enter
 * through faultTakesOver(), which either ends the command itself or leaves late, corrupt or short
 * faults for the next send(). Changes take effect in the memory vectors at once; the replies only
 * carry the times and the reset mark for the caller to play out.
 */
#include "virtualchip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kGet = 0x00, kGetVersion = 0x01, kGetId = 0x02, kDevId = 0x06, kRead = 0x11,
                  kGo = 0x21, kWrite = 0x31, kErase = 0x43, kExtErase = 0x44,
                  kWriteUnprotect = 0x73, kReadoutProtect = 0x82, kReadoutUnprotect = 0x92;

// Decides between the erase command with one-byte page numbers and the one with two-byte numbers.
// A chip type answers just one of them, and kGet lists that one.
bool UsesExtendedErase(int chipType) {
    return chipType == 2 || chipType == 3 || chipType == 5 || chipType == 7;
}

// Both erase commands count as known on every chip type. onCommand() refuses the unsuited one
// later, after counting it and looking up its faults.
bool Known(uint8_t c) {
    static const uint8_t kCommands[] = {
        kGet,   kGetVersion, kGetId,    kDevId,          kRead,           kGo,
        kWrite, kErase,      kExtErase, kWriteUnprotect, kReadoutProtect, kReadoutUnprotect};
    return std::find(std::begin(kCommands), std::end(kCommands), c) != std::end(kCommands);
}

// Commands that read protection refuses.
bool RefusedWhenProtected(uint8_t c) {
    // The identification and protection commands still pass, so a host can lift the protection
    // with kReadoutUnprotect, at the price of the flash content.
    return c == kRead || c == kWrite || c == kGo || c == kErase || c == kExtErase;
}

// `start` brings in bytes that are no longer in the buffer, such as a count byte dropped by
// expect(). Count 0x03 with data 01 02 03 04 gives 0x07.
uint8_t Xor(const uint8_t *p, size_t n, uint8_t start = 0) {
    for (size_t i = 0; i < n; ++i)
        start ^= p[i];
    return start;
}

std::string Hex32(uint32_t v) {
    char text[12];
    // "0x", eight digits and the terminator take 11 of the 12 characters.
    std::snprintf(text, sizeof text, "0x%08X", unsigned(v));
    return text;
}

// Needs at + 1 inside `mem`. 0x0180 is stored as 80 01; bits above the 16th are lost.
void PutLe16(std::vector<uint8_t> &mem, size_t at, unsigned v) {
    mem[at] = uint8_t(v & 0xFF);
    mem[at + 1] = uint8_t(v >> 8);
}

} // namespace

VirtualChip::VirtualChip(const ChipConfig &cfg, const FaultPlan &faults)
    : cfg_(cfg), faults_(faults), flash_(size_t(cfg.flashKb) * 1024, 0xFF),
      sram_(size_t(cfg.sramKb) * 1024, 0x00), opt_(FactoryOptionBytes(cfg.chipType)) {
    const bool t7 = cfg.chipType == 7;
    const uint32_t sysStart = t7 ? 0x1FFF7800 : 0x1FFFF000;
    system_.assign(t7 ? 0x240 : 0x800, 0xFF);
    // A configured id counts only at exactly kUidBytes; any other length, also an empty one, gives
    // way to the default id.
    const std::vector<uint8_t> uid =
        cfg.uid.size() == size_t(kUidBytes) ? cfg.uid : DefaultUid(cfg);
    // Turns an absolute address into an index of system_: 0x1FFF7A22 - 0x1FFF7800 = 0x222, inside
    // the 0x240 bytes of type 7. An address below sysStart would wrap to a huge index.
    auto at = [&](uint32_t addr) { return size_t(addr - sysStart); };
    if (t7) {
        std::memcpy(&system_[at(0x1FFF7A10)], uid.data(), uid.size());
        // SRAM size comes first here, flash size first on the other types.
        PutLe16(system_, at(0x1FFF7A20), unsigned(cfg.sramKb));
        PutLe16(system_, at(0x1FFF7A22), unsigned(cfg.flashKb));
    } else {
        std::memcpy(&system_[at(0x1FFFF7E8)], uid.data(), uid.size());
        // The same id can be read at two addresses on these types.
        std::memcpy(&system_[at(0x1FFFF7AC)], uid.data(), uid.size());
        PutLe16(system_, at(0x1FFFF7E0), unsigned(cfg.flashKb));
        PutLe16(system_, at(0x1FFFF7E2), unsigned(cfg.sramKb));
    }
    // The table is filled here and must not grow or be reordered afterwards, because region_ and
    // regionAt() point into it.
    regions_.push_back({RegionKind::Flash, kFlashBase, uint32_t(flash_.size()), 0, true, true});
    regions_.push_back({RegionKind::Sram, kSramBase, uint32_t(sram_.size()), 0, true, true});
    if (t7) {
        regions_.push_back({RegionKind::Option, kOption7Block1, kOptionBlockSize, 0, true, false});
        // opt_ holds both blocks back to back, so the second one starts kOptionBlockSize into it,
        // wherever the two lie in the address space.
        regions_.push_back(
            {RegionKind::Option, kOption7Block2, kOptionBlockSize, kOptionBlockSize, true, false});
    } else {
        regions_.push_back({RegionKind::Option, kOptionBase, kOptionBlockSize, 0, true, false});
    }
    // Neither kWrite nor kGo may use system memory, but kRead may.
    regions_.push_back({RegionKind::System, sysStart, uint32_t(system_.size()), 0, false, false});
}

// loadStateImage() splits the image at flash_.size(), so the two must keep the same order.
std::vector<uint8_t> VirtualChip::stateImage() const {
    std::vector<uint8_t> image(flash_);
    image.insert(image.end(), opt_.begin(), opt_.end());
    return image;
}

// Replaces flash and option bytes only; SRAM, mode and a half-read frame stay as they are.
bool VirtualChip::loadStateImage(const std::vector<uint8_t> &image) {
    if (image.size() != stateImageSize())
        return false;
    std::copy(image.begin(), image.begin() + long(flash_.size()), flash_.begin());
    std::copy(image.begin() + long(flash_.size()), image.end(), opt_.begin());
    return true;
}

// The fault counters seen_ and wakeupsIgnored_ run on across resets, so the third read stays the
// third even when a reset lies between.
void VirtualChip::restart(bool bootloader) {
    ++restarts_;
    held_ = false;
    // Done for a firmware start too: it treats the SRAM and drops a half-read frame. The mode is
    // then overridden.
    enterWaiting(nullptr);
    if (!bootloader)
        mode_ = Mode::Running;
}

// Resets the state at once, and restart() does it again on release, so the SRAM fault is applied
// both times. Only the release counts in restarts_.
void VirtualChip::holdInReset() {
    held_ = true;
    enterWaiting(nullptr);
}

void VirtualChip::resetSram() {
    switch (faults_.sramOnReset()) {
    case FaultPlan::SramOnReset::Kept:
        break;
    case FaultPlan::SramOnReset::Cleared:
        std::fill(sram_.begin(), sram_.end(), 0);
        break;
    case FaultPlan::SramOnReset::Random:
        // The generator is not reseeded, so successive resets give different contents.
        for (uint8_t &b : sram_)
            b = uint8_t(sramNoise_() >> 8);
        break;
    }
}

// Every way into the bootloader or the firmware passes here: a reset.
void VirtualChip::enterWaiting(std::vector<ChipReply> *out) {
    // The state is reset right away, although the host has yet to receive the last answer. The
    // `resets` mark on that answer tells the caller when the reset falls due, so the answer must
    // be in `out` before this call. `out` is null when the reset comes from the pin and no answer
    // belongs to it.
    resetSram();
    mode_ = Mode::WaitingWakeup;
    expect(Stage::Command, 1);
    if (out && !out->empty()) {
        out->back().note += out->back().note.empty() ? "reset" : ", reset";
        out->back().resets = true;
    }
}

// With 100 bytes of a 257-byte write frame taken in, the result is 157.
size_t VirtualChip::bytesBeforeAction() const {
    if (held_ || faults_.silent() || mode_ == Mode::Running)
        return SIZE_MAX;
    // The size test also keeps the subtraction below from wrapping round.
    if (mode_ == Mode::WaitingWakeup || buf_.size() >= need_)
        return 1;
    return need_ - buf_.size();
}

// Empties buf_, so a handler must take what it needs from the buffer before calling this.
void VirtualChip::expect(Stage stage, size_t bytes) {
    stage_ = stage;
    need_ = bytes;
    buf_.clear();
}

// Every answer passes here except those made by faultTakesOver(), so late, corrupt and short
// faults are applied in this one place.
void VirtualChip::send(std::vector<ChipReply> &out, std::vector<uint8_t> bytes, int64_t workUs,
                       bool changed, const std::string &note) {
    ChipReply r;
    // An injected delay lengthens the wait but is not work: 200 us of work with a 30 ms delay
    // gives workUs 30200 and busyUs 200.
    r.workUs = workUs + stageFaults_.delayMs * 1000;
    r.busyUs = workUs;
    r.note = note;
    auto addNote = [&r](const std::string &text) { r.note += (r.note.empty() ? "" : ", ") + text; };
    if (stageFaults_.delayMs > 0)
        addNote("fault: reply " + std::to_string(stageFaults_.delayMs) + " ms late");
    // Byte 0 is the ACK, so the first data byte is bytes[1]. Lone ACKs and NACKs are never altered
    // here.
    if (bytes.size() > 1 && stageFaults_.corrupt) {
        bytes[1] = uint8_t(~bytes[1]);
        addNote("fault: first data byte inverted");
    }
    if (bytes.size() > 1 && stageFaults_.shortReply) {
        bytes.pop_back();
        addNote("fault: last byte left out");
    }
    // The faults hold for one answer only; without this the ACK of a stage would pass its delay on
    // to later answers.
    stageFaults_ = StageFaults();
    r.bytes = std::move(bytes);
    r.memoryChanged = changed;
    out.push_back(std::move(r));
}

// Call it after the previous stage's answer has been sent, because it overwrites stageFaults_. On
// true the caller must return at once: the command has ended and the chip expects a new one.
bool VirtualChip::faultTakesOver(int command, FaultStage stage, std::vector<ChipReply> &out) {
    stageFaults_ = faults_.at(command, stage, occurrence_);
    const std::string where = " at " + CommandName(command) + " " + StageName(stage) + " (#" +
                              std::to_string(occurrence_) + ")";
    if (stageFaults_.hangup || stageFaults_.nack || stageFaults_.silent) {
        // When several faults are set, a hang-up wins over a NACK and a NACK over silence.
        const bool hangup = stageFaults_.hangup, nacked = !hangup && stageFaults_.nack;
        stageFaults_ = StageFaults();
        ChipReply r;
        if (nacked)
            r.bytes = {kNack};
        r.note = hangup ? "fault: hang-up" + where
                        : (nacked ? "fault: NACK" : "fault: no reply") + where;
        // Silence and hang-up also append a reply, with no bytes, so that the note reaches the
        // caller.
        out.push_back(std::move(r));
        // Stays set once a hang-up has fired; later commands do not clear it.
        hangupRequested_ = hangupRequested_ || hangup;
        expect(Stage::Command, 1);
        return true;
    }
    return false;
}

// The caller must return afterwards, as the command is over. A delay fault of the stage applies to
// the NACK too.
void VirtualChip::nack(std::vector<ChipReply> &out, const std::string &note) {
    send(out, {kNack}, 0, false, note);
    expect(Stage::Command, 1);
}

// Leaves the stage alone, unlike nack(): the caller must follow with expect() or a reset.
void VirtualChip::ack(std::vector<ChipReply> &out, int64_t workUs, bool changed) {
    send(out, {kAck}, workUs, changed);
}

void VirtualChip::feed(uint8_t byte, std::vector<ChipReply> &out) {
    if (held_ || faults_.silent() || mode_ == Mode::Running)
        return;
    if (mode_ == Mode::WaitingWakeup) {
        if (byte == kWakeupByte)
            onWakeup(out);
        // Before the wake-up other bytes are dropped without a NACK.
        return;
    }
    buf_.push_back(byte);
    if (buf_.size() >= need_)
        finishStage(out);
}

void VirtualChip::onWakeup(std::vector<ChipReply> &out) {
    // Ignored wake-ups are not counted in seen_. With two to ignore, the third wake-up byte is
    // occurrence 1 for the fault plan.
    if (wakeupsIgnored_ < faults_.ignoredWakeups()) {
        ++wakeupsIgnored_;
        return;
    }
    occurrence_ = ++seen_[kWakeup];
    if (faultTakesOver(kWakeup, FaultStage::Cmd, out))
        return; // still asleep
    ack(out);
    mode_ = Mode::Awake;
    expect(Stage::Command, 1);
}

void VirtualChip::finishStage(std::vector<ChipReply> &out) {
    switch (stage_) {
    case Stage::Command:
        // 0x7F is therefore never taken as a command while the chip is awake.
        if (buf_[0] == kWakeupByte) {
            nack(out); // a repeated wake-up byte
            return;
        }
        command_ = buf_[0];
        // Set by hand instead of through expect(), which would drop the command byte that
        // onCommand() compares with its complement.
        need_ = 2;
        stage_ = Stage::Complement;
        return;
    case Stage::Complement:
        onCommand(out);
        return;
    case Stage::Address:
        onAddress(out);
        return;
    case Stage::ReadCount:
        onReadCount(out);
        return;
    case Stage::WriteCount:
        // The count byte is the length minus one: 0xFF means 256 data bytes, and with the checksum
        // 257 bytes follow.
        count_ = size_t(buf_[0]) + 1;
        expect(Stage::WriteData, count_ + 1);
        return;
    case Stage::WriteData:
        onWriteData(out);
        return;
    case Stage::EraseCount:
        // 0xFF is the whole-flash code, so a list holds at most 255 pages (count byte 0xFE).
        if (buf_[0] == 0xFF) {
            expect(Stage::EraseWhole, 1);
        } else {
            count_ = size_t(buf_[0]) + 1;
            expect(Stage::EraseList, count_ + 1);
        }
        return;
    case Stage::EraseWhole: {
        if (faultTakesOver(command_, FaultStage::Pages, out))
            return;
        int64_t us = 0;
        // 0x00 is the complement of 0xFF and confirms the erase. One write-protected unit refuses
        // all of it. The summed time in `us` is not used, since a mass erase has a time of its
        // own.
        if (buf_[0] != 0x00 || !eraseUnits(bankUnits(0), us)) {
            nack(out);
            return;
        }
        ack(out, cfg_.timing.massEraseUs, true);
        expect(Stage::Command, 1);
        return;
    }
    case Stage::EraseList:
        onEraseList(out);
        return;
    case Stage::ExtCount:
        onExtCount(out);
        return;
    case Stage::ExtSpecial:
        onExtSpecial(out);
        return;
    case Stage::ExtList:
        onExtList(out);
        return;
    }
}

void VirtualChip::onCommand(std::vector<ChipReply> &out) {
    const uint8_t c = buf_[0];
    // The cast is needed because ~ works on int: ~0x31 is -50, while the host sends 0xCE. Frames
    // refused here are not counted as occurrences.
    if (buf_[1] != uint8_t(~c) || !Known(c)) {
        nack(out);
        return;
    }
    occurrence_ = ++seen_[c];
    if (faultTakesOver(c, FaultStage::Cmd, out))
        return;
    if ((c == kErase && UsesExtendedErase(cfg_.chipType)) ||
        (c == kExtErase && !UsesExtendedErase(cfg_.chipType))) {
        nack(out);
        return;
    }
    // Looks at the present option bytes, so a change of protection counts from the next command
    // on.
    if (RefusedWhenProtected(c) && ReadProtected(cfg_.chipType, opt_)) {
        nack(out, "read protection");
        return;
    }
    const bool extended = UsesExtendedErase(cfg_.chipType);
    switch (c) {
    case kGet: {
        // 11 is the number of bytes that follow, minus one and without the final ACK: the version
        // and 11 commands. It must change with the list below.
        std::vector<uint8_t> r = {kAck, 11, BootloaderVersion(cfg_.chipType)};
        const uint8_t cmds[] = {kGet,
                                kGetVersion,
                                kGetId,
                                kDevId,
                                kRead,
                                kGo,
                                kWrite,
                                extended ? kExtErase : kErase,
                                kWriteUnprotect,
                                kReadoutProtect,
                                kReadoutUnprotect};
        r.insert(r.end(), std::begin(cmds), std::end(cmds));
        r.push_back(kAck);
        send(out, r);
        expect(Stage::Command, 1);
        return;
    }
    case kGetVersion:
        send(out, {kAck, BootloaderVersion(cfg_.chipType), 0x00, 0x00, kAck});
        expect(Stage::Command, 1);
        return;
    case kGetId:
        // 0x01 is the count minus one of the two id bytes, high byte first.
        send(out, {kAck, 0x01, uint8_t(cfg_.pid >> 8), uint8_t(cfg_.pid & 0xFF), kAck});
        expect(Stage::Command, 1);
        return;
    case kDevId: {
        std::vector<uint8_t> r = {kAck, 0x03};
        // Always four characters: a shorter code is filled with blanks, a longer one cut.
        for (size_t i = 0; i < 4; ++i)
            r.push_back(i < cfg_.code.size() ? uint8_t(cfg_.code[i]) : uint8_t(' '));
        r.push_back(kAck);
        send(out, r);
        expect(Stage::Command, 1);
        return;
    }
    case kRead:
    case kWrite:
    case kGo:
        ack(out);
        // Four address bytes and their checksum.
        expect(Stage::Address, 5);
        return;
    case kErase:
        ack(out);
        expect(Stage::EraseCount, 1);
        return;
    case kExtErase:
        ack(out);
        expect(Stage::ExtCount, 2);
        return;
    // Known() and the cases above leave only the three protection commands.
    default:
        runProtectionCommand(out);
        return;
    }
}

void VirtualChip::runProtectionCommand(std::vector<ChipReply> &out) {
    // The first ACK accepts the command, the second reports the change. It must go out before the
    // fault lookup below, or faults meant for the second answer would hit this one.
    ack(out);
    if (faultTakesOver(command_, FaultStage::Second, out))
        return; // nothing changed
    int64_t us = cfg_.timing.optionWriteUs;
    if (command_ == kWriteUnprotect) {
        if (cfg_.chipType == 7) {
            opt_[8] = 0xFF;
            // Sets the low four bits and keeps the upper ones: 0xA0 becomes 0xAF.
            opt_[9] |= 0x0F;
            opt_[24] = 0xFF;
            opt_[25] |= 0x0F;
        } else {
            // Each even byte is a value and the next its complement; the first eight bytes keep
            // their content.
            for (int i = 8; i < kOptionBlockSize; i += 2) {
                opt_[size_t(i)] = 0xFF;
                opt_[size_t(i) + 1] = 0x00;
            }
        }
    } else if (command_ == kReadoutProtect) {
        if (cfg_.chipType == 7) {
            opt_[1] = 0x55;
        } else {
            opt_[0] = 0x00;
            opt_[1] = 0xFF;
        }
    } else { // readout unprotect: the whole flash goes first
        // Bypasses eraseUnits(), so write-protected units are erased as well.
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        opt_ = FactoryOptionBytes(cfg_.chipType);
        us += cfg_.timing.massEraseUs;
    }
    ack(out, us, true);
    // Marks the second ACK with the reset; the host has to send the wake-up byte again.
    enterWaiting(&out);
}

const VirtualChip::Region *VirtualChip::regionAt(uint32_t address) const {
    // Subtracting after the first test avoids start + size, which could pass the end of 32 bits.
    for (const Region &r : regions_)
        if (address >= r.start && address - r.start < r.size)
            return &r;
    return nullptr;
}

uint8_t *VirtualChip::regionData(const Region &r) {
    switch (r.kind) {
    case RegionKind::Flash:
        return flash_.data() + r.dataOffset;
    case RegionKind::Sram:
        return sram_.data() + r.dataOffset;
    case RegionKind::Option:
        return opt_.data() + r.dataOffset;
    case RegionKind::System:
        break;
    }
    return system_.data() + r.dataOffset;
}

void VirtualChip::onAddress(std::vector<ChipReply> &out) {
    if (faultTakesOver(command_, FaultStage::Addr, out))
        return;
    address_ = (uint32_t(buf_[0]) << 24) | (uint32_t(buf_[1]) << 16) | (uint32_t(buf_[2]) << 8) |
               uint32_t(buf_[3]);
    region_ = regionAt(address_);
    // The address comes high byte first: 08 00 01 00 needs the checksum 0x09. Only the start
    // address is checked here; the count stages check the end of the block.
    bool ok = Xor(buf_.data(), 4) == buf_[4] && region_ != nullptr;
    if (ok && command_ == kWrite)
        ok = region_->writable;
    if (ok && command_ == kGo)
        ok = region_->executable;
    // Holds for read, write and go alike, as the bootloader itself occupies the start of SRAM.
    if (ok && region_->kind == RegionKind::Sram && address_ - kSramBase < kBootloaderSramSize) {
        nack(out, "the bootloader's own SRAM");
        return;
    }
    if (!ok) {
        nack(out);
        return;
    }
    // Must precede runUserCode(), which writes its note and run time into this last reply.
    ack(out);
    if (command_ == kGo) {
        runUserCode(out);
    } else if (command_ == kRead) {
        expect(Stage::ReadCount, 2);
    } else {
        expect(Stage::WriteCount, 1);
    }
}

void VirtualChip::runUserCode(std::vector<ChipReply> &out) {
    // The reference stays valid because nothing below appends to `out`.
    ChipReply &r = out.back();
    const std::string faultNote = r.note; // of a late reply
    r.note = "running user code";
    mode_ = Mode::Running;
    expect(Stage::Command, 1);
    // Without a core there is no run: runUs stays 0, lastRun() is unchanged and the chip stays
    // deaf until a reset.
    if (faults_.noCpu()) {
        r.note += faultNote.empty() ? "" : ", " + faultNote;
        return;
    }
    // The core sees the chip's memories in place; flash, system memory and the option bytes are
    // read-only to it.
    std::vector<CpuArea> areas;
    // The areas point straight into the chip's vectors, so what the code stores in SRAM is seen by
    // later reads.
    for (const Region &g : regions_)
        areas.push_back({g.start, regionData(g), g.size, g.kind == RegionKind::Sram,
                         g.kind == RegionKind::Flash || g.kind == RegionKind::Sram ||
                             g.kind == RegionKind::System});
    lastRun_ = RunCortexM0(areas, address_, cfg_.cpuBudget);
    ran_ = true;
    // 1.5 cycles an instruction, rounded up to whole microseconds.
    const int64_t mhz = cfg_.timing.cpuMhz;
    // 1000 instructions at 48 MHz: (3000 + 96 - 1) / 96 = 32 us, from 31.25. A clock of 0 leaves
    // the time at 0 instead of dividing by it.
    if (mhz > 0)
        r.runUs = int64_t((lastRun_.instructions * 3 + uint64_t(2 * mhz) - 1) / uint64_t(2 * mhz));
    r.note += ": " + DescribeRun(lastRun_) + ", busy " + std::to_string(r.runUs) + " us";
    r.note += faultNote.empty() ? "" : ", " + faultNote;
    // After any other end the mode stays Running, and the chip ignores the host until its reset
    // pin is used.
    if (lastRun_.end == CpuEnd::Reset)
        enterWaiting(&out); // flash, option bytes and SRAM as the code left them
}

void VirtualChip::onReadCount(std::vector<ChipReply> &out) {
    if (faultTakesOver(command_, FaultStage::Count, out))
        return;
    const size_t n = size_t(buf_[0]) + 1;
    // Four bytes before the end of a region, count byte 0x03 still passes and 0x04 gets a NACK; a
    // read never runs on into a neighbouring region.
    if (buf_[1] != uint8_t(~buf_[0]) || address_ - region_->start + n > region_->size) {
        nack(out);
        return;
    }
    const uint8_t *src = regionData(*region_) + (address_ - region_->start);
    std::vector<uint8_t> r = {kAck};
    r.insert(r.end(), src, src + n);
    send(out, std::move(r));
    expect(Stage::Command, 1);
}

void VirtualChip::onWriteData(std::vector<ChipReply> &out) {
    if (faultTakesOver(command_, FaultStage::Data, out))
        return;
    const size_t n = count_;
    const uint8_t *data = buf_.data();
    const uint32_t offset = address_ - region_->start;
    // The frame carries a multiple of four bytes (the host fills a shorter block with 0xFF).
    if (Xor(data, n, uint8_t(n - 1)) != buf_[n] || n % 4 != 0 || offset + n > region_->size) {
        nack(out);
        return;
    }
    switch (region_->kind) {
    case RegionKind::Flash: {
        // A block may straddle two or more units; one protected unit refuses the whole write
        // before a byte changes.
        const int first = EraseUnitOf(cfg_, offset);
        const int last = EraseUnitOf(cfg_, offset + uint32_t(n) - 1);
        std::vector<int> units;
        for (int u = first; u <= last; ++u)
            units.push_back(u);
        if (anyProtected(units)) {
            nack(out, "write protection");
            return;
        }
        std::vector<uint8_t> programmed(data, data + n);
        std::string weak; // the weak bits this write left at 1
        for (uint32_t at : faults_.weakBitsIn(address_, n)) {
            uint8_t &bit = programmed[at - address_];
            // Reported only when the data wants a 0 and the flash still holds a 1. A bit already
            // at 0 stays 0, since the AND below cannot raise it.
            if ((bit & 1) == 0 && (flash_[at - kFlashBase] & 1) != 0)
                weak += (weak.empty() ? "fault: weak bit stayed 1 at " : ", ") + Hex32(at);
            bit |= 1;
        }
        for (size_t i = 0; i < n; ++i)
            flash_[offset + i] &= programmed[i]; // programming only clears bits
        ack(out, cfg_.timing.programUsPerByte * int64_t(n), true);
        if (!weak.empty())
            out.back().note += (out.back().note.empty() ? "" : ", ") + weak;
        break;
    }
    case RegionKind::Sram:
        std::memcpy(sram_.data() + offset, data, n);
        // Not marked as a memory change: SRAM is no part of the state image.
        ack(out);
        break;
    case RegionKind::Option:
        writeOptionBlock(*region_, offset, data, n);
        ack(out, cfg_.timing.optionWriteUs, true);
        enterWaiting(&out);
        return;
    case RegionKind::System:
        nack(out);
        return;
    }
    expect(Stage::Command, 1);
}

void VirtualChip::writeOptionBlock(const Region &r, uint32_t offset, const uint8_t *data,
                                   size_t n) {
    uint8_t *block = regionData(r);
    // Bytes the host did not send end up as 0xFF, so changing one option byte means sending the
    // others again. On type 7 the other block is kept.
    std::memset(block, 0xFF, kOptionBlockSize); // the block is erased, then programmed
    std::memcpy(block + offset, data, n);
    // The odd bytes are worked out here whatever the host sent: 0xA5 is stored with 0x5A.
    if (cfg_.chipType != 7)
        for (int i = 0; i < kOptionBlockSize; i += 2)
            block[i + 1] = uint8_t(~block[i]);
}

bool VirtualChip::anyProtected(const std::vector<int> &units) const {
    for (int u : units)
        if (UnitWriteProtected(cfg_, opt_, u))
            return true;
    return false;
}

// All or nothing: protection is checked for the whole list before the first unit is erased, and an
// empty list is refused. Unit numbers must be below EraseUnitCount(); the callers see to that.
// `workUs` is set only on success.
bool VirtualChip::eraseUnits(std::vector<int> units, int64_t &workUs) {
    if (units.empty() || anyProtected(units))
        return false;
    std::sort(units.begin(), units.end()); // a unit listed twice is erased once
    units.erase(std::unique(units.begin(), units.end()), units.end());
    workUs = 0;
    for (int u : units) {
        EraseUnit e = EraseUnitAt(cfg_, u);
        std::fill(flash_.begin() + e.offset, flash_.begin() + e.offset + e.size, 0xFF);
        // Type 7 sectors take time in proportion to their size: 16 KB needs an eighth of the 128
        // KB time.
        workUs += cfg_.chipType == 7 ? cfg_.timing.sectorErase128kUs * (e.size / 1024) / 128
                                     : cfg_.timing.pageEraseUs;
    }
    return true;
}

std::vector<int> VirtualChip::bankUnits(int bank) const {
    const uint32_t split = (cfg_.chipType == 7 ? 1024u : 512u) * 1024u;
    std::vector<int> units;
    for (int u = 0; u < EraseUnitCount(cfg_); ++u) {
        bool inBank1 = EraseUnitAt(cfg_, u).offset < split;
        // For bank 2 both sides must be false, which selects the units from `split` on. A flash no
        // larger than `split` gives an empty list there, and eraseUnits() turns that into a NACK.
        if (bank == 0 || (bank == 1) == inBank1)
            units.push_back(u);
    }
    return units;
}

void VirtualChip::onEraseList(std::vector<ChipReply> &out) {
    if (faultTakesOver(command_, FaultStage::Pages, out))
        return;
    const size_t n = count_;
    std::vector<int> units;
    for (size_t i = 0; i < n; ++i)
        units.push_back(buf_[i]);
    int64_t us = 0;
    bool ok = Xor(buf_.data(), n, uint8_t(n - 1)) == buf_[n];
    // Checked before eraseUnits(), which looks the units up by number without a range test.
    for (int u : units)
        ok = ok && u < EraseUnitCount(cfg_);
    if (!ok || !eraseUnits(units, us)) {
        nack(out);
        return;
    }
    ack(out, us, true);
    expect(Stage::Command, 1);
}

void VirtualChip::onExtCount(std::vector<ChipReply> &out) {
    (void)out;
    // 0xFFFD..0xFFFF are the bank and whole-flash codes and 0xFFFC is reserved; any other value
    // is the count minus one of a page list (the host's lists hold up to 0xFFFC pages).
    extCount_ = uint16_t((buf_[0] << 8) | buf_[1]);
    if (extCount_ >= 0xFFFC) {
        expect(Stage::ExtSpecial, 1);
        return;
    }
    count_ = size_t(extCount_) + 1;
    // Two bytes a page and the checksum: 0x0003 means four pages and nine more bytes. The count
    // itself gets no answer; the host hears back after the list.
    expect(Stage::ExtList, 2 * count_ + 1);
}

void VirtualChip::onExtSpecial(std::vector<ChipReply> &out) {
    if (faultTakesOver(command_, FaultStage::Pages, out))
        return;
    // 0xFFFF needs the checksum byte 0x00, 0xFFFE needs 0x01 and 0xFFFD needs 0x02.
    const uint8_t sum = uint8_t((extCount_ >> 8) ^ (extCount_ & 0xFF));
    int bank = -1;
    if (extCount_ == 0xFFFF)
        bank = 0;
    else if (extCount_ == 0xFFFE)
        bank = 1;
    else if (extCount_ == 0xFFFD)
        bank = 2;
    int64_t us = 0;
    // The reserved 0xFFFC leaves `bank` at -1 and is refused here, once its checksum byte has been
    // taken in.
    if (buf_[0] != sum || bank < 0 || !eraseUnits(bankUnits(bank), us)) {
        nack(out);
        return;
    }
    ack(out, cfg_.timing.massEraseUs, true); // whole flash and banks erase in one go
    expect(Stage::Command, 1);
}

void VirtualChip::onExtList(std::vector<ChipReply> &out) {
    if (faultTakesOver(command_, FaultStage::Pages, out))
        return;
    const size_t n = count_;
    // Starts from the two count bytes, which expect() has dropped from the buffer.
    uint8_t sum = uint8_t((extCount_ >> 8) ^ (extCount_ & 0xFF));
    sum = Xor(buf_.data(), 2 * n, sum);
    bool ok = sum == buf_[2 * n];
    std::vector<int> units;
    // Stops at the first page out of range; after a wrong checksum it does not run at all. Either
    // way nothing is erased.
    for (size_t i = 0; ok && i < n; ++i) {
        int u = (buf_[2 * i] << 8) | buf_[2 * i + 1];
        ok = u < EraseUnitCount(cfg_);
        units.push_back(u);
    }
    int64_t us = 0;
    if (!ok || !eraseUnits(units, us)) {
        nack(out);
        return;
    }
    ack(out, us, true);
    expect(Stage::Command, 1);
}

} // namespace sim
