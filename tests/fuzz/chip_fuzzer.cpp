// libFuzzer target: the virtual chip's frame parser on byte streams from the host side, for every
// chip type and each distinct geometry of the catalogue, either raw or built from frame tokens
// that carry the right checksums (chip_input.h). Besides memory and undefined-behaviour errors it
// stops when
// - a reply is not one the bootloader can give: empty, longer than a 256-byte read with its ACK,
//   starting with neither ACK nor a lone NACK, negative work time, or a memory change reported on
//   anything but a lone ACK;
// - a byte moves the chip between its modes other than the bootloader does: a chip waiting for
//   the wake-up byte answers only 0x7F, with one ACK, and wakes; a running chip stays silent;
//   an awake chip answers one byte with at most two replies, starts user code only after an
//   ACK and goes back to waiting only after an ACK that resets it (one that changed memory, or
//   GO's when the code reset the chip);
// - the memories or the state image change size, or the configuration changes;
// - flash or option bytes differ from the factory state although no reply reported a change.
#include "chip_input.h"

#include "catalogue_data.h"
#include "chipconfig.h"
#include "virtualchip.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <tuple>
#include <vector>

namespace {

using sim::ChipReply;
using sim::VirtualChip;

void require(bool ok, const char *rule) {
    if (!ok) {
        std::fprintf(stderr, "chip fuzzer: broken rule: %s\n", rule);
        std::abort();
    }
}

// The distinct geometries of each chip type in the catalogue, smallest flash first.
std::vector<sim::ChipConfig> gGeometries[8];

void buildGeometries() {
    for (size_t i = 0; i < kCatalogueRowCount; ++i) {
        const CatalogueRow &row = kCatalogueRows[i];
        if (row.chipType < 0 || row.chipType > 7)
            continue;
        sim::ChipConfig cfg;
        cfg.chipType = row.chipType;
        cfg.flashKb = row.flashKb;
        cfg.pageSize = row.pageSize;
        cfg.pagesPerProtectBit = row.pagesPerProtectBit;
        cfg.sramKb = row.sramKb;
        cfg.pid = sim::DefaultPid(row.chipType);
        cfg.code = row.code;
        cfg.timing.programUsPerByte = sim::DefaultProgramUsPerByte(row.chipType);
        if (!sim::ValidateConfig(cfg).empty())
            continue;
        std::vector<sim::ChipConfig> &list = gGeometries[row.chipType];
        const auto key = [](const sim::ChipConfig &c) {
            return std::make_tuple(c.flashKb, c.pageSize, c.pagesPerProtectBit, c.sramKb);
        };
        const bool known = std::any_of(
            list.begin(), list.end(), [&](const sim::ChipConfig &c) { return key(c) == key(cfg); });
        if (!known)
            list.push_back(cfg);
    }
    for (auto &list : gGeometries) {
        require(!list.empty(), "a chip type without a catalogue model the virtual chip accepts");
        std::stable_sort(list.begin(), list.end(),
                         [](const sim::ChipConfig &a, const sim::ChipConfig &b) {
                             return a.flashKb < b.flashKb;
                         });
    }
}

// The memory map as docs/virtual-chip.md gives it: where the boundary tokens point.
uint32_t anchorAddress(const sim::ChipConfig &cfg, int anchor) {
    const bool t7 = cfg.chipType == 7;
    const uint32_t option1 = t7 ? sim::kOption7Block1 : sim::kOptionBase;
    const uint32_t option2 = t7 ? sim::kOption7Block2 : sim::kOptionBase;
    const uint32_t system = t7 ? 0x1FFF7800 : 0x1FFFF000;
    switch (anchor) {
    case chipfuzz::kFlashStart:
        return sim::kFlashBase;
    case chipfuzz::kFlashEnd:
        return sim::kFlashBase + uint32_t(cfg.flashKb) * 1024;
    case chipfuzz::kBank2Start:
        return sim::kBank2Base;
    case chipfuzz::kSramStart:
        return sim::kSramBase;
    case chipfuzz::kSramEnd:
        return sim::kSramBase + uint32_t(cfg.sramKb) * 1024;
    case chipfuzz::kOptionStart:
        return option1;
    case chipfuzz::kOptionEnd:
        return option1 + sim::kOptionBlockSize;
    case chipfuzz::kOption2Start:
        return option2;
    case chipfuzz::kOption2End:
        return option2 + sim::kOptionBlockSize;
    case chipfuzz::kSystemStart:
        return system;
    default:
        return system + (t7 ? 0x240 : 0x800);
    }
}

// The host's bytes of a framed input: whole frames with their checksums (chip_input.h).
class FrameWriter {
public:
    FrameWriter(const uint8_t *data, size_t size, const sim::ChipConfig &cfg)
        : data_(data), size_(size), cfg_(cfg) {}

