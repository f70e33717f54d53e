#include "model.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

// The standard exchange: fixed waits before the replies (ms).
constexpr int kWakeUpWaitMs = 300;
// READ and WRITE of up to 19 bytes wait before every reply: 100 ms before the command and the
// address replies (and WRITE's data reply).
constexpr int kShortTransferMaxBytes = 19;
constexpr int kShortStepWaitMs = 100;
constexpr int kWriteCommandWaitMaxBytes = 239; // WRITE's command reply waits up to 239 bytes
constexpr int kWriteCommandWaitMs = 100;
constexpr int kReadShortDataWaitMs = 200; // READ data, up to 19 bytes
constexpr int kReadMediumDataWaitMs = 50; // READ data, 20 to 241 bytes
constexpr int kReadLongDataWaitMs = 100;  // READ data, 242 bytes and more
constexpr int kReadMediumMaxBytes = 241;
constexpr int kEraseCommandWaitMs = 100;  // ERASE and EXTENDED ERASE command replies
constexpr int kEraseWholeWaitMs = 50;     // ERASE's whole-flash code
constexpr int kExtEraseWholeWaitMs = 200; // EXTENDED ERASE's special code
constexpr int kExtErasePagesWaitMs = 200; // EXTENDED ERASE's page list (ERASE's has none)

// The frame sizes are the link profiles' own (linkprofile.h).
constexpr int kBlockBytes = 1024; // a download block
constexpr int kUploadBlockBytes = 2048;
constexpr int kSizeFieldBytes = 2; // the flash-size field read at activation
constexpr int kOptionBytes = 16;

// Pages of types 0..6: the catalogue's page size below 512 KB, 4 KB from there on.
constexpr int64_t kBank2Offset = 512 * 1024;
constexpr int64_t kBank2PageBytes = 4096;
// Type 7: the sectors of one bank (KB), twice, then 256 KB sectors.
constexpr int kBankSectorsKb[] = {16, 16, 16, 16, 64, 128, 128, 128, 128, 128, 128, 128};
constexpr int kHighSectorKb = 256;
constexpr int kHighSectors = 7;

bool extendedErase(int chipType) {
    return chipType == 2 || chipType == 3 || chipType == 5 || chipType == 7;
}

// Frames of `frame` bytes over `length` bytes, the last one shorter.
std::vector<int> frames(int64_t length, int frame) {
    std::vector<int> out;
    for (int64_t done = 0; done < length; done += frame)
        out.push_back(static_cast<int>(std::min<int64_t>(frame, length - done)));
    return out;
}

// The ranges of a and b, sorted and merged where they meet or touch.
std::vector<Unit> merged(std::vector<Unit> a, const std::vector<Unit> &b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end(), [](const Unit &x, const Unit &y) { return x.offset < y.offset; });
    std::vector<Unit> out;
    for (const Unit &r : a) {
        if (r.bytes <= 0)
            continue;
        if (!out.empty() && r.offset <= out.back().offset + out.back().bytes)
            out.back().bytes = std::max(out.back().offset + out.back().bytes, r.offset + r.bytes) -
                               out.back().offset;
        else
            out.push_back(r);
    }
    return out;
}

// Whether [offset, offset + length) meets one of the ranges.
bool meets(const std::vector<Unit> &ranges, int64_t offset, int64_t length) {
    for (const Unit &r : ranges)
        if (offset < r.offset + r.bytes && r.offset < offset + length)
            return true;
    return false;
}

// The sectors of a type-7 chip that lie wholly inside its flash.
std::vector<Unit> sectors(int flashKb) {
    std::vector<int> kb;
    for (int bank = 0; bank < 2; ++bank)
        kb.insert(kb.end(), std::begin(kBankSectorsKb), std::end(kBankSectorsKb));
    kb.insert(kb.end(), kHighSectors, kHighSectorKb);
    std::vector<Unit> out;
    int64_t offset = 0;
    for (int k : kb) {
        const int64_t bytes = int64_t(k) * 1024;
        if (offset + bytes > int64_t(flashKb) * 1024)
            break;
        out.push_back({offset, bytes});
        offset += bytes;
    }
    return out;
}

} // namespace

const char *modeName(Mode mode) {
    return mode == Mode::Fast ? "fast" : "default";
}

ChipTimes defaultChipTimes(int chipType) {
    ChipTimes t;
    if (chipType == 7)
        t.programUsPerByte = 4;
    return t;
}

Chip chipOf(int type, int flashKb, int pageBytes) {
    return {type, flashKb, pageBytes, defaultChipTimes(type)};
}

