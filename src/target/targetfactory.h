// Which class serves a chip type, and making an object of it.
#ifndef MIRX_TARGETFACTORY_H
#define MIRX_TARGETFACTORY_H

#include "chiptypes.h"
#include "mirxmcu.h"

#include <memory>

namespace mirx {

// A new target object of the class that serves chipType (the base class for 0, 1 and any value
// outside 0..7), with its construction values and a closed port.
std::unique_ptr<MirxMCU> createTarget(int chipType);
// The class of an existing object.
TargetClass targetClassOf(const MirxMCU &target);
// Whether a model of chipType needs a fresh object: always for a chip type with a class of its
// own, and when the object is not of the base class that serves the others.
bool needsNewTarget(const MirxMCU &target, int chipType);

} // namespace mirx

#endif // MIRX_TARGETFACTORY_H
