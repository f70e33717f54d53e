// Small helpers shared by the operation files (actions.cpp, actions_files.cpp).
#ifndef MIRX_CONSOLE_ACTIONS_COMMON_H
#define MIRX_CONSOLE_ACTIONS_COMMON_H

#include "console.h"
#include "globlepara.h"
#include "myHelper.h"
#include "protocoltiming.h"

namespace isp {
namespace detail {

inline MirxMCU &chip() {
    return *pMCUChipObj;
}

// A status line in the plain form.
inline void status(const char *text, bool ok) {
    write_debug_info(text, 0, 0, 0.0f, ok ? STATE_OK : STATE_KO);
}

// The pause that lets the chip come out of a reset: spun as the standard exchange does, or slept in
// the fast link mode.
inline void pauseAfterReset(int ms) {
    if (chip().Cmd.linkProfile().sleepingPauses)
        mirx::timing::waitMoreThan(ms);
    else
        myHelper::sleep(ms);
}

} // namespace detail
} // namespace isp

#endif // MIRX_CONSOLE_ACTIONS_COMMON_H
