// Settings model and termios mapping, checked on a real pseudo-terminal.
#include "pty_support.h"

#include <QVariant>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace {

using SettingsTest = PtyFixture;

// Every field of the terminal's attributes is as expected.
void expectSameTermios(const termios &seen, const termios &expected) {
    // On Linux c_cflag also holds the speed code, so a changed baud rate shows up here.
    EXPECT_EQ(seen.c_cflag, expected.c_cflag);
    EXPECT_EQ(seen.c_iflag, expected.c_iflag);
    EXPECT_EQ(seen.c_oflag, expected.c_oflag);
    EXPECT_EQ(seen.c_lflag, expected.c_lflag);
    // The control characters include VMIN and VTIME, so a read timer left behind by a port would
    // be noticed.
    for (int i = 0; i < NCCS; ++i)
        EXPECT_EQ(seen.c_cc[i], expected.c_cc[i]) << "c_cc[" << i << "]";
}

TEST_F(SettingsTest, OpenAppliesConsoleSettingsAndCloseRestoresAttributes) {
    // Read through the fixture's own slave descriptor before any port opens. These are the
    // attributes that the close has to bring back.
    const termios before = slaveTermios();
    {
        QextSerialPort port(QextSerialPort::Polling);
        port.setBaudRate(Baud115200);
        port.setDataBits(DataBits8);
        port.setParity(ParityEven);
        port.setStopBits(StopBitsOne);
        port.setFlowControl(FlowOff);
        openPort(port, 5000);

        const termios seen = slaveTermios();
        EXPECT_EQ(cfgetospeed(&seen), speed_t(B115200));
        EXPECT_EQ(cfgetispeed(&seen), speed_t(B115200));
        // CREAD turns the receiver on, and CLOCAL makes the terminal ignore the modem control
        // lines.
        EXPECT_EQ(seen.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
        EXPECT_EQ(seen.c_cflag & (CSTOPB | CRTSCTS), 0u);
        // Binary data must pass unchanged: ICRNL would turn 0x0D into 0x0A, and IXON would swallow
        // 0x11 and 0x13 as flow control.
        EXPECT_EQ(seen.c_iflag & (IXON | IXOFF | IXANY | ICRNL | PARMRK), 0u);
        // A byte with a parity error is dropped, not passed on as data.
        EXPECT_EQ(seen.c_iflag & (INPCK | IGNPAR), tcflag_t(INPCK | IGNPAR));
        EXPECT_EQ(seen.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(seen.c_oflag & OPOST, 0u);
        // With VMIN 0 and a running timer, a read returns as soon as something arrives, or with 0
        // bytes when the timer ends.
        EXPECT_EQ(seen.c_cc[VMIN], 0);
        // VTIME counts tenths of a second: 5000 ms / 100 = 50.
        EXPECT_EQ(seen.c_cc[VTIME], 50);

        // A pty forces CS8 and drops PARENB: the parity the port built is checked on its own
        // attributes.
        const termios built = port.activeTermios();
        EXPECT_EQ(built.c_cflag & CBAUD, tcflag_t(B115200));
        EXPECT_EQ(built.c_cflag & CSIZE, tcflag_t(CS8));
        // Even parity is PARENB alone. PARODD would make it odd, and CMSPAR would fix the parity
        // bit at one value.
        EXPECT_EQ(built.c_cflag & (PARENB | PARODD | CMSPAR), tcflag_t(PARENB));
        port.close();
    }
    const termios after = slaveTermios();
    expectSameTermios(after, before);
}

TEST_F(SettingsTest, StopBitsFlowAndSpeedReachTheTerminalWhileOpen) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port);
    port.setStopBits(StopBitsTwo);
    port.setFlowControl(FlowHardware);
    port.setBaudRate(Baud4000000);
    // Read back only after all three setters, so each one must also have kept the bits set by
    // those before it.
    termios seen = slaveTermios();
    EXPECT_TRUE(seen.c_cflag & CSTOPB);
    EXPECT_TRUE(seen.c_cflag & CRTSCTS);
    EXPECT_EQ(cfgetospeed(&seen), speed_t(B4000000));

    port.setFlowControl(FlowXonXoff);
    seen = slaveTermios();
    // The flow modes replace each other: choosing XON/XOFF has to take the hardware handshake away
    // again.
    EXPECT_FALSE(seen.c_cflag & CRTSCTS);
    EXPECT_EQ(seen.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(IXON | IXOFF | IXANY));
}

