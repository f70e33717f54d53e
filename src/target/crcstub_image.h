// The flash checksum helper as built from stub/crcstub.S: its code (the vector, the code and the
// literals, the first kCodeBytes bytes of its 2 KB) and where the rest of its 2 KB lies. The
// definitions are generated (crcstub_image.cpp, `make stub`), so that a build needs no ARM tools.
#ifndef MIRX_CRCSTUB_IMAGE_H
#define MIRX_CRCSTUB_IMAGE_H

#include <cstdint>

namespace mirx {
namespace crcstub {

// Offsets from the helper's base, in bytes, and its limits.
struct Layout {
    std::uint32_t params;    // the parameter block: nonce, range count N, N (address, length)
    std::uint32_t results;   // magic, nonce, parameter CRC, status, N CRCs, seal
    std::uint32_t stackTop;  // the initial stack pointer
    std::uint32_t table;     // the 1 KB CRC table the helper builds
    std::uint32_t footprint; // all of it: the bytes of SRAM the helper needs
    int maxRanges;           // ranges one run takes
    std::uint32_t magic;     // the results' first word, written last
};

// The vector's two words hold offsets from the base (the stack top, the entry with its Thumb
// bit); the host adds the base it places the helper at.
extern const unsigned char kCode[];
extern const int kCodeBytes;
extern const Layout kLayout;

} // namespace crcstub
} // namespace mirx

#endif // MIRX_CRCSTUB_IMAGE_H
