// Does the line mirx-sim gives take the host's bytes at their character times? A pseudo-terminal
// has no line speed, so the chip may see a request the moment it is written.
#ifndef MIRX_BENCH_PROBE_H
#define MIRX_BENCH_PROBE_H

#include "model.h"

#include <string>

namespace bench {

struct ProbeResult {
    bool ok = false;
    std::string error;
    double frameAckUs = 0; // a 256-byte WRITE to SRAM (no programming time): frame written to ACK
    double pacedAckUs = 0; // the same on a line that paces both ways
    bool requestsPaced = false;
};

// Wakes the chip on tty and times WRITE frames to SRAM (the best of three).
ProbeResult probeRequestPacing(const std::string &tty, const Line &line);

} // namespace bench

#endif // MIRX_BENCH_PROBE_H
