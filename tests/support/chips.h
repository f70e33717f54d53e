// The chips the console tests run against mirx-sim, and their factory state: a catalogue model
// name with its chip type and flash size, and the option bytes the virtual chip starts with.
#ifndef MIRX_TESTS_SUPPORT_CHIPS_H
#define MIRX_TESTS_SUPPORT_CHIPS_H

#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace mirx_test {

struct Model {
    const char *name;
    int chipType;
    size_t flashKb;
};

// 16 pages of 1 KB, ERASE, 4 pages per protection bit.
inline constexpr Model kType0 = {"MirxF041FPN1", 0, 16};
// 32 pages of 2 KB, EXTENDED ERASE.
inline constexpr Model kType3 = {"MirxG381FPN3", 3, 64};
// 16 pages of 1 KB, 16-bit protection layout.
inline constexpr Model kType4 = {"MirxL441FPN1", 4, 16};
// 128 pages of 2 KB, EXTENDED ERASE.
inline constexpr Model kType5 = {"MirxP5C1CTN2", 5, 256};
// Sectors 0..3 of 16 KB and 4 of 64 KB, EXTENDED ERASE, two option-byte blocks.
inline constexpr Model kType7 = {"MirxQ7B1FPN4", 7, 128};
// Chip type 2, 768 KB.
inline constexpr const char *kType2Name = "MirxH2F1CTN2";

inline constexpr uint32_t kFlashStart = 0x08000000;

inline size_t flashBytes(const Model &m) {
    return m.flashKb * 1024;
}

// The option bytes of a chip as it leaves the factory: one block of 16 bytes, or two of 16 on
// chip type 7.
Bytes factoryOptions(int chipType);
inline Bytes factoryOptions(const Model &m) {
    return factoryOptions(m.chipType);
}

// The factory option bytes with some bytes replaced: {offset, value} pairs.
Bytes optionsWith(const Model &m, std::initializer_list<std::pair<int, int>> changes);

// Whether these option bytes switch read protection on: the RDP byte is not its factory value
// (0xA5 in byte 0; 0xAA in byte 1 on chip type 7).
bool readProtected(const Model &m, const Bytes &options);

} // namespace mirx_test

#endif // MIRX_TESTS_SUPPORT_CHIPS_H
