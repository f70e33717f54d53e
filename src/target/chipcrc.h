// Checking flash on the chip: zlib's CRC-32 on the host, and the host's half of the flash
// checksum helper (crcstub_image.h), which runs on the chip after a GO and leaves one CRC-32 per
// range in SRAM. Pure functions: the runs a list of ranges takes, what is written to SRAM for a
// run, the time a run takes by the host's estimate, and whether its results are to be believed.
// MirxMCU::QZ_BL_ChipCrc walks them over the bootloader.
#ifndef MIRX_CHIPCRC_H
#define MIRX_CHIPCRC_H

#include "geometry.h"

#include <QByteArray>
#include <QtGlobal>

#include <vector>

namespace mirx {

// zlib's CRC-32 (reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF) of
// size bytes, continuing `crc`, the CRC of the bytes before them (0 for none).
quint32 crc32(const char *data, qint64 size, quint32 crc = 0);
quint32 crc32(const QByteArray &bytes, quint32 crc = 0);
// The CRC-32 of A followed by B, from the CRC of A, the CRC of B and the length of B.
quint32 crc32Combine(quint32 crcA, quint32 crcB, quint64 lengthB);
// The CRC-32 of size bytes 0xFF: what an erased unit of that size gives.
quint32 blankCrc(quint64 size);

namespace chipcrc {

// The SRAM the bootloader keeps for itself, from the start of SRAM.
constexpr quint32 kSramStart = 0x20000000;
constexpr quint32 kBootloaderSramBytes = 2048;
// The host's estimate of a run: instructions x 1.5 cycles on an 8 MHz core. One run is kept
// under kRunLimitUs, below a watchdog's shortest period; larger work takes several runs.
constexpr int kCoreMhz = 8;
constexpr qint64 kRunLimitUs = 100000;
// What the helper takes, by instructions: once per run (the table, the seal, the reset), per
// range (its parameter words, the call, a head and tail of up to three single bytes each), per
// aligned word (25, so 6.25 a byte).
constexpr quint64 kRunInstructions = 12000;
constexpr quint64 kRangeInstructions = 200;
constexpr quint64 kWordInstructions = 25;
// The chip's start-up after the helper's reset, before the bootloader listens again.
constexpr int kStartUpMs = 20;

// Whether a model with sramKb KB of SRAM has room for the helper above the bootloader's 2 KB.
bool hasRoom(int sramKb);
// Where the helper goes on such a model: the top of its SRAM (0 when it has no room).
quint32 helperBase(int sramKb);

// A piece of one range: the CRC of a range that does not fit in one run is put together from
// the CRCs of its pieces.
struct Piece {
    quint32 address = 0;
    quint32 length = 0;
    int range = 0; // its range's index
    bool operator==(const Piece &o) const {
        return address == o.address && length == o.length && range == o.range;
    }
};
using Run = std::vector<Piece>;

// The instructions a run takes, and its time in microseconds (rounded up), by the estimate.
quint64 estimateInstructions(const Run &run);
qint64 estimateUs(const Run &run);

// The runs for these ranges, in order: each under kRunLimitUs and within the helper's range
// count. A range that does not fit in what is left of a run starts the next one; only a range
// larger than one run takes is cut, into pieces of whole words that fill each run. Ranges of
// size 0 take no piece. Ranges must lie in 32-bit address space (the caller keeps them in flash).
std::vector<Run> planRuns(const std::vector<Range> &ranges);

// The parameter block of a run: nonce, count, then address and length of each piece.
QByteArray parameterBlock(quint32 nonce, const Run &run);
// What WRITE MEMORY puts at `base` for a run: the helper's code with its vector set for `base`,
// zeros up to the parameter block, the parameter block.
QByteArray sramImage(quint32 base, quint32 nonce, const Run &run);
// Where the results of a run lie and how many bytes of them the host reads.
quint32 resultsAddress(quint32 base);
int resultBytes(const Run &run);

// What the host makes of the results it read back.
enum class Verdict {
    Believed,          // all of it matches: the CRCs are the chip's
    Short,             // fewer bytes than the results take
    NoMagic,           // the helper did not finish (or SRAM was wiped by the reset)
    WrongNonce,        // results of another run
    WrongParameterCrc, // the helper did not read the parameters the host wrote
    WrongSeal,         // the results were changed after the helper wrote them
    Refused            // all of it matches, and the helper's status says it read no range
};
// Checks results against the run's nonce and parameter block; the run's CRCs into *crcs (one
// per piece) when Believed.
Verdict checkResults(const QByteArray &results, quint32 nonce, const QByteArray &parameters,
                     std::vector<quint32> *crcs);
const char *verdictText(Verdict verdict);

// The CRC of each of rangeCount ranges from the CRCs of the pieces of all runs (in the runs'
// order, as planRuns gave them): 0 for a range of size 0.
std::vector<quint32> joinPieces(int rangeCount, const std::vector<Run> &runs,
                                const std::vector<quint32> &pieceCrcs);

// How QZ_BL_ChipCrc ended.
enum class End {
    Done,           // one CRC per range, every run's results believed
    NoRoom,         // the model's SRAM above the bootloader's 2 KB is too small: nothing sent
    NotFlash,       // a range is not wholly in the model's flash: nothing sent
    ReadProtection, // the chip refused WRITE MEMORY (read protection is on)
    GoRefused,      // the chip refused GO
    ChipSilent,     // the bootloader did not answer after a GO: the chip needs a reset
    Unconfirmed,    // results that were not believed (see verdict)
    LinkFailed,     // another exchange failed (QZ_LastFailure says which)
    Stopped         // a stop was requested between runs
};
const char *endText(End end);

struct Outcome {
    End end = End::Done;
    std::vector<quint32> crcs; // Done: one per range
    Verdict verdict = Verdict::Believed;
    int runs = 0; // GOs the chip accepted
    // Where the time went, in microseconds: writing the helper, GO and the waits for the runs
    // and the resets, the wake-ups, reading the results.
    qint64 writeUs = 0;
    qint64 runUs = 0;
    qint64 wakeUs = 0;
    qint64 readUs = 0;
};

} // namespace chipcrc
} // namespace mirx

#endif // MIRX_CHIPCRC_H
