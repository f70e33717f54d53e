/*
 * Turns address-tagged segments into Intel HEX text and into the flat image that the text
 * describes. intelHex cuts the segments into records and hexRecord encodes each one, checksum
 * included. flatImage lays the same segments out from lowestAddress upwards, so the two results
 * can be compared.
 */
#include "intel_hex.h"

#include <algorithm>
#include <climits>

namespace mirx_test {
namespace {

std::string hexRecord(int type, uint16_t address, const Bytes &data) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::vector<uint8_t> record;
    record.push_back(static_cast<uint8_t>(data.size()));
    record.push_back(static_cast<uint8_t>(address >> 8));
    record.push_back(static_cast<uint8_t>(address & 0xFF));
    record.push_back(static_cast<uint8_t>(type));
    for (char c : data)
        record.push_back(static_cast<uint8_t>(c));
    uint8_t sum = 0;
    for (uint8_t b : record)
        sum = static_cast<uint8_t>(sum + b);
    // The checksum makes all record bytes sum to 0 modulo 256: the end record 00 00 00 01 gets FF,
    // giving ":00000001FF".
    record.push_back(static_cast<uint8_t>(0x100 - sum));
    std::string line = ":";
    for (uint8_t b : record) {
        line.push_back(kDigits[b >> 4]);
        line.push_back(kDigits[b & 0x0F]);
    }
    return line + "\n";
}

} // namespace

std::string intelHex(const std::vector<HexSegment> &segments) {
    std::string text;
    bool haveBase = false;
    uint32_t base = 0;
    for (const HexSegment &s : segments) {
        size_t done = 0;
        while (done < s.data.size()) {
            const uint32_t address = s.address + static_cast<uint32_t>(done);
            // Data records carry only the low 16 address bits, so a type 4 record must precede
            // them whenever the upper half changes. haveBase forces the first one even when that
            // half is 0, and base carries over between segments.
            if (!haveBase || (address >> 16) != base) {
                base = address >> 16;
                haveBase = true;
                text += hexRecord(4, 0, bytesOf({int(base >> 8), int(base & 0xFF)}));
            }
            const size_t toBoundary = 0x10000 - (address & 0xFFFF);
            // A record never crosses a 64 KB boundary: at 0x0800FFF8 at most 8 bytes fit, and the
            // next pass starts at 0x08010000 with a new base.
            const size_t n = std::min({size_t(16), s.data.size() - done, toBoundary});
            text += hexRecord(0, static_cast<uint16_t>(address & 0xFFFF), s.data.substr(done, n));
            done += n;
        }
    }
    return text + hexRecord(1, 0, Bytes());
}

uint32_t lowestAddress(const std::vector<HexSegment> &segments) {
    // With no segments this value is returned as it is, and flatImage then yields an empty image.
    uint32_t low = UINT32_MAX;
    for (const HexSegment &s : segments)
        low = std::min(low, s.address);
    return low;
}

Bytes flatImage(const std::vector<HexSegment> &segments) {
    const uint32_t low = lowestAddress(segments);
    uint32_t high = low;
    for (const HexSegment &s : segments)
        high = std::max(high, s.address + static_cast<uint32_t>(s.data.size()));
    Bytes image(high - low, '\xFF');
    // Gaps keep the 0xFF fill; where segments overlap, the later one wins.
    for (const HexSegment &s : segments)
        image.replace(s.address - low, s.data.size(), s.data);
    return image;
}

} // namespace mirx_test
