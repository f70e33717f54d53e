// Intel HEX files for the tests, written from address-and-bytes segments.
#ifndef MIRX_TESTS_SUPPORT_INTEL_HEX_H
#define MIRX_TESTS_SUPPORT_INTEL_HEX_H

#include "bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirx_test {

// Data for an Intel HEX file: bytes starting at an absolute address.
struct HexSegment {
    uint32_t address;
    Bytes data;
};
// The text of an Intel HEX file holding the segments: a type-04 record whenever the upper half of
// the address changes, data records of up to 16 bytes that do not cross a 64 KB boundary, and the
// end-of-file record; LF line ends.
std::string intelHex(const std::vector<HexSegment> &segments);
// The flat image the segments make: from the lowest to the highest address, holes 0xFF.
Bytes flatImage(const std::vector<HexSegment> &segments);
uint32_t lowestAddress(const std::vector<HexSegment> &segments);

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_INTEL_HEX_H
