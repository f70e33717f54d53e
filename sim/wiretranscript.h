// mirx-sim's transcript (--transcript FILE): its line format, written by the pty server and read
// back by whoever checks or measures a run. One line per burst of bytes: "<seconds> H>C <hex
// bytes>" for what the chip received (one line per read from the pty), "<seconds> C>H <hex
// bytes>" for a reply, and "<seconds> -- <text>" for a note on an event (reset, fault, line
// change, hang-up). Seconds count from the simulator's start, with microseconds; each byte is two
// upper-case hex digits after a space.
#ifndef MIRX_SIM_WIRETRANSCRIPT_H
#define MIRX_SIM_WIRETRANSCRIPT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

struct TranscriptLine {
    enum class Kind { HostToChip, ChipToHost, Note };
    Kind kind = Kind::Note;
    std::string time;           // seconds since the simulator started, as written
    double seconds = 0;         // the same as a number
    std::vector<uint8_t> bytes; // HostToChip and ChipToHost
    std::string note;           // Note: the text after "-- "
};

// A line longer than this is not one of the transcript's.
constexpr size_t kMaxTranscriptLineChars = size_t(1) << 16;

// The text of one line, without its newline.
std::string FormatTranscriptBytes(double seconds, TranscriptLine::Kind direction,
                                  const std::vector<uint8_t> &bytes);
std::string FormatTranscriptNote(double seconds, const std::string &text);

enum class TranscriptParse {
    Line,     // one of the three forms: `out` holds it
    Other,    // not a transcript line (empty, or another form)
    Malformed // a bytes line whose bytes are not two hex digits each, or an overlong line
};
TranscriptParse ParseTranscriptLine(const std::string &text, TranscriptLine &out);

// The lines of a transcript's text; lines of another form, and malformed ones, are left out.
std::vector<TranscriptLine> ParseTranscript(const std::string &text);

// Writes the transcript file, each line flushed as it is written.
class TranscriptWriter {
public:
    TranscriptWriter() = default;
    ~TranscriptWriter();
    TranscriptWriter(const TranscriptWriter &) = delete;
    TranscriptWriter &operator=(const TranscriptWriter &) = delete;

    // Creates (or truncates) the file; false with errno set when it cannot.
    bool open(const std::string &path);
    bool isOpen() const { return file_ != nullptr; }
    // A bytes line; nothing for no bytes or when no file is open.
    void bytes(double seconds, TranscriptLine::Kind direction, const std::vector<uint8_t> &bytes);
    void note(double seconds, const std::string &text);

private:
    void put(const std::string &line);
    FILE *file_ = nullptr;
};

} // namespace sim

#endif // MIRX_SIM_WIRETRANSCRIPT_H
