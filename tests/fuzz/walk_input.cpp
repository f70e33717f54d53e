#include "walk_input.h"

#include <algorithm>
#include <cctype>

namespace walkfuzz {

// New words go at the end, so that the committed seeds keep their meaning.
const char *const kWords[] = {
    // The main options.
    "-c", "-i", "-e", "-d", "-u", "-r", "-p", "-o", "-?", "-v", "-Rts", "-Dtr",
    // The sub-options.
    "--pn", "--br", "--db", "--pr", "--sb", "--to", "--all", "--sec", "--a", "--fn", "--v", "--o",
    "--erp", "--drp", "--dwp", "--get", "--set", "--ec", "--co", "--lcs", "--s", "--ewp", "--vals",
    "--RDP", "--User", "--Data0", "--Data1", "--WRP0", "--WRP1", "--WRP2", "--WRP3", "--Hi", "--Lo",
    // Sub-options of the faster profile and the reset wiring.
    "--fast", "--lines",
    // Decimal values: speeds, time-outs, page counts and codes, and the edges of int and long.
    "0", "1", "2", "3", "7", "8", "-1", "63", "64", "255", "256", "1000", "5000", "9600", "57600",
    "115200", "2147483647", "2147483648", "-2147483649", "9223372036854775807",
    "9223372036854775808", "99999999999999999999", " 12", "+5", "-", "+", " ", "1.5", "5x", "fast",
    // Hexadecimal addresses.
    "0x8000000", "8000000", "0x08000000", "0X20000000", "1FFFF800", "0x", "0X", "FFFFFFFFFFFFFFFF",
    "10000000000000000", "0xFFFFFFFFFFFFFFFF", "zz", "0xg", "08000000h",
    // File names and device paths.
    "a.bin", "fw.hex", "o.bin", "missing.bin", "/dev/ttyUSB0", "/dev/ttyS1", "/dev/null", "/", ".",
    "fw_\xc3\xa9.bin", "fw\xff.bin",
    // Model names: one of each chip type, a name from the usage text and some that are not.
    "MirxF041FPN1", "MirxF1C1CTN1", "MirxH2F1CTN2", "MirxG3B2FPH3", "MirxP5E1CTN2", "MirxQ7C2CTH4",
    "MirxQ7K2VBN4", "mirxf041fpn1", "silent", "X",
    // Parity, mode and status words, and the four reset wirings.
    "NONE", "ODD", "EVEN", "none", "ON", "OFF", "ECHO", "LISTEN", "dtr-rts", "rts-dtr",
    "dtr-rts-inv", "rts-dtr-inv", "DTR-RTS", "dtr_rts", "rts-dtr-",
    // Plain words and near misses written out.
    "", "foo", "x", "auto", "-C", "-I", "--FN", "--Fn", "---fn", "--", "-cc", "--pn=/dev/ttyS1",
    "-c ", "\u2014fn", "--fast=1", "--line", "-fast",
    // The erase of an image's pages (-d), the run report (-c), and image files of other formats.
    "--erase", "--report", "--Erase", "report.jsonl", "fw.elf", "fw.S19",
    // The fast mode without its checksum helper (-c).
    "--no-stub", "--nostub"};

const size_t kWordCount = sizeof kWords / sizeof kWords[0];

static_assert(sizeof kWords / sizeof kWords[0] < kUpperCase,
              "word indices must stay below the near-miss tokens");

namespace {

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    uint8_t next() { return done() ? 0 : *p_++; }
    size_t left() const { return size_t(end_ - p_); }
    const uint8_t *here() const { return p_; }
    void skip(size_t n) { p_ += std::min(n, left()); }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

void alter(std::string &w, uint8_t how) {
    switch (how) {
    case kUpperCase:
        for (char &c : w)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        break;
    case kLowerCase:
        for (char &c : w)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        break;
    case kFlipFirstCase:
        for (char &c : w) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (std::isalpha(u)) {
                c = char(std::isupper(u) ? std::tolower(u) : std::toupper(u));
                break;
            }
        }
        break;
    case kExtraDash:
        w.insert(0, 1, '-');
        break;
    case kDropFirst:
        if (!w.empty())
            w.erase(0, 1);
        break;
    case kDropLast:
        if (!w.empty())
            w.pop_back();
        break;
    case kAppendLetter:
        w += 'x';
        break;
    case kLeadingBlank:
        w.insert(0, 1, ' ');
        break;
    case kTrailingBlank:
        w += ' ';
        break;
    case kEmpty:
        w.clear();
        break;
    case kVeryLong: {
        const std::string unit = w.empty() ? std::string("a") : w;
        while (w.size() < 4096)
            w += unit;
        break;
    }
    case kNonAsciiLatin1:
        w += '\xff';
        break;
    case kNonAsciiUtf8:
        w += "\xc3\xa9";
        break;
    case kLeadingNonAscii:
        w.insert(0, 1, '\x80');
        break;
    case kDoubled:
        w += w;
        break;
    default:
        break;
    }
    if (w.size() > kMaxWordBytes)
        w.resize(kMaxWordBytes);
}

// One argument from the tokens at the reader; false when the tokens ran out before a word.
bool readWord(Reader &in, std::string &word) {
    std::vector<uint8_t> pending; // near misses, applied innermost first
    while (!in.done()) {
        const uint8_t t = in.next();
        if (t >= kUpperCase && t < kNearMissEnd) {
            pending.push_back(t);
            continue;
        }
        if (t == kRawToken) {
            const size_t n = std::min<size_t>(in.next(), in.left());
            const char *raw = reinterpret_cast<const char *>(in.here());
            word.assign(raw, std::find(raw, raw + n, '\0'));
            in.skip(n);
        } else {
            word = kWords[t % kWordCount];
        }
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            alter(word, *it);
        return true;
    }
    return false;
}

} // namespace

WalkInput decode(const uint8_t *data, size_t size) {
    Reader in(data, size);
    WalkInput input;
    const uint8_t control = in.next();
    input.wholeProgram = (control & 3) == kProgramEntry;
    input.restartBudget = (control >> 2) & 3;
    const size_t n = std::min<size_t>(in.next(), in.left());
    input.outcomes.assign(in.here(), in.here() + n);
    in.skip(n);
    std::string word;
    while (input.words.size() < kMaxWords && readWord(in, word))
        input.words.push_back(word);
    return input;
}

std::vector<uint8_t> encode(const WalkInput &input) {
    std::vector<uint8_t> out;
    out.push_back(uint8_t((input.wholeProgram ? kProgramEntry : kWalkEntry) |
                          (input.restartBudget & 3) << 2));
    out.push_back(uint8_t(std::min<size_t>(input.outcomes.size(), 255)));
    out.insert(out.end(), input.outcomes.begin(), input.outcomes.begin() + out[1]);
    for (const std::string &w : input.words) {
        const auto known =
            std::find_if(kWords, kWords + kWordCount, [&](const char *k) { return w == k; });
        if (known != kWords + kWordCount) {
            out.push_back(uint8_t(known - kWords));
        } else {
            const size_t n = std::min<size_t>(w.size(), 255);
            out.push_back(kRawToken);
            out.push_back(uint8_t(n));
            out.insert(out.end(), w.begin(), w.begin() + long(n));
        }
    }
    return out;
}

} // namespace walkfuzz
