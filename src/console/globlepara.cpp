/*
 * Gives the chip pointer a base MirxMCU object at program start.
 */
#include "globlepara.h"

std::unique_ptr<MirxMCU> pMCUChipObj = std::make_unique<MirxMCU>();
