// mirx-sim's transcript read back as exchanges, and where a run's wall time went compared with the
// exchange model, exchange by exchange.
#ifndef MIRX_BENCH_TRANSCRIPT_H
#define MIRX_BENCH_TRANSCRIPT_H

#include "model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One request and its reply as the chip saw them (seconds since mirx-sim started). The transcript
// stamps a host-to-chip line with the arrival of its first byte at the chip and a chip-to-host
// line with the moment its first byte has left the chip; the bytes of a line follow each other
// one character time apart.
struct WireExchange {
    double requestFirst = 0; // the request's first byte at the chip
    double requestEnd = 0;   // its last byte at the chip (the request complete)
    int requestBytes = 0;
    double replyFirst = 0; // the reply's first byte has left the chip
    double replyEnd = 0;   // its last byte has left the chip
    int replyBytes = 0;
    bool wakeUp = false;     // the request is the single byte 0x7F
    bool lowLatency = false; // the adapter's timer was 1 ms (the port's low-latency flag set)
};

// What the transcript says besides the exchanges.
struct WireNotes {
    int lostBytes = 0;    // host bytes lost while the chip was busy, or dropped after a reset
    int lowLatencyOn = 0; // times the port's low-latency flag was set
};

// The exchanges of a transcript; false when it cannot be read.
bool readTranscript(const std::string &path, const Line &line, std::vector<WireExchange> &out,
                    WireNotes *notes = nullptr);

// The bytes each way in a transcript, in order (as hex text); false when it cannot be read.
bool trafficOf(const std::string &path, std::string &toChip, std::string &toHost);

// Where the time of one kind of exchange (its `what` in the model) went.
struct KindSplit {
    std::string what;
    int count = 0;
    double floorS = 0;    // the model's time for them
    double measuredS = 0; // request to next request, as the transcript has it
    double requestS = 0;  // requests reaching the chip later than back to back
    double chipLateS = 0; // replies leaving the chip later than the model has them
    double adapterS = 0;  // replies held by the adapter beyond the floor's timer
    double waitedS = 0;   // the host's time after fixed waits that outlasted the reply
    double turnS = 0;     // the host's time from having the reply to its next request
    int turns = 0;        // the turnarounds in turnS
    double turnMedianUs = 0;
    double turnP90Us = 0;
};

// Where the wall time of one run went. With the model's exchanges matched one to one (same
// bytes each way, in order), each exchange's time, from its request handed to the port to the
// next request handed to the port, is its floor plus: the request reaching the chip in pieces,
// the chip's reply later than the model has it, the adapter holding the reply beyond the floor's
// latency timer, and the host's turnaround (after the reply, or after a fixed wait that
// outlasted it). With the time outside the transcript they add up to the wall time exactly:
// wall = floor + outside + request + chipLate + adapter + waited + turn.
struct TimeSplit {
    bool read = false;    // the transcript was there
    bool matched = false; // the transcript holds exactly the model's exchanges
    std::string mismatch; // else where they part
    int wireExchanges = 0;
    int modelExchanges = 0;
    WireNotes notes;
    double spanS = 0;    // first request to last reply, per invocation, summed
    double outsideS = 0; // wall minus span: process start to the first byte, last byte to exit
    double requestS = 0;
    double chipLateS = 0;
    double adapterS = 0;
    double waitedS = 0;
    int waitedTurns = 0;
    double turnS = 0;
    double turnMedianUs = 0; // the turnarounds after replies (not after waits)
    double turnP90Us = 0;
    std::vector<KindSplit> kinds; // in the order they first occur
};

// floorLine: the line of the floor (a 1 ms latency timer where the job has one); actualTimerMs:
// mirx-sim's latency timer while the port's low-latency flag is clear (0: none).
TimeSplit splitTime(const std::vector<WireExchange> &wire, const WireNotes &notes,
                    const std::vector<Exchange> &model, const Line &floorLine, int actualTimerMs,
                    double wallS);

// The flash checksum helper's part of a run, read from the bootloader commands in the host's bytes:
// WRITE MEMORY into the SRAM the host may use (from 0x20000800), GO there, READ MEMORY of it.
// Each command's time runs from its first request handed to the port to the next request (the
// last one to its reply). A run runs from its GO to the end of the code's work (mirx-sim's busy
// time); the reset is the chip's start-up after it (mirx-sim's restart time, when the code reset
// the chip); the wake-up from then to the ACK of the first wake-up byte the chip answered, with
// the host's wait beyond the start-up and the wake-up bytes lost or dropped on the way.
struct HelperSplit {
    bool read = false;
    int runs = 0;              // GOs into that SRAM
    int resets = 0;            // runs that ended by a reset
    int writes = 0;            // WRITE MEMORY commands into it
    int reads = 0;             // READ MEMORY commands of it
    int wakeUps = 0;           // wake-up bytes sent after the runs, answered or not
    int unanswered = 0;        // of them lost while the code ran or dropped while the chip started
    uint64_t instructions = 0; // the core's, over all runs
    double writeS = 0;
    double runS = 0;
    double busyS = 0; // of runS, the code's own work as mirx-sim counts it
    double resetS = 0;
    double wakeS = 0;
    double readS = 0;
    double spanS = 0; // the transcript's first request to its last reply
    double totalS() const { return writeS + runS + resetS + wakeS + readS; }
};

// resetMs: mirx-sim's restart time (--reset-ms). False when the transcript cannot be read.
bool helperTime(const std::string &path, const Line &line, int resetMs, HelperSplit &out);

} // namespace bench

#endif // MIRX_BENCH_TRANSCRIPT_H
