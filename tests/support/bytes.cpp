/*
 * Makes repeatable test bytes and renders byte strings as text for failure messages, next to two
 * plain string helpers; the functions share no state, and firstDifference prints its excerpts
 * through hex.
 */
#include "bytes.h"

#include <cstdint>
#include <cstdio>

namespace mirx_test {

Bytes pattern(size_t n, unsigned seed) {
    Bytes bytes(n, '\0');
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps, so a given seed yields the same bytes on each run.
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>((x >> 16) % 0x7F);
    }
    return bytes;
}

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<char>(v));
    return bytes;
}

std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    // Reading as unsigned char keeps 0xFF from sign-extending to FFFFFFFF; three characters and
    // the terminator fill buf exactly.
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

std::string firstDifference(const Bytes &actual, const Bytes &expected) {
    if (actual == expected)
        return "";
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    // If one string is a prefix of the other, i is the shorter size and that side's excerpt is
    // empty.
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at offset " + std::to_string(i) +
           "\n  actual:   " + hex(actual.substr(i, 16)) +
           "\n  expected: " + hex(expected.substr(i, 16));
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
    // The search resumes past the inserted text, so replacing "a" by "aa" ends.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace mirx_test
