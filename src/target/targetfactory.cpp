/*
 * Maps a chip type to its target class through the chip-type table, for both creating an object
 * and deciding whether the current one can stay.
 */
#include "targetfactory.h"

#include "mirxmcu_3203.h"
#include "mirxmcu_3205.h"
#include "mirxmcu_3209.h"
#include "mirxmcu_3215.h"

namespace mirx {

std::unique_ptr<MirxMCU> createTarget(int chipType) {
    switch (chipTypeFacts(chipType).targetClass) {
    case TargetClass::Ext3203:
        return std::make_unique<MirxMCU_3203>();
    case TargetClass::Wrp3205:
        return std::make_unique<MirxMCU_3205>();
    case TargetClass::Ext3209:
        return std::make_unique<MirxMCU_3209>();
    case TargetClass::Sector3215:
        return std::make_unique<MirxMCU_3215>();
    case TargetClass::Base:
        break;
    }
    return std::make_unique<MirxMCU>();
}

TargetClass targetClassOf(const MirxMCU &target) {
    return target.targetClass();
}

bool needsNewTarget(const MirxMCU &target, int chipType) {
    const TargetClass wanted = chipTypeFacts(chipType).targetClass;
    // Going from type 0 to 1 keeps a base object, while type 2 asks for a new one even if the
    // object is already Ext3203.
    return wanted != TargetClass::Base || target.targetClass() != wanted;
}

} // namespace mirx
