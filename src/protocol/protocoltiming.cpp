#include "protocoltiming.h"

#include <chrono>
#include <thread>

namespace mirx {
namespace timing {

void waitMoreThan(int ms) {
    if (ms < 0)
        return;
    using Clock = std::chrono::steady_clock;
    // "More than ms": a tenth of a millisecond beyond it is enough.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(ms) + std::chrono::microseconds(100);
    while (Clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

} // namespace timing
} // namespace mirx
