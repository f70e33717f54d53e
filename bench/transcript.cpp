/*
 * Turns a recorded wire transcript into timed request/reply exchanges and divides the run's wall
 * time among causes. There are two readers: one keeps byte counts and times, which splitTime
 * compares exchange by exchange with a model, and the other keeps the first request bytes as well,
 * so that helperTime can tell bootloader commands apart and time those aimed at SRAM. Both merge
 * consecutive host lines into one request until the chip answers, and both take back bytes that a
 * note reports as not having reached the chip. A line's time stamp is that of its first byte, so
 * the end of a burst is derived from the line's character time. Times are held in seconds, while
 * the model and the line settings give microseconds or milliseconds.
 */
#include "transcript.h"

#include "wiretranscript.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// Latency timer assumed for an exchange that ran with low latency on; the others take the
// actualTimerMs handed to splitTime.
constexpr int kFloorLowLatencyTimerMs = 1;

// Takes its own copy because it sorts. The index is rounded down without interpolation: of 4
// values the 50th percentile is v[2], the upper middle one, and of 10 values the 90th is v[9], the
// largest. percent must stay below 100, or the index runs past the end.
double percentile(std::vector<double> v, int percent) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * static_cast<size_t>(percent) / 100];
}

// Finds the entry for this kind or appends one, so kinds stay in order of first appearance. The
// reference points into the vector and is only good until the next call, which may reallocate it.
KindSplit &kindOf(std::vector<KindSplit> &kinds, const char *what) {
    for (KindSplit &k : kinds)
        if (k.what == what)
            return k;
    kinds.push_back({});
    kinds.back().what = what;
    return kinds.back();
}

} // namespace

// Returns false when the file can't be opened or a line is malformed; in the second case out
// already holds the exchanges read so far. notes is optional and is written only on success.
bool readTranscript(const std::string &path, const Line &line, std::vector<WireExchange> &out,
                    WireNotes *notes) {
    std::ifstream in(path);
    if (!in)
        return false;
    const double ct = line.charUs() / 1e6;
    out.clear();
    WireNotes seen;
    std::string text;
    bool inReply = false;
    bool lowLatency = false;
    // The last host-to-chip line, undone when a note says its bytes never reached the chip.
    int lastRequestBytes = 0;
    // Tells the undo step whether the last host line opened an exchange, to be removed whole, or
    // extended one, to be restored from the copy in before.
    bool lastStartedExchange = false;
    WireExchange before;
    while (std::getline(in, text)) {
        sim::TranscriptLine l;
        const sim::TranscriptParse parsed = sim::ParseTranscriptLine(text, l);
        if (parsed == sim::TranscriptParse::Malformed)
            return false; // not a transcript of mirx-sim
        if (parsed != sim::TranscriptParse::Line)
            continue;
        const double t = l.seconds;
        if (l.kind == sim::TranscriptLine::Kind::Note) {
            const std::string &rest = l.note;
            if (rest.find("low latency on") != std::string::npos) {
                lowLatency = true;
                ++seen.lowLatencyOn;
            } else if (rest.find("low latency off") != std::string::npos) {
                lowLatency = false;
            } else if ((rest.find("overrun:") != std::string::npos ||
                        rest.find("dropped (chip resetting)") != std::string::npos) &&
                       lastRequestBytes > 0 && !out.empty()) {
                // The bytes of the line before never reached the chip.
                seen.lostBytes += lastRequestBytes;
                if (lastStartedExchange)
                    out.pop_back();
                else
                    out.back() = before;
                lastRequestBytes = 0;
            }
            continue;
        }
        const std::vector<uint8_t> &bytes = l.bytes;
        const int n = static_cast<int>(bytes.size());
        if (n == 0)
            continue;
        if (l.kind == sim::TranscriptLine::Kind::HostToChip) {
            // The chip's reply closes a request: the first host line after it opens a new
            // exchange, while host lines with no reply between them add to the same request.
            lastStartedExchange = out.empty() || inReply;
            if (lastStartedExchange) {
                out.push_back({});
                out.back().requestFirst = t;
                out.back().wakeUp = n == 1 && bytes[0] == 0x7F;
                out.back().lowLatency = lowLatency;
                inReply = false;
            } else {
                before = out.back();
                out.back().wakeUp = false; // more bytes: not a lone wake-up byte
            }
            // The stamp belongs to the first byte, so the last of n bytes comes n - 1 character
            // times later: 5 bytes at 100 us each end 400 us after t.
            out.back().requestEnd = t + (n - 1) * ct;
            out.back().requestBytes += n;
            lastRequestBytes = n;
        } else if (!out.empty()) {
            WireExchange &e = out.back();
            if (!inReply)
                e.replyFirst = t;
            inReply = true;
            e.replyBytes += n;
            e.replyEnd = t + (n - 1) * ct;
            // The setting in force at the reply replaces the one noted at the request, since the
            // latency timer matters for how the reply gets back to the host.
            e.lowLatency = lowLatency;
            lastRequestBytes = 0;
        }
    }
    // A request left without a reply (a GO that starts the code, say) still counts.
    for (WireExchange &e : out)
        if (e.replyBytes == 0)
            e.replyFirst = e.replyEnd = e.requestEnd;
    if (notes)
        *notes = seen;
    return true;
}

