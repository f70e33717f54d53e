/*
 * Overrides only the class identity; every operation is inherited.
 */
#include "mirxmcu_3203.h"

MirxMCU_3203::MirxMCU_3203() = default;

MirxMCU_3203::~MirxMCU_3203() = default;

mirx::TargetClass MirxMCU_3203::targetClass() const {
    return mirx::TargetClass::Ext3203;
}
