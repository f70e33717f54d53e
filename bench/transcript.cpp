#include "transcript.h"

#include "wiretranscript.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

constexpr int kFloorLowLatencyTimerMs = 1;

double percentile(std::vector<double> v, int percent) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * static_cast<size_t>(percent) / 100];
}

KindSplit &kindOf(std::vector<KindSplit> &kinds, const char *what) {
    for (KindSplit &k : kinds)
        if (k.what == what)
            return k;
    kinds.push_back({});
    kinds.back().what = what;
    return kinds.back();
}

} // namespace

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

TimeSplit splitTime(const std::vector<WireExchange> &wire, const WireNotes &notes,
                    const std::vector<Exchange> &model, const Line &floorLine, int actualTimerMs,
                    double wallS) {
    TimeSplit s;
    s.read = true;
    s.notes = notes;
    s.wireExchanges = static_cast<int>(wire.size());
    s.modelExchanges = static_cast<int>(model.size());
    s.matched = wire.size() == model.size();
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
        const double t0 = w.requestFirst - c; // the request handed to the port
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
        const double base = e.requestBytes * c + e.chipUs / 1e6 + arrivalFloor;
        const double stretch = (w.requestEnd - w.requestFirst) - (e.requestBytes - 1) * c;
        const double late = (w.replyEnd - w.requestEnd) - (e.chipUs / 1e6 + e.replyBytes * c);
        const double adapter = arrivalActual - arrivalFloor;
        const double floor = std::max(wait, base);
        const double withStretch = std::max(wait, base + stretch);
        const double withLate = std::max(wait, base + stretch + late);
        const double line = base + stretch + late + adapter;
        const double ready = std::max(wait, line);
        KindSplit &k = kindOf(s.kinds, e.what);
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
            const double turn = (wire[i + 1].requestFirst - c) - (t0 + ready);
            measured += turn;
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
    s.outsideS = wallS - s.spanS;
    s.turnMedianUs = percentile(turns, 50);
    s.turnP90Us = percentile(turns, 90);
    for (size_t i = 0; i < s.kinds.size() && i < kindTurns.size(); ++i) {
        s.kinds[i].turnMedianUs = percentile(kindTurns[i], 50);
        s.kinds[i].turnP90Us = percentile(kindTurns[i], 90);
    }
    return s;
}

} // namespace bench
