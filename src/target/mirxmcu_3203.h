// MirxMCU_3203: chip types 2 and 3, which erase with EXTENDED ERASE (two-byte page numbers,
// whole flash by the special code 0xFFFF). Their row of the chip-type table says so; everything
// else is the base class's.
#ifndef MIRX_MIRXMCU_3203_H
#define MIRX_MIRXMCU_3203_H

#include "mirxmcu.h"

class MirxMCU_3203 : public MirxMCU {
public:
    MirxMCU_3203();
    ~MirxMCU_3203() override;

    mirx::TargetClass targetClass() const override;
};

#endif // MIRX_MIRXMCU_3203_H