// Writes each direction as one string of hex bytes, such as " 7F 79", without times or line
// breaks. Two transcripts with the same bytes therefore compare equal however the bytes were
// grouped into lines. Lines that don't parse are skipped here, not treated as a failure.
bool trafficOf(const std::string &path, std::string &toChip, std::string &toHost) {
    std::ifstream in(path);
    if (!in)
        return false;
    toChip.clear();
    toHost.clear();
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    while (std::getline(in, text)) {
        sim::TranscriptLine l;
        if (sim::ParseTranscriptLine(text, l) != sim::TranscriptParse::Line ||
            l.kind == sim::TranscriptLine::Kind::Note)
            continue;
        std::string &to = l.kind == sim::TranscriptLine::Kind::HostToChip ? toChip : toHost;
        for (uint8_t b : l.bytes) {
            to += ' ';
            to += kHex[b >> 4];
            to += kHex[b & 0x0F];
        }
    }
    return true;
}

// Splits the time by cause. The detailed split needs wire and model to agree in the number of
// exchanges and in the byte counts of each; otherwise only spanS and outsideS are worked out, and
// the mismatch text says why.
TimeSplit splitTime(const std::vector<WireExchange> &wire, const WireNotes &notes,
                    const std::vector<Exchange> &model, const Line &floorLine, int actualTimerMs,
                    double wallS) {
    TimeSplit s;
    s.read = true;
    s.notes = notes;
    s.wireExchanges = static_cast<int>(wire.size());
    s.modelExchanges = static_cast<int>(model.size());
    s.matched = wire.size() == model.size();
    // Stops at the first difference, so the text names the exchange where the two sequences part,
    // counted from 1.
    for (size_t i = 0; s.matched && i < wire.size(); ++i) {
        if (wire[i].requestBytes != model[i].requestBytes ||
            wire[i].replyBytes != model[i].replyBytes) {
            s.matched = false;
            std::ostringstream o;
            o << "exchange " << i + 1 << ": " << wire[i].requestBytes << " bytes to the chip and "
              << wire[i].replyBytes << " back, the model's " << model[i].what << " "
              << model[i].requestBytes << " and " << model[i].replyBytes;
            s.mismatch = o.str();
        }
    }
    if (!s.matched && s.mismatch.empty())
        s.mismatch = std::to_string(wire.size()) + " exchanges in the transcript, " +
                     std::to_string(model.size()) + " in the model";

    const double c = floorLine.charUs() / 1e6;
    Line actual = floorLine;
    std::vector<double> turns;
    std::vector<std::vector<double>> kindTurns;
    for (size_t i = 0; i < wire.size(); ++i) {
        const WireExchange &w = wire[i];
        // A byte is stamped when it has fully arrived, so sending began one character time
        // earlier.
        const double t0 = w.requestFirst - c; // the request handed to the port
        // The last exchange before a wake-up, or of the whole transcript, ends a run. The gap
        // after it is not host turn-around and stays out of the span; it ends up in outsideS.
        const bool lastOfRun =
            i + 1 == wire.size() || (s.matched ? model[i + 1].wakeUp : wire[i + 1].wakeUp);
        if (!s.matched) {
            // Without the model only the span is known.
            s.spanS += (lastOfRun ? w.replyEnd : wire[i + 1].requestFirst - c) - t0;
            continue;
        }
        const Exchange &e = model[i];
        actual.timerMs = w.lowLatency ? kFloorLowLatencyTimerMs : actualTimerMs;
        const double wait = e.waitMs / 1e3;
        const double arrivalFloor = replyArrivalUs(e.replyBytes, floorLine) / 1e6;
        const double arrivalActual = replyArrivalUs(e.replyBytes, actual) / 1e6;
        // The least time the exchange can take apart from a prescribed wait: sending the request,
        // the chip's work and the reply's arrival at the floor's line settings.
        const double base = e.requestBytes * c + e.chipUs / 1e6 + arrivalFloor;
        // Extra time between the request's bytes. A 5-byte request at 100 us a character needs 400
        // us from first byte to last; if it took 700 us, the stretch is 300 us.
        const double stretch = (w.requestEnd - w.requestFirst) - (e.requestBytes - 1) * c;
        // How much later than the model the chip finished its reply; negative when it was quicker.
        const double late = (w.replyEnd - w.requestEnd) - (e.chipUs / 1e6 + e.replyBytes * c);
        const double adapter = arrivalActual - arrivalFloor;
        // The causes are added one at a time, each total held to at least the wait, and each cause
        // is charged only with the growth it brings. With a wait of 10 ms, a base of 8, a stretch
        // of 1 and a lateness of 3, the totals are 10, 10 and 12: the stretch costs nothing
        // because the wait hides it, and the lateness costs 2 ms. The shares add up to ready -
        // floor.
        const double floor = std::max(wait, base);
        const double withStretch = std::max(wait, base + stretch);
        const double withLate = std::max(wait, base + stretch + late);
        const double line = base + stretch + late + adapter;
        const double ready = std::max(wait, line);
        KindSplit &k = kindOf(s.kinds, e.what);
        // The entry's position, taken right after kindOf while the reference is still good;
        // kindTurns is kept parallel to s.kinds through it.
        const size_t kindIndex = static_cast<size_t>(&k - s.kinds.data());
        if (kindTurns.size() <= kindIndex)
            kindTurns.resize(kindIndex + 1);
        ++k.count;
        k.floorS += floor;
        k.requestS += withStretch - floor;
        k.chipLateS += withLate - withStretch;
        k.adapterS += ready - withLate;
        s.requestS += withStretch - floor;
        s.chipLateS += withLate - withStretch;
        s.adapterS += ready - withLate;
        double measured = ready;
        if (!lastOfRun) {
            // From the moment the reply was ready, by the calculation above, until the next
            // request was handed over. Adding it makes measured the real distance between the two
            // requests.
            const double turn = (wire[i + 1].requestFirst - c) - (t0 + ready);
            measured += turn;
            // Here the prescribed wait, not the line, decided when the host could go on, so the
            // remainder is booked as waiting and kept out of the turn-around medians.
            if (wait >= line) {
                ++s.waitedTurns;
                s.waitedS += turn;
                k.waitedS += turn;
            } else {
                s.turnS += turn;
                k.turnS += turn;
                ++k.turns;
                turns.push_back(turn * 1e6);
                kindTurns[kindIndex].push_back(turn * 1e6);
            }
        }
        k.measuredS += measured;
        s.spanS += measured;
    }
    // Wall time not covered by exchanges: before the first, between runs and after the last.
    s.outsideS = wallS - s.spanS;
    s.turnMedianUs = percentile(turns, 50);
    s.turnP90Us = percentile(turns, 90);
    for (size_t i = 0; i < s.kinds.size() && i < kindTurns.size(); ++i) {
        s.kinds[i].turnMedianUs = percentile(kindTurns[i], 50);
        s.kinds[i].turnP90Us = percentile(kindTurns[i], 90);
    }
    return s;
}

