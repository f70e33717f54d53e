// basecommand: construction, port operations, the link layer shared by every command, and the
// wake-up handshake. The commands are in basecommand_memory.cpp and basecommand_info.cpp.
#include "basecommand.h"

#include "commandcodes.h"
#include "myHelper.h"
#include "protocoltiming.h"
#include "reply.h"
#include "wiretrace.h"

#include <cstring>

using namespace mirx;

namespace {
// The port's own read time-out when it is created.
constexpr qint64 kNewPortTimeoutMs = 100;
} // namespace

// The port object has no Qt parent, so this class owns it and the destructor deletes it. Two
// time-outs are kept apart from the start: ComTimeout is the base value that ShortTimeout goes
// back to, while portTimeoutMs_ mirrors what the port uses at the moment.
basecommand::basecommand()
    : ComTimeout(timing::kBaseTimeoutMs), ComPortName(), ComBaudRate(Baud57600),
      ComDataBits(DataBits8), ComParity(ParityEven), ComStopBits(StopBitsOne),
      ComPort(new QextSerialPort(QextSerialPort::Polling, nullptr)),
      portTimeoutMs_(kNewPortTimeoutMs), profile_(&standardProfile()) {}

basecommand::~basecommand() {
    if (ComPort != nullptr) {
        delete ComPort;
        ComPort = nullptr;
    }
}

int basecommand::Com_Setting(QString portName, BaudRateType baud, DataBitsType dataBits,
                             ParityType parity, StopBitsType stopBits) {
    ComPort->setPortName(portName);
    ComPort->setBaudRate(baud);
    ComPort->setDataBits(dataBits);
    ComPort->setParity(parity);
    ComPort->setStopBits(stopBits);
    // Com_DevicePath works from this copy of the name, not from the port.
    ComPortName = portName;
    ComBaudRate = baud;
    ComDataBits = dataBits;
    ComParity = parity;
    ComStopBits = stopBits;
    return ResultOk;
}

int basecommand::Com_Open() {
    return ComPort->open(QIODevice::ReadWrite) ? ResultOk : ResultPortNotOpen;
}

int basecommand::Com_Close() {
    ComPort->close();
    return ResultOk;
}

bool basecommand::Com_IsOpen() {
    return ComPort->isOpen();
}

void basecommand::Com_SetTimeout(qint64 ms) {
    // Leaves ComTimeout alone, so the value set here lasts only until the next ShortTimeout ends
    // and puts the base value back.
    setPortTimeout(ms);
}

bool basecommand::Com_SetDTR(bool set) {
    ComPort->setDtr(set);
    return set;
}

bool basecommand::Com_SetRTS(bool set) {
    ComPort->setRts(set);
    return set;
}

void basecommand::setLinkProfile(const LinkProfile &profile) {
    // Only the address is kept: the profile must outlive this object or be replaced before it goes
    // away.
    profile_ = &profile;
}

bool basecommand::Com_Lost() {
    return ComPort->lineLost();
}

bool basecommand::Com_SetLine(unsigned long line, bool asserted) {
    return ComPort->setLineAsserted(line, asserted);
}

QString basecommand::Com_DevicePath() const {
    return QextSerialPort::devicePath(ComPortName);
}

int basecommand::Com_BaudRate() const {
    return int(ComPort->baudRate());
}

void basecommand::Com_SetHangUpOnClose(bool drop) {
    ComPort->setHangUpOnClose(drop);
}

void basecommand::Com_SetLowLatency(bool on) {
    ComPort->setLowLatency(on);
}

// --- link layer -------------------------------------------------------------------------------

void basecommand::sendCommand(const CommandCode &command) {
    // sendPair alone does not clear the port, so a caller that still needs input already buffered
    // has to use that instead.
    ComPort->clear();
    sendPair(command);
}

void basecommand::sendPair(const CommandCode &command) {
    const QByteArray code = myHelper::hexStrToByteArray(QString::fromLatin1(command.code));
    const QByteArray complement =
        myHelper::hexStrToByteArray(QString::fromLatin1(command.complement));
    // The bytes and their order are the same either way; only the number of writes differs, and
    // the trace shows one entry in both cases.
    if (profile_->oneWritePerField) {
        ComPort->write(code + complement);
    } else {
        ComPort->write(code);
        ComPort->write(complement);
    }
    wire::sent(command.name, code + complement);
}

