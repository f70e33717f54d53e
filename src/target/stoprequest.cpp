#include "stoprequest.h"

#include <chrono>
#include <csignal>
#include <cerrno>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

namespace mirx {

namespace {
volatile std::sig_atomic_t g_stopSignal = 0;

using Clock = std::chrono::steady_clock;

// Polls fd (none when fd < 0) until the deadline (none when null) with SIGINT and SIGTERM let in
// only while ppoll waits, so that one arriving at any moment of the call ends it.
WaitEnd waitUntil(int fd, short events, const Clock::time_point *deadline, bool earlierStopEnds) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    sigset_t during = before;
    sigdelset(&during, SIGINT);
    sigdelset(&during, SIGTERM);

    WaitEnd end = WaitEnd::Failed;
    for (;;) {
        if (earlierStopEnds && stopRequested()) {
            end = WaitEnd::Stopped;
            break;
        }
        timespec left{};
        if (deadline != nullptr) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now())
                    .count();
            if (ns <= 0) {
                end = WaitEnd::TimedOut;
                break;
            }
            left.tv_sec = static_cast<time_t>(ns / 1000000000);
            left.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        pollfd entry = {fd, events, 0};
        const int ready = ::ppoll(fd >= 0 ? &entry : nullptr, fd >= 0 ? 1 : 0,
                                  deadline != nullptr ? &left : nullptr, &during);
        if (ready > 0) {
            end = WaitEnd::Ready;
            break;
        }
        if (ready < 0 && errno == EINTR) {
            if (!earlierStopEnds || stopRequested()) {
                end = WaitEnd::Stopped;
                break;
            }
            continue;
        }
        if (ready < 0) {
            end = WaitEnd::Failed;
            break;
        }
        // ready == 0: the time-out of ppoll; the loop looks at the deadline again.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return end;
}

} // namespace

void requestStop(int signal) {
    g_stopSignal = signal;
}

bool stopRequested() {
    return g_stopSignal != 0;
}

int stopSignal() {
    return g_stopSignal;
}

void clearStopRequest() {
    g_stopSignal = 0;
}

WaitEnd waitUnlessStopped(int fd, short events, int timeoutMs, bool earlierStopEnds) {
    if (timeoutMs < 0)
        return waitUntil(fd, events, nullptr, earlierStopEnds);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return waitUntil(fd, events, &deadline, earlierStopEnds);
}

bool sleepUnlessStopped(int ms) {
    if (ms < 0)
        return !stopRequested();
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(ms) + std::chrono::microseconds(100);
    return waitUntil(-1, 0, &deadline, true) == WaitEnd::TimedOut;
}

} // namespace mirx
