// The board around the chip: a USB serial adapter whose DTR and RTS lines drive the chip's reset
// and BOOT0 pins through one of the usual wirings. The port's users open and close the adapter
// and set its lines; the board turns that into resets of the chip.
#ifndef MIRX_SIM_BOARD_H
#define MIRX_SIM_BOARD_H

#include "virtualchip.h"

#include <string>
#include <vector>

namespace sim {

// Which line drives which pin. The reset pin is active (chip held in reset) while its line is
// asserted; BOOT0 is high while its line is not asserted, or asserted for the -inv wirings (an
// inverting transistor). None: the pins are not wired, the chip always starts its bootloader.
enum class Wiring { None, DtrRts, RtsDtr, DtrRtsInv, RtsDtrInv };

// "dtr-rts", "rts-dtr", "dtr-rts-inv", "rts-dtr-inv" (exact); false for any other word.
bool ParseWiring(const std::string &word, Wiring &out);

// The chip's two pins for line levels (true = asserted) under a wiring.
struct Pins {
    bool resetActive;
    bool boot0High;
};
Pins PinsFor(Wiring wiring, bool dtr, bool rts);

class Board {
public:
    // The adapter starts closed with both lines not asserted; the chip keeps the state it has.
    Board(VirtualChip &chip, Wiring wiring) : chip_(chip), wiring_(wiring) {}

    // What a port's user does, as the kernel's serial driver plays it on the lines. Each call
    // appends what happened (line, pin and chip changes) to `notes`, one entry a line.
    // Every open asserts DTR and RTS; `hangUpOnClose` is the port's HUPCL flag at that time.
    void portOpened(bool hangUpOnClose, std::vector<std::string> &notes);
    // The last close drops DTR and RTS when HUPCL is set; other closes leave the lines.
    void portClosed(std::vector<std::string> &notes);
    void setHangUpOnClose(bool on, std::vector<std::string> &notes);
    void setLines(bool dtr, bool rts, std::vector<std::string> &notes);
    // The reset button: a reset with the BOOT0 level of the moment; nothing while the reset pin
    // holds the chip anyway.
    void pressReset(std::vector<std::string> &notes);

    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    int openCount() const { return opens_; }

private:
    void drive(bool dtr, bool rts, std::vector<std::string> &notes);

    VirtualChip &chip_;
    Wiring wiring_;
    bool dtr_ = false;
    bool rts_ = false;
    bool hupcl_ = true;
    int opens_ = 0;
};

} // namespace sim

#endif
