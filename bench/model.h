// The exchange model of the benchmark: every bootloader exchange a console session makes, as
// bytes each way, the chip's own work before its reply and the host's fixed wait before it reads
// the reply, and the floor of a session as the critical path through them on the line.
//
// It is written from the bootloader exchange itself, not from the programmer's code: the waits
// below are those of the standard exchange and of the fast link mode, so a programmer that drifts
// from them shows up as a gap against the floor (and as exchanges that differ from the
// transcript's). The frame sizes are the link profiles' (linkprofile.h), the one place that
// holds them.
#ifndef MIRX_BENCH_MODEL_H
#define MIRX_BENCH_MODEL_H

#include "linkprofile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Mode { Standard, Fast };

const char *modeName(Mode mode); // "default" / "fast"

// The line: 11 bits per character (start, 8 data, parity, stop) both ways, and the latency timer
// of a USB serial adapter (0: none): the adapter hands the chip's bytes on when 62 have gathered
// or timerMs has passed since the first of them arrived.
struct Line {
    int baud = 115200;
    int timerMs = 0;
    double charUs() const { return 11.0 * 1e6 / baud; }
};

// The bytes an adapter gathers at most before it hands them on.
constexpr int kAdapterPacketBytes = 62;

// When the host has the last byte of a reply of `bytes` bytes whose first character starts on the
// line at 0: one character time per byte, and with a latency timer the moment the adapter hands
// on the packet holding the last byte.
double replyArrivalUs(int bytes, const Line &line);

// The chip's own times (mirx-sim's defaults).
struct ChipTimes {
    double massEraseUs = 40000;
    double pageEraseUs = 20000;
    double sectorErase128kUs = 1100000; // type 7; other sectors in proportion to their size
    double programUsPerByte = 26;       // 4 for chip type 7
};
ChipTimes defaultChipTimes(int chipType);

// The chip as far as the exchanges depend on it.
struct Chip {
    int type = 0;
    int flashKb = 64;
    int pageBytes = 1024; // below 512 KB; 4096 above (types 0..6); type 7 has its sectors
    ChipTimes times = ChipTimes();
};
Chip chipOf(int type, int flashKb, int pageBytes);

// An erase unit (page, or sector of chip type 7): its offset from the flash start and its size.
struct Unit {
    int64_t offset;
    int64_t bytes;
};
// The units that the bytes [offset, offset + length) touch, in address order.
std::vector<Unit> unitsCovering(const Chip &chip, int64_t offset, int64_t length);

// One request and its reply.
struct Exchange {
    const char *what; // its kind, for the analysis tables
    int requestBytes; // host to chip
    int replyBytes;   // chip to host
    double chipUs;    // erasing or programming before the reply
    int waitMs;       // fixed wait before the reply is read (default mode), else 0
    bool wakeUp = false;
};

// When a reply is ready, measured from the moment its request is handed to the port: the later of
// the end of the fixed wait and the host having the reply's last byte (the request on the line,
// the chip's work, the reply on the line and through the adapter).
double readyUs(const Exchange &e, const Line &line);

// A session: the exchanges of one or more console invocations, in order.
class Session {
public:
    Session(Mode mode, const Chip &chip);

    Mode mode() const { return mode_; }
    const std::vector<Exchange> &exchanges() const { return ex_; }

    // -c ... -i: the wake-up byte, then the read of the chip's flash-size field (2 bytes).
    void activate();
    // -e --all: ERASE (types 0, 1, 4, 6) or EXTENDED ERASE (2, 3, 5, 7) of the whole flash.
    void eraseAll();
    // The parts of the image that hold data (offsets from the flash start, sorted, apart), for
    // the steps of this invocation that follow: the data of a HEX or ELF file. Without them (a
    // binary file) the image is one part.
    void setImageParts(std::vector<Unit> parts);
    // -d --erase over an image of `length` bytes at `offset` in flash: the option bytes read (the
    // write protection; two blocks of 16 on type 7), the bytes of the units under its parts that
    // no part covers read twice (the same bytes both times), range by range, then one ERASE or
    // EXTENDED ERASE per unit. The bytes to write (the image with those bytes) start at the
    // returned offset; `image` becomes them, with `beside` (the chip's bytes there) around it.
    int64_t eraseUnder(int64_t offset, std::vector<uint8_t> &image, uint8_t beside = 0xFF);
    // -d: WRITE frames over the bytes at offset (1 KB blocks of 4 x 240 + 64 bytes, or 256-byte
    // frames in the fast mode, which skips frames of 0xFF in flash erased in this invocation).
    // The fast mode and -d --erase send only the frames that hold bytes of a part or kept bytes.
    void download(const std::vector<uint8_t> &bytes, int64_t offset = 0);
    // --v: READ frames of 242 bytes (256 in the fast mode) over the image; where only the parts
    // and the kept bytes were written, over each of their ranges.
    void verify(int64_t size);
    // -u: the whole flash in 2048-byte blocks, each in READ frames of 240 bytes (256 fast).
    void upload();
    // -o --get: one READ of the 16 option bytes.
    void readOptionBytes();
    // -r: GO.
    void go();

    // The single exchanges.
    void write(int bytes);
    void read(int bytes);

private:
    const mirx::LinkProfile &profile() const {
        return mode_ == Mode::Fast ? mirx::fastProfile() : mirx::standardProfile();
    }
    void add(const char *what, int request, int reply, double chipUs, int waitMs);
    bool erased(int64_t offset, int64_t length) const;

    Mode mode_;
    Chip chip_;
    std::vector<Exchange> ex_;
    std::vector<Unit> erased_; // flash erased in the current invocation
    std::vector<Unit> parts_;  // of the image (empty: one part)
    std::vector<Unit> held_;   // the parts and the kept bytes, merged (-d --erase, or fast)
    bool pagesErased_ = false; // -d --erase in this invocation
};

// The floor of a session and how it divides.
struct Floor {
    double totalUs = 0;
    double waitUs = 0;    // exchanges whose fixed wait outlasts the line and the chip
    double requestUs = 0; // the others: request on the line,
    double chipUs = 0;    //   the chip's erasing and programming,
    double replyUs = 0;   //   the reply on the line,
    double timerUs = 0;   //   the reply held in the adapter by its latency timer
    int exchanges = 0;
    int64_t requestBytes = 0; // bytes each way
    int64_t replyBytes = 0;
};
Floor floorOf(const std::vector<Exchange> &exchanges, const Line &line);

} // namespace bench

#endif // MIRX_BENCH_MODEL_H
