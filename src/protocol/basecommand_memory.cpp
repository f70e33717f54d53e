// basecommand: READ MEMORY, WRITE MEMORY and their chunking loops, ERASE, EXTENDED ERASE, GO.
#include "basecommand.h"

#include "commandcodes.h"
#include "myHelper.h"
#include "protocoltiming.h"
#include "reply.h"
#include "wiretrace.h"

#include <cstring>
#include <initializer_list>

using namespace mirx;

namespace {

// The checksum used by the write and erase frames. An empty array gives 0, so an empty fill leaves
// a checksum unchanged.
char xorOf(const QByteArray &bytes) {
    char sum = 0;
    for (char b : bytes)
        sum = static_cast<char>(sum ^ b);
    return sum;
}

// The explicit size keeps zero bytes in the frame, where a C string would end at the first one.
QByteArray bytesOf(std::initializer_list<char> list) {
    return QByteArray(list.begin(), static_cast<int>(list.size()));
}

// Length 0 must be refused: its N - 1 would wrap to 0xFF, which announces 256 bytes.
bool isTransferLength(int length) {
    return length >= 1 && length <= kMaxTransferBytes;
}

} // namespace

int basecommand::QZ_READ(unsigned long address, int length, char *destination) {
    begin(kCmdReadMemory.name, address);
    if (!isTransferLength(length) || destination == nullptr)
        return failAt("arguments", Failure::Answer::None, ResultFailed);
    Reply reply;

    if (ComPort->isOpen())
        sendCommand(kCmdReadMemory);
    readReply(reply, 2, 1, timing::readCommandAckWaitMs(length));
    if (reply.firstByteNack())
        return failAt("command", reply, 1, ResultReadRefused);
    if (!reply.firstByteAck())
        return failAt("command", reply, 1, ResultFailed);

    ComPort->clear();
    sendAddress(address);
    readReply(reply, 2, 1, timing::readAddressAckWaitMs(length));
    if (!reply.firstByteAck())
        return failAt("address", reply, 1, ResultFailed);

    const char count = static_cast<char>(length - 1);
    sendFields("count", bytesOf({count, static_cast<char>(~count)}));

    // ACK and the data block, taken with one block read after the wait.
    const int blockLength = length + 1;
    waitBefore(timing::readDataWaitMs(length));
    char block[kMaxTransferBytes + 1] = {};
    qint64 got = 0;
    if (linkProfile().fixedWaits) {
        got = ComPort->readData_add(block, blockLength);
    } else {
        // A NACK ends the command: the data block is not waited for after one.
        got = ComPort->readData_add(block, 1);
        if (got == 1 && block[0] != kNack) {
            const qint64 more = ComPort->readData_add(block + 1, blockLength - 1);
            if (more > 0)
                got += more;
        }
    }
    wire::received(block, got, blockLength,
                   linkProfile().fixedWaits ? timing::readDataWaitMs(length) : 0, portTimeoutMs_);
    if (got != blockLength || block[0] != kAck) {
        const Failure::Answer answer = got <= 0            ? Failure::Answer::Silence
                                       : block[0] == kNack ? Failure::Answer::Nack
                                       : block[0] == kAck  ? Failure::Answer::Incomplete
                                                           : Failure::Answer::Other;
        return failAt("data", answer, got, blockLength, ResultFailed);
    }
    std::memcpy(destination, block + 1, static_cast<size_t>(length));
    return ResultOk;
}

// The upload and download loops send the standard exchange's frames in either profile.
int basecommand::QZ_UPLOAD(unsigned long address, char *destination, unsigned long length) {
    const unsigned long chunk = static_cast<unsigned long>(standardProfile().readFrameBytes);
    const unsigned long chunks = length / chunk;
    for (unsigned long i = 0; i < chunks; ++i) {
        if (QZ_READ(address, static_cast<int>(chunk), destination) != ResultOk)
            return ResultFailed;
        address += chunk;
        destination += chunk;
    }
    const unsigned long rest = length % chunk;
    if (rest != 0 && QZ_READ(address, static_cast<int>(rest), destination) != ResultOk)
        return ResultFailed;
    return ResultOk;
}