void basecommand::sendFields(const char *what, const QByteArray &bytes) {
    if (profile_->oneWritePerField) {
        ComPort->writeData(bytes.constData(), bytes.size());
    } else {
        for (char byte : bytes)
            ComPort->writechecksum(byte);
    }
    wire::sent(what, bytes);
}

// Sends the address high byte first, followed by the XOR of its four bytes. 0x08001234 goes out as
// 08 00 12 34 and 2E, since 08 ^ 00 ^ 12 ^ 34 is 2E. Where unsigned long has 64 bits, the upper
// half is dropped.
void basecommand::sendAddress(unsigned long address) {
    const quint32 a = static_cast<quint32>(address);
    QByteArray field(5, '\0');
    for (int i = 0; i < 4; ++i)
        field[i] = static_cast<char>(a >> (24 - 8 * i));
    field[4] = static_cast<char>(field[0] ^ field[1] ^ field[2] ^ field[3]);
    sendFields("address", field);
}

// Has to run before any failAt of the command, which takes the command and address from current_.
// Clearing failure_ as well keeps an earlier command's failure from being reported for this one.
void basecommand::begin(const char *command) {
    failure_ = Failure{};
    current_ = Failure{};
    current_.command = command;
}

void basecommand::begin(const char *command, unsigned long address) {
    // Must come first, since it resets the whole of current_, address included.
    begin(command);
    current_.hasAddress = true;
    current_.address = static_cast<quint32>(address);
}

int basecommand::failAt(const char *stage, Failure::Answer answer, int code) {
    failure_ = current_;
    failure_.stage = stage;
    failure_.answer = answer;
    failure_.timeoutMs = portTimeoutMs_;
    return code;
}

int basecommand::failAt(const char *stage, Failure::Answer answer, qint64 received, int expected,
                        int code) {
    failAt(stage, answer, code);
    failure_.received = static_cast<int>(qBound<qint64>(0, received, Reply::kCapacity + 1));
    failure_.expected = expected;
    return code;
}

int basecommand::failAt(const char *stage, const Reply &reply, int expected, int code) {
    Failure::Answer answer = Failure::Answer::Other;
    if (reply.received() == 0)
        answer = Failure::Answer::Silence;
    else if (reply.firstByteNack())
        answer = Failure::Answer::Nack;
    else if (reply.firstByteAck() && reply.received() < expected)
        answer = Failure::Answer::Incomplete;
    else if (reply.firstByteAck() && expected > 1 && reply.received() >= 2 &&
             reply.data[1] == kNack)
        answer = Failure::Answer::Nack;
    return failAt(stage, answer, reply.received(), expected, code);
}

int basecommand::failAtSecondReply(const Reply &reply, int code) {
    const Failure::Answer answer = reply.received() < 2     ? Failure::Answer::Silence
                                   : reply.data[1] == kNack ? Failure::Answer::Nack
                                                            : Failure::Answer::Other;
    return failAt("second reply", answer, reply.received(), 2, code);
}

const char *mirx::answerText(Failure::Answer answer) {
    switch (answer) {
    case Failure::Answer::None:
        return "";
    case Failure::Answer::Nack:
        return "NACK";
    case Failure::Answer::Silence:
        return "no answer";
    case Failure::Answer::Incomplete:
        return "an incomplete answer";
    case Failure::Answer::Other:
        return "an unexpected answer";
    }
    return "";
}

void basecommand::waitBefore(int waitMs) {
    if (profile_->fixedWaits && waitMs > 0)
        timing::waitMoreThan(waitMs);
}

// With fixed waits, sleeps and then makes one read of up to asked bytes; expected is not used.
// Otherwise asked and waitMs are not used, and the read ends after expected bytes, a NACK or the
// port's time-out.
void basecommand::readReply(Reply &reply, int asked, int expected, int waitMs) {
    // Clears what an earlier reply may have left in the same buffer.
    std::memset(reply.data, 0, sizeof reply.data);
    if (profile_->fixedWaits) {
        waitBefore(waitMs);
        reply.result = ComPort->readData(reply.data, qMin(asked, Reply::kCapacity));
        wire::received(reply.data, reply.result, asked, waitMs, portTimeoutMs_);
    } else {
        // A NACK ends the command: after one, nothing more of the reply is waited for.
        const int wanted = qBound(1, expected, static_cast<int>(Reply::kCapacity));
        qint64 got = ComPort->readData_add(reply.data, 1);
        if (got == 1 && wanted > 1 && reply.data[0] != kNack) {
            const qint64 more = ComPort->readData_add(reply.data + 1, wanted - 1);
            // A failed second read must not lower the count: the first byte did arrive.
            if (more > 0)
                got += more;
        }
        reply.result = got;
        wire::received(reply.data, reply.result, wanted, 0, portTimeoutMs_);
    }
}

