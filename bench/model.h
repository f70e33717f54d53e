// The exchange model of the benchmark: every bootloader exchange a console session makes, as
// bytes each way, the chip's own work before its reply and the host's fixed wait before it reads
// the reply, and the floor of a session as the critical path through them.
//
// It is written from the bootloader exchange itself, not from the programmer's code: the waits
// and frame sizes below are those of the standard exchange and of the fast link mode, so a
// programmer that drifts from them shows up as a gap against the floor (and as an exchange count
// that differs from the transcript's).
#ifndef MIRX_BENCH_MODEL_H
#define MIRX_BENCH_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Mode { Standard, Fast };

const char *modeName(Mode mode); // "default" / "fast"

// The serial line: 11 bits per character (start, 8 data, parity, stop).
struct Line {
    int baud = 115200;
    double charUs() const { return 11.0 * 1e6 / baud; }
};

// The chip's own times (mirx-sim's defaults).
struct ChipTimes {
    double massEraseUs = 40000;
    double programUsPerByte = 26; // 4 for chip type 7
};
ChipTimes defaultChipTimes(int chipType);

// One request and its reply.
struct Exchange {
    const char *what; // for the analysis tables
    int requestBytes; // host to chip
    int replyBytes;   // chip to host
    double chipUs;    // erasing or programming before the reply
    int waitMs;       // fixed wait before the reply is read (default mode), else 0
    bool wakeUp = false;
};

// When a reply is ready, measured from the moment its request is handed to the port: the later of
// the end of the fixed wait and the arrival of the reply's last byte. requestOnWire: the request
// takes its character times on the line (a real UART); false for a line that delivers the host's
// bytes at once (as mirx-sim's pty does) and paces only the chip's replies.
double readyUs(const Exchange &e, const Line &line, bool requestOnWire);

// A session: the exchanges of one or more console invocations, in order.
class Session {
public:
    Session(Mode mode, int chipType, ChipTimes times = ChipTimes());

    Mode mode() const { return mode_; }
    const std::vector<Exchange> &exchanges() const { return ex_; }

    // -c ... -i: the wake-up byte.
    void wakeUp();
    // -e --all: ERASE (types 0, 1, 4, 6) or EXTENDED ERASE (2, 3, 5, 7) of the whole flash.
    void eraseAll();
    // -d: the image written in WRITE frames (1 KB blocks of 4 x 240 + 64 bytes, or 256-byte
    // frames in the fast mode, which skips frames of 0xFF after a whole-flash erase).
    void download(const std::vector<uint8_t> &image, bool afterWholeErase);
    // --v: READ frames of 242 bytes (256 in the fast mode) over the image.
    void verify(int64_t size);
    // -u: the whole flash in 2048-byte blocks, each in READ frames of 240 bytes (256 fast).
    void upload(int flashKb);
    // -o --get: one READ of the 16 option bytes.
    void readOptionBytes();
    // -r: GO.
    void go();

    // The single exchanges.
    void write(int bytes);
    void read(int bytes, int dataWaitMs = -1);

private:
    void add(const char *what, int request, int reply, double chipUs, int waitMs);

    Mode mode_;
    int chipType_;
    ChipTimes times_;
    std::vector<Exchange> ex_;
};

// The floor of a session and how it divides.
struct Floor {
    double totalUs = 0;
    double waitUs = 0;    // exchanges whose fixed wait outlasts the line and the chip
    double requestUs = 0; // the others: request on the wire,
    double chipUs = 0;    //   the chip's erasing and programming,
    double replyUs = 0;   //   the reply on the wire
    int exchanges = 0;
    int64_t requestBytes = 0; // bytes each way
    int64_t replyBytes = 0;
};
Floor floorOf(const std::vector<Exchange> &exchanges, const Line &line, bool requestOnWire);

} // namespace bench

#endif // MIRX_BENCH_MODEL_H