namespace {

// The SRAM the host may write and run from: above the bootloader's own 2 KB.
constexpr uint32_t kHostSramFrom = 0x20000800;
// Exclusive upper bound of the address test in helperTime.
constexpr uint32_t kSramEnd = 0x40000000;
constexpr uint8_t kAck = 0x79;
constexpr uint8_t kWakeUp = 0x7F;
constexpr uint8_t kRead = 0x11, kGo = 0x21, kWrite = 0x31;
// The bytes of a request or reply kept for telling the commands apart.
constexpr size_t kKeptBytes = 8;

// One request (the host's bytes up to the chip's reply) and its reply, with its bytes.
struct RawExchange {
    // Times are in seconds on the transcript's clock.
    double first = 0;      // the request's first byte at the chip
    double requestEnd = 0; // its last byte at the chip
    double replyEnd = -1;  // the reply's last byte has left the chip (-1: no reply)
    // Holds at most the first kKeptBytes bytes, enough for a command pair or an address; its size
    // is not the request's true length.
    std::vector<uint8_t> request;
    uint8_t replyFirst = 0;
    bool lost = false; // the request's bytes never reached the chip
    // A run of user code that the request started (mirx-sim's note on GO's reply).
    bool ran = false;
    bool reset = false;
    uint64_t instructions = 0;
    double busyS = 0;
};

// The number written just before `word` in text ("349627 instructions"), or after it
// ("busy 65556"); 0 when there is none.
uint64_t numberBefore(const std::string &text, const std::string &word) {
    // The digits must touch the start of word, so callers include the space: with " instructions"
    // the scan back from the space in "349627 instructions" yields 349627.
    const size_t at = text.find(word);
    if (at == std::string::npos)
        return 0;
    size_t from = at;
    while (from > 0 && text[from - 1] >= '0' && text[from - 1] <= '9')
        --from;
    return from < at ? std::strtoull(text.substr(from, at - from).c_str(), nullptr, 10) : 0;
}

uint64_t numberAfter(const std::string &text, const std::string &word) {
    const size_t at = text.find(word);
    return at == std::string::npos ? 0
                                   : std::strtoull(text.c_str() + at + word.size(), nullptr, 10);
}

// Same grouping as readTranscript, but an exchange whose opening request was lost stays in the
// list, marked lost, so that its time can still be accounted for. lastS becomes the latest moment
// seen: any line's stamp, notes included, or the end of a reply.
bool readRawExchanges(const std::string &path, const Line &line, std::vector<RawExchange> &out,
                      double &lastS) {
    std::ifstream in(path);
    if (!in)
        return false;
    const double ct = line.charUs() / 1e6;
    out.clear();
    lastS = 0;
    std::string text;
    bool inReply = false;
    int lastRequestBytes = 0;
    bool lastStarted = false;
    while (std::getline(in, text)) {
        sim::TranscriptLine l;
        const sim::TranscriptParse parsed = sim::ParseTranscriptLine(text, l);
        if (parsed == sim::TranscriptParse::Malformed)
            return false;
        if (parsed != sim::TranscriptParse::Line)
            continue;
        lastS = std::max(lastS, l.seconds);
        if (l.kind == sim::TranscriptLine::Kind::Note) {
            const std::string &note = l.note;
            // rfind with position 0 tests for a prefix. The note is attached to the latest
            // exchange, the one whose request started the code.
            if (note.rfind("running user code", 0) == 0 && !out.empty()) {
                RawExchange &e = out.back();
                e.ran = true;
                e.instructions = numberBefore(note, " instructions");
                e.busyS = static_cast<double>(numberAfter(note, "busy ")) / 1e6;
                // Tests for the ending; the size check comes first because size() - 7 would wrap
                // around on a shorter note.
                e.reset = note.size() >= 7 && note.compare(note.size() - 7, 7, ", reset") == 0;
            } else if ((note.find("overrun:") != std::string::npos ||
                        note.find("dropped (chip resetting)") != std::string::npos) &&
                       lastRequestBytes > 0 && !out.empty()) {
                RawExchange &e = out.back();
                if (lastStarted) {
                    e.lost = true;
                } else {
                    const size_t keep = e.request.size() > size_t(lastRequestBytes)
                                            ? e.request.size() - size_t(lastRequestBytes)
                                            : 0;
                    e.request.resize(keep);
                }
                lastRequestBytes = 0;
            }
            continue;
        }
        const int n = static_cast<int>(l.bytes.size());
        if (n == 0)
            continue;
        if (l.kind == sim::TranscriptLine::Kind::HostToChip) {
            // A lost request gets no reply, so it has to count as closed; otherwise the host's
            // next bytes would be merged into it.
            lastStarted = out.empty() || inReply || out.back().lost;
            if (lastStarted) {
                out.push_back({});
                out.back().first = l.seconds;
                inReply = false;
            }
            RawExchange &e = out.back();
            e.requestEnd = l.seconds + (n - 1) * ct;
            for (uint8_t b : l.bytes)
                if (e.request.size() < kKeptBytes)
                    e.request.push_back(b);
            lastRequestBytes = n;
        } else if (!out.empty()) {
            RawExchange &e = out.back();
            if (!inReply)
                e.replyFirst = l.bytes[0];
            inReply = true;
            e.replyEnd = l.seconds + (n - 1) * ct;
            lastS = std::max(lastS, e.replyEnd);
            lastRequestBytes = 0;
        }
    }
    return true;
}

// Looks only at the reply's first byte, so a reply with data after the ACK counts too.
bool acked(const RawExchange &e) {
    return !e.lost && e.replyEnd >= 0 && e.replyFirst == kAck;
}

bool isWakeUp(const RawExchange &e) {
    return e.request.size() == 1 && e.request[0] == kWakeUp;
}

// The address comes most significant byte first: 20 00 08 00 gives 0x20000800. A request that is
// too short gives 0, which lies below kHostSramFrom, so the caller ignores the command.
uint32_t addressOf(const RawExchange &e) {
    if (e.request.size() < 4)
        return 0;
    return uint32_t(e.request[0]) << 24 | uint32_t(e.request[1]) << 16 |
           uint32_t(e.request[2]) << 8 | uint32_t(e.request[3]);
}

// The stages after its command pair that a command of the bootloader takes (each answered by an
// ACK before the next).
int stagesAfterCommand(uint8_t command) {
    // Commands not listed count as complete with the reply to their command pair.
    switch (command) {
    case kRead:
    case kWrite:
        return 2; // address, then count or data
    case kGo:
    case 0x43: // ERASE
    case 0x44: // EXTENDED ERASE
    case 0x63: // WRITE PROTECT
        return 1;
    default:
        return 0;
    }
}

} // namespace

