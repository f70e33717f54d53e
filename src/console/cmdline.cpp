#include "cmdline.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char *const kMainOptions[] = {"-c", "-i", "-e", "-d", "-u",   "-r",
                                    "-p", "-o", "-?", "-v", "-Rts", "-Dtr"};

const char *const kSubOptions[] = {
    "--pn", "--br", "--db", "--pr", "--sb", "--to", "--all", "--sec", "--a", "--fn", "--v", "--o",
    "--erp", "--drp", "--dwp", "--get", "--set", "--ec", "--co", "--lcs", "--s", "--ewp", "--vals",
    "--RDP", "--User", "--Data0", "--Data1", "--WRP0", "--WRP1", "--WRP2", "--WRP3", "--Hi", "--Lo",
    // Ours: the fast link mode, the adapter's reset and BOOT0 lines, the run report and the
    // fast mode without the checksum helper, all sub-options of -c; the erase of the pages under
    // an image, a sub-option of -d.
    "--fast", "--lines", "--erase", "--report", "--no-stub"};

// N follows the table's length, so a new word needs no count changed. Null is turned away here
// because strcmp must not receive it.
template <size_t N> bool oneOf(const char *word, const char *const (&list)[N]) {
    if (!word)
        return false;
    for (const char *w : list)
        if (isp::sameWord(word, w))
            return true;
    return false;
}

} // namespace

namespace isp {

const char *const kWiringWords = "dtr-rts, rts-dtr, dtr-rts-inv or rts-dtr-inv";

namespace {

const struct {
    const char *word;
    Wiring wiring;
} kWirings[] = {{"dtr-rts", Wiring::DtrRts},
                {"rts-dtr", Wiring::RtsDtr},
                {"dtr-rts-inv", Wiring::DtrRtsInv},
                {"rts-dtr-inv", Wiring::RtsDtrInv}};

} // namespace

const char *wiringWord(Wiring wiring) {
    for (const auto &w : kWirings)
        if (w.wiring == wiring)
            return w.word;
    // Reached for Wiring::None, which has no table entry.
    return "";
}

// *wiring is written only on a match, so the caller's value survives an unknown word.
bool wiringValue(const char *word, Wiring *wiring) {
    for (const auto &w : kWirings) {
        if (sameWord(word, w.word)) {
            *wiring = w.wiring;
            return true;
        }
    }
    return false;
}

} // namespace isp

bool IsFatherCmd(const char *word) {
    return oneOf(word, kMainOptions);
}

bool IsSubCmd(const char *word) {
    return oneOf(word, kSubOptions);
}

// A lower-case "odd" also ends up as even parity. The word must not be null, since it goes
// straight to strcmp.
int ParityToInt(const char *word) {
    if (isp::sameWord(word, "NONE"))
        return isp::kParityNone;
    if (isp::sameWord(word, "ODD"))
        return isp::kParityOdd;
    return isp::kParityEven;
}

int ModeToInt(const char *word) {
    if (isp::sameWord(word, "ECHO"))
        return 1;
    if (isp::sameWord(word, "LISTEN"))
        return 2;
    return 0;
}

bool StatusToBool(const char *word) {
    return isp::sameWord(word, "ON");
}

namespace isp {

bool sameWord(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;
}

int decimalValue(const char *word) {
    return static_cast<int>(std::strtol(word, nullptr, 10));
}

bool wholeDecimal(const char *word, long *value) {
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale ERANGE would reject a good
    // number.
    errno = 0;
    const long v = std::strtol(word, &end, 10);
    if (end == word || *end != '\0' || errno == ERANGE)
        return false;
    // strtol also accepts a word made only of blanks and a sign; it must hold a digit.
    bool digit = false;
    for (const char *p = word; *p; ++p)
        digit = digit || (*p >= '0' && *p <= '9');
    if (!digit)
        return false;
    *value = v;
    return true;
}

// A result of 0 means either address zero or a rejected word.
quint64 hexAddress(const char *word) {
    const char *p = word;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    quint64 value = 0;
    if (*p == '\0')
        return 0;
    for (; *p; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            return 0;
        // Sixteen significant digits fill the value; leading zeros do not count towards them.
        if (value >> 60)
            return 0; // one more digit would not fit
        // "1F" gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | static_cast<quint64>(digit);
    }
    return value;
}

} // namespace isp
