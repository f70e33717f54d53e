#include "mirxmcu_3205.h"

#include "chiptypes.h"

namespace {
// The chip type whose row gives this class's numbers.
constexpr int kRowType = 4;
} // namespace

MirxMCU_3205::MirxMCU_3205() {
    UidAddr = mirx::chipTypeFacts(kRowType).uidAddress;
}

MirxMCU_3205::~MirxMCU_3205() = default;

void MirxMCU_3205::QZ_OPT2PageArray() {
    setEndAddress();
    PageProtect = mirx::protectionWrp16(OptBytes, Map.PagesPerProtectBit, Map.PageCount);
}