    std::vector<uint8_t> bytes() {
        using namespace chipfuzz;
        while (at_ < size_) {
            const uint8_t token = next();
            const uint8_t low = token & 0x0F;
            const bool bad = (low & kBadChecksum) != 0;
            switch (token & 0xF0) {
            case kCommandToken: {
                const uint8_t c = kCommands[low % kCommandCount];
                put({c, uint8_t(~c)});
                break;
            }
            case kWakeupToken:
                put({sim::kWakeupByte});
                break;
            case kAddressToken: {
                const uint8_t a[4] = {next(), next(), next(), next()};
                putAddress(uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3],
                           bad);
                break;
            }
            case kBoundaryToken: {
                const int anchor = next() % kAnchorCount;
                const int8_t k = int8_t(next());
                putAddress(anchorAddress(cfg_, anchor) + uint32_t(int32_t(k)), bad);
                break;
            }
            case kCountToken: {
                const uint8_t n = next();
                put({n, uint8_t(bad ? n : ~n)});
                break;
            }
            case kWriteToken:
            case kEraseToken: {
                const uint8_t n = next();
                std::vector<uint8_t> frame = {n};
                for (int i = 0; i <= n; ++i)
                    frame.push_back(next());
                putSummed(frame, bad);
                break;
            }
            case kExtEraseToken: {
                const uint8_t n = next();
                std::vector<uint8_t> frame = {0, n};
                for (int i = 0; i <= n; ++i) {
                    frame.push_back(next());
                    frame.push_back(next());
                }
                putSummed(frame, bad);
                break;
            }
            case kSpecialToken: {
                const uint16_t code = uint16_t(0xFFFF - (low % 4));
                putSummed({uint8_t(code >> 8), uint8_t(code)}, false);
                break;
            }
            case kRawToken:
                put({next()});
                break;
            default:
                put({token});
                break;
            }
        }
        return std::move(out_);
    }

private:
    const uint8_t *data_;
    size_t size_;
    const sim::ChipConfig &cfg_;
    size_t at_ = 0;
    std::vector<uint8_t> out_;

    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    void put(std::initializer_list<uint8_t> bytes) { out_.insert(out_.end(), bytes); }
    void putSummed(const std::vector<uint8_t> &frame, bool bad) {
        uint8_t sum = 0;
        for (uint8_t b : frame)
            sum ^= b;
        out_.insert(out_.end(), frame.begin(), frame.end());
        out_.push_back(bad ? uint8_t(~sum) : sum);
    }
    void putAddress(uint32_t a, bool bad) {
        putSummed({uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}, bad);
    }
};

bool allBytes(const std::vector<uint8_t> &mem, uint8_t value) {
    static uint8_t block[4096];
    std::memset(block, value, sizeof block);
    for (size_t at = 0; at < mem.size(); at += sizeof block) {
        const size_t n = std::min(sizeof block, mem.size() - at);
        if (std::memcmp(mem.data() + at, block, n) != 0)
            return false;
    }
    return true;
}

bool loneAck(const ChipReply &r) {
    return r.bytes.size() == 1 && r.bytes[0] == sim::kAck;
}

void checkReply(const ChipReply &r) {
    require(!r.bytes.empty(), "an empty reply");
    require(r.bytes.size() <= 257, "a reply longer than a 256-byte read and its ACK");
    require(r.bytes[0] == sim::kAck || (r.bytes.size() == 1 && r.bytes[0] == sim::kNack),
            "a reply that is neither a lone NACK nor starts with ACK");
    require(r.workUs >= 0, "a reply with negative work time");
    require(!r.memoryChanged || loneAck(r), "a memory change reported on other than a lone ACK");
}

