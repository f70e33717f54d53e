#include "transcript.h"

#include "files.h"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace mirx_test {
namespace {

// A transcript byte: two hex digits.
bool byteOf(const std::string &word, uint8_t *b) {
    char *end = nullptr;
    const unsigned long v = std::strtoul(word.c_str(), &end, 16);
    if (word.empty() || *end != '\0' || v > 0xFF)
        return false;
    *b = static_cast<uint8_t>(v);
    return true;
}

} // namespace

std::vector<TranscriptLine> parseTranscript(const std::string &text) {
    std::vector<TranscriptLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        TranscriptLine l;
        std::string direction;
        if (!(words >> l.time >> direction))
            continue;
        if (direction == "--") {
            const size_t at = line.find("-- ");
            l.kind = TranscriptLine::Kind::Note;
            l.note = at == std::string::npos ? "" : line.substr(at + 3);
            lines.push_back(std::move(l));
            continue;
        }
        if (direction != "H>C" && direction != "C>H")
            continue;
        l.kind = direction == "H>C" ? TranscriptLine::Kind::HostToChip
                                    : TranscriptLine::Kind::ChipToHost;
        std::string word;
        uint8_t b = 0;
        while (words >> word && byteOf(word, &b))
            l.bytes.push_back(b);
        lines.push_back(std::move(l));
    }
    return lines;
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
    if (!frame.bytes.empty())
        frames.push_back(frame);
    return frames;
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
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        tail += all[i] + "\n";
    return tail;
}

} // namespace mirx_test
