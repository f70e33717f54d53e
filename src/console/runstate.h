// The console's state: the settings globals, which live as long as the process (a restarted run
// keeps them), and the run state, which starts afresh with every run.
#ifndef MIRX_CONSOLE_RUNSTATE_H
#define MIRX_CONSOLE_RUNSTATE_H

#include "imagefile.h"

#include <QByteArray>
#include <QString>
#include <QList>
#include <QtGlobal>

#include <vector>

// Port settings used the next time the port is configured (-c).
extern QString PortNumber; // device path, "/dev/ttyS1"
extern int BaudSpeed;      // bits per second, 57600
extern int DataBit;        // data bits, 8
extern int StopBit;        // 0 = one stop bit

namespace isp {

// How the adapter's DTR and RTS lines are wired to the chip's reset and BOOT0 pins (-c --lines).
enum class Wiring { None, DtrRts, RtsDtr, DtrRtsInv, RtsDtrInv };

// Parity values as the serial port numbers them.
enum : int { kParityNone = 0, kParityOdd = 1, kParityEven = 2 };

constexpr int kDefaultTimeoutMs = 5000;

// State of one walk over the command line, with its start values.
struct RunState {
    int parity = kParityEven;          // set by -c --pr
    int timeoutMs = kDefaultTimeoutMs; // set by -c --to
    QByteArray fileName;               // last --fn of -d, -u or -o, its bytes as given
    quint64 address = 0;               // run address, meaningful only when hasAddress
    bool hasAddress = false;           // set by --a of -d or -r, or by loading an Intel HEX file
    QByteArray addressFile; // the image file whose start the run address is; empty after --a
    QByteArray image;       // image loaded by -d --fn, flat (holes 0xFF)
    std::vector<mirx::Segment> segments; // the bytes the file holds, at the file's addresses
    std::vector<mirx::Segment> written;  // what the last download wrote, for its verify; at
                                         // offsets from the run address (modulo 2^64)
    bool imageLoaded = false;
    const char *imageFormat = "bin"; // the reader run.image came through: bin, hex, srec, elf
    bool verify = false;             // -d --v, stays set for the rest of the run
    bool option = false;             // -d --o, stays set for the rest of the run
    bool eraseAllowed = true;        // cleared by the first successful erase
    bool wholeFlashErased = false;   // -e --all succeeded on the chip of the last -c or -i
    bool eraseImagePages = false;    // -d --erase, for the rest of that -d list
    QList<QByteArray> downloadFiles; // the files -d --fn read in this run
    bool failed = false;          // a step failed and the walk went on: the run ends with status 1
    bool fastLink = false;        // -c --fast: the fast link profile, for the rest of the run
    Wiring wiring = Wiring::None; // -c --lines: drive the reset and BOOT0 pins
    // -c --no-stub: the fast mode reads the flash back instead of checking it on the chip, for
    // the rest of the run (also set when the chip did not come back from the checksum helper).
    bool noStub = false;
};

} // namespace isp

#endif