// Reads two bytes, then as many more as the second one announces plus two. A second byte of 0xFF
// gives 257 more, 259 in all. Without a leading ACK the second byte is no count, and nothing
// further is read.
void basecommand::readCountedReply(Reply &reply) {
    std::memset(reply.data, 0, sizeof reply.data);
    qint64 asked = 2;
    qint64 got = ComPort->readData_add(reply.data, asked);
    if (got == asked && reply.data[0] == kAck) {
        static_assert(2 + 255 + 2 <= Reply::kCapacity, "a counted reply fits the buffer");
        // The cast keeps counts from 0x80 up positive where char is signed.
        const qint64 rest = static_cast<unsigned char>(reply.data[1]) + 2;
        const qint64 more = ComPort->readData_add(reply.data + asked, rest);
        asked += rest;
        if (more > 0)
            got += more;
    }
    reply.result = got;
    wire::received(reply.data, reply.result, asked, 0, portTimeoutMs_);
}

void basecommand::setPortTimeout(qint64 ms) {
    ComPort->setTimeout(static_cast<long>(ms));
    // EraseDeadline computes from this copy and restores it, so time-out changes have to pass
    // through here.
    portTimeoutMs_ = ms;
    wire::timeoutSet(ms);
}

basecommand::ShortTimeout::ShortTimeout(basecommand &command, qint64 ms)
    : command_(command), base_(command.ComTimeout) {
    // A negative ms asks for the usual fraction of the base time-out; zero is taken as given.
    command_.setPortTimeout(ms >= 0 ? ms
                                    : static_cast<qint64>(base_ / timing::kShortTimeoutDivisor));
}

basecommand::ShortTimeout::~ShortTimeout() {
    // Goes back to the base value, not to whatever was set before, unlike EraseDeadline.
    command_.setPortTimeout(static_cast<qint64>(base_));
}

// eraseKb_ must be set before this is constructed, since the deadline is worked out here from it
// and the current time-out.
basecommand::EraseDeadline::EraseDeadline(basecommand &command)
    : command_(command), previous_(command.portTimeoutMs_) {
    if (command_.profile_->fixedWaits)
        return;
    const qint64 deadline =
        command_.profile_->eraseDeadlineMs(command_.eraseKb_, command_.portTimeoutMs_);
    if (deadline != previous_) {
        command_.setPortTimeout(deadline);
        raised_ = true;
    }
}

basecommand::EraseDeadline::~EraseDeadline() {
    if (raised_)
        command_.setPortTimeout(previous_);
    // Done even when the time-out was never changed, so that the next erase does not inherit this
    // one's size.
    command_.eraseKb_ = 0;
}

// --- wake-up handshake ------------------------------------------------------------------------

int basecommand::QZ_Init_BL() {
    // The fast profile reads the answer within the wake-up's window instead of after it.
    const ShortTimeout shortTimeout(*this, profile_->fixedWaits ? -1 : profile_->wakeUpWindowMs);
    // The wake-up has no complement and so bypasses sendCommand, which would otherwise clear the
    // port.
    ComPort->clear();
    const QByteArray wakeUp = myHelper::hexStrToByteArray(QString::fromLatin1(kWakeUpByte));
    ComPort->write(wakeUp);
    wire::sent("wake-up", wakeUp);

    Reply reply;
    begin("wake-up");
    readReply(reply, 2, 1, timing::kWakeUpReplyWaitMs);
    const bool answered = reply.acknowledged() || reply.exactlyRefused();
    // A refusal counts as an answer too, so only silence or unexpected bytes end up here.
    if (!answered)
        return failAt("wake-up", reply, 1, ResultNoWakeUpAnswer);
    return ResultOk;
}
