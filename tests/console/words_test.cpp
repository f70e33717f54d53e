// The console's word classes, vocabulary and value parsing.
#include "cmdline.h"

#include <gtest/gtest.h>

namespace {

const char *const kMainWords[] = {"-c", "-i", "-e", "-d", "-u",   "-r",
                                  "-p", "-o", "-?", "-v", "-Rts", "-Dtr"};

// Some words begin others, as --s begins --sb, --set and --sec, so a lookup that stops at a
// matching prefix would confuse them.
const char *const kSubWords[] = {
    "--pn",   "--br",    "--db",    "--pr",    "--sb",     "--to",     "--all",  "--sec",
    "--a",    "--fn",    "--v",     "--o",     "--erp",    "--drp",    "--dwp",  "--get",
    "--set",  "--ec",    "--co",    "--lcs",   "--s",      "--ewp",    "--vals", "--RDP",
    "--User", "--Data0", "--Data1", "--WRP0",  "--WRP1",   "--WRP2",   "--WRP3", "--Hi",
    "--Lo",   "--fast",  "--lines", "--erase", "--report", "--no-stub"};

// The lists hold the whole vocabulary: every main-option and sub-option word.
static_assert(std::size(kMainWords) == 12);
// An entry added or dropped above stops the build until the number here is changed with it.
static_assert(std::size(kSubWords) == 38);

// Near misses: other case, prefixes, extensions, a sub-option with one dash and the reverse.
const char *const kNeither[] = {
    "-C",     "-I",     "-rts",    "-dtr",       "--FN",     "--ALL",     "--rdp",   "--hi",
    "-",      "--",     "",        "-cc",        "-c ",      " -c",       "--fnx",   "--f",
    "-fn",    "--c",    "c",       "fn",         "--?",      "-Rt",       "--get=",  "--Data",
    "--FAST", "--line", "--fast ", "--no-stubs", "--nostub", "--No-stub", "-no-stub"};

// Each listed word goes to both predicates, so the test also proves the two classes share no word.
TEST(WordClass, MainAndSubOptionWordsExactlyAndCaseSensitive) {
    for (const char *w : kMainWords) {
        EXPECT_TRUE(IsFatherCmd(w)) << w;
        EXPECT_FALSE(IsSubCmd(w)) << w;
    }
    for (const char *w : kSubWords) {
        EXPECT_TRUE(IsSubCmd(w)) << w;
        EXPECT_FALSE(IsFatherCmd(w)) << w;
    }
    for (const char *w : kNeither) {
        // The brackets make the empty word and the ones with a leading or trailing space visible
        // in a failure message.
        EXPECT_FALSE(IsFatherCmd(w)) << "[" << w << "]";
        EXPECT_FALSE(IsSubCmd(w)) << "[" << w << "]";
    }
}

// Each word goes through all three converters, which pins their fallbacks too: an unknown word
// gives parity 2, the same as EVEN, mode 0 and status false. So "none" yields 2, not the 0 of
// "NONE".
TEST(WordClass, Vocabulary) {
    const struct {
        const char *word;
        int parity, mode;
        bool status;
    } cases[] = {
        {"NONE", 0, 0, false},   {"ODD", 1, 0, false},    {"EVEN", 2, 0, false},
        {"none", 2, 0, false},   {"OFF", 2, 0, false},    {"ECHO", 2, 1, false},
        {"LISTEN", 2, 2, false}, {"listen", 2, 0, false}, {"ON", 2, 0, true},
        {"on", 2, 0, false},     {"", 2, 0, false},       {"ONE", 2, 0, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ParityToInt(c.word), c.parity) << c.word;
        EXPECT_EQ(ModeToInt(c.word), c.mode) << c.word;
        EXPECT_EQ(StatusToBool(c.word), c.status) << c.word;
    }
}

// decimalValue keeps the digits read before the first bad character, so "12ab" gives 12, and
// "fast" gives 0 just as "0" does; only wholeDecimal tells these apart. The overflow row relies on
// a 64-bit long: the low 32 bits of LONG_MAX are all ones, which is -1 as an int.
TEST(Values, DecimalAsStrtolReadsIt) {
    const struct {
        const char *word;
        int value;
        bool whole;
    } cases[] = {
        {"115200", 115200, true}, {" 42", 42, true},
        {"+7", 7, true},          {"-1", -1, true},
        {"12ab", 12, false},      {"fast", 0, false},
        {"", 0, false},           {"-", 0, false},
        {" ", 0, false},          {"0", 0, true},
        {"007", 7, true},         {"99999999999999999999", -1, false}, // LONG_MAX kept as int,
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(isp::decimalValue(c.word), c.value);
        // No row expects 12345, so a wholeDecimal that returned true without storing its result
        // would fail the comparison below.
        long v = 12345;
        EXPECT_EQ(isp::wholeDecimal(c.word, &v), c.whole);
        // After a refusal nothing is required of v.
        if (c.whole) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// Unlike the decimal reader, hexAddress takes no leading space or sign and keeps no valid
// beginning: "80000g0" gives 0, not 0x80000. The limit is on the value, not the length, so leading
// zeros do no harm.
TEST(Values, HexAddressWithOrWithoutPrefix) {
    const struct {
        const char *word;
        quint64 value;
    } cases[] = {
        {"8000000", 0x8000000},
        {"0x8000000", 0x8000000},
        {"0X08000000", 0x8000000},
        {"aBcDeF", 0xabcdef},
        {"ffffffffffffffff", 0xffffffffffffffffull},
        {"0x0000000000000000001", 1},
        {"1ffffffffffffffff", 0}, // 65 bits
        {"zz", 0},
        {"80000g0", 0},
        {"0x", 0},
        {"", 0},
        {" 10", 0},
        {"-10", 0},
        {"x10", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isp::hexAddress(c.word), c.value) << c.word;
}

} // namespace
