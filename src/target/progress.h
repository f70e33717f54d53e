// What a flash write reports while it runs. The target layer only raises these events; the
// console, which owns standard output, turns them into text.
#ifndef MIRX_PROGRESS_H
#define MIRX_PROGRESS_H

#include <QtGlobal>

namespace mirx {

class WriteProgress {
public:
    virtual ~WriteProgress() = default;
    // The first frame of the first whole 1 KB block is about to go out.
    virtual void writeStarted() = 0;
    // A whole block is written: percent of the image is on the chip (rounded down).
    virtual void blockWritten(unsigned percent) = 0;
    // The last frame of a tail that is not a multiple of the tail chunk is written.
    virtual void tailWritten() = 0;
    // A frame was refused or not answered; block is the frame's 1 KB block (1 based), or 0 for a
    // frame of the tail after the whole blocks.
    virtual void writeFailed(qint64 block) = 0;
};

} // namespace mirx

#endif // MIRX_PROGRESS_H
