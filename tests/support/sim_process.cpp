#include "sim_process.h"

namespace mirx_test {

SimProcess::SimProcess(const std::string &simPath, const std::vector<std::string> &args)
    : process_(simPath, args) {
    if (process_.started())
        process_.readLine(&tty_, kSimStartPatience);
}

SimProcess::~SimProcess() {
    // A simulator that never printed its tty has usually exited already; one that hangs before
    // serving may not answer SIGTERM.
    process_.stop(ok() ? SIGTERM : SIGKILL);
}

} // namespace mirx_test
