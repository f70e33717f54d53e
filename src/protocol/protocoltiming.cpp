#include "protocoltiming.h"

#include <chrono>
#include <thread>

namespace mirx {
namespace timing {

void waitMoreThan(int ms) {
    if (ms < 0)
        return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms + 1);
    while (Clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

} // namespace timing
} // namespace mirx
