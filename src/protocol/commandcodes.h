// The bootloader's command bytes and the chip addresses the protocol reads and writes.
// Command bytes are kept as two-digit hex texts and turned into bytes just before sending.
#ifndef MIRX_COMMANDCODES_H
#define MIRX_COMMANDCODES_H

namespace mirx {

struct CommandCode {
    const char *name;       // for the wire trace
    const char *code;       // command byte
    const char *complement; // its bitwise complement
};

inline constexpr CommandCode kCmdGet{"GET", "00", "FF"};
inline constexpr CommandCode kCmdGetId{"GET ID", "06", "F9"};
inline constexpr CommandCode kCmdReadMemory{"READ MEMORY", "11", "EE"};
inline constexpr CommandCode kCmdGo{"GO", "21", "DE"};
inline constexpr CommandCode kCmdWriteMemory{"WRITE MEMORY", "31", "CE"};
inline constexpr CommandCode kCmdErase{"ERASE", "43", "BC"};
inline constexpr CommandCode kCmdExtendedErase{"EXTENDED ERASE", "44", "BB"};
inline constexpr CommandCode kCmdWriteUnprotect{"WRITE UNPROTECT", "73", "8C"};
inline constexpr CommandCode kCmdReadoutProtect{"READOUT PROTECT", "82", "7D"};
inline constexpr CommandCode kCmdReadoutUnprotect{"READOUT UNPROTECT", "92", "6D"};
// ERASE's whole-flash code, sent like a command pair.
inline constexpr CommandCode kEraseWholeFlash{"whole flash", "FF", "00"};

inline constexpr const char *kWakeUpByte = "7F";

// Largest READ/WRITE MEMORY transfer (its count N - 1 travels in one byte). The frames the loops
// send are the link profiles' (linkprofile.h).
inline constexpr int kMaxTransferBytes = 256;

// EXTENDED ERASE counts above this are special codes.
inline constexpr unsigned kExtEraseLastPageCount = 0xFFFC;

// Chip addresses.
inline constexpr unsigned long kOptionBlockAddress = 0x1FFFF800;
inline constexpr int kOptionBlockBytes = 16;
inline constexpr unsigned long kFlashSizeAddress = 0x1FFFF7E0;
inline constexpr unsigned long kSramSizeAddress = 0x1FFFF7E2;
inline constexpr unsigned long kUniqueIdAddress = 0x1FFFF7E8;
inline constexpr unsigned long kUniqueIdAltAddress = 0x1FFFF7AC;
inline constexpr int kUniqueIdBytes = 12;

} // namespace mirx

#endif // MIRX_COMMANDCODES_H
