// The chip's serial bootloader as the chip sees it: bytes from the host go in one at a time, the
// chip's answers come out with the time the chip works before sending them. No I/O of its own.
#ifndef MIRX_SIM_VIRTUALCHIP_H
#define MIRX_SIM_VIRTUALCHIP_H

#include "chipconfig.h"
#include "cpu.h"
#include "faults.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace sim {

constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
constexpr uint8_t kWakeupByte = 0x7F;

// One answer of the chip: after `workUs` (its own work plus any injected delay), it sends `bytes`.
struct ChipReply {
    int64_t workUs = 0;
    int64_t busyUs = 0; // the part of workUs the chip spends erasing or programming
    std::vector<uint8_t> bytes;
    // Once the last byte has left, the chip runs user code for this long (busy, reading nothing)
    // before it goes on (and before its reset, when it resets).
    int64_t runUs = 0;
    bool memoryChanged = false; // flash or option bytes changed before this answer
    bool resets = false;        // the chip resets once the last byte of this answer has left
    std::string note;           // event worth logging ("reset", "running user code", a fault)
};

class VirtualChip {
public:
    enum class Mode { WaitingWakeup, Awake, Running };

    // `cfg` must pass ValidateConfig. The chip starts erased with factory option bytes.
    explicit VirtualChip(const ChipConfig &cfg, const FaultPlan &faults = FaultPlan());
    VirtualChip(const VirtualChip &) = delete; // holds pointers into its own region table
    VirtualChip &operator=(const VirtualChip &) = delete;

    // One byte from the host; appends the chip's answers (possibly none) to `out`.
    void feed(uint8_t byte, std::vector<ChipReply> &out);
    // A reset with BOOT0 high: back to waiting for the wake-up byte; memory is kept.
    void reset() { restart(true); }
    // Out of reset: the bootloader (waiting for the wake-up byte) when `bootloader`, else the
    // firmware (running user code, deaf to the bootloader's bytes). Memory is kept.
    void restart(bool bootloader);
    // The reset pin held active: the chip answers nothing and drops what it receives until
    // restart().
    void holdInReset();
    bool held() const { return held_; }
    // A hang-up fault fired: the line is to be dropped after the byte just fed.
    bool hangupRequested() const { return hangupRequested_; }
    // How many more bytes the chip takes in before it may answer or change state: the rest of
    // the frame it is reading (1 while it waits for the wake-up byte); SIZE_MAX when no byte
    // can make it act (held in reset, running user code, never answering).
    size_t bytesBeforeAction() const;
    // Times the chip came out of a reset through restart() (pin released, reset button).
    long restarts() const { return restarts_; }

    Mode mode() const { return mode_; }
    const ChipConfig &config() const { return cfg_; }
    const std::vector<uint8_t> &flash() const { return flash_; }
    const std::vector<uint8_t> &optionBytes() const { return opt_; }
    const std::vector<uint8_t> &sram() const { return sram_; }
    // The last run of user code on the core; nullptr before the first.
    const CpuRun *lastRun() const { return ran_ ? &lastRun_ : nullptr; }

    // Flash followed by the option bytes; the layout of the state file.
    std::vector<uint8_t> stateImage() const;
    size_t stateImageSize() const { return flash_.size() + opt_.size(); }
    // Loads a state image; false (chip unchanged) when its size is wrong.
    bool loadStateImage(const std::vector<uint8_t> &image);

private:
    enum class Stage {
        Command,
        Complement,
        Address,
        ReadCount,
        WriteCount,
        WriteData,
        EraseCount,
        EraseWhole,
        EraseList,
        ExtCount,
        ExtSpecial,
        ExtList,
    };
    enum class RegionKind { Flash, Sram, Option, System };
    struct Region {
        RegionKind kind;
        uint32_t start;
        uint32_t size;
        uint32_t dataOffset; // into the backing store of its kind
        bool writable;
        bool executable;
    };

    void expect(Stage stage, size_t bytes);
    void finishStage(std::vector<ChipReply> &out);
    void onWakeup(std::vector<ChipReply> &out);
    void onCommand(std::vector<ChipReply> &out);
    void onAddress(std::vector<ChipReply> &out);
    void onReadCount(std::vector<ChipReply> &out);
    void onWriteData(std::vector<ChipReply> &out);
    void onEraseList(std::vector<ChipReply> &out);
    void onExtCount(std::vector<ChipReply> &out);
    void onExtSpecial(std::vector<ChipReply> &out);
    void onExtList(std::vector<ChipReply> &out);
    void runProtectionCommand(std::vector<ChipReply> &out);
    // GO's ACK is in `out`: runs the code at address_ and ends as the run ends.
    void runUserCode(std::vector<ChipReply> &out);
    void resetSram();

    // Looks up the faults of a stage of `command` (occurrence_). True when one takes the stage
    // over (NACK, no reply, hang-up): the stage then does nothing else.
    bool faultTakesOver(int command, FaultStage stage, std::vector<ChipReply> &out);

    // Answers of one byte, ending the command (NACK) or moving on (ACK).
    void nack(std::vector<ChipReply> &out, const std::string &note = std::string());
    void ack(std::vector<ChipReply> &out, int64_t workUs = 0, bool changed = false);
    void send(std::vector<ChipReply> &out, std::vector<uint8_t> bytes, int64_t workUs = 0,
              bool changed = false, const std::string &note = std::string());
    void enterWaiting(std::vector<ChipReply> *out);

    const Region *regionAt(uint32_t address) const;
    uint8_t *regionData(const Region &r);
    bool anyProtected(const std::vector<int> &units) const;
    // Erases the units, or refuses (false) when one is write protected.
    bool eraseUnits(std::vector<int> units, int64_t &workUs);
    std::vector<int> bankUnits(int bank) const; // 0: all, 1 or 2: that bank
    void writeOptionBlock(const Region &r, uint32_t offset, const uint8_t *data, size_t n);

    ChipConfig cfg_;
    FaultPlan faults_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> sram_;
    std::vector<uint8_t> opt_;
    std::vector<uint8_t> system_;
    std::vector<Region> regions_;

    Mode mode_ = Mode::WaitingWakeup;
    Stage stage_ = Stage::Command;
    size_t need_ = 1;
    std::vector<uint8_t> buf_;
    uint8_t command_ = 0;
    long occurrence_ = 0;     // of the command in progress, counted per command
    StageFaults stageFaults_; // faults of the next answer (late, corrupt, short)
    bool held_ = false;
    bool hangupRequested_ = false;
    uint32_t address_ = 0;
    const Region *region_ = nullptr; // region of address_
    size_t count_ = 0;
    uint16_t extCount_ = 0;
    std::map<int, long> seen_; // command (or kWakeup) -> times received
    long wakeupsIgnored_ = 0;
    long restarts_ = 0;
    std::minstd_rand sramNoise_{0x4D495258}; // sram-random-on-reset, the same on every start
    CpuRun lastRun_;
    bool ran_ = false;
};

} // namespace sim

#endif