std::vector<Unit> unitsCovering(const Chip &chip, int64_t offset, int64_t length) {
    std::vector<Unit> out;
    if (length <= 0)
        return out;
    const int64_t end = offset + length;
    if (chip.type == 7) {
        for (const Unit &s : sectors(chip.flashKb))
            if (s.offset < end && s.offset + s.bytes > offset)
                out.push_back(s);
        return out;
    }
    for (int64_t at = 0; at < end;) {
        const int64_t bytes = at < kBank2Offset ? chip.pageBytes : kBank2PageBytes;
        if (at + bytes > offset)
            out.push_back({at, bytes});
        at += bytes;
    }
    return out;
}

double replyArrivalUs(int bytes, const Line &line) {
    const double c = line.charUs();
    if (bytes <= 0)
        return 0;
    if (line.timerMs <= 0)
        return bytes * c;
    // Packets: each starts with the byte after the last one handed on (the moment it has left
    // the chip starts the timer), and holds the bytes that leave the chip before the timer runs
    // out, 62 at most. A full packet goes with its 62nd byte, any other when the timer runs out.
    const double timer = line.timerMs * 1000.0;
    // The bytes that leave the chip before the timer of the packet's first one runs out.
    const int byTimer = std::max(1, static_cast<int>(std::ceil(timer / c - 1e-9)));
    double handedOn = 0;
    for (int first = 0; first < bytes;) {
        const int n = std::min({kAdapterPacketBytes, bytes - first, byTimer});
        const double firstIn = (first + 1) * c;
        handedOn = n == kAdapterPacketBytes ? (first + kAdapterPacketBytes) * c : firstIn + timer;
        first += n;
    }
    return handedOn;
}

double readyUs(const Exchange &e, const Line &line) {
    const double onLine =
        e.requestBytes * line.charUs() + e.chipUs + replyArrivalUs(e.replyBytes, line);
    return std::max(e.waitMs * 1000.0, onLine);
}

Session::Session(Mode mode, const Chip &chip) : mode_(mode), chip_(chip) {}

void Session::add(const char *what, int request, int reply, double chipUs, int waitMs) {
    ex_.push_back({what, request, reply, chipUs, mode_ == Mode::Fast ? 0 : waitMs});
}

bool Session::erased(int64_t offset, int64_t length) const {
    for (const Unit &u : erased_)
        if (offset >= u.offset && offset + length <= u.offset + u.bytes)
            return true;
    return false;
}

void Session::activate() {
    erased_.clear(); // a new invocation knows nothing of earlier erases
    parts_.clear();
    held_.clear();
    pagesErased_ = false;
    add("wake-up", 1, 1, 0, kWakeUpWaitMs);
    ex_.back().wakeUp = true;
    read(kSizeFieldBytes);
}

void Session::eraseAll() {
    if (extendedErase(chip_.type)) {
        add("EXTENDED ERASE command", 2, 1, 0, kEraseCommandWaitMs);
        add("EXTENDED ERASE whole flash", 3, 1, chip_.times.massEraseUs, kExtEraseWholeWaitMs);
    } else {
        add("ERASE command", 2, 1, 0, kEraseCommandWaitMs);
        add("ERASE whole flash", 2, 1, chip_.times.massEraseUs, kEraseWholeWaitMs);
    }
    erased_.push_back({0, int64_t(chip_.flashKb) * 1024});
}

void Session::setImageParts(std::vector<Unit> parts) {
    parts_ = std::move(parts);
}

int64_t Session::eraseUnder(int64_t offset, std::vector<uint8_t> &image, uint8_t beside) {
    const int64_t length = static_cast<int64_t>(image.size());
    const std::vector<Unit> parts = parts_.empty() ? std::vector<Unit>{{offset, length}} : parts_;
    std::vector<Unit> units;
    for (const Unit &p : parts)
        for (const Unit &u : unitsCovering(chip_, p.offset, p.bytes))
            if (units.empty() || units.back().offset < u.offset)
                units.push_back(u);
    if (units.empty())
        return offset;
    const int64_t first = std::min(units.front().offset, offset);
    const int64_t end = std::max(units.back().offset + units.back().bytes, offset + length);
    // The bytes of the units that no part covers, kept.
    std::vector<Unit> kept;
    for (const Unit &u : units) {
        int64_t at = u.offset;
        for (const Unit &p : parts) {
            if (p.offset + p.bytes <= at || p.offset >= u.offset + u.bytes)
                continue;
            if (p.offset > at)
                kept.push_back({at, p.offset - at});
            at = std::max(at, p.offset + p.bytes);
        }
        if (at < u.offset + u.bytes)
            kept.push_back({at, u.offset + u.bytes - at});
    }
    kept = merged(kept, {});
    held_ = merged(parts, kept);
    pagesErased_ = true;
    const int frame = profile().readFrameBytes;
    for (int block = 0; block < (chip_.type == 7 ? 2 : 1); ++block)
        read(kOptionBytes);
    for (const Unit &k : kept)
        for (int time = 0; time < 2; ++time)
            for (int f : frames(k.bytes, frame))
                read(f);
    for (const Unit &u : units) {
        const double us = chip_.type == 7
                              ? chip_.times.sectorErase128kUs * double(u.bytes) / (128.0 * 1024)
                              : chip_.times.pageEraseUs;
        if (extendedErase(chip_.type)) {
            add("EXTENDED ERASE command", 2, 1, 0, kEraseCommandWaitMs);
            add("EXTENDED ERASE one unit", 5, 1, us, kExtErasePagesWaitMs);
        } else {
            add("ERASE command", 2, 1, 0, kEraseCommandWaitMs);
            add("ERASE one page", 3, 1, us, 0);
        }
    }
    for (const Unit &u : units)
        erased_.push_back(u);
    std::vector<uint8_t> bytes(static_cast<size_t>(end - first), beside);
    std::copy(image.begin(), image.end(), bytes.begin() + (offset - first));
    for (const Unit &k : kept)
        std::fill_n(bytes.begin() + (k.offset - first), k.bytes, beside);
    image = std::move(bytes);
    return first;
}

