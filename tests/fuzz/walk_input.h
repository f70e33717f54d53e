// The input language of the command-line walk fuzzer: how a byte string becomes an argument vector
// and a script for the operations. The fuzzer decodes with it; the seed writer encodes real
// command lines with it.
//
//   byte 0      control: bits 0-1 the entry (3: the whole program with its restarts, else the
//               walk alone), bits 2-3 how many restarts the operations may ask for
//   byte 1      n, the length of the outcome script
//   n bytes     outcome script: one byte per operation call, in call order (see walk_fuzzer.cpp);
//               calls past its end succeed; the checkpoint after an operation plays the high
//               bits of that operation's byte
//   the rest    word tokens, one argument each:
//                 t < kWordCount            the word kWords[t]
//                 a near-miss token         the next token's argument, altered (they compose)
//                 kRawToken, L, L bytes     those bytes as the argument (cut at a zero byte)
//                 any other byte            kWords[t % kWordCount]
#ifndef MIRX_FUZZ_WALK_INPUT_H
#define MIRX_FUZZ_WALK_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace walkfuzz {

// The word table: the 12 main options, the 33 sub-options and the newer ones, value words of
// every kind the options take, and near misses that differ from a real word by little.
extern const char *const kWords[];
extern const size_t kWordCount;

// Alterations of the next argument: near misses of a real word.
enum NearMiss : uint8_t {
    kUpperCase = 0xE0, // every ASCII letter upper case: "-C", "--FN"
    kLowerCase,        // every ASCII letter lower case: "-rts", "--user"
    kFlipFirstCase,    // the first letter's case flipped
    kExtraDash,        // "-" in front: "--c", "---fn"
    kDropFirst,        // first byte removed: "-fn", "c"
    kDropLast,         // last byte removed: "--f", "-"
    kAppendLetter,     // "x" appended: "-cx"
    kLeadingBlank,     // " " in front
    kTrailingBlank,    // " " appended
    kEmpty,            // replaced by the empty word
    kVeryLong,         // repeated to at least 4096 bytes
    kNonAsciiLatin1,   // "\xff" appended (not UTF-8)
    kNonAsciiUtf8,     // "\xc3\xa9" appended
    kLeadingNonAscii,  // "\x80" in front
    kDoubled,          // the word twice: "-c-c"
    kNearMissEnd,
};

constexpr uint8_t kRawToken = 0xFF;

enum Entry : uint8_t { kWalkEntry = 0, kProgramEntry = 3 };

// What an input means: the argument words (without the program name) and the operations' script.
struct WalkInput {
    bool wholeProgram = false; // runProgram with restarts, else walk alone
    int restartBudget = 0;     // restarts the operations may ask for in the whole program
    std::vector<uint8_t> outcomes;
    std::vector<std::string> words;
};

// Bounds that keep one input cheap: at most this many words, each at most kMaxWordBytes long.
constexpr size_t kMaxWords = 256;
constexpr size_t kMaxWordBytes = 8192;

WalkInput decode(const uint8_t *data, size_t size);

// The shortest input that decodes to `input` (table words by index, other words raw).
std::vector<uint8_t> encode(const WalkInput &input);

} // namespace walkfuzz

#endif
