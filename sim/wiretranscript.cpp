#include "wiretranscript.h"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace sim {
namespace {

const char *DirectionWord(TranscriptLine::Kind kind) {
    return kind == TranscriptLine::Kind::HostToChip ? "H>C" : "C>H";
}

std::string Stamp(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string FormatTranscriptBytes(double seconds, TranscriptLine::Kind direction,
                                  const std::vector<uint8_t> &bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = Stamp(seconds) + " " + DirectionWord(direction);
    line.reserve(line.size() + 3 * bytes.size());
    for (uint8_t b : bytes) {
        line += ' ';
        line += kHex[b >> 4];
        line += kHex[b & 0x0F];
    }
    return line;
}

std::string FormatTranscriptNote(double seconds, const std::string &text) {
    return Stamp(seconds) + " -- " + text;
}

TranscriptParse ParseTranscriptLine(const std::string &text, TranscriptLine &out) {
    if (text.size() > kMaxTranscriptLineChars)
        return TranscriptParse::Malformed;
    std::istringstream words(text);
    TranscriptLine l;
    std::string direction;
    if (!(words >> l.time >> direction))
        return TranscriptParse::Other;
    char *end = nullptr;
    l.seconds = std::strtod(l.time.c_str(), &end);
    if (end == l.time.c_str() || *end != '\0')
        return TranscriptParse::Other;
    if (direction == "--") {
        const size_t at = text.find("-- ");
        l.kind = TranscriptLine::Kind::Note;
        l.note = at == std::string::npos ? "" : text.substr(at + 3);
        out = std::move(l);
        return TranscriptParse::Line;
    }
    if (direction != "H>C" && direction != "C>H")
        return TranscriptParse::Other;
    l.kind =
        direction == "H>C" ? TranscriptLine::Kind::HostToChip : TranscriptLine::Kind::ChipToHost;
    std::string word;
    while (words >> word) {
        const int hi = word.size() == 2 ? HexDigit(word[0]) : -1;
        const int lo = word.size() == 2 ? HexDigit(word[1]) : -1;
        if (hi < 0 || lo < 0)
            return TranscriptParse::Malformed;
        l.bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    out = std::move(l);
    return TranscriptParse::Line;
}

std::vector<TranscriptLine> ParseTranscript(const std::string &text) {
    std::vector<TranscriptLine> lines;
    std::istringstream in(text);
    std::string line;
    TranscriptLine l;
    while (std::getline(in, line))
        if (ParseTranscriptLine(line, l) == TranscriptParse::Line)
            lines.push_back(std::move(l));
    return lines;
}

TranscriptWriter::~TranscriptWriter() {
    if (file_)
        std::fclose(file_);
}

bool TranscriptWriter::open(const std::string &path) {
    if (file_)
        std::fclose(file_);
    file_ = std::fopen(path.c_str(), "we");
    return file_ != nullptr;
}

void TranscriptWriter::bytes(double seconds, TranscriptLine::Kind direction,
                             const std::vector<uint8_t> &bytes) {
    if (!bytes.empty())
        put(FormatTranscriptBytes(seconds, direction, bytes));
}

void TranscriptWriter::note(double seconds, const std::string &text) {
    put(FormatTranscriptNote(seconds, text));
}

void TranscriptWriter::put(const std::string &line) {
    if (!file_)
        return;
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

} // namespace sim