void Session::write(int bytes) {
    const bool shortOne = bytes <= kShortTransferMaxBytes;
    const int framed = (bytes + 3) / 4 * 4; // filled up with 0xFF to a multiple of 4
    add("WRITE command", 2, 1, 0, bytes <= kWriteCommandWaitMaxBytes ? kWriteCommandWaitMs : 0);
    add("WRITE address", 5, 1, 0, shortOne ? kShortStepWaitMs : 0);
    add("WRITE data", framed + 2, 1, framed * chip_.times.programUsPerByte,
        shortOne ? kShortStepWaitMs : 0);
}

void Session::read(int bytes) {
    const bool shortOne = bytes <= kShortTransferMaxBytes;
    const int dataWaitMs = shortOne                       ? kReadShortDataWaitMs
                           : bytes <= kReadMediumMaxBytes ? kReadMediumDataWaitMs
                                                          : kReadLongDataWaitMs;
    add("READ command", 2, 1, 0, shortOne ? kShortStepWaitMs : 0);
    add("READ address", 5, 1, 0, shortOne ? kShortStepWaitMs : 0);
    add("READ data", 2, bytes + 1, 0, dataWaitMs);
}

void Session::download(const std::vector<uint8_t> &bytes, int64_t offset) {
    const bool fast = mode_ == Mode::Fast;
    const int64_t size = static_cast<int64_t>(bytes.size());
    const int frame = profile().writeFrameBytes;
    std::vector<int> plan;
    const int64_t blocks = size / kBlockBytes;
    for (int64_t b = 0; b < blocks; ++b)
        for (int f : frames(kBlockBytes, frame))
            plan.push_back(f);
    for (int f : frames(size - blocks * kBlockBytes, frame))
        plan.push_back(f);

    // Without -d --erase the fast mode sends the frames of the parts.
    if (fast && !pagesErased_)
        held_ = parts_.empty() ? std::vector<Unit>{{offset, size}} : merged(parts_, {});
    const bool onlyHeld = fast || pagesErased_;
    int64_t at = 0;
    for (int f : plan) {
        const auto first = bytes.begin() + at;
        const bool blank = std::all_of(first, first + f, [](uint8_t b) { return b == 0xFF; });
        const bool held = !onlyHeld || meets(held_, offset + at, f);
        if (held && !(fast && blank && erased(offset + at, f)))
            write(f);
        at += f;
    }
}

void Session::verify(int64_t size) {
    if (held_.empty()) {
        for (int f : frames(size, profile().verifyFrameBytes))
            read(f);
        return;
    }
    for (const Unit &r : held_)
        for (int f : frames(r.bytes, profile().verifyFrameBytes))
            read(f);
}

void Session::upload() {
    const int blocks = chip_.flashKb * 1024 / kUploadBlockBytes;
    for (int b = 0; b < blocks; ++b)
        for (int f : frames(kUploadBlockBytes, profile().readFrameBytes))
            read(f);
}

void Session::readOptionBytes() {
    read(kOptionBytes);
}

void Session::go() {
    add("GO command", 2, 1, 0, 0);
    add("GO address", 5, 1, 0, 0);
}

Floor floorOf(const std::vector<Exchange> &exchanges, const Line &line) {
    Floor f;
    for (const Exchange &e : exchanges) {
        const double ready = readyUs(e, line);
        f.totalUs += ready;
        const double request = e.requestBytes * line.charUs();
        const double reply = e.replyBytes * line.charUs();
        const double arrival = replyArrivalUs(e.replyBytes, line);
        if (e.waitMs * 1000.0 >= request + e.chipUs + arrival) {
            f.waitUs += ready;
        } else {
            f.requestUs += request;
            f.chipUs += e.chipUs;
            f.replyUs += reply;
            f.timerUs += arrival - reply;
        }
        ++f.exchanges;
        f.requestBytes += e.requestBytes;
        f.replyBytes += e.replyBytes;
    }
    return f;
}

} // namespace bench
