// MirxMCU_3209: chip type 5. It erases, numbers its pages and protects them exactly as
// MirxMCU_3203 does.
#ifndef MIRX_MIRXMCU_3209_H
#define MIRX_MIRXMCU_3209_H

#include "mirxmcu_3203.h"

class MirxMCU_3209 : public MirxMCU_3203 {
public:
    MirxMCU_3209();
    ~MirxMCU_3209() override;

    mirx::TargetClass targetClass() const override;
};

#endif // MIRX_MIRXMCU_3209_H
