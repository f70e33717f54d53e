// A request to stop the run, made from a signal handler and honoured between exchanges: no
// exchange with the chip is cut in the middle. The loops of the target layer look at it before
// each frame; the console looks at it after each step.
#ifndef MIRX_STOPREQUEST_H
#define MIRX_STOPREQUEST_H

namespace mirx {

// Records the signal that asks for the stop. Safe to call from a signal handler.
void requestStop(int signal);
// Whether a stop was asked for, and by which signal (0 when none).
bool stopRequested();
int stopSignal();
// Forgets the request (a new run in the same process, tests).
void clearStopRequest();

// The waits of the program outside its exchanges with the chip (a file that nobody reads, the
// key press, the pauses after a reset) end at a stop. A SIGINT or SIGTERM that arrives while one
// waits ends it, and so does one that arrives in the moment before it begins: the two are
// blocked from the look at the request until the wait, which lets them in (ppoll). The handler
// keeps SA_RESTART, on which the port's reads and writes rely; these waits never restart.
enum class WaitEnd {
    Ready,    // fd is ready (or poll reports a hang-up or an error: the next call tells which)
    TimedOut, // the time given has passed
    Stopped,  // a stop ended the wait
    Failed    // poll failed
};
// Waits until fd is ready for events (POLLIN, POLLOUT) or timeoutMs have passed on the
// monotonic clock (< 0: no limit). A request made before the call ends it at once unless
// earlierStopEnds is false (a wait that the end of a stopped run still makes, which then ends at
// the next signal).
WaitEnd waitUnlessStopped(int fd, short events, int timeoutMs, bool earlierStopEnds = true);
// Sleeps until more than ms milliseconds have passed on the monotonic clock (ms + 0.1 ms, as the
// protocol's fixed waits do), unless a stop ends it; false when a stop ended it or was requested
// before.
bool sleepUnlessStopped(int ms);

} // namespace mirx

#endif // MIRX_STOPREQUEST_H
