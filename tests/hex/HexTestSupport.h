// Helpers shared by the HEX converter tests: record text and conversion into a vector.
#ifndef MIRX_HEX_TEST_SUPPORT_H
#define MIRX_HEX_TEST_SUPPORT_H

#include "Hex2Bin.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// One record line without line end, with a correct checksum.
inline std::string Rec(int type, unsigned offset, const Bytes &data = {}) {
    Bytes raw = {static_cast<unsigned char>(data.size()), static_cast<unsigned char>(offset >> 8),
                 static_cast<unsigned char>(offset), static_cast<unsigned char>(type)};
    raw.insert(raw.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned char b : raw)
        sum += b;
    raw.push_back(static_cast<unsigned char>(-sum));
    std::string text = ":";
    char pair[3];
    for (unsigned char b : raw) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

inline std::string Linear(unsigned upper) {
    return Rec(4, 0, Bytes{uint8_t(upper >> 8), uint8_t(upper)});
}
inline std::string Segment(unsigned seg) {
    return Rec(2, 0, Bytes{uint8_t(seg >> 8), uint8_t(seg)});
}
inline std::string Eof() {
    return Rec(1, 0);
}

// count bytes first, first + 1, ... (modulo 256).
inline Bytes Seq(unsigned char first, std::size_t count) {
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i)
        b[i] = static_cast<unsigned char>(first + i);
    return b;
}

inline std::string Lines(const std::vector<std::string> &records, const std::string &eol = "\r\n") {
    std::string text;
    for (const std::string &r : records)
        text += r + eol;
    return text;
}

// Result of ConvertHexToBin with the image copied out and released.
struct Converted {
    int rc = -1;
    unsigned start = 0;
    Bytes image;
};

inline Converted Convert(const std::string &text) {
    HexToBinData data{};
    Converted out;
    out.rc = ConvertHexToBin(text.c_str(), &data);
    if (out.rc == 0) {
        out.start = data.startAddress;
        out.image.assign(data.image, data.image + data.imageLength);
        std::free(data.image);
    }
    return out;
}

#endif // MIRX_HEX_TEST_SUPPORT_H
