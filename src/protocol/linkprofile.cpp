#include "linkprofile.h"

#include "protocoltiming.h"

namespace mirx {

namespace {

// clang-format off
constexpr LinkProfile kStandard = {
    "standard",
    true,  // fixed waits before replies, one read after them
    false, // fields byte by byte
    240, 242, 240,
    false, // every frame sent
    false, // pauses spin
    timing::kWakeUpReplyWaitMs, 0, 0,
};

constexpr LinkProfile kFast = {
    "fast",
    false, // collect the expected bytes against a deadline
    true,  // one write per field
    256, 256, 256,
    true,  // 0xFF frames skipped after a whole-flash erase
    true,  // pauses sleep
    timing::kWakeUpReplyWaitMs, 1000, 40,
};
// clang-format on

} // namespace

const LinkProfile &standardProfile() {
    return kStandard;
}

const LinkProfile &fastProfile() {
    return kFast;
}

} // namespace mirx