// Adds up the time of the commands that write, read or start code in the host's part of SRAM;
// other commands only move the scan forward. out is cleared first, and a readable transcript
// without exchanges returns true with read set and zero totals.
bool helperTime(const std::string &path, const Line &line, int resetMs, HelperSplit &out) {
    out = HelperSplit();
    std::vector<RawExchange> ex;
    double lastS = 0;
    if (!readRawExchanges(path, line, ex, lastS))
        return false;
    out.read = true;
    if (ex.empty())
        return true;
    const double ct = line.charUs() / 1e6;
    // When exchange i's request was handed to the port; past the last one, the transcript's end.
    const auto handed = [&](size_t i) { return i < ex.size() ? ex[i].first - ct : lastS; };
    // Steps over lost requests, whose time thus falls to the command before them.
    const auto nextTaken = [&](size_t i) {
        while (i < ex.size() && ex[i].lost)
            ++i;
        return i;
    };
    out.spanS = lastS - handed(0);
    size_t i = nextTaken(0);
    while (i < ex.size()) {
        const size_t start = i;
        const RawExchange &cmd = ex[i];
        // A command is sent as its byte and the complement, such as 31 CE for a write. The cast is
        // needed because ~ works on int and would never equal a single byte otherwise.
        const bool pair = cmd.request.size() == 2 && cmd.request[1] == uint8_t(~cmd.request[0]);
        size_t last = i; // the command's last exchange
        // A command goes on to its stages only while the chip acknowledges; a refused or
        // unanswered stage is its last exchange, and whatever follows is read as a new command.
        if (pair && acked(cmd)) {
            const int stages = stagesAfterCommand(cmd.request[0]);
            for (int s = 0; s < stages; ++s) {
                const size_t next = nextTaken(last + 1);
                if (next >= ex.size())
                    break;
                last = next;
                if (!acked(ex[next]))
                    break;
            }
        }
        const size_t after = nextTaken(last + 1);
        const double timeS = handed(after) - handed(start);
        // The first stage carries the address for the three commands evaluated below. For others,
        // such as an erase, the value means nothing, but no branch uses it.
        const uint32_t address = last > start ? addressOf(ex[nextTaken(start + 1)]) : 0;
        const bool hostSram = address >= kHostSramFrom && address < kSramEnd;
        i = after;
        if (!pair || !hostSram)
            continue;
        if (cmd.request[0] == kWrite) {
            ++out.writes;
            out.writeS += timeS;
        } else if (cmd.request[0] == kRead) {
            ++out.reads;
            out.readS += timeS;
        } else if (cmd.request[0] == kGo) {
            // The run, the chip's start-up and the wake-up, up to the wake-up byte answered.
            const RawExchange &go = ex[last];
            // Looks for the first acknowledged wake-up byte after the GO and passes over other
            // exchanges. Lost wake-up bytes are visited as well and count as unanswered.
            size_t awake = last + 1;
            for (; awake < ex.size(); ++awake) {
                if (!isWakeUp(ex[awake]))
                    continue;
                ++out.wakeUps;
                if (acked(ex[awake]))
                    break;
                ++out.unanswered;
            }
            const double awakeS = handed(nextTaken(awake + 1));
            const double goS = handed(start);
            // If the GO was not acknowledged, this stays at the start and the run's share is zero.
            double busyEnd = goS;
            if (acked(go)) {
                ++out.runs;
                busyEnd = go.replyEnd + (go.ran ? go.busyS : 0);
            }
            if (go.ran) {
                out.busyS += go.busyS;
                out.instructions += go.instructions;
            }
            double resetEnd = busyEnd;
            if (go.ran && go.reset) {
                ++out.resets;
                resetEnd = busyEnd + resetMs / 1e3;
            }
            // Capping both marks at awakeS keeps the three shares from going negative and makes
            // them add up to awakeS - goS. With a GO at 1.000 s, its reply ending at 1.002, 65 ms
            // busy, a 10 ms reset and the next request at 1.100, the marks are 1.067 and 1.077: 67
            // ms run, 10 ms reset, 23 ms wake-up.
            busyEnd = std::min(busyEnd, awakeS);
            resetEnd = std::min(resetEnd, awakeS);
            out.runS += busyEnd - goS;
            out.resetS += resetEnd - busyEnd;
            out.wakeS += awakeS - resetEnd;
            // Continues after the answered wake-up, since the exchanges up to it are already
            // charged to this GO. If none was answered, the index lies past the end and the loop
            // stops.
            i = nextTaken(awake + 1);
        }
    }
    return true;
}

} // namespace bench
