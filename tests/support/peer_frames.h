// The frames of a bootloader exchange as a scripted peer (scripted_peer.h) plays them: what the
// host must send, what the peer answers, and the host's fixed wait before it reads the answer.
//
// The suites that script a bootloader (protocol, target) write their frame tables with these
// names unqualified; they are declared into the global namespace at the end.
#ifndef MIRX_TESTS_SUPPORT_PEER_FRAMES_H
#define MIRX_TESTS_SUPPORT_PEER_FRAMES_H

#include "scripted_peer.h"

#include <QByteArray>

#include <vector>

namespace mirx_test {

inline QByteArray hex(const char *text) {
    return QByteArray::fromHex(text);
}

inline char xorOf(const QByteArray &bytes) {
    char sum = 0;
    for (char b : bytes)
        sum = static_cast<char>(sum ^ b);
    return sum;
}

// Address field: four bytes most significant first, then their XOR.
inline QByteArray addressField(quint32 address) {
    QByteArray field;
    for (int shift = 24; shift >= 0; shift -= 8)
        field += static_cast<char>(address >> shift);
    return field + xorOf(field);
}

// Bytes that differ from their neighbours and include zeros.
inline QByteArray pattern(int n, int seed = 1) {
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

// One step of a command: the host sends `frame`, then (at the earliest) more than `waitMs`
// later reads its reply; the peer answers `answer` after `delayMs`.
struct Exchange {
    QByteArray frame;
    QByteArray answer;
    int waitMs = 0;
    int delayMs = 0;
};

// The three exchanges of a READ MEMORY of data.size() bytes answered with `data`.
inline std::vector<Exchange> readExchanges(quint32 address, const QByteArray &data, int ackWaitMs,
                                           int dataWaitMs) {
    const char count = static_cast<char>(data.size() - 1);
    return {{hex("11EE"), hex("79"), ackWaitMs},
            {addressField(address), hex("79"), ackWaitMs},
            {QByteArray(1, count) + static_cast<char>(~count), hex("79") + data, dataWaitMs}};
}

// The three exchanges of a WRITE MEMORY whose data frame carries `framed` (the data and any
// fill bytes).
inline std::vector<Exchange> writeExchanges(quint32 address, const QByteArray &framed,
                                            int commandWaitMs, int shortWaitMs) {
    const QByteArray frame = QByteArray(1, static_cast<char>(framed.size() - 1)) + framed;
    return {{hex("31CE"), hex("79"), commandWaitMs},
            {addressField(address), hex("79"), shortWaitMs},
            {frame + xorOf(frame), hex("79"), shortWaitMs}};
}

} // namespace mirx_test

using mirx_test::addressField;
using mirx_test::Clock;
using mirx_test::Exchange;
using mirx_test::hex;
using mirx_test::pattern;
using mirx_test::PeerStep;
using mirx_test::PeerStepRecord;
using mirx_test::readExchanges;
using mirx_test::ScriptedPeer;
using mirx_test::writeExchanges;
using mirx_test::xorOf;

#endif // MIRX_TESTS_SUPPORT_PEER_FRAMES_H
