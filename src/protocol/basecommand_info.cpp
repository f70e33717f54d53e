// basecommand: protection commands, the option-byte block and the device information reads.
#include "basecommand.h"

#include "commandcodes.h"
#include "protocoltiming.h"
#include "reply.h"
#include "wiretrace.h"

using namespace mirx;

// Tells apart the two ways a protection command can fail. If the first byte is not ACK, the chip
// never took the command and stage "command" is recorded. If the first is ACK but the second is
// not, the command was taken and the change went unconfirmed, which failAtSecondReply records.
// Both return 20.
int basecommand::protectionResult(const Reply &reply) {
    if (!reply.firstByteAck())
        return failAt("command", reply, 1, ResultFailed);
    if (!reply.secondByteAck())
        return failAtSecondReply(reply, ResultFailed);
    return ResultOk;
}

// Sends one frame and then expects two ACKs back, with no address or data in between. A closed
// port skips only the send; the reply step and its evaluation still run.
int basecommand::QZ_WRITE_PERM_UNPROTECT() {
    begin(kCmdWriteUnprotect.name);
    Reply reply;
    if (ComPort->isOpen())
        sendCommand(kCmdWriteUnprotect);
    readReply(reply, 2, 2, timing::kWriteUnprotectAckWaitMs);
    return protectionResult(reply);
}

// Same exchange as the write unprotect command, but without a fixed wait before the reply, which
// is why the second ACK may need a read of its own.
int basecommand::QZ_READOUT_PROTECT() {
    begin(kCmdReadoutProtect.name);
    Reply reply;
    if (ComPort->isOpen())
        sendCommand(kCmdReadoutProtect);
    readReply(reply, 3, 2, 0);
    // The first ACK takes the command, the second reports the change done. The standard link reads
    // once without a wait, so the second may still be on its way: it gets one more read.
    if (profile_->fixedWaits && reply.received() == 1 && reply.firstByteAck()) {
        // The byte goes in behind the first ACK, so protectionResult sees one two-byte reply. The
        // count is raised to 2 only if a byte really came; otherwise the reply stays at one byte.
        const qint64 more = ComPort->readData_add(reply.data + 1, 1);
        wire::received(reply.data + 1, more, 1, 0, portTimeoutMs_);
        if (more == 1)
            reply.result = 2;
    }
    return protectionResult(reply);
}

int basecommand::QZ_READOUT_PERM_UNPROTECT() {
    ComPort->clear();
    begin(kCmdReadoutUnprotect.name);
    Reply reply;
    if (ComPort->isOpen())
        sendCommand(kCmdReadoutUnprotect);
    readReply(reply, 3, 2, timing::kReadoutUnprotectAckWaitMs);
    return protectionResult(reply);
}

int basecommand::QZ_GETSIFData(char *b2, char *b3, char *b0, char *b1, char *b4, char *b5, char *b6,
                               char *b7, char *b8, char *b9, char *b10, char *b11, char *b12,
                               char *b13, char *b14, char *b15) {
    // Destination k receives block byte kBlockIndex[k].
    char *const destinations[kOptionBlockBytes] = {b2, b3, b0,  b1,  b4,  b5,  b6,  b7,
                                                   b8, b9, b10, b11, b12, b13, b14, b15};
    static constexpr int kBlockIndex[kOptionBlockBytes] = {2, 3, 0,  1,  4,  5,  6,  7,
                                                           8, 9, 10, 11, 12, 13, 14, 15};
    // One null destination fails the whole call before anything is sent, so the copy loop below
    // can write through each pointer unchecked.
    for (char *d : destinations) {
        if (d == nullptr)
            return ResultReadRefused;
    }
    // The read goes into a local block so that a failed exchange leaves the caller's variables as
    // they were.
    char block[kOptionBlockBytes] = {};
    if (QZ_READ(kOptionBlockAddress, kOptionBlockBytes, block) != ResultOk)
        return ResultReadRefused;
    // For example, k = 0 stores block[2] through b2 and k = 2 stores block[0] through b0. From k =
    // 4 on, the index and the block byte are the same.
    for (int k = 0; k < kOptionBlockBytes; ++k)
        *destinations[k] = block[kBlockIndex[k]];
    return ResultOk;
}

