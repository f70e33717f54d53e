#include "model.h"

#include <algorithm>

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

// Frame sizes: the standard exchange and the fast link mode.
constexpr int kBlockBytes = 1024;     // a download block
constexpr int kWriteFrameBytes = 240; // four of them and one of 64 bytes per block
constexpr int kVerifyFrameBytes = 242;
constexpr int kUploadFrameBytes = 240;
constexpr int kFastFrameBytes = 256; // every READ and WRITE of the fast mode
constexpr int kUploadBlockBytes = 2048;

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

double readyUs(const Exchange &e, const Line &line, bool requestOnWire) {
    const double onLine = (requestOnWire ? e.requestBytes : 0) * line.charUs() + e.chipUs +
                          e.replyBytes * line.charUs();
    return std::max(e.waitMs * 1000.0, onLine);
}

Session::Session(Mode mode, int chipType, ChipTimes times)
    : mode_(mode), chipType_(chipType), times_(times) {}

void Session::add(const char *what, int request, int reply, double chipUs, int waitMs) {
    ex_.push_back({what, request, reply, chipUs, mode_ == Mode::Fast ? 0 : waitMs});
}

void Session::wakeUp() {
    add("wake-up", 1, 1, 0, kWakeUpWaitMs);
    ex_.back().wakeUp = true;
}

void Session::eraseAll() {
    if (extendedErase(chipType_)) {
        add("EXTENDED ERASE command", 2, 1, 0, kEraseCommandWaitMs);
        add("EXTENDED ERASE whole flash", 3, 1, times_.massEraseUs, kExtEraseWholeWaitMs);
    } else {
        add("ERASE command", 2, 1, 0, kEraseCommandWaitMs);
        add("ERASE whole flash", 2, 1, times_.massEraseUs, kEraseWholeWaitMs);
    }
}

void Session::write(int bytes) {
    const bool shortOne = bytes <= kShortTransferMaxBytes;
    const int framed = (bytes + 3) / 4 * 4; // filled up with 0xFF to a multiple of 4
    add("WRITE command", 2, 1, 0, bytes <= kWriteCommandWaitMaxBytes ? kWriteCommandWaitMs : 0);
    add("WRITE address", 5, 1, 0, shortOne ? kShortStepWaitMs : 0);
    add("WRITE data", framed + 2, 1, framed * times_.programUsPerByte,
        shortOne ? kShortStepWaitMs : 0);
}

void Session::read(int bytes, int dataWaitMs) {
    const bool shortOne = bytes <= kShortTransferMaxBytes;
    if (dataWaitMs < 0)
        dataWaitMs = shortOne                       ? kReadShortDataWaitMs
                     : bytes <= kReadMediumMaxBytes ? kReadMediumDataWaitMs
                                                    : kReadLongDataWaitMs;
    add("READ command", 2, 1, 0, shortOne ? kShortStepWaitMs : 0);
    add("READ address", 5, 1, 0, shortOne ? kShortStepWaitMs : 0);
    add("READ data", 2, bytes + 1, 0, dataWaitMs);
}

void Session::download(const std::vector<uint8_t> &image, bool afterWholeErase) {
    const bool fast = mode_ == Mode::Fast;
    const int64_t size = static_cast<int64_t>(image.size());
    std::vector<int> plan;
    const int64_t blocks = size / kBlockBytes;
    for (int64_t b = 0; b < blocks; ++b) {
        if (fast) {
            for (int f : frames(kBlockBytes, kFastFrameBytes))
                plan.push_back(f);
        } else {
            for (int i = 0; i < 4; ++i)
                plan.push_back(kWriteFrameBytes);
            plan.push_back(kBlockBytes - 4 * kWriteFrameBytes);
        }
    }
    for (int f : frames(size - blocks * kBlockBytes, fast ? kFastFrameBytes : kWriteFrameBytes))
        plan.push_back(f);

    int64_t offset = 0;
    for (int f : plan) {
        const auto first = image.begin() + offset;
        const bool erased = std::all_of(first, first + f, [](uint8_t b) { return b == 0xFF; });
        if (!(fast && afterWholeErase && erased))
            write(f);
        offset += f;
    }
}

void Session::verify(int64_t size) {
    for (int f : frames(size, mode_ == Mode::Fast ? kFastFrameBytes : kVerifyFrameBytes))
        read(f);
}

void Session::upload(int flashKb) {
    const int blocks = flashKb * 1024 / kUploadBlockBytes;
    for (int b = 0; b < blocks; ++b)
        for (int f :
             frames(kUploadBlockBytes, mode_ == Mode::Fast ? kFastFrameBytes : kUploadFrameBytes))
            read(f);
}

void Session::readOptionBytes() {
    read(16);
}

void Session::go() {
    add("GO command", 2, 1, 0, 0);
    add("GO address", 5, 1, 0, 0);
}

Floor floorOf(const std::vector<Exchange> &exchanges, const Line &line, bool requestOnWire) {
    Floor f;
    for (const Exchange &e : exchanges) {
        const double ready = readyUs(e, line, requestOnWire);
        f.totalUs += ready;
        const double request = (requestOnWire ? e.requestBytes : 0) * line.charUs();
        const double reply = e.replyBytes * line.charUs();
        if (e.waitMs * 1000.0 >= request + e.chipUs + reply) {
            f.waitUs += ready;
        } else {
            f.requestUs += request;
            f.chipUs += e.chipUs;
            f.replyUs += reply;
        }
        ++f.exchanges;
        f.requestBytes += e.requestBytes;
        f.replyBytes += e.replyBytes;
    }
    return f;
}

} // namespace bench
