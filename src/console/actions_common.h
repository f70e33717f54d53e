// Small helpers shared by the operation files (actions.cpp, actions_files.cpp).
#ifndef MIRX_CONSOLE_ACTIONS_COMMON_H
#define MIRX_CONSOLE_ACTIONS_COMMON_H

#include "console.h"
#include "globlepara.h"

namespace isp {
namespace detail {

inline MirxMCU &chip() {
    return *pMCUChipObj;
}

// A status line in the plain form.
inline void status(const char *text, bool ok) {
    write_debug_info(text, 0, 0, 0.0f, ok ? STATE_OK : STATE_KO);
}

// The pause that lets the chip come out of a reset after a change; false when a stop request
// ended it (the run then stops without waking the chip again).
inline bool pauseAfterReset(MirxMCU::ResetPause pause) {
    return chip().QZ_PauseAfterReset(pause);
}

} // namespace detail
} // namespace isp

#endif // MIRX_CONSOLE_ACTIONS_COMMON_H
