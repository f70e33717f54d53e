#include "actions.h"

// The chip is not driven yet: every operation succeeds silently and the walk goes on.

namespace isp {

void ChipActions::setUp(const RunState &) {}

void ChipActions::closePort() {}

Next ChipActions::openPort(RunState &) {
    return Next::goOn();
}

Next ChipActions::activate(RunState &, const QString &) {
    return Next::goOn();
}

void ChipActions::eraseHeading() {}

Next ChipActions::eraseAll(RunState &) {
    return Next::goOn();
}

Next ChipActions::erasePages(RunState &, long, const std::vector<long> &) {
    return Next::goOn();
}

Next ChipActions::loadImage(RunState &) {
    return Next::goOn();
}

Next ChipActions::download(RunState &) {
    return Next::goOn();
}

void ChipActions::verify(RunState &) {}

Next ChipActions::upload(RunState &) {
    return Next::goOn();
}

Next ChipActions::runCode(RunState &) {
    return Next::goOn();
}

void ChipActions::protect(RunState &, Protection) {}

void ChipActions::getOptionBytes(RunState &) {}

Next ChipActions::setOptionBytes(RunState &) {
    return Next::goOn();
}

} // namespace isp
