/*
 * Plays a serial port's opens, closes and line changes onto a chip's reset and BOOT0 pins. The
 * port calls end in drive, which compares the pins before and after a change and holds or restarts
 * the chip on a reset edge only. The reset button restarts the chip directly, from the remembered
 * line levels. What happens is appended to the caller's notes in order.
 */
#include "board.h"

namespace sim {

namespace {

struct WiringWord {
    const char *word;
    Wiring wiring;
};

const WiringWord kWirings[] = {
    {"dtr-rts", Wiring::DtrRts},
    {"rts-dtr", Wiring::RtsDtr},
    {"dtr-rts-inv", Wiring::DtrRtsInv},
    {"rts-dtr-inv", Wiring::RtsDtrInv},
};

const char *OnOff(bool asserted) {
    return asserted ? "on" : "off";
}

} // namespace

// Leaves out untouched when no word matches; Wiring::None has no word here.
bool ParseWiring(const std::string &word, Wiring &out) {
    for (const WiringWord &w : kWirings)
        if (word == w.word) {
            out = w.wiring;
            return true;
        }
    return false;
}

// With DtrRts, both lines asserted give reset active and BOOT0 low; both dropped give reset
// released and BOOT0 high.
Pins PinsFor(Wiring wiring, bool dtr, bool rts) {
    switch (wiring) {
    case Wiring::DtrRts:
        return {dtr, !rts};
    case Wiring::RtsDtr:
        return {rts, !dtr};
    case Wiring::DtrRtsInv:
        return {dtr, rts};
    case Wiring::RtsDtrInv:
        return {rts, dtr};
    case Wiring::None:
        break;
    }
    return {false, true};
}

// The newest open decides HUPCL for all. Opening again while both lines are asserted changes no
// level, so the chip is not disturbed.
void Board::portOpened(bool hangUpOnClose, std::vector<std::string> &notes) {
    ++opens_;
    hupcl_ = hangUpOnClose;
    notes.push_back("port opened (" + std::to_string(opens_) + " open, HUPCL " + OnOff(hupcl_) +
                    "): DTR and RTS asserted");
    drive(true, true, notes);
}

void Board::portClosed(std::vector<std::string> &notes) {
    // A close without an open must not take the count below zero.
    if (opens_ > 0)
        --opens_;
    if (opens_ > 0) {
        notes.push_back("port closed (" + std::to_string(opens_) + " still open): lines kept");
    } else if (!hupcl_) {
        notes.push_back("port closed, HUPCL off: lines kept");
    } else {
        notes.push_back("port closed, HUPCL on: DTR and RTS dropped");
        drive(false, false, notes);
    }
}

void Board::setHangUpOnClose(bool on, std::vector<std::string> &notes) {
    if (on != hupcl_)
        notes.push_back(std::string("HUPCL ") + OnOff(on));
    hupcl_ = on;
}

void Board::setLines(bool dtr, bool rts, std::vector<std::string> &notes) {
    drive(dtr, rts, notes);
}

void Board::drive(bool dtr, bool rts, std::vector<std::string> &notes) {
    if (dtr == dtr_ && rts == rts_)
        return;
    // Must be worked out before dtr_ and rts_ are overwritten, or no edge would show.
    const Pins before = PinsFor(wiring_, dtr_, rts_);
    const Pins after = PinsFor(wiring_, dtr, rts);
    dtr_ = dtr;
    rts_ = rts;
    std::string line = std::string("lines: DTR ") + OnOff(dtr) + ", RTS " + OnOff(rts);
    if (wiring_ == Wiring::None) {
        notes.push_back(line + " (not wired)");
        return;
    }
    notes.push_back(line + "; pins: reset " + (after.resetActive ? "active" : "released") +
                    ", BOOT0 " + (after.boot0High ? "high" : "low"));
    if (after.resetActive && !before.resetActive) {
        chip_.holdInReset();
        notes.push_back("held in reset");
    } else if (!after.resetActive && before.resetActive) {
        // BOOT0 counts only at the moment of release; a change of it while reset stays released or
        // active does not restart the chip.
        chip_.restart(after.boot0High);
        notes.push_back(after.boot0High ? "out of reset, BOOT0 high: bootloader, waiting for 0x7F"
                                        : "out of reset, BOOT0 low: firmware runs");
    }
}

// The lines stay as they are. Unwired pins read as released with BOOT0 high, so the button then
// starts the bootloader.
void Board::pressReset(std::vector<std::string> &notes) {
    const Pins pins = PinsFor(wiring_, dtr_, rts_);
    if (pins.resetActive) {
        notes.push_back("reset button: the reset pin holds the chip in reset already");
        return;
    }
    chip_.restart(pins.boot0High);
    notes.push_back(pins.boot0High ? "reset, BOOT0 high: bootloader, waiting for 0x7F"
                                   : "reset, BOOT0 low: firmware runs");
}

} // namespace sim
