// Byte strings and texts for the tests: images made of a fixed pseudo-random sequence, hex dumps,
// the first difference of two images, and the placeholders of expected texts.
#ifndef MIRX_TESTS_SUPPORT_BYTES_H
#define MIRX_TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <initializer_list>
#include <string>

namespace mirx_test {

// Raw bytes; std::string so that gtest prints differences with escapes.
using Bytes = std::string;

// n bytes of a fixed pseudo-random sequence chosen by seed. The bytes stay below 0x7F, so an
// image never holds the wake-up byte.
Bytes pattern(size_t n, unsigned seed);
Bytes bytesOf(std::initializer_list<int> values);
// The bytes as upper-case hex pairs, each followed by a space.
std::string hex(const Bytes &b);
// "" when equal, else the sizes and where the two first differ, with the bytes from there.
std::string firstDifference(const Bytes &actual, const Bytes &expected);

// s with every `from` replaced by `to`, left to right (a replacement is not searched again).
std::string replaceAll(std::string s, const std::string &from, const std::string &to);
bool endsWith(const std::string &s, const std::string &tail);

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_BYTES_H
