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

} // namespace mirx

#endif // MIRX_STOPREQUEST_H
