/*
 * Changes only the class identity; behaviour comes from MirxMCU_3203.
 */
#include "mirxmcu_3209.h"

MirxMCU_3209::MirxMCU_3209() = default;

MirxMCU_3209::~MirxMCU_3209() = default;

mirx::TargetClass MirxMCU_3209::targetClass() const {
    return mirx::TargetClass::Ext3209;
}
