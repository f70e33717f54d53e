#include "transcript.h"

#include "files.h"

#include <sstream>
#include <utility>

namespace mirx_test {
namespace {

// A note that says the chip resets after the reply it comes with: "reset", or ", reset" last.
bool isResetNote(const std::string &note) {
    // "ACK, reset" counts and "no reset" does not, because the comma is part of the match.
    const std::string last = ", reset";
    return note == "reset" || (note.size() > last.size() &&
                               note.compare(note.size() - last.size(), last.size(), last) == 0);
}

} // namespace

std::vector<TranscriptLine> parseTranscript(const std::string &text) {
    return sim::ParseTranscript(text);
}

std::vector<TranscriptLine> readTranscript(const std::string &path) {
    return parseTranscript(readFile(path));
}

std::vector<std::string> notesOf(const std::vector<TranscriptLine> &lines) {
    std::vector<std::string> notes;
    for (const TranscriptLine &l : lines)
        if (l.kind == TranscriptLine::Kind::Note)
            notes.push_back(l.note);
    return notes;
}

std::vector<HostFrame> hostFrameReads(const std::vector<TranscriptLine> &lines) {
    std::vector<HostFrame> frames;
    HostFrame frame;
    for (const TranscriptLine &l : lines) {
        if (l.kind == TranscriptLine::Kind::ChipToHost && !frame.bytes.empty()) {
            frames.push_back(frame);
            frame = HostFrame();
        }
        if (l.kind != TranscriptLine::Kind::HostToChip)
            continue;
        ++frame.reads;
        frame.bytes.insert(frame.bytes.end(), l.bytes.begin(), l.bytes.end());
    }
    // The last frame may have had no reply.
    if (!frame.bytes.empty())
        frames.push_back(frame);
    return frames;
}

std::vector<ResetPause> resetPauses(const std::vector<TranscriptLine> &lines) {
    std::vector<ResetPause> pauses;
    std::vector<std::vector<uint8_t>> frames; // host frames so far, the last one maybe still open
    bool frameOpen = false;
    std::vector<size_t> waiting; // pauses whose next host bytes have not come yet
    for (const TranscriptLine &l : lines) {
        if (l.kind == TranscriptLine::Kind::ChipToHost) {
            frameOpen = false;
        } else if (l.kind == TranscriptLine::Kind::HostToChip && !l.bytes.empty()) {
            for (size_t i : waiting) {
                pauses[i].nextSentAt = l.seconds;
                pauses[i].nextIsWakeUp = l.bytes == std::vector<uint8_t>{0x7F};
            }
            waiting.clear();
            if (!frameOpen)
                frames.emplace_back();
            frameOpen = true;
            frames.back().insert(frames.back().end(), l.bytes.begin(), l.bytes.end());
        } else if (l.kind == TranscriptLine::Kind::Note && isResetNote(l.note)) {
            ResetPause p;
            p.resetAt = l.seconds;
            for (size_t k = frames.size(); k-- > 0;) {
                const std::vector<uint8_t> &f = frames[k];
                if (f.size() != 2 || (f[0] ^ f[1]) != 0xFF)
                    continue;
                p.command = f[0];
                if (k + 1 < frames.size() && frames[k + 1].size() >= 4) {
                    const std::vector<uint8_t> &a = frames[k + 1];
                    p.address = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 |
                                uint32_t(a[3]);
                }
                break;
            }
            waiting.push_back(pauses.size());
            pauses.push_back(p);
        }
    }
    return pauses;
}

std::vector<HostFrame> hostFrameReads(const std::string &transcriptPath) {
    return hostFrameReads(readTranscript(transcriptPath));
}

std::vector<std::vector<uint8_t>> hostFrames(const std::string &transcriptPath) {
    std::vector<std::vector<uint8_t>> frames;
    for (HostFrame &f : hostFrameReads(transcriptPath))
        frames.push_back(std::move(f.bytes));
    return frames;
}

std::string transcriptTail(const std::string &path, size_t lines) {
    std::istringstream text(readFile(path));
    std::vector<std::string> all;
    std::string line;
    while (std::getline(text, line))
        all.push_back(line);
    std::string tail;
    // The comparison guards the unsigned subtraction: 5 lines with a limit of 2 start at index 3,
    // and a shorter file is given whole.
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        tail += all[i] + "\n";
    return tail;
}

} // namespace mirx_test
