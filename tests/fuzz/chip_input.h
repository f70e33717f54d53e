// The input language of the virtual chip fuzzer, shared by the fuzzer and the seed writer.
//
//   byte 0    chip type: the value modulo 8
//   byte 1    which of the catalogue's distinct geometries of that type: with bit 7 clear the
//             n-th smallest flash, with it set the n-th largest (n = the low 7 bits, modulo the
//             number of geometries); 0x80 is the largest
//   byte 2    how the host sends: bits 0-3 the piece length minus one (the replies are checked
//             after every piece); bit 4 pulls the reset pin after a piece that left the chip
//             running user code; bit 5 pulls it after a piece that got no reply; bit 6 makes the
//             rest frame tokens instead of raw bytes
//   the rest  the bytes the host sends, raw or as frame tokens
//
// Frame tokens put whole frames on the line with the checksums the chip expects, so that the
// fuzzer reaches the commands' range and protection checks without having to find the checksums
// first. A token is one byte, its high nibble the kind and its low nibble a parameter, followed
// by the bytes the kind reads (missing bytes read as zero):
//   kCommandToken   command number (low nibble, modulo 12) of kCommands, and its complement
//   kWakeupToken    the wake-up byte
//   kAddressToken   4 bytes: an address (big-endian) and its checksum
//   kBoundaryToken  2 bytes, an anchor (modulo kAnchorCount) and k: the anchor's address plus k
//                   as a signed byte, and its checksum; the anchors are the ends of every memory
//   kCountToken     1 byte n: n and its complement (read length, option bytes)
//   kWriteToken     1 byte n, then n + 1 data bytes: a write block with its checksum
//   kEraseToken     1 byte n, then n + 1 page numbers: a one-byte page list with its checksum
//   kExtEraseToken  1 byte n, then n + 1 page numbers of two bytes: an extended erase list
//   kSpecialToken   the extended erase code 0xFFFF - (low nibble modulo 4), with its checksum
//   kRawToken       1 byte, sent as it is
// Kinds with a checksum send it inverted when bit 3 of the low nibble is set (except the
// command and special kinds). Any other high nibble sends the token byte itself.
#ifndef MIRX_FUZZ_CHIP_INPUT_H
#define MIRX_FUZZ_CHIP_INPUT_H

#include <cstdint>

namespace chipfuzz {

constexpr int kHeaderBytes = 3;
constexpr uint8_t kFromLargest = 0x80;
constexpr uint8_t kPieceLengthMask = 0x0F;
constexpr uint8_t kResetWhenRunning = 0x10;
constexpr uint8_t kResetWhenSilent = 0x20;
constexpr uint8_t kFramed = 0x40;

// The bootloader's commands, in the order of the command tokens.
constexpr uint8_t kCommands[] = {0x00, 0x01, 0x02, 0x06, 0x11, 0x21,
                                 0x31, 0x43, 0x44, 0x73, 0x82, 0x92};
constexpr int kCommandCount = sizeof kCommands / sizeof kCommands[0];

enum TokenKind : uint8_t {
    kCommandToken = 0x00,
    kWakeupToken = 0x10,
    kAddressToken = 0x20,
    kBoundaryToken = 0x30,
    kCountToken = 0x40,
    kWriteToken = 0x50,
    kEraseToken = 0x60,
    kExtEraseToken = 0x70,
    kSpecialToken = 0x80,
    kRawToken = 0x90,
};
constexpr uint8_t kBadChecksum = 0x08;

// The anchors of boundary tokens: the first byte of each memory and the byte after it. Chip
// type 7 has a second option block; other types repeat the first.
enum Anchor : uint8_t {
    kFlashStart,
    kFlashEnd,
    kBank2Start,
    kSramStart,
    kSramEnd,
    kOptionStart,
    kOptionEnd,
    kOption2Start,
    kOption2End,
    kSystemStart,
    kSystemEnd,
    kAnchorCount
};

// The index of a command byte in kCommands (for writing tokens).
constexpr uint8_t commandToken(uint8_t command) {
    for (int i = 0; i < kCommandCount; ++i)
        if (kCommands[i] == command)
            return uint8_t(kCommandToken | i);
    return kRawToken;
}

} // namespace chipfuzz

#endif
