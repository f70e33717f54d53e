// The console's process-wide objects: the device catalogue (MirxMapInfoList, mirxmap.h) and the
// one target chip object that speaks for the attached chip.
#ifndef MIRX_CONSOLE_GLOBLEPARA_H
#define MIRX_CONSOLE_GLOBLEPARA_H

#include "mirxmcu.h"

#include <memory>

class GloblePara {
public:
    GloblePara() {}
};

// The target chip object: a base MirxMCU until -i activates a model whose chip type has a class
// of its own. Replaced at every start of a run.
extern std::unique_ptr<MirxMCU> pMCUChipObj;

#endif // MIRX_CONSOLE_GLOBLEPARA_H
