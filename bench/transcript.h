// mirx-sim's transcript read back as exchanges, and where a run's wall time went compared with the
// exchange model.
#ifndef MIRX_BENCH_TRANSCRIPT_H
#define MIRX_BENCH_TRANSCRIPT_H

#include "model.h"

#include <string>
#include <vector>

namespace bench {

// One request and its reply as the chip saw them (seconds since mirx-sim started). The transcript
// stamps a line with the time of its first byte; a reply's last byte is taken to follow the first
// byte of its last line by one character time per byte.
struct WireExchange {
    double requestFirst = 0; // first request line read by the chip
    double requestLast = 0;  // last request line (the request complete)
    int requestBytes = 0;
    double replyFirst = 0; // first reply byte sent
    double replyEnd = 0;   // last reply byte on the line
    int replyBytes = 0;
    bool wakeUp = false; // the request is the single byte 0x7F
};

// The exchanges of a transcript; false when it cannot be read.
bool readTranscript(const std::string &path, const Line &line, std::vector<WireExchange> &out);

// Where the wall time of one run went, against the floor of the line mirx-sim gives (replies
// paced, requests taken at once). With the model's exchanges matched one to one, for each
// exchange: the request arriving in pieces (from its first to its last byte read by the chip),
// the reply ready (the later of its last byte and the end of the fixed wait, from the complete
// request) against the model's, and the host's turnaround (from the reply's last byte, or the end
// of the wait, to its next request). Together with the time outside the transcript they add up to
// the wall time exactly: wall = floor + outside + request + simLate + hostExcess.
struct TimeSplit {
    bool matched = false; // the transcript holds exactly the model's exchanges
    int wireExchanges = 0;
    int modelExchanges = 0;
    double spanS = 0;       // first request to last reply, per invocation, summed
    double outsideS = 0;    // wall minus span: process start to the first byte, last byte to exit
    double requestS = 0;    // requests that reached the chip in pieces
    double simLateS = 0;    // replies ready later than the model has them
    double hostExcessS = 0; // host turnarounds beyond the end of the reply or of the wait
    // The part of hostExcessS after fixed waits that outlasted their reply (default mode): the
    // host sleeping past the end of the wait.
    int waitedTurns = 0;
    double waitedExcessS = 0;
    double waitedMedianUs = 0; // per wait
    // The other turnarounds (reply end to the next request): median and 90th percentile.
    double turnMedianUs = 0;
    double turnP90Us = 0;
};
TimeSplit splitTime(const std::vector<WireExchange> &wire, const std::vector<Exchange> &model,
                    const Line &line, double wallS);

} // namespace bench

#endif // MIRX_BENCH_TRANSCRIPT_H
