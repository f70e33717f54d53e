#include "mirxmcu_3203.h"

namespace {
// EXTENDED ERASE's count that erases the whole flash.
constexpr quint16 kWholeFlash = 0xFFFF;
} // namespace

MirxMCU_3203::MirxMCU_3203() = default;

MirxMCU_3203::~MirxMCU_3203() = default;

int MirxMCU_3203::QZ_BL_EraseAll() {
    announceWholeErase();
    if (Cmd.QZ_Extened_ERASE(kWholeFlash, nullptr) != basecommand::ResultOk)
        return 0;
    wholeFlashErased_ = true;
    return 1;
}

int MirxMCU_3203::QZ_BL_ErasePage(quint8 count, const quint16 *pages) {
    announceErase(count, pages);
    return Cmd.QZ_Extened_ERASE(count, pages) == basecommand::ResultOk ? 1 : 0;
}
