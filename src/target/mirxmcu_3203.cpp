#include "mirxmcu_3203.h"

namespace {
// EXTENDED ERASE's count that erases the whole flash.
constexpr quint16 kWholeFlash = 0xFFFF;
} // namespace

MirxMCU_3203::MirxMCU_3203() = default;

MirxMCU_3203::~MirxMCU_3203() = default;

int MirxMCU_3203::QZ_BL_EraseAll() {
    return Cmd.QZ_Extened_ERASE(kWholeFlash, nullptr) == basecommand::ResultOk ? 1 : 0;
}

int MirxMCU_3203::QZ_BL_ErasePage(quint8 count, const quint16 *pages) {
    return Cmd.QZ_Extened_ERASE(count, pages) == basecommand::ResultOk ? 1 : 0;
}
