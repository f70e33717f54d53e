// The fault matrix: every exchange the console's operations make with the chip, each hit by every
// fault mirx-sim can inject there, in both link modes. The cells are generated from one table of
// operations; each operation lists the commands and stages it sends and what the console must do
// when that exchange fails in each way. A cell holds the whole expected outcome of its runs.
#ifndef MIRX_TESTS_FAULTS_FAULT_CELLS_H
#define MIRX_TESTS_FAULTS_FAULT_CELLS_H

#include "bytes.h"
#include "chips.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace mirx_faults {

using mirx_test::Bytes;
using mirx_test::Model;

// What the console's run must end with. Texts use "@TTY" for the simulator's tty and "@D" for
// the cell's directory.
struct Outcome {
    enum Kind {
        Normal,     // the operation's normal result and status 0
        Failure,    // the operation's failure text and a non-zero status
        Undetected, // status 0 although the chip did not do what was asked: the wire cannot show it
    };
    Kind kind = Normal;
    std::string out;
    int status = 0;
    // The operation's output file (upload, option bytes): -2 untouched, -1 holds the result read
    // from the chip, k >= 0 holds it with byte k inverted (a corrupted reply taken as data).
    int fileByteInverted = -1;
    bool chipAsNormal = true; // the chip's memory afterwards is that of the normal result
};

// One cell of the matrix: an operation with one fault, run in both link modes.
struct Cell {
    std::string name;                // e.g. "Upload_read_count_short"
    size_t op = 0;                   // index into operations()
    std::vector<std::string> faults; // --fault arguments of mirx-sim
    Outcome expected[2];             // [0] in the standard link mode, [1] with -c --fast --no-stub
    bool sanitizerPick = false;      // the cell of its operation that the sanitizer build runs
};

inline void PrintTo(const Cell &c, std::ostream *os) {
    *os << c.name;
}

// An operation as the matrix runs it on a chip of `model`.
struct Operation {
    std::string name;
    Model model;
    std::vector<std::string> args; // after "-c --pn @TTY --to 1000 [--fast --no-stub] -i MODEL"
    Bytes flashBefore, optionsBefore;
    // A file in @D/files: what the upload or -o --get writes, or what -o --set reads.
    enum class File { None, HoldsFlash, HoldsOptions, Input };
    File file = File::None;
    std::string fileName;
    Bytes fileBefore; // its contents before the run
    // The chip after the normal result.
    Bytes flashAfter, optionsAfter;
    // A fault may leave the chip read or write protected: the clean run removes protection first.
    bool mayLeaveProtected = false;
};

const std::vector<Operation> &operations();
// Every cell; with sanitizerSubset only the one picked cell of each operation.
std::vector<Cell> cells(bool sanitizerSubset);

// The image of -d (1500 bytes) and the one of the clean run (2000 bytes).
const Bytes &downloadImage();
const Bytes &cleanImage();

} // namespace mirx_faults

#endif // MIRX_TESTS_FAULTS_FAULT_CELLS_H