// Sends command, address and data, each after the previous ACK. Lengths that are not a multiple of
// 4 are padded, so up to three bytes of 0xFF are sent for addresses behind the caller's data.
int basecommand::QZ_WRITE(unsigned long address, int length, const char *source) {
    ComPort->clear();
    begin(kCmdWriteMemory.name, address);
    if (!isTransferLength(length) || source == nullptr)
        return failAt("arguments", Failure::Answer::None, ResultFailed);
    Reply reply;

    if (ComPort->isOpen())
        sendCommand(kCmdWriteMemory);
    readReply(reply, 2, 1, timing::writeCommandAckWaitMs(length));
    if (!reply.acknowledged())
        return failAt("command", reply, 1, ResultFailed);

    ComPort->clear();
    sendAddress(address);
    readReply(reply, 2, 1, timing::writeAddressAckWaitMs(length));
    if (!reply.acknowledged())
        return failAt("address", reply, 1, ResultFailed);

    // Count, data in one piece, fill up to a multiple of 4 with 0xFF, checksum over all of it.
    const int framed = (length + 3) / 4 * 4;
    const QByteArray data(source, length);
    const QByteArray fill(framed - length, '\xFF');
    // The count describes the padded length: 10 bytes are framed as 12, with two fill bytes and a
    // count of 0x0B. Padding cannot exceed the limit, since 256 is itself a multiple of 4.
    const char count = static_cast<char>(framed - 1);
    const char checksum = static_cast<char>(count ^ xorOf(data) ^ xorOf(fill));
    const QByteArray frame = QByteArray(1, count) + data + fill + checksum;
    // Both branches put the same bytes on the wire in the same order; they differ only in how many
    // writes carry them.
    if (linkProfile().oneWritePerField) {
        ComPort->writeData(frame.constData(), frame.size());
    } else {
        ComPort->writechecksum(count);
        ComPort->writeData(data.constData(), data.size());
        for (char b : fill)
            ComPort->writechecksum(b);
        ComPort->writechecksum(checksum);
    }
    wire::sent("count, data, checksum", frame);

    readReply(reply, 2, 1, timing::writeDataAckWaitMs(length));
    return reply.acknowledged() ? ResultOk : failAt("data", reply, 1, ResultFailed);
}

int basecommand::QZ_DNLOAD(unsigned long address, const char *source, unsigned long length,
                           int /*unused*/) {
    if (length == 0)
        return ResultFailed;
    const unsigned long chunk = static_cast<unsigned long>(standardProfile().writeFrameBytes);
    const unsigned long chunks = length / chunk;
    for (unsigned long i = 0; i < chunks; ++i) {
        if (QZ_WRITE(address, static_cast<int>(chunk), source) != ResultOk)
            return ResultFailed;
        address += chunk;
        source += chunk;
    }
    const unsigned long rest = length % chunk;
    if (rest != 0 && QZ_WRITE(address, static_cast<int>(rest), source) != ResultOk)
        return ResultFailed;
    return ResultOk;
}

