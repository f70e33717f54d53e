// Accept and reject cases of every reply rule, command by command: which answers count as an
// acknowledgement at which step, which result each refusal gives, and that the host stops
// sending at the first refusal (ReplyRules). Then how the fast link profile reads (FastReplyRules):
// each reply collected until the bytes the step expects are in, against a deadline (the port's
// time-out; the wake-up's window; for an erase 1000 ms + 40 ms per KB erased, or the port's
// time-out when that is longer), and a reply that starts with NACK complete at once.
#include "peer_fixture.h"

namespace {

std::vector<Exchange> concat(std::vector<Exchange> first, const std::vector<Exchange> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A successful script with step k answered by `answer` instead; when the answer is refused the
// host must send nothing after step k.
std::vector<Exchange> answered(std::vector<Exchange> script, size_t k, const char *answer,
                               bool refused) {
    script[k].answer = hex(answer);
    if (refused)
        script.resize(k + 1);
    return script;
}

const quint16 kPages[] = {3, 4};
const quint16 kExtPages[] = {0x0010};

const Op kWakeUp = [](basecommand &c) { return c.QZ_Init_BL(); };
const Op kRead16 = readOp(0x08000000, 16);
const Op kWrite8 = writeOp(0x08000000, pattern(8));
const Op kEraseAll = [](basecommand &c) { return c.QZ_ERASE(0, nullptr); };
const Op kErasePages = [](basecommand &c) { return c.QZ_ERASE(2, kPages); };
const Op kExtEraseAll = [](basecommand &c) { return c.QZ_Extened_ERASE(0xFFFF, nullptr); };
const Op kExtErasePage = [](basecommand &c) { return c.QZ_Extened_ERASE(1, kExtPages); };
const Op kExtEraseZero = [](basecommand &c) { return c.QZ_Extened_ERASE(0, nullptr); };
const Op kGo = [](basecommand &c) { return c.QZ_GO(0x08000000); };
const Op kReadoutProtect = [](basecommand &c) { return c.QZ_READOUT_PROTECT(); };
const Op kWriteUnprotect = [](basecommand &c) { return c.QZ_WRITE_PERM_UNPROTECT(); };
const Op kReadoutUnprotect = [](basecommand &c) { return c.QZ_READOUT_PERM_UNPROTECT(); };
const Op kGet = [](basecommand &c) {
    unsigned char version = 0;
    Commands commands;
    return c.QZBL_GET(&version, &commands);
};
const Op kSetOptions = [](basecommand &c) {
    return c.QZ_SETSIFData(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
};
const Op kFlashSize = [](basecommand &c) { return c.QZ_GETDevFlashSize(); };
const Op kGetOptions = [](basecommand &c) {
    char b[16];
    return c.QZ_GETSIFData(&b[2], &b[3], &b[0], &b[1], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9],
                           &b[10], &b[11], &b[12], &b[13], &b[14], &b[15]);
};

std::vector<ScriptCase> ruleCases() {
    const std::vector<Exchange> wake = {{hex("7F"), hex("79"), 300}};
    const std::vector<Exchange> read = readExchanges(0x08000000, pattern(16), 100, 200);
    const std::vector<Exchange> write = writeExchanges(0x08000000, pattern(8), 100, 100);
    const std::vector<Exchange> eraseAll = {{hex("43BC"), hex("79"), 100},
                                            {hex("FF00"), hex("79"), 50}};
    const std::vector<Exchange> erasePages = {{hex("43BC"), hex("79"), 100},
                                              {hex("01040306"), hex("79"), 0}};
    const std::vector<Exchange> extAll = {{hex("44BB"), hex("79"), 100},
                                          {hex("FFFF00"), hex("79"), 200}};
    const std::vector<Exchange> extPage = {{hex("44BB"), hex("79"), 100},
                                           {hex("0000001010"), hex("79"), 200}};
    const std::vector<Exchange> go = {{hex("21DE"), hex("79"), 0},
                                      {addressField(0x08000000), hex("79"), 0}};
    const std::vector<Exchange> protect = {{hex("827D"), hex("7979"), 0}};
    // The second reply comes 50 ms after the first, when the change is done.
    const auto protectLater = [](const char *second) {
        return std::vector<Exchange>{{hex("827D"), hex("79"), 0}, {{}, hex(second), 0, 50}};
    };
    const std::vector<Exchange> writeUnprotect = {{hex("738C"), hex("7979"), 100}};
    const std::vector<Exchange> readUnprotect = {{hex("926D"), hex("7979"), 200}};
    const std::vector<Exchange> get = {{hex("00FF"), hex("790B22000102061121314373829279"), 0}};
    const std::vector<Exchange> setOptions =
        writeExchanges(0x1FFFF800, hex("0102030405060708090A0B0C0D0E0F10"), 100, 100);
    const std::vector<Exchange> getOptions = readExchanges(0x1FFFF800, pattern(16), 100, 200);

    return {
        // Wake-up: acknowledged (a 0x79 before the first zero) or exactly refused.
        {"wake 1F alone", kWakeUp, answered(wake, 0, "1F", false), 1},
        {"wake 1F 79", kWakeUp, answered(wake, 0, "1F79", false), 1},
        {"wake 55 79", kWakeUp, answered(wake, 0, "5579", false), 1},
        {"wake 79 00", kWakeUp, answered(wake, 0, "7900", false), 1},
        {"wake 1F 1F", kWakeUp, answered(wake, 0, "1F1F", false), 18},
        {"wake 00 79", kWakeUp, answered(wake, 0, "0079", false), 18},
        {"wake 55", kWakeUp, answered(wake, 0, "55", false), 18},
        {"wake silence", kWakeUp, answered(wake, 0, "", false), 18},
        // Short time-out exchanges see only what arrived during the fixed wait: a reply that
        // comes well after it (though within the port's own time-out) is not waited for.
        {"wake 79 after the wait", kWakeUp, {{hex("7F"), hex("79"), 300, 700}}, 18},
        {"flash size 79 after the wait", kFlashSize, {{hex("11EE"), hex("79"), 100, 500}}, 0},
        // READ: first-byte NACK to the command is 36, anything else without a first ACK 20.
        {"read command 1F", kRead16, answered(read, 0, "1F", true), 36},
        {"read command 1F 79", kRead16, answered(read, 0, "1F79", true), 36},
        {"read command 79 1F", kRead16, answered(read, 0, "791F", false), 1},
        {"read command 00 79", kRead16, answered(read, 0, "0079", true), 20},
        {"read command 55 79", kRead16, answered(read, 0, "5579", true), 20},
        {"read command silence", kRead16, answered(read, 0, "", true), 20},
        {"read address 1F", kRead16, answered(read, 1, "1F", true), 20},
        {"read address 1F 79", kRead16, answered(read, 1, "1F79", true), 20},
        {"read address 79 1F", kRead16, answered(read, 1, "791F", false), 1},
        // WRITE: acknowledged at each of its three replies.
        {"write command 1F 79", kWrite8, answered(write, 0, "1F79", false), 1},
        {"write command 00 79", kWrite8, answered(write, 0, "0079", true), 20},
        {"write command 1F", kWrite8, answered(write, 0, "1F", true), 20},
        {"write address 55 79", kWrite8, answered(write, 1, "5579", false), 1},
        {"write address 1F", kWrite8, answered(write, 1, "1F", true), 20},
        {"write data 1F 79", kWrite8, answered(write, 2, "1F79", false), 1},
        {"write data 1F", kWrite8, answered(write, 2, "1F", false), 20},
        {"write data silence", kWrite8, answered(write, 2, "", false), 20},
        // ERASE: acknowledged command; whole flash exactly acknowledged, page list acknowledged.
        {"erase command 1F 79", kEraseAll, answered(eraseAll, 0, "1F79", false), 1},
        {"erase command 1F", kEraseAll, answered(eraseAll, 0, "1F", true), 20},
        {"erase all 79 79", kEraseAll, answered(eraseAll, 1, "7979", false), 20},
        {"erase all 1F 79", kEraseAll, answered(eraseAll, 1, "1F79", false), 20},
        {"erase all 1F", kEraseAll, answered(eraseAll, 1, "1F", false), 20},
        {"erase pages 1F 79", kErasePages, answered(erasePages, 1, "1F79", false), 1},
        {"erase pages 1F", kErasePages, answered(erasePages, 1, "1F", false), 20},
        // EXTENDED ERASE: special code acknowledged, page list (and count 0) exactly acknowledged.
        {"ext erase command 1F", kExtEraseAll, answered(extAll, 0, "1F", true), 20},
        {"ext erase code 1F 79", kExtEraseAll, answered(extAll, 1, "1F79", false), 1},
        {"ext erase code 1F", kExtEraseAll, answered(extAll, 1, "1F", false), 20},
        {"ext erase pages 1F 79", kExtErasePage, answered(extPage, 1, "1F79", false), 20},
        {"ext erase pages 79 79", kExtErasePage, answered(extPage, 1, "7979", false), 20},
        {"ext erase count 0 79 79", kExtEraseZero, answered(extAll, 1, "7979", false), 20},
        // GO: each one-byte read must be the ACK.
        {"go command 1F", kGo, answered(go, 0, "1F", true), 20},
        {"go command silence", kGo, answered(go, 0, "", true), 20},
        {"go address 1F", kGo, answered(go, 1, "1F", false), 20},
        {"go address silence", kGo, answered(go, 1, "", false), 20},
        // READOUT PROTECT: the command's ACK, then the ACK of the change done.
        {"protect 79 79", kReadoutProtect, protect, 1},
        {"protect 79 then 79", kReadoutProtect, protectLater("79"), 1},
        {"protect 79 1F 1F", kReadoutProtect, answered(protect, 0, "791F1F", false), 20},
        {"protect 79 then 1F", kReadoutProtect, protectLater("1F"), 20},
        {"protect 79 then silence", kReadoutProtect, answered(protect, 0, "79", false), 20},
        {"protect 1F", kReadoutProtect, answered(protect, 0, "1F", false), 20},
        {"protect 1F 79", kReadoutProtect, answered(protect, 0, "1F79", false), 20},
        // The unprotect commands: both ACKs in the one read.
        {"write unprotect 79", kWriteUnprotect, answered(writeUnprotect, 0, "79", false), 20},
        {"write unprotect 79 1F", kWriteUnprotect, answered(writeUnprotect, 0, "791F", false), 20},
        {"write unprotect 1F 79", kWriteUnprotect, answered(writeUnprotect, 0, "1F79", false), 20},
        {"read unprotect 79 79 79", kReadoutUnprotect, answered(readUnprotect, 0, "797979", false),
         1},
        {"read unprotect 79 1F", kReadoutUnprotect, answered(readUnprotect, 0, "791F", false), 20},
        {"read unprotect 1F 79", kReadoutUnprotect, answered(readUnprotect, 0, "1F79", false), 20},
        // GET: first-byte ACK, more than two bytes, ACK at N + 3.
        {"get 1F", kGet, answered(get, 0, "1F", false), 20},
        {"get 79 0B", kGet, answered(get, 0, "790B", false), 20},
        {"get no closing ACK", kGet, answered(get, 0, "790B2200010206112131437382921F", false), 20},
        {"get count past the reply", kGet,
         answered(get, 0, "79FF2200010206112131437382927979", false), 20},
        // Option bytes: a failed write is 32, a failed read 36 whatever the cause.
        {"set options command 1F", kSetOptions, answered(setOptions, 0, "1F", true), 32},
        {"set options data 1F", kSetOptions, answered(setOptions, 2, "1F", false), 32},
        {"get options command 1F", kGetOptions, answered(getOptions, 0, "1F", true), 36},
        {"get options address 1F", kGetOptions, answered(getOptions, 1, "1F", true), 36},
        {"get options silence", kGetOptions, answered(getOptions, 0, "", true), 36},
    };
}

// The ACK of a step, `afterMs` after its frame: a reply that comes later than the standard
// profile's fixed wait before it.
std::vector<Exchange> lateAt(std::vector<Exchange> script, size_t k, int afterMs) {
    script[k].waitMs = 0;
    script[k].delayMs = afterMs;
    return script;
}

// Two ACKs of one reply, the second `afterMs` after the first.
std::vector<Exchange> secondAckLater(const char *command, int afterMs) {
    return {{hex(command), hex("79"), 0}, {{}, hex("79"), 0, afterMs}};
}

// An erase command of `kb` KB whose last reply comes after `afterMs`, with the port's time-out
// at `portTimeoutMs` (0: the fixture's 1000 ms).
Op erasePagesOf(quint64 kb, qint64 portTimeoutMs = 0) {
    return [=](basecommand &c) {
        if (portTimeoutMs > 0)
            c.Com_SetTimeout(portTimeoutMs);
        c.setEraseSize(kb);
        return c.QZ_ERASE(2, kPages);
    };
}

ScriptCase fastRule(const char *name, Op op, std::vector<Exchange> script, int expected,
                    int returnsWithinMs = 0) {
    for (Exchange &e : script)
        e.waitMs = 0;
    return {name, std::move(op), std::move(script), expected, true, returnsWithinMs};
}

std::vector<ScriptCase> fastRuleCases() {
    const int timeout = static_cast<int>(PeerTest::kTimeoutMs);
    const std::vector<Exchange> read = readExchanges(0x08000000, pattern(16), 0, 0);
    const std::vector<Exchange> erasePages = {{hex("43BC"), hex("79"), 0},
                                              {hex("01040306"), hex("79"), 0}};
    const std::vector<Exchange> extAll = {{hex("44BB"), hex("79"), 0},
                                          {hex("FFFF00"), hex("79"), 0}};
    const std::vector<Exchange> eraseAll = {{hex("43BC"), hex("79"), 0},
                                            {hex("FF00"), hex("79"), 0}};
    return {
        // Deadline reads: a reply that comes after the standard profile's fixed wait, or in two
        // parts, is collected until complete.
        fastRule("wake 79 within the window", kWakeUp, {{hex("7F"), hex("79"), 0, 150}}, 1),
        fastRule("wake 79 after the window", kWakeUp, {{hex("7F"), hex("79"), 0, 700}}, 18),
        fastRule("read command ACK late", kRead16, lateAt(read, 0, 400), 1),
        fastRule("read data late", kRead16, lateAt(read, 2, 600), 1),
        fastRule("read command ACK after the port's time-out", kRead16,
                 {{hex("11EE"), hex("79"), 0, timeout + 400}}, 20),
        fastRule("write unprotect 79 then 79", kWriteUnprotect, secondAckLater("738C", 400), 1),
        fastRule("read unprotect 79 then 79", kReadoutUnprotect, secondAckLater("926D", 400), 1),
        fastRule("protect 79 then 79", kReadoutProtect, secondAckLater("827D", 400), 1),
        fastRule("write unprotect 79 then silence", kWriteUnprotect, {{hex("738C"), hex("79"), 0}},
                 20),
        // A reply that starts with NACK is complete: the host does not wait out the time-out for
        // the rest.
        fastRule("write unprotect 1F", kWriteUnprotect, {{hex("738C"), hex("1F"), 0}}, 20, timeout),
        fastRule("read unprotect 1F", kReadoutUnprotect, {{hex("926D"), hex("1F"), 0}}, 20,
                 timeout),
        fastRule("protect 1F", kReadoutProtect, {{hex("827D"), hex("1F"), 0}}, 20, timeout),
        fastRule("read count 1F", kRead16, {read[0], read[1], {read[2].frame, hex("1F"), 0}}, 20,
                 timeout),
        fastRule("write unprotect 79 then 1F", kWriteUnprotect,
                 {{hex("738C"), hex("79"), 0}, {{}, hex("1F"), 0, 50}}, 20),
        // Erase deadlines: 1000 ms + 40 ms per KB, or the port's time-out when that is longer.
        fastRule("erase pages of 64 KB after the port's time-out", erasePagesOf(64),
                 lateAt(erasePages, 1, 1500), 1), // deadline 3560 ms
        fastRule(
            "erase all of 64 KB after the port's time-out",
            [](basecommand &c) {
                c.setEraseSize(64);
                return c.QZ_ERASE(0, nullptr);
            },
            lateAt(eraseAll, 1, 1500), 1),
        fastRule(
            "ext erase all of 3 MB after the port's time-out",
            [](basecommand &c) {
                c.setEraseSize(3072);
                return c.QZ_Extened_ERASE(0xFFFF, nullptr);
            },
            lateAt(extAll, 1, 2000), 1), // deadline 123880 ms
        fastRule("erase of 1 KB outlasting its deadline", erasePagesOf(1),
                 lateAt(erasePages, 1, 1700), 20), // deadline 1040 ms
        fastRule("erase of 1 KB within a longer port time-out", erasePagesOf(1, 2500),
                 lateAt(erasePages, 1, 1800), 1), // deadline 2500 ms
        // The size counts for one erase command: the next one has the port's time-out again.
        fastRule(
            "erase size used once",
            [](basecommand &c) {
                c.setEraseSize(64);
                if (c.QZ_ERASE(2, kPages) != 1)
                    return -1;
                return c.QZ_ERASE(2, kPages);
            },
            concat(erasePages, lateAt(erasePages, 1, 1500)), 20),
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(ReplyRules, ScriptTest, ::testing::ValuesIn(ruleCases()), scriptCaseName);
INSTANTIATE_TEST_SUITE_P(FastReplyRules, ScriptTest, ::testing::ValuesIn(fastRuleCases()),
                         scriptCaseName);
