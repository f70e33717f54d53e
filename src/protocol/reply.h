// A reply read and the tests the commands apply to it.
//
// A reply read is one readData call into a zero-filled buffer of 1024 + 1 bytes, so the received
// bytes always end at a zero byte. The "significant" bytes are the received ones before the
// first zero byte: a reply that begins with 0x00 counts as no reply at all.
#ifndef MIRX_REPLY_H
#define MIRX_REPLY_H

#include <QByteArray>
#include <QtGlobal>

namespace mirx {

constexpr char kAck = 0x79;
constexpr char kNack = 0x1F;

struct Reply {
    static constexpr int kCapacity = 1024;

    char data[kCapacity + 1] = {};
    qint64 result = 0; // what the read returned: bytes, 0 on time-out, -1 on failure

    qint64 received() const { return qBound<qint64>(0, result, kCapacity); }
    // The received bytes before the first zero byte (the reply text of the protocol).
    QByteArray significant() const {
        return QByteArray(data, static_cast<int>(qstrnlen(data, static_cast<uint>(received()))));
    }

    // A byte 0x79 among the significant bytes.
    bool acknowledged() const { return significant().contains(kAck); }
    // The significant bytes are the single byte 0x79.
    bool exactlyAcknowledged() const { return significant() == QByteArray(1, kAck); }
    // The significant bytes are the single byte 0x1F.
    bool exactlyRefused() const { return significant() == QByteArray(1, kNack); }
    // At least one byte received and the first is ACK / NACK; later bytes do not matter.
    bool firstByteAck() const { return received() >= 1 && data[0] == kAck; }
    bool firstByteNack() const { return received() >= 1 && data[0] == kNack; }
    // At least two bytes received in the one read and the second is ACK.
    bool secondByteAck() const { return received() >= 2 && data[1] == kAck; }
};

} // namespace mirx

#endif // MIRX_REPLY_H
