// Every fixed wait and time-out of the bootloader protocol, named after the step it guards.
//
// A fixed wait is a minimum: the reply read after it must not start before more than the stated
// number of milliseconds have passed since the frame before it was sent. waitMoreThan() sleeps
// the thread until that deadline on the monotonic clock; it never spins.
#ifndef MIRX_PROTOCOLTIMING_H
#define MIRX_PROTOCOLTIMING_H

#include <QtGlobal>

namespace mirx {
namespace timing {

// Base read time-out of a protocol object (its ComTimeout) until its owner sets another.
constexpr quint64 kBaseTimeoutMs = 5000;
// Short time-out exchanges (wake-up, size reads, device id) read with ComTimeout / this.
constexpr quint64 kShortTimeoutDivisor = 100;

// Wake-up byte 0x7F -> ACK or NACK.
constexpr int kWakeUpReplyWaitMs = 300;

// Transfers of at most this many bytes are "short": they wait before every reply.
constexpr int kShortTransferMaxBytes = 19;

// READ MEMORY.
constexpr int kReadCommandAckWaitMs = 100; // command pair -> ACK, short transfers only
constexpr int kReadAddressAckWaitMs = 100; // address field -> ACK, short transfers only
constexpr int kReadDataShortWaitMs = 200;  // count -> data block, up to 19 bytes
constexpr int kReadDataMediumWaitMs = 50;  // count -> data block, 20 to 241 bytes
constexpr int kReadDataLongWaitMs = 100;   // count -> data block, 242 bytes and more
constexpr int kReadMediumMaxBytes = 241;

// WRITE MEMORY.
constexpr int kWriteCommandAckWaitMs = 100; // command pair -> ACK, writes up to 239 bytes
constexpr int kWriteCommandWaitMaxBytes = 239;
constexpr int kWriteAddressAckWaitMs = 100; // address field -> ACK, short transfers only
constexpr int kWriteDataAckWaitMs = 100;    // data frame -> ACK, short transfers only

// ERASE and EXTENDED ERASE.
constexpr int kEraseCommandAckWaitMs = 100;    // command pair -> ACK
constexpr int kEraseAllAckWaitMs = 50;         // whole-flash code -> ACK (ERASE)
constexpr int kExtEraseCommandAckWaitMs = 100; // command pair -> ACK (EXTENDED ERASE)
constexpr int kExtEraseAckWaitMs = 200;        // special code or page list -> ACK

// Protection commands.
constexpr int kWriteUnprotectAckWaitMs = 100;   // WRITE UNPROTECT -> ACK ACK
constexpr int kReadoutUnprotectAckWaitMs = 200; // READOUT UNPROTECT -> ACK ACK

// Pauses the console makes (with myHelper::sleep) before waking the bootloader again after a
// protection change or an option-byte write (the chip resets itself after those).
constexpr int kAfterReadProtectionChangeMs = 1500;
constexpr int kAfterOptionBytesWriteMs = 1500;
constexpr int kAfterWriteUnprotectMs = 200;

// Waits before the replies to the READ MEMORY command pair and to its address field.
constexpr int readCommandAckWaitMs(int n) {
    return n <= kShortTransferMaxBytes ? kReadCommandAckWaitMs : 0;
}
constexpr int readAddressAckWaitMs(int n) {
    return n <= kShortTransferMaxBytes ? kReadAddressAckWaitMs : 0;
}
// Wait before the data block of a READ MEMORY of n bytes.
constexpr int readDataWaitMs(int n) {
    return n <= kShortTransferMaxBytes ? kReadDataShortWaitMs
           : n <= kReadMediumMaxBytes  ? kReadDataMediumWaitMs
                                       : kReadDataLongWaitMs;
}
// Waits before the three replies of a WRITE MEMORY of n bytes.
constexpr int writeCommandAckWaitMs(int n) {
    return n <= kWriteCommandWaitMaxBytes ? kWriteCommandAckWaitMs : 0;
}
constexpr int writeAddressAckWaitMs(int n) {
    return n <= kShortTransferMaxBytes ? kWriteAddressAckWaitMs : 0;
}
constexpr int writeDataAckWaitMs(int n) {
    return n <= kShortTransferMaxBytes ? kWriteDataAckWaitMs : 0;
}

// Sleeps until more than `ms` milliseconds have passed on the monotonic clock (ms + 0.1 ms).
// Returns at once for ms < 0.
void waitMoreThan(int ms);

} // namespace timing
} // namespace mirx

#endif // MIRX_PROTOCOLTIMING_H
