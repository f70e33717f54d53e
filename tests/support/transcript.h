// mirx-sim's transcript (--transcript FILE) read back, in the line format of wiretranscript.h, and
// what the tests look for in it.
#ifndef MIRX_TESTS_SUPPORT_TRANSCRIPT_H
#define MIRX_TESTS_SUPPORT_TRANSCRIPT_H

#include "wiretranscript.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirx_test {

using TranscriptLine = sim::TranscriptLine;

// The lines of a transcript's text; lines of another form are left out.
std::vector<TranscriptLine> parseTranscript(const std::string &text);
// The transcript file's lines; none when it cannot be read.
std::vector<TranscriptLine> readTranscript(const std::string &path);

// The texts of the notes, in order.
std::vector<std::string> notesOf(const std::vector<TranscriptLine> &lines);

// What the host sent, cut into frames at the chip's answers. The transcript has one line per read
// from the pty, so a frame may be spread over several lines; but the host sends a frame only after
// the chip has answered the one before, so the bytes between two answers make one frame (a chip
// that never answers gets everything as one). With each frame, the number of reads from the pty
// (transcript lines) it arrived in.
struct HostFrame {
    std::vector<uint8_t> bytes;
    int reads = 0;
};
std::vector<HostFrame> hostFrameReads(const std::vector<TranscriptLine> &lines);
std::vector<HostFrame> hostFrameReads(const std::string &transcriptPath);
// The same frames, bytes only.
std::vector<std::vector<uint8_t>> hostFrames(const std::string &transcriptPath);

// A reset the chip made after a command (the note "reset", alone or last on the note of the
// command's final reply), and what the host sent next.
struct ResetPause {
    double resetAt = 0;        // seconds: the time of the note
    double nextSentAt = -1;    // seconds: the host's next bytes after it; -1 when none came
    bool nextIsWakeUp = false; // those bytes are the wake-up byte 0x7F alone
    int command = -1;          // the command byte of the command that reset the chip; -1: none
    uint32_t address = 0;      // its address field, for a command that has one (WRITE)
    // Milliseconds from the reset to the host's next bytes; -1 when none came.
    double pauseMs() const { return nextSentAt < 0 ? -1 : (nextSentAt - resetAt) * 1000; }
};
// The resets of a transcript in order. The command is the last command pair the host sent
// before the reset (a byte and its complement, alone in their frame), and its address the first
// four bytes of the frame after it.
std::vector<ResetPause> resetPauses(const std::vector<TranscriptLine> &lines);

// The last `lines` lines of the transcript file as written, to show what went over the wire.
std::string transcriptTail(const std::string &path, size_t lines);

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_TRANSCRIPT_H
