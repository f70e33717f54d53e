/*
 * Keeps the request as one signal number that a handler can store; zero means none, and a later
 * signal replaces an earlier one.
 */
#include "stoprequest.h"

#include <csignal>

namespace mirx {

namespace {
volatile std::sig_atomic_t g_stopSignal = 0;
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

} // namespace mirx