int basecommand::QZ_ERASE(quint8 count, const quint16 *pages) {
    begin(kCmdErase.name);
    if (count != 0 && pages == nullptr)
        return failAt("arguments", Failure::Answer::None, ResultFailed);
    Reply reply;
    // Lives until the function returns, so the deadline covers both the command ACK and the reply
    // to the erase itself. It comes after the argument check, which therefore leaves the time-out
    // alone.
    const EraseDeadline deadline(*this);

    sendCommand(kCmdErase);
    readReply(reply, 2, 1, timing::kEraseCommandAckWaitMs);
    if (!reply.acknowledged())
        return failAt("command", reply, 1, ResultFailed);

    // 0xFF stands here in the place of N - 1. A page list cannot produce it, since 255 pages give
    // at most 0xFE.
    if (count == 0) {
        sendPair(kEraseWholeFlash);
        readReply(reply, 2, 1, timing::kEraseAllAckWaitMs);
        return reply.exactlyAcknowledged() ? ResultOk
                                           : failAt("whole flash", reply, 1, ResultFailed);
    }

    // N - 1, the pages' low bytes from the last entry to the first, checksum.
    QByteArray frame(1, static_cast<char>(count - 1));
    // For pages {4, 5} the frame is 01 05 04, and the checksum over all three is 00.
    for (int i = count - 1; i >= 0; --i)
        frame += static_cast<char>(pages[i] & 0xFF);
    frame += xorOf(frame);
    sendFields("pages", frame);
    readReply(reply, 2, 1, 0);
    return reply.acknowledged() ? ResultOk : failAt("pages", reply, 1, ResultFailed);
}

// Counts 0xFFFD to 0xFFFF are sent as codes and never touch pages, so pages may be null for them,
// as it may for a count of 0.
int basecommand::QZ_Extened_ERASE(quint16 count, const quint16 *pages) {
    const bool specialCode = count > kExtEraseLastPageCount;
    begin(kCmdExtendedErase.name);
    if (!specialCode && count != 0 && pages == nullptr)
        return failAt("arguments", Failure::Answer::None, ResultFailed);
    ComPort->clear();
    Reply reply;
    const EraseDeadline deadline(*this);

    sendCommand(kCmdExtendedErase);
    readReply(reply, 2, 1, timing::kExtEraseCommandAckWaitMs);
    if (!reply.acknowledged())
        return failAt("command", reply, 1, ResultFailed);

    if (specialCode) {
        // Every special code has 0xFF as its high byte, so that byte is fixed and the checksum is
        // low XOR 0xFF: 0xFFFF is sent as FF FF 00.
        const char low = static_cast<char>(count & 0xFF);
        sendFields("special code", bytesOf({'\xFF', low, static_cast<char>(low ^ '\xFF')}));
        readReply(reply, 2, 1, timing::kExtEraseAckWaitMs);
        return reply.acknowledged() ? ResultOk : failAt("special code", reply, 1, ResultFailed);
    }

    // N - 1 (16 bits, a count of 0 gives 0xFFFF), each page high byte first, checksum.
    const quint16 k = static_cast<quint16>(count - 1);
    QByteArray frame;
    // Two bytes for N - 1, two for each page and one for the checksum.
    frame.reserve(2 * count + 3);
    frame += static_cast<char>(k >> 8);
    frame += static_cast<char>(k & 0xFF);
    // A single page 0x0102 gives 00 00 01 02 and the checksum 03. Unlike QZ_ERASE, the pages keep
    // their order and both their bytes.
    for (int i = 0; i < count; ++i) {
        frame += static_cast<char>(pages[i] >> 8);
        frame += static_cast<char>(pages[i] & 0xFF);
    }
    frame += xorOf(frame);
    sendFields("pages", frame);
    readReply(reply, 2, 1, timing::kExtEraseAckWaitMs);
    return reply.exactlyAcknowledged() ? ResultOk : failAt("pages", reply, 1, ResultFailed);
}

// Two exchanges with a one-byte reply each: the address is sent only after the command's ACK, and
// success means that the address was acknowledged too.
int basecommand::QZ_GO(unsigned long address) {
    begin(kCmdGo.name, address);
    Reply reply;
    if (ComPort->isOpen())
        sendCommand(kCmdGo);
    readReply(reply, 1, 1, 0);
    if (reply.data[0] != kAck)
        return failAt("command", reply, 1, ResultFailed);

    sendAddress(address);
    readReply(reply, 1, 1, 0);
    return reply.data[0] == kAck ? ResultOk : failAt("address", reply, 1, ResultFailed);
}