// Expected result of one time-out. The timer is the time-out in whole tenths of a second with the
// rest dropped, so 250 ms gives 2 and 99 ms gives 0. Only -1 makes the descriptor non-blocking. A
// time-out of 0 leaves it blocking, but with VMIN and VTIME both 0 a read returns at once anyway.
struct TimeoutCase {
    long timeoutMs;
    cc_t vtime;
    bool nonBlocking;
};

// 25600 ms does not fit the terminal's one-byte timer: the port waits the longest it can.
const TimeoutCase timeoutCases[] = {
    {100, 1, false},     {250, 2, false}, {99, 0, false}, {25500, 255, false},
    {25600, 255, false}, {0, 0, false},   {-1, 0, true},
};

TEST_F(SettingsTest, TimeoutSetsReadTimerAndBlockingMode) {
    for (const TimeoutCase &c : timeoutCases) {
        SCOPED_TRACE(c.timeoutMs);
        // Opened with another time-out, so the case is applied to an open port; then reopened
        // with the case's time-out, so it is also applied at open.
        for (bool atOpen : {false, true}) {
            // A new port for each pass. The one before is destroyed at the end of its pass and
            // must have released its lock on the slave by then, or openPort would fail.
            QextSerialPort port(QextSerialPort::Polling);
            openPort(port, atOpen ? c.timeoutMs : 5000);
            // In the second pass this repeats the value already set, which changes nothing, so the
            // results below come from the open itself.
            port.setTimeout(c.timeoutMs);
            EXPECT_EQ(slaveTermios().c_cc[VTIME], c.vtime);
            // O_NONBLOCK belongs to each open of the device, so it has to be read from the port's
            // descriptor. VTIME belongs to the terminal and is visible through the fixture's
            // slave.
            const int flags = portDescriptorFlags();
            // -1 has all bits set, so without this stop a descriptor that was not found would look
            // non-blocking.
            ASSERT_NE(flags, -1);
            EXPECT_EQ((flags & O_NONBLOCK) != 0, c.nonBlocking);
        }
    }
}

// Expected character size and parity bits for one pair of settings. They are compared with the
// attributes the port built, because the pty would report CS8 without PARENB whatever was asked.
struct FrameCase {
    ParityType parity;
    DataBitsType dataBits;
    tcflag_t size;
    tcflag_t parityBits; // of PARENB | PARODD | CMSPAR
};

const FrameCase frameCases[] = {
    {ParityEven, DataBits8, CS8, PARENB},
    {ParityOdd, DataBits7, CS7, PARENB | PARODD},
    {ParityNone, DataBits5, CS5, 0},
    {ParityNone, DataBits6, CS6, 0},
    // Space parity: a character one bit wider whose top bit is always 0...
    {ParitySpace, DataBits5, CS6, 0},
    {ParitySpace, DataBits7, CS8, 0},
    // ...and with 8 data bits, stick parity fixed at 0.
    {ParitySpace, DataBits8, CS8, PARENB | CMSPAR},
};

