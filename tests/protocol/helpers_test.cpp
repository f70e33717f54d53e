// The hex-text conversions, the reply tests on raw buffers, and the two kinds of wait.
#include "myHelper.h"
#include "protocoltiming.h"
#include "reply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>

namespace {

TEST(MyHelper, ByteArrayToHexStr) {
    // The explicit lengths keep zero bytes inside the arrays; without them the text would end at
    // the first 00. Expected text is upper case, with one space between bytes and none at the end.
    const struct {
        QByteArray bytes;
        const char *text;
    } cases[] = {
        {QByteArray("\x7F\x79", 2), "7F 79"},
        {QByteArray("\x0A\xFF", 2), "0A FF"},
        {QByteArray("\x00", 1), "00"},
        {QByteArray(), ""},
        {QByteArray("\x79\x00\x1F", 3), "79 00 1F"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(myHelper::byteArrayToHexStr(c.bytes), QString::fromLatin1(c.text)) << c.text;
}

TEST(MyHelper, HexStrToByteArray) {
    // Spaces are skipped, and a character that is no hex digit counts as -1 instead of stopping
    // the conversion. "Z1" is -16 + 1 = -15, stored as F1; "1Z" is 16 - 1 = 0F.
    const struct {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {"7F", QByteArray("\x7F", 1)},
        {"7F 79", QByteArray("\x7F\x79", 2)},
        {" 7f", QByteArray("\x7F", 1)},
        {"7F7", QByteArray("\x7F", 1)}, // a last character without partner is dropped
        {"ZZ", QByteArray("\xEF", 1)},  // -1 * 16 - 1
        {"Z1", QByteArray("\xF1", 1)},  // invalid high digit
        {"1Z", QByteArray("\x0F", 1)},  // invalid low digit subtracts one
        {"  ", QByteArray()},
        {"", QByteArray()},
        {"00FF", QByteArray("\x00\xFF", 2)},
        {QString(QChar(0x0661)) + "1", QByteArray("\xF1", 1)}, // a digit, but not a hex digit
    };
    for (const auto &c : cases)
        EXPECT_EQ(myHelper::hexStrToByteArray(c.text).toHex(), c.bytes.toHex())
            << c.text.toStdString();
}

// Covers values above 7F, which are negative where char is signed, and the separators that one
// conversion writes and the other must skip.
TEST(MyHelper, HexRoundTripOfEveryByte) {
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    EXPECT_EQ(myHelper::hexStrToByteArray(myHelper::byteArrayToHexStr(all)), all);
}

// The result is set independently of the bytes, so a row can claim a shorter read or a failed one.
// The bytes must fit into the reply's buffer, as nothing here checks their size.
mirx::Reply replyOf(const QByteArray &bytes, qint64 result) {
    mirx::Reply r;
    std::memcpy(r.data, bytes.constData(), static_cast<size_t>(bytes.size()));
    r.result = result;
    return r;
}

TEST(Reply, TermsOnRawBuffers) {
    // A zero byte ends the reply for the first three terms: 7900 is exactly an acknowledgement,
    // and 0079 is not acknowledged. The last three look at fixed positions, so 0079 still has its
    // second byte set to 79. With a result of 0 or -1 every term is false.
    const struct {
        const char *hexBytes;
        qint64 result;
        bool acknowledged, exactlyAck, exactlyRefused, firstAck, firstNack, secondAck;
    } cases[] = {
        {"79", 1, true, true, false, true, false, false},
        {"1F", 1, false, false, true, false, true, false},
        {"1F79", 2, true, false, false, false, true, true},
        {"7979", 2, true, false, false, true, false, true},
        {"0079", 2, false, false, false, false, false, true},
        {"7900", 2, true, true, false, true, false, false},
        {"1F00", 2, false, false, true, false, true, false},
        {"", 0, false, false, false, false, false, false},
        {"", -1, false, false, false, false, false, false},
        // Bytes beyond what the read returned do not count.
        {"7979", 1, true, true, false, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.hexBytes) + " / " + std::to_string(c.result));
        // Qt's own hex conversion is used, so these rows do not depend on the helper tested above.
        const mirx::Reply r = replyOf(QByteArray::fromHex(c.hexBytes), c.result);
        EXPECT_EQ(r.acknowledged(), c.acknowledged);
        EXPECT_EQ(r.exactlyAcknowledged(), c.exactlyAck);
        EXPECT_EQ(r.exactlyRefused(), c.exactlyRefused);
        EXPECT_EQ(r.firstByteAck(), c.firstAck);
        EXPECT_EQ(r.firstByteNack(), c.firstNack);
        EXPECT_EQ(r.secondByteAck(), c.secondAck);
    }
}

// Counts only processor time used by the calling thread, so time spent asleep hardly adds to it.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// A protocol wait lasts more than its time and sleeps rather than spins.
TEST(Waits, ProtocolWaitSleepsUntilItsDeadline) {
    using Clock = std::chrono::steady_clock;
    const double cpuBefore = threadCpuMs();
    const Clock::time_point start = Clock::now();
    mirx::timing::waitMoreThan(200);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu = threadCpuMs() - cpuBefore;
    EXPECT_GT(elapsed, 200.0);
    // Spinning for 200 ms would use about 200 ms of processor time; half of that leaves room for a
    // loaded machine.
    EXPECT_LT(cpu, 100.0) << "the wait used the processor";
}

// The console's pause is a busy wait that lasts strictly more than its time.
TEST(Waits, HelperSleepLastsMoreThanItsTime) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // Only the lower limit is checked, since the scheduler may stretch any wait.
    myHelper::sleep(30);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_GT(elapsed, 30.0);
}

} // namespace
