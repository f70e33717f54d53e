#include "actions.h"
#include "cmdline.h"
#include "stoprequest.h"

#include <csignal>
#include <cstdio>

namespace {

void onStopSignal(int signal) {
    mirx::requestStop(signal);
}

// SIGINT and SIGTERM ask the run to stop between two exchanges with the chip; the handler then
// gives way to the default action, so a second signal ends the program at once. SA_RESTART
// stays: the port's reads and writes are restarted rather than failed by a signal, so an exchange
// is never cut. Every other wait (a FIFO, the key, the pauses) is a ppoll() that a signal ends
// (stoprequest.h), and nothing opens a FIFO in a way that blocks.
void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    installStopHandlers();
    // One key press is one byte read: nothing typed ahead sits in a buffer the wait cannot see.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    isp::ChipActions actions;
    return isp::runProgram(argc, argv, actions);
}