// The replies one byte brought, against the modes before and after it.
void checkByte(VirtualChip::Mode before, uint8_t byte, const ChipReply *first, size_t count,
               VirtualChip::Mode after) {
    using Mode = VirtualChip::Mode;
    for (size_t k = 0; k < count; ++k)
        checkReply(first[k]);
    switch (before) {
    case Mode::Running:
        require(count == 0 && after == Mode::Running, "a running chip answered or changed mode");
        return;
    case Mode::WaitingWakeup:
        if (byte != sim::kWakeupByte) {
            require(count == 0 && after == Mode::WaitingWakeup,
                    "a chip waiting for the wake-up byte answered another byte");
        } else {
            require(count == 1 && loneAck(first[0]) && after == Mode::Awake,
                    "the wake-up byte did not get one ACK and wake the chip");
        }
        return;
    case Mode::Awake:
        require(count <= 2, "more than two replies to one byte");
        if (after == Mode::Running)
            require(count >= 1 && loneAck(first[count - 1]), "user code started without an ACK");
        // A reset: after an ACK that changed memory (protection, option bytes), or GO's ACK when
        // the code it started reset the chip through AIRCR.
        if (after == Mode::WaitingWakeup)
            require(count >= 1 && loneAck(first[count - 1]) && first[count - 1].resets &&
                        (first[count - 1].memoryChanged ||
                         first[count - 1].note.rfind("running user code", 0) == 0),
                    "back to waiting without an ACK that resets the chip");
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    buildGeometries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < size_t(chipfuzz::kHeaderBytes))
        return 0;
    const std::vector<sim::ChipConfig> &geometries = gGeometries[data[0] % 8];
    const size_t pick = size_t(data[1] & ~chipfuzz::kFromLargest) % geometries.size();
    const sim::ChipConfig &cfg =
        geometries[(data[1] & chipfuzz::kFromLargest) ? geometries.size() - 1 - pick : pick];
    const uint8_t how = data[2];
    const size_t pieceLength = size_t(how & chipfuzz::kPieceLengthMask) + 1;
    data += chipfuzz::kHeaderBytes;
    size -= chipfuzz::kHeaderBytes;

    std::vector<uint8_t> framed;
    if (how & chipfuzz::kFramed) {
        framed = FrameWriter(data, size, cfg).bytes();
        data = framed.data();
        size = framed.size();
    }

    sim::ChipConfig small = cfg;
    small.cpuBudget = 10000; // code the fuzzer starts is over soon
    VirtualChip chip(small);
    const size_t flashBytes = size_t(cfg.flashKb) * 1024;
    const size_t optionBytes = size_t(sim::OptionAreaSize(cfg.chipType));
    const size_t sramBytes = size_t(cfg.sramKb) * 1024;
    bool changed = false;
    std::vector<ChipReply> replies;
    for (size_t at = 0; at < size; at += pieceLength) {
        replies.clear();
        const size_t end = std::min(size, at + pieceLength);
        for (size_t k = at; k < end; ++k) {
            const VirtualChip::Mode before = chip.mode();
            const size_t had = replies.size();
            chip.feed(data[k], replies);
            checkByte(before, data[k], replies.data() + had, replies.size() - had, chip.mode());
        }
        for (const ChipReply &r : replies)
            changed = changed || r.memoryChanged;
        const bool reset =
            ((how & chipfuzz::kResetWhenRunning) && chip.mode() == VirtualChip::Mode::Running) ||
            ((how & chipfuzz::kResetWhenSilent) && replies.empty());
        if (reset) {
            chip.reset();
            require(chip.mode() == VirtualChip::Mode::WaitingWakeup,
                    "the reset pin did not bring back the wait for the wake-up byte");
        }
    }

    require(chip.flash().size() == flashBytes && chip.optionBytes().size() == optionBytes &&
                chip.sram().size() == sramBytes,
            "a memory changed size");
    require(chip.config().chipType == cfg.chipType && chip.config().flashKb == cfg.flashKb &&
                chip.config().pageSize == cfg.pageSize,
            "the configuration changed");
    if (!changed) {
        require(allBytes(chip.flash(), 0xFF), "flash written with no change reported");
        require(chip.optionBytes() == sim::FactoryOptionBytes(cfg.chipType),
                "option bytes written with no change reported");
    }
    require(chip.stateImageSize() == flashBytes + optionBytes, "a state image of the wrong size");
    return 0;
}
