// MirxMCU_3205: chip types 4 and 6. Their option bytes guard flash with 16 bits (WRP0 and WRP1
// only) and their unique ID sits at an address of their own; both come from their row of the
// chip-type table.
#ifndef MIRX_MIRXMCU_3205_H
#define MIRX_MIRXMCU_3205_H

#include "mirxmcu.h"

class MirxMCU_3205 : public MirxMCU {
public:
    MirxMCU_3205();
    ~MirxMCU_3205() override;

    mirx::TargetClass targetClass() const override;
};

#endif // MIRX_MIRXMCU_3205_H
