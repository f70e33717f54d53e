// The plan of a download, as a value: which pages or sectors to erase, which bytes of them to keep,
// which WRITE frames to send and which ranges to verify. A pure function of the image, the chip's
// geometry, the link profile's frame size and the options; no port, no waits, no output. The
// runner (programmer.h) carries a plan out.
#ifndef MIRX_FLASHPLAN_H
#define MIRX_FLASHPLAN_H

#include "geometry.h"
#include "imagefile.h"

#include <QByteArray>
#include <QtGlobal>

#include <vector>

namespace mirx {

// Where the erase units of a chip lie: the pages of chip types 0 to 6, or the sectors of chip
// type 7; the flash and the SRAM of the model.
struct PlanGeometry {
    bool sectors = false; // chip type 7: the sector division (sectorRange)
    PageGeometry pages{}; // the other chip types
    quint64 flashStart = 0;
    quint64 flashBytes = 0;
    quint64 sramBytes = 0;
};

// What the run asks for.
struct PlanOptions {
    bool erase = false;       // -d --erase: erase the units that hold image bytes first
    bool flashErased = false; // the whole flash was erased earlier in the run: nothing to erase
    int writeFrameBytes = kWriteChunkBytes; // the link profile's WRITE frame
    // The fast link profile: a frame that holds only bytes outside the image is not sent, and a
    // frame of 0xFF over erased flash is not sent either.
    bool fast = false;
    std::vector<Range> knownErased; // flash erased earlier in the run (the whole flash, pages)
};

// A page or sector: its number for the erase command, and its bytes.
struct EraseUnit {
    quint16 number = 0;
    Range range;
    bool operator==(const EraseUnit &o) const { return number == o.number && range == o.range; }
};

// One WRITE of the plan: writePlan's frame over the write extent, at its address.
struct PlanFrame {
    Frame frame; // offset from writeAt, length, and the block marks for the progress
    quint64 address = 0;
    bool send = true;          // false: it holds only bytes outside the image and the kept bytes
    bool skipIfErased = false; // over erased flash: not sent when all its bytes read 0xFF
};

struct FlashPlan {
    // Refused: the units that hold the image cannot be told (no page size, a numbering that does
    // not hold an address). Nothing else is set.
    bool valid = true;
    std::vector<EraseUnit> units; // erased in this order, lowest address first
    std::vector<Range> keep;      // bytes of the erased units outside the image, in address order
    // The bytes to write: from writeAt, size bytes; the image's bytes are in place, the kept
    // bytes are filled in by the runner from the chip, every other byte is 0xFF.
    quint64 writeAt = 0;
    QByteArray bytes;
    std::vector<PlanFrame> frames;
    // For each unit: the index of the last frame that writes into it; once that frame is done,
    // the unit holds what it should.
    std::vector<int> unitLastFrame;
    std::vector<Range> verify; // the image's bytes and the kept bytes (the flat image without
                               // --erase in the standard profile), merged, in address order
};

// The pages or sectors that hold a byte of the segments (in flash), lowest first, each once; empty
// and *valid false when the geometry cannot tell one.
std::vector<EraseUnit> unitsHolding(const PlanGeometry &g, const std::vector<Segment> &segments,
                                    bool *valid);

FlashPlan planDownload(const std::vector<Segment> &segments, const PlanGeometry &g,
                       const PlanOptions &options);

// Ranges sorted and merged where they touch or overlap.
std::vector<Range> mergedRanges(std::vector<Range> ranges);

// The ranges whose chip CRCs tell each unit of plan.units what it holds: for each unit, in order,
// the image's bytes in it (one range per stretch of image bytes in the unit) then the whole unit.
std::vector<Range> unitCheckRanges(const FlashPlan &plan);
// The plan with the chip's CRCs (one per range of unitCheckRanges) applied: a unit whose image
// bytes already hold the image is neither erased nor written (its frames not sent, its bytes not
// kept); a blank unit is written without an erase and keeps nothing. *skipped: the units that
// already held the image; the rest of the plan unchanged.
FlashPlan withChipCrcs(const FlashPlan &plan, const std::vector<quint32> &crcs,
                       std::vector<EraseUnit> *skipped);

} // namespace mirx

#endif // MIRX_FLASHPLAN_H