int basecommand::QZ_SETSIFData(unsigned char b0, unsigned char b1, unsigned char b2,
                               unsigned char b3, unsigned char b4, unsigned char b5,
                               unsigned char b6, unsigned char b7, unsigned char b8,
                               unsigned char b9, unsigned char b10, unsigned char b11,
                               unsigned char b12, unsigned char b13, unsigned char b14,
                               unsigned char b15) {
    // Plain order, unlike the destination order of QZ_GETSIFData: b0 goes to the first address of
    // the block. The 16 bytes are a multiple of 4, so QZ_WRITE adds no fill.
    const unsigned char bytes[kOptionBlockBytes] = {b0, b1, b2,  b3,  b4,  b5,  b6,  b7,
                                                    b8, b9, b10, b11, b12, b13, b14, b15};
    char block[kOptionBlockBytes];
    for (int k = 0; k < kOptionBlockBytes; ++k)
        block[k] = static_cast<char>(bytes[k]);
    return QZ_WRITE(kOptionBlockAddress, kOptionBlockBytes, block) == ResultOk
               ? ResultOk
               : ResultOptionWriteFailed;
}

// Reads a 16-bit size field, low byte first: bytes 0x00 0x01 give 0 + 256 * 1 = 256 KB. Since 0
// also stands for failure, a field that holds 0 looks the same to the caller as a failed read.
int basecommand::readSizeField(unsigned long address) {
    const ShortTimeout shortTimeout(*this);
    unsigned char field[2] = {};
    if (QZ_READ(address, 2, reinterpret_cast<char *>(field)) != ResultOk)
        return 0;
    return field[0] + 256 * field[1];
}

int basecommand::QZ_GETDevFlashSize() {
    return readSizeField(kFlashSizeAddress);
}

int basecommand::QZ_GETDevSRAMSize() {
    return readSizeField(kSramSizeAddress);
}

// The destination must have room for 12 bytes. Selector 1 picks 0x1FFFF7AC; every other value, not
// just one, picks 0x1FFFF7E8.
int basecommand::QZ_GETDevUID(char *destination, int selector) {
    // This read runs with the full ComTimeout, unlike the size fields, which use the short one.
    setPortTimeout(static_cast<qint64>(ComTimeout));
    return QZ_READ(selector == 1 ? kUniqueIdAltAddress : kUniqueIdAddress, kUniqueIdBytes,
                   destination);
}

int basecommand::QZBL_GET(unsigned char *version, Commands * /*commands: left untouched*/) {
    Reply reply;
    sendCommand(kCmdGet);
    readCountedReply(reply);
    // At least three bytes are needed, because the version is the third one.
    if (reply.firstByteNack() || !reply.firstByteAck() || reply.received() <= 2)
        return ResultFailed;
    // ACK, N, version, N command codes, ACK: the closing ACK sits at N + 3.
    const int closing = static_cast<unsigned char>(reply.data[1]) + 3;
    // Stored before the closing ACK is checked, so a reply cut short after the version byte
    // returns 20 with *version already set.
    if (version != nullptr)
        *version = static_cast<unsigned char>(reply.data[2]);
    // The index is compared with the received count first. With N = 11 the closing ACK is at index
    // 14, so at least 15 bytes must be in.
    return closing < reply.received() && reply.data[closing] == kAck ? ResultOk : ResultFailed;
}

// Runs the command twice under one short time-out: the first reply supplies the announced count,
// the second the bytes that are copied.
int basecommand::QZ_GETQZDevID(unsigned char *destination, int capacity) {
    const ShortTimeout shortTimeout(*this);
    int result = ResultFailed;

    // Both replies: ACK, N, the N + 1 identification bytes, ACK.
    Reply first;
    sendCommand(kCmdGetId);
    readCountedReply(first);
    if (first.acknowledged() && first.received() > 1) {
        const int announced = static_cast<unsigned char>(first.data[1]) + 1;

        ComPort->flush();
        Reply second;
        sendCommand(kCmdGetId);
        readCountedReply(second);

        // Three bytes of the reply are framing: ACK, N and the closing ACK. Five received bytes
        // leave 2 to copy; a reply shorter than three leaves 0 instead of a negative count.
        const int available = static_cast<int>(qMax<qint64>(0, second.received() - 3));
        // A null destination or a negative capacity turns into a copy count of 0, so the loop is
        // skipped.
        const int copied = qMin(qMin(announced, available), destination ? qMax(0, capacity) : 0);
        for (int i = 0; i < copied; ++i) {
            destination[i] = static_cast<unsigned char>(second.data[2 + i]);
            qCDebug(lcMirxWire, "device id byte %d: 0x%02X", i, destination[i]);
        }
        // The result depends on the last byte received, not on how many were copied: a small
        // capacity shortens the copy but can still return 1.
        const qint64 last = second.received() - 1;
        if (last >= 0 && second.data[last] == kAck)
            result = ResultOk;
    }
    return result;
}
