#include "transcript.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace bench {

bool readTranscript(const std::string &path, const Line &line, std::vector<WireExchange> &out) {
    std::ifstream in(path);
    if (!in)
        return false;
    const double ct = line.charUs() / 1e6;
    out.clear();
    std::string text;
    bool inReply = false;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        double t = 0;
        std::string dir;
        if (!(words >> t >> dir) || (dir != "H>C" && dir != "C>H"))
            continue; // "--" lines note events
        std::vector<int> bytes;
        std::string hex;
        while (words >> hex)
            bytes.push_back(static_cast<int>(std::stoul(hex, nullptr, 16)));
        const int n = static_cast<int>(bytes.size());
        if (dir == "H>C" && n > 0) {
            if (out.empty() || inReply) {
                out.push_back({});
                out.back().requestFirst = t;
                out.back().wakeUp = n == 1 && bytes[0] == 0x7F;
                inReply = false;
            } else {
                out.back().wakeUp = false; // more bytes: not a lone wake-up byte
            }
            out.back().requestLast = t;
            out.back().requestBytes += n;
        } else if (dir == "C>H" && n > 0 && !out.empty()) {
            WireExchange &e = out.back();
            if (!inReply)
                e.replyFirst = t;
            inReply = true;
            e.replyBytes += n;
            e.replyEnd = t + (n - 1) * ct;
        }
    }
    // A request left without a reply (a GO that starts the code, say) still counts.
    for (WireExchange &e : out)
        if (e.replyBytes == 0)
            e.replyFirst = e.replyEnd = e.requestLast;
    return true;
}

TimeSplit splitTime(const std::vector<WireExchange> &wire, const std::vector<Exchange> &model,
                    const Line &line, double wallS) {
    TimeSplit s;
    s.wireExchanges = static_cast<int>(wire.size());
    s.modelExchanges = static_cast<int>(model.size());
    s.matched = wire.size() == model.size();
    std::vector<double> turns, waited;
    for (size_t i = 0; i < wire.size(); ++i) {
        const WireExchange &w = wire[i];
        const double spread = w.requestLast - w.requestFirst;
        const double replied = w.replyEnd - w.requestLast;
        const double wait = s.matched ? model[i].waitMs / 1e3 : 0;
        const double waitLeft = std::max(0.0, wait - replied);
        s.requestS += spread;
        if (s.matched)
            s.simLateS += replied + waitLeft - readyUs(model[i], line, false) / 1e6;
        s.spanS += spread + replied;
        // Each console invocation starts with the wake-up byte; the time between invocations is
        // the script's, not the console's. The last exchange of an invocation ends with its wait.
        if (i + 1 < wire.size() && !wire[i + 1].wakeUp) {
            const double turn = wire[i + 1].requestFirst - w.replyEnd;
            s.spanS += turn;
            s.hostExcessS += turn - waitLeft;
            if (waitLeft > 0) {
                ++s.waitedTurns;
                s.waitedExcessS += turn - waitLeft;
                waited.push_back((turn - waitLeft) * 1e6);
            } else {
                turns.push_back(turn * 1e6);
            }
        } else {
            s.spanS += waitLeft;
        }
    }
    s.outsideS = wallS - s.spanS;
    if (!waited.empty()) {
        std::sort(waited.begin(), waited.end());
        s.waitedMedianUs = waited[waited.size() / 2];
    }
    if (!turns.empty()) {
        std::sort(turns.begin(), turns.end());
        s.turnMedianUs = turns[turns.size() / 2];
        s.turnP90Us = turns[turns.size() * 9 / 10];
    }
    return s;
}

} // namespace bench
