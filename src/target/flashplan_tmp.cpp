// Temporary stand-ins for the chip-CRC skip of the download plan (flashplan.h) until its real
// definitions arrive: no ranges to check, the plan unchanged, nothing skipped. To be deleted
// when flashplan.cpp defines them.
#include "flashplan.h"

namespace mirx {

std::vector<Range> unitCheckRanges(const FlashPlan &) {
    return {};
}

FlashPlan withChipCrcs(const FlashPlan &plan, const std::vector<quint32> &,
                       std::vector<EraseUnit> *skipped) {
    if (skipped)
        skipped->clear();
    return plan;
}

} // namespace mirx
