/*
 * Reports its own class and loads the unique-ID address from that class's facts.
 */
#include "mirxmcu_3205.h"

MirxMCU_3205::MirxMCU_3205() {
    UidAddr = facts().uidAddress;
}

MirxMCU_3205::~MirxMCU_3205() = default;

mirx::TargetClass MirxMCU_3205::targetClass() const {
    return mirx::TargetClass::Wrp3205;
}