TEST_F(SettingsTest, ParityAndCharacterSizeOnBuiltAttributes) {
    for (const FrameCase &c : frameCases) {
        SCOPED_TRACE(testing::Message() << "parity " << c.parity << " bits " << c.dataBits);
        for (bool atOpen : {false, true}) {
            QextSerialPort port(QextSerialPort::Polling);
            // The same result must come from settings stored before the open and from setters that
            // change an open port. In both orders the data bits come first, so space parity has to
            // widen a size that is already set.
            if (atOpen) {
                port.setDataBits(c.dataBits);
                port.setParity(c.parity);
                openPort(port);
            } else {
                openPort(port);
                port.setDataBits(c.dataBits);
                port.setParity(c.parity);
            }
            const tcflag_t cflag = port.activeTermios().c_cflag;
            EXPECT_EQ(cflag & CSIZE, c.size);
            EXPECT_EQ(cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
        }
    }
}

// Space parity changes the character size or sets stick parity, and the next parity must undo
// both. With 7 data bits, space gives CS8 and no parity bits, and even parity must then return to
// CS7 with PARENB. With 8 data bits, space sets PARENB and CMSPAR, which no parity must clear and
// odd parity must turn into PARENB and PARODD.
TEST_F(SettingsTest, LeavingSpaceParityRestoresCharacterSize) {
    struct Case {
        DataBitsType dataBits;
        ParityType next;
        tcflag_t size;
        tcflag_t parityBits;
    } const cases[] = {
        {DataBits7, ParityEven, CS7, PARENB},
        {DataBits5, ParityNone, CS5, 0},
        {DataBits8, ParityNone, CS8, 0},
        {DataBits8, ParityOdd, CS8, PARENB | PARODD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.dataBits << " then parity " << c.next);
        QextSerialPort port(QextSerialPort::Polling);
        openPort(port);
        port.setDataBits(c.dataBits);
        port.setParity(ParitySpace);
        port.setParity(c.next);
        const tcflag_t cflag = port.activeTermios().c_cflag;
        EXPECT_EQ(cflag & CSIZE, c.size);
        EXPECT_EQ(cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
    }
}

TEST_F(SettingsTest, BaudRateValidation) {
    QextSerialPort port(QextSerialPort::Polling);
    openPort(port);

    // An unsupported rate is refused with a warning only: both the stored rate and the terminal's
    // speed stay at 9600.
    port.setBaudRate(BaudRateType(14400));
    EXPECT_EQ(capturedWarnings(),
              QStringList{QStringLiteral("QextSerialPort does not support baudRate: 14400")});
    EXPECT_EQ(lastWarningFile(), QStringLiteral("qextserialport/qextserialport"));
    EXPECT_EQ(port.baudRate(), Baud9600);
    const termios unchanged = slaveTermios();
    EXPECT_EQ(cfgetospeed(&unchanged), speed_t(B9600));

    clearWarnings();
    // This rate draws a warning too, but it is accepted. The warning text alone therefore does not
    // tell whether a rate was applied, so the stored rate and the terminal are checked as well.
    port.setBaudRate(Baud230400);
    EXPECT_EQ(
        capturedWarnings(),
        QStringList{QStringLiteral(
            "QextSerialPort Portability Warning: Windows does not support baudRate: 230400")});
    EXPECT_EQ(port.baudRate(), Baud230400);
    const termios seen = slaveTermios();
    EXPECT_EQ(cfgetospeed(&seen), speed_t(B230400));

    clearWarnings();
    // A rate without a portability limit must change silently.
    port.setBaudRate(Baud57600);
    EXPECT_TRUE(capturedWarnings().isEmpty());
}

// Whichever of the two settings comes first wins, and the second is refused with a warning and
// keeps its old value. None of the three ports is opened, so the rule holds in the settings model
// without a terminal.
TEST_F(SettingsTest, FiveDataBitsAndTwoStopBitsExcludeEachOther) {
    QextSerialPort first(QextSerialPort::Polling);
    first.setDataBits(DataBits5);
    first.setStopBits(StopBitsTwo);
    EXPECT_EQ(
        capturedWarnings(),
        QStringList{QStringLiteral("QextSerialPort: 2 stop bits cannot be used with 5 data bits")});
    EXPECT_EQ(first.stopBits(), StopBitsOne);
    EXPECT_EQ(first.dataBits(), DataBits5);

    clearWarnings();
    QextSerialPort second(QextSerialPort::Polling);
    second.setStopBits(StopBitsTwo);
    second.setDataBits(DataBits5);
    EXPECT_EQ(capturedWarnings(),
              QStringList{
                  QStringLiteral("QextSerialPort: 5 Data bits cannot be used with 2 stop bits.")});
    // The 8 is the default, still in place because the change to 5 was refused.
    EXPECT_EQ(second.dataBits(), DataBits8);
    EXPECT_EQ(second.stopBits(), StopBitsTwo);

    // A settings record applies data bits before stop bits.
    clearWarnings();
    // The record asks for both at once. The 5 data bits are stored first, so the 2 stop bits are
    // refused and 1 remains, with a single warning.
    const PortSettings settings = {Baud9600, DataBits5, ParityNone, StopBitsTwo, FlowOff, 100};
    QextSerialPort third(settings, QextSerialPort::Polling);
    EXPECT_EQ(third.dataBits(), DataBits5);
    EXPECT_EQ(third.stopBits(), StopBitsOne);
    EXPECT_EQ(capturedWarnings().size(), 1);
    // A port built from settings alone has no name, unlike one built from the query mode alone,
    // which starts with /dev/ttyS0.
    EXPECT_TRUE(third.portName().isEmpty());
}

TEST_F(SettingsTest, OtherRefusedValuesAndSpaceParityWarn) {
    QextSerialPort port(QextSerialPort::Polling);
    // The casts make values the enums do not support, to reach the refusal branches. The whole
    // list is compared below, so the order of the calls matters as well as the texts.
    port.setDataBits(DataBitsType(9));
    port.setStopBits(StopBitsType(2));
    // Space parity with 8 data bits warns but is not refused. The data bits are still 8 at this
    // point because the 9 was turned down.
    port.setParity(ParitySpace);
    port.setParity(ParityType(4));
    EXPECT_EQ(
        capturedWarnings(),
        (QStringList{
            QStringLiteral("QextSerialPort does not support Data bits: 9"),
            QStringLiteral("QextSerialPort does not support stop bits:  2"),
            QStringLiteral("Space parity with 8 data bits is not supported by POSIX systems."),
            QStringLiteral("QextSerialPort does not support Parity: 4"),
        }));
    EXPECT_EQ(port.dataBits(), DataBits8);
    EXPECT_EQ(port.stopBits(), StopBitsOne);
    EXPECT_EQ(port.parity(), ParityType(4)); // stored in any case
}

// Setting the current value again does nothing at all: no warning and no terminal update, whose
// flush would throw away unread input. A new value is applied and does flush.
TEST_F(SettingsTest, SameValueAgainDoesNotTouchTheTerminal) {
    QextSerialPort port(QextSerialPort::Polling);
    // Chosen because setting 230400 warns: if the repeated call below were not skipped, it would
    // add a warning. The one caused here is cleared after the open.
    port.setBaudRate(Baud230400);
    openPort(port, 1000);
    clearWarnings();
    peerWrite("pending");
    // Queued on the terminal before the setters run, so a flush among them would lose it.
    ASSERT_TRUE(waitForBytes(port, 7));
    char buffer[16];

    port.setBaudRate(Baud230400);
    port.setTimeout(1000);
    port.setParity(ParityNone);
    port.setDataBits(DataBits8);
    port.setStopBits(StopBitsOne);
    port.setFlowControl(FlowOff);
    EXPECT_TRUE(capturedWarnings().isEmpty());
    // Taking 3 of the 7 bytes shows that the setters lost nothing, and leaves "ding" queued for
    // the flush below to drop.
    ASSERT_EQ(port.readData(buffer, 3), 3);
    EXPECT_EQ(QByteArray(buffer, 3), QByteArray("pen"));

    // A real change from 1000 to 300 ms updates the terminal and discards the 4 unread bytes. The
    // read below then waits out the new time-out and returns 0.
    port.setTimeout(300);
    EXPECT_EQ(port.bytesAvailable(), 0);
    EXPECT_EQ(port.readData(buffer, sizeof buffer), 0);
}

// A pty has no serial driver flags: the kernel refuses TIOCGSERIAL on it. A port that asks for
// low latency opens there as any other: no warning, no error code, the same attributes and
// descriptor flags, bytes both ways; turning the request off and on while open and closing are
// as quiet, and the close restores the attributes found at open.
TEST_F(SettingsTest, LowLatencyRefusedByTheDriverChangesNothingElse) {
    serial_struct serial{};
    // Checks the premise: if this request succeeded, the test would no longer exercise a refusing
    // driver.
    ASSERT_EQ(ioctl(slave, TIOCGSERIAL, &serial), -1);
    const termios before = slaveTermios();

    // Baseline from an ordinary port with the same speed and time-out, so the low-latency request
    // is the only difference. The inner block closes that port before the second one needs the
    // slave's lock.
    termios plain{};
    int plainFlags = -1;
    {
        QextSerialPort port(QextSerialPort::Polling);
        port.setBaudRate(Baud115200);
        openPort(port, 1000);
        plain = slaveTermios();
        plainFlags = portDescriptorFlags();
    }
    // Drops whatever the baseline port may have logged, so the check at the end concerns the
    // low-latency port alone.
    clearWarnings();

    QextSerialPort port(QextSerialPort::Polling);
    port.setBaudRate(Baud115200);
    // Requested before the open, so the refusal happens inside open() and must not make it fail.
    port.setLowLatency(true);
    EXPECT_TRUE(port.lowLatency());
    openPort(port, 1000);
    EXPECT_EQ(port.lastError(), static_cast<unsigned long>(QextSerialPort::ErrNone));
    const termios seen = slaveTermios();
    expectSameTermios(seen, plain);
    EXPECT_EQ(portDescriptorFlags(), plainFlags);

    port.writechecksum('w');
    EXPECT_EQ(peerRead(1), QByteArray("w"));
    peerWrite("r");
    char byte = 0;
    EXPECT_EQ(port.readData_add(&byte, 1), 1);
    EXPECT_EQ(byte, 'r');

    // Switches the request both ways while the port is open, so the path through the setter meets
    // the refusal too. The port must stay open, with no error code.
    port.setLowLatency(false);
    port.setLowLatency(true);
    EXPECT_TRUE(port.isOpen());
    port.close();
    EXPECT_EQ(port.lastError(), static_cast<unsigned long>(QextSerialPort::ErrNone));
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join('\n').toStdString();
    const termios after = slaveTermios();
    expectSameTermios(after, before);
}

TEST(SerialModel, DefaultsAndConstructors) {
    QextSerialPort plain(QextSerialPort::Polling);
    EXPECT_EQ(plain.portName(), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(plain.queryMode(), QextSerialPort::Polling);
    EXPECT_EQ(plain.baudRate(), Baud9600);
    EXPECT_EQ(plain.dataBits(), DataBits8);
    EXPECT_EQ(plain.parity(), ParityNone);
    EXPECT_EQ(plain.stopBits(), StopBitsOne);
    EXPECT_EQ(plain.flowControl(), FlowOff);
    EXPECT_EQ(plain.lastError(), 0ul);
    EXPECT_EQ(plain.errorString(), QStringLiteral("No Error has occurred"));
    EXPECT_TRUE(plain.isSequential());
    EXPECT_FALSE(plain.isOpen());

    // Each of these differs from the default, so a field the constructor failed to pass on would
    // show up below.
    const PortSettings settings = {Baud115200,  DataBits7,    ParityOdd,
                                   StopBitsTwo, FlowHardware, 250};
    QextSerialPort named(QStringLiteral("ttyUSB3"), settings, QextSerialPort::EventDriven);
    EXPECT_EQ(named.portName(), QStringLiteral("ttyUSB3"));
    EXPECT_EQ(named.queryMode(), QextSerialPort::EventDriven);
    EXPECT_EQ(named.baudRate(), Baud115200);
    EXPECT_EQ(named.dataBits(), DataBits7);
    EXPECT_EQ(named.parity(), ParityOdd);
    EXPECT_EQ(named.stopBits(), StopBitsTwo);
    EXPECT_EQ(named.flowControl(), FlowHardware);

    // The meta-object interface: properties and string-based slots.
    EXPECT_TRUE(named.setProperty("portName", QStringLiteral("/dev/ttyACM0")));
    EXPECT_EQ(named.property("portName").toString(), QStringLiteral("/dev/ttyACM0"));
    // The slot is found by its name and argument type as text, so renaming either breaks this call
    // at run time, not at compile time.
    EXPECT_TRUE(QMetaObject::invokeMethod(&named, "setBaudRate", Q_ARG(BaudRateType, Baud57600)));
    EXPECT_EQ(named.baudRate(), Baud57600);
    EXPECT_TRUE(named.setProperty("queryMode", QVariant::fromValue(QextSerialPort::Polling)));
    EXPECT_EQ(named.queryMode(), QextSerialPort::Polling);
    EXPECT_TRUE(named.inherits("QextSerialPort"));
    // The index is -1 when no signature matches exactly. moc lists a slot with a default argument
    // a second time without it, which is how "setDtr()" can be found.
    EXPECT_GE(named.metaObject()->indexOfSignal("dsrChanged(bool)"), 0);
    EXPECT_GE(named.metaObject()->indexOfSlot("setDtr()"), 0);
}

} // namespace
