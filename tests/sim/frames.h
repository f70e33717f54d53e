// Host-side frames as the tests send them to the virtual chip, built byte by byte here.
#ifndef MIRX_SIM_TEST_FRAMES_H
#define MIRX_SIM_TEST_FRAMES_H

#include <cstdint>
#include <vector>

namespace frames {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Cmd(uint8_t c) {
    return {c, uint8_t(~c)};
}

// The checksum is the XOR of the four address bytes: 0x08000400 becomes 08 00 04 00 0C.
inline Bytes Address(uint32_t a) {
    Bytes b = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    b.push_back(b[0] ^ b[1] ^ b[2] ^ b[3]);
    return b;
}

// Holds n - 1, so one byte covers 1 to 256: a count of 256 becomes FF 00.
inline Bytes ReadCount(int n) {
    return {uint8_t(n - 1), uint8_t(~uint8_t(n - 1))};
}

// Count byte, data, XOR checksum.
inline Bytes WriteData(const Bytes &data) {
    Bytes b = {uint8_t(data.size() - 1)};
    uint8_t x = b[0];
    for (uint8_t d : data) {
        b.push_back(d);
        x ^= d;
    }
    b.push_back(x);
    return b;
}

inline Bytes ErasePages(const Bytes &pages) {
    return WriteData(pages);
}

// The count less one and the page numbers go high byte first, and the checksum covers both: page
// 256 alone becomes 00 00 01 00 01.
inline Bytes ExtErasePages(const std::vector<uint16_t> &pages) {
    uint16_t k = uint16_t(pages.size() - 1);
    Bytes b = {uint8_t(k >> 8), uint8_t(k)};
    for (uint16_t p : pages) {
        b.push_back(uint8_t(p >> 8));
        b.push_back(uint8_t(p));
    }
    uint8_t x = 0;
    for (uint8_t v : b)
        x ^= v;
    b.push_back(x);
    return b;
}

// Uses only the low byte of code, as the high byte is fixed at FF.
inline Bytes ExtEraseCode(uint16_t code) {
    return {0xFF, uint8_t(code), uint8_t(0xFF ^ uint8_t(code))};
}

} // namespace frames

#endif
