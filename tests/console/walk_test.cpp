// The command-line walk: which operations run, with which values, in which order, and how the
// run ends. The operations are recorded instead of driving a chip.
#include "cmdline.h"
#include "console.h"

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using isp::Next;
using isp::Protection;
using isp::RunState;

QString addressText(const RunState &run) {
    return run.hasAddress ? QString::number(run.address, 16) : QStringLiteral("-");
}

// Records every operation with the values it was given. A file name starting with "missing"
// is not found by -d (status -1), a page code of 64 or more makes the erase fail (status 1), -r
// without a run address ends the run (status 1), and the model "silent" asks for a restart the
// first `restarts` times.
class Recorder : public isp::Actions {
public:
    QStringList log;
    int restarts = 0;

    void setUp(const RunState &run) override {
        log << QStringLiteral("setup %1 %2").arg(PortNumber).arg(run.timeoutMs);
    }
    void closePort() override { log << "close"; }
    Next openPort(RunState &run) override {
        log << QStringLiteral("open %1 %2 %3 %4 %5 %6")
                       .arg(PortNumber)
                       .arg(BaudSpeed)
                       .arg(DataBit)
                       .arg(run.parity)
                       .arg(StopBit)
                       .arg(run.timeoutMs) +
                   (run.fastLink ? QStringLiteral(" fast") : QString()) +
                   (run.wiring != isp::Wiring::None
                        ? QStringLiteral(" lines%1").arg(static_cast<int>(run.wiring))
                        : QString());
        return Next::goOn();
    }
    Next activate(RunState &, const QString &model) override {
        log << "activate [" + model + "]";
        if (model == "silent" && restarts > 0) {
            --restarts;
            return Next::restart();
        }
        return Next::goOn();
    }
    void eraseHeading() override { log << "heading"; }
    Next eraseAll(RunState &) override {
        log << "erase all";
        return Next::goOn();
    }
    Next erasePages(RunState &, long count, const std::vector<long> &codes) override {
        QString line = QStringLiteral("erase %1:").arg(count);
        bool ok = static_cast<long>(codes.size()) == count;
        for (long c : codes) {
            line += QStringLiteral(" %1").arg(c);
            ok = ok && c < 64;
        }
        log << line;
        return ok ? Next::goOn() : Next::exit(1);
    }
    Next loadImage(RunState &run) override {
        log << "load " + QString::fromLatin1(QFile::encodeName(run.fileName).toHex());
        if (run.fileName.startsWith("missing"))
            return Next::exit(-1);
        run.image = QFile::encodeName(run.fileName);
        run.imageLoaded = true;
        return Next::goOn();
    }
    Next download(RunState &run) override {
        log << QStringLiteral("download %1 @%2 o%3")
                   .arg(QString::fromUtf8(run.image))
                   .arg(addressText(run))
                   .arg(run.option);
        return Next::goOn();
    }
    void verify(RunState &run) override {
        log << "verify " + QString::fromUtf8(run.image) + " @" + addressText(run);
    }
    Next upload(RunState &run) override {
        log << "upload [" + run.fileName + "]";
        return Next::goOn();
    }
    Next runCode(RunState &run) override {
        log << "run @" + addressText(run);
        return run.hasAddress ? Next::goOn() : Next::exit(1);
    }
    void protect(RunState &, Protection what) override {
        static const char *const names[] = {"erp", "drp", "dwp"};
        log << QStringLiteral("protect %1").arg(names[static_cast<int>(what)]);
    }
    Next getOptionBytes(RunState &run) override {
        log << "get [" + run.fileName + "]";
        return Next::goOn();
    }
    Next setOptionBytes(RunState &run) override {
        log << "set [" + run.fileName + "]";
        return Next::goOn();
    }
};

// Hex of a file name as it reaches the file system, for the load lines.
std::string hexName(const char *name) {
    return QByteArray(name).toHex().toStdString();
}

struct WalkCase {
    std::vector<std::string> args;
    std::vector<std::string> log;
    int status;
};

const std::string kOpenDefault = "open /dev/ttyS1 57600 8 2 0 5000";

const WalkCase kWalks[] = {
    // -c: settings in any order, fixed line settings, values taken whatever they are.
    {{"-c", "--to", "1000", "--pn", "/dev/ttyUSB0", "--br", "115200"},
     {"open /dev/ttyUSB0 115200 8 2 0 1000"},
     0},
    {{"-c", "--db", "5", "--pr", "ODD", "--sb", "2"}, {kOpenDefault}, 0},
    {{"-c", "--br", "fast", "--to", "-1"}, {"open /dev/ttyS1 0 8 2 0 -1"}, 0},
    {{"-c", "--pn", "-d", "-c"}, {"open -d 57600 8 2 0 5000", "open -d 57600 8 2 0 5000"}, 0},
    {{"-c", "--fn", "a.bin", "-i", "X"}, {kOpenDefault, "activate [X]"}, 0},
    {{"-c", "--pn", "/dev/x", "--br"}, {"open /dev/x 57600 8 2 0 5000"}, 0},
    {{"-c", "-i"}, {kOpenDefault, "activate []"}, 0},
    // A plain word after a complete pair ends the list of -c; right after -c it is wrong.
    {{"-c", "--pn", "/dev/x", "somefile"}, {"open /dev/x 57600 8 2 0 5000"}, 0},
    {{"-c", "--pn", "/dev/x", "foo", "-i", "X"}, {"open /dev/x 57600 8 2 0 5000", "close"}, 1},
    {{"-c", "--xyz", "1", "-i", "X"}, {"close"}, 1},
    {{"-c", "foo"}, {"close"}, 1},
    // --fast takes no value word, also as the last word, and stays set for the run; --lines takes
    // one of four wirings.
    {{"-c", "--pn", "/dev/x", "--fast"}, {"open /dev/x 57600 8 2 0 5000 fast"}, 0},
    {{"-c", "--fast", "--br", "115200", "-c", "--br", "9600"},
     {"open /dev/ttyS1 115200 8 2 0 5000 fast", "open /dev/ttyS1 9600 8 2 0 5000 fast"},
     0},
    {{"-c", "--lines", "dtr-rts", "-c", "--lines", "rts-dtr-inv"},
     {kOpenDefault + " lines1", kOpenDefault + " lines4"},
     0},
    {{"-c", "--lines", "RTS-DTR", "-i", "X"}, {"close"}, 1},
    // Under other options they are sub-options those options do not act on.
    {{"-e", "--fast", "x", "--all"}, {"heading", "heading", "erase all"}, 0},
    {{"-d", "--lines", "dtr-rts", "-c"}, {kOpenDefault}, 0},
    {{"-o", "--fast", "x", "-c"}, {"close"}, 1},

    // -i takes exactly one word; the walk meets the word after it at main-option level.
    {{"-i", "-e"}, {"activate [-e]"}, 0},
    {{"-i", "M", "extra", "-e", "--all"}, {"activate [M]", "close"}, 1},
    {{"-i", "M", "extra"}, {"activate [M]"}, 0},

    // -e: heading per sub-option, one successful erase per run, the walk goes on after it.
    {{"-e", "--all"}, {"heading", "erase all"}, 0},
    {{"-e", "--fn", "x", "--all"}, {"heading", "heading", "erase all"}, 0},
    {{"-e", "--all", "--all"}, {"heading", "erase all"}, 0},
    {{"-e", "--all", "--all", "-c"}, {"heading", "erase all", "close"}, 1},
    {{"-e", "--sec", "3", "1", "2", "3"}, {"heading", "erase 3: 1 2 3"}, 0},
    {{"-e", "--sec", "0", "-c"}, {"heading", "erase 0:", kOpenDefault}, 0},
    {{"-e", "--sec", "-1", "-c"}, {"heading", "erase -1:"}, 1},
    {{"-e", "--sec", "2", "1", "70", "-c"}, {"heading", "erase 2: 1 70"}, 1},
    {{"-e", "--sec", "2", "-c", "1"}, {"heading", "close"}, 1},
    {{"-e", "--sec", "3", "1", "2"}, {"heading", "close"}, 1},
    {{"-e", "--sec", "x", "-c"}, {"heading", "close"}, 1},
    {{"-e", "--sec"}, {"heading", "close"}, 1},
    {{"-e", "--all", "-e", "--sec", "2", "1", "2", "--all", "--fn", "x", "-c"},
     {"heading", "erase all", kOpenDefault},
     0},
    {{"-e", "--all", "-e", "foo", "-c"}, {"heading", "erase all", "close"}, 1},
    {{"-e", "foo", "-c"}, {"close"}, 1},

    // -d: download right after --fn, verify after every later sub-option.
    {{"-d", "--fn", "a.bin", "-u"},
     {"load " + hexName("a.bin"), "download a.bin @- o0", "upload [a.bin]"},
     0},
    {{"-d", "--fn", "fw.bin", "--a", "8000000", "-r"},
     {"load " + hexName("fw.bin"), "download fw.bin @- o0", "run @8000000"},
     0},
    {{"-d", "--a", "0x8000000", "--o", "--fn", "fw.bin"},
     {"load " + hexName("fw.bin"), "download fw.bin @8000000 o1"},
     0},
    {{"-d", "--v", "--fn", "fw.bin"},
     {"load " + hexName("fw.bin"), "download fw.bin @- o0", "verify fw.bin @-"},
     0},
    {{"-d", "--fn", "fw.bin", "--v", "--o"},
     {"load " + hexName("fw.bin"), "download fw.bin @- o0", "verify fw.bin @-", "verify fw.bin @-"},
     0},
    {{"-d", "--fn", "a.bin", "--fn", "b.bin"},
     {"load " + hexName("a.bin"), "download a.bin @- o0", "load " + hexName("b.bin")},
     0},
    {{"-d", "--fn", "a.bin", "--v", "-d", "--a", "100"},
     {"load " + hexName("a.bin"), "download a.bin @- o0", "verify a.bin @-",
      "download a.bin @100 o0", "verify a.bin @100"},
     0},
    {{"-d", "--fn", "missing.bin", "-u"}, {"load " + hexName("missing.bin")}, -1},
    {{"-d", "--a"}, {}, 0},
    {{"-c", "-d", "--a", "-r"}, {kOpenDefault}, 0},
    {{"-c", "-r", "--a"}, {kOpenDefault, "run @0"}, 0},
    // A file name reaches the file system byte for byte.
    {{"-d", "--fn", "fw_\xc3\xa9.bin"},
     {"load " + hexName("fw_\xc3\xa9.bin"), "download fw_\xc3\xa9.bin @- o0"},
     0},
    {{"-d", "--fn", "a.bin", "foo", "-c"},
     {"load " + hexName("a.bin"), "download a.bin @- o0", "close"},
     1},

    // -u and -r act once after their list; the run file name is shared.
    {{"-c", "-u"}, {kOpenDefault, "upload []"}, 0},
    {{"-u", "--a", "1", "--fn", "up.bin"}, {"upload [up.bin]"}, 0},
    {{"-u", "--fn", "a.bin", "foo", "-c"}, {"close"}, 1},
    {{"-r", "--a", "zz", "-c"}, {"run @0", kOpenDefault}, 0},
    {{"-r", "--fn", "x", "foo"}, {"close"}, 1},
    {{"-r", "-c"}, {"run @-"}, 1},

    // -p acts per sub-option in order.
    {{"-p", "--dwp", "--drp"}, {"protect dwp", "protect drp"}, 0},
    {{"-p", "--fn", "x", "--erp", "-c"}, {"protect erp", kOpenDefault}, 0},
    {{"-p", "--dwp", "foo", "-c"}, {"protect dwp", "close"}, 1},

    // -o: two words after --get/--set, plain words skipped, other sub-options wrong.
    {{"-o", "junk", "--get", "--fn", "o.bin"}, {"get [o.bin]"}, 0},
    {{"-o", "--get", "ob.bin", "x"}, {"get []"}, 0},
    {{"-o", "--get", "--fn", "a.bin", "--set", "--fn", "a.bin"}, {"get [a.bin]", "set [a.bin]"}, 0},
    {{"-o", "--set", "x.bin", "y", "-u"}, {"upload []"}, 0},
    {{"-o", "--get", "-c", "--pn", "x"}, {"get []"}, 0},
    {{"-o", "--set", "--fn"}, {"set []"}, 0},
    {{"-o", "--get", "x"}, {"get []"}, 0},
    {{"-o", "--fn", "x.bin", "-r"}, {"close"}, 1},
    {{"-o", "--fn", "x.bin"}, {"close"}, 1},

    // The words without an operation pass over their sub-options.
    {{"-v", "--fn", "x", "-c"}, {kOpenDefault}, 0},
    {{"-c", "-?", "-c"}, {kOpenDefault, kOpenDefault}, 0},
    {{"-Rts", "--a", "-Dtr", "-u"}, {"upload []"}, 0},
    {{"-Rts", "foo", "-c"}, {"close"}, 1},

    // Options are case-sensitive.
    {{"-C", "--pn", "x"}, {"close"}, 1},
    {{"-c", "--PN", "x", "-u"}, {"close"}, 1},
    {{"-c", "--pn", "x", "-U"}, {"open x 57600 8 2 0 5000"}, 0},
};

class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        keys_ = std::fopen("/dev/null", "r");
        isp::setKeyInput(keys_);
    }
    void TearDown() override {
        isp::setKeyInput(nullptr);
        std::fclose(keys_);
    }
    // The settings globals at their program-load values.
    static void resetSettings() {
        PortNumber = "/dev/ttyS1";
        BaudSpeed = 57600;
        DataBit = 8;
        StopBit = 0;
    }
    std::FILE *keys_ = nullptr;
};

std::vector<char *> argvOf(const std::vector<std::string> &args) {
    std::vector<char *> argv{const_cast<char *>("Mirx_ISP_Console")};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::string describe(const std::vector<std::string> &args) {
    std::string s = "args:";
    for (const std::string &a : args)
        s += " [" + a + "]";
    return s;
}

TEST_F(Walk, OperationsAndExitStatus) {
    for (const WalkCase &c : kWalks) {
        SCOPED_TRACE(describe(c.args));
        resetSettings();
        Recorder rec;
        RunState run;
        std::vector<char *> argv = argvOf(c.args);
        QString out;
        QTextStream stream(&out);
        isp::ConsoleScope scope(&stream);
        const Next next = isp::walk(static_cast<int>(argv.size() - 1), argv.data(), run, rec);
        std::vector<std::string> log;
        for (const QString &line : rec.log)
            log.push_back(line.toStdString());
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(next.kind, Next::Exit);
        EXPECT_EQ(next.status, c.status);
    }
}

// A bootloader that does not answer starts the run over: fresh run state and objects, the
// settings globals as the previous walk left them.
TEST_F(Walk, RestartKeepsSettingsAndResetsRunState) {
    Recorder rec;
    rec.restarts = 2;
    const std::vector<std::string> args = {"-c", "--to",   "1000", "--pn", "/dev/ttyUSB7",
                                           "-i", "silent", "-c",   "--br", "9600"};
    std::vector<char *> argv = argvOf(args);
    const int status = isp::runProgram(static_cast<int>(argv.size() - 1), argv.data(), rec);
    EXPECT_EQ(status, 0);
    const QStringList walk = {"open /dev/ttyUSB7 57600 8 2 0 1000", "activate [silent]"};
    const QStringList expected = QStringList{"setup /dev/ttyS1 5000"} + walk +
                                 QStringList{"setup /dev/ttyUSB7 5000"} + walk +
                                 QStringList{"setup /dev/ttyUSB7 5000"} + walk +
                                 QStringList{"open /dev/ttyUSB7 9600 8 2 0 1000", "close"};
    EXPECT_EQ(rec.log.join('\n').toStdString(), expected.join('\n').toStdString());
}

// One argument prints the usage and touches nothing; none does nothing at all.
TEST_F(Walk, ZeroOrOneArgumentRunsNoOperation) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"-c"}}) {
        Recorder rec;
        std::vector<char *> argv = argvOf(args);
        testing::internal::CaptureStdout();
        const int status = isp::runProgram(static_cast<int>(argv.size() - 1), argv.data(), rec);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(rec.log.join('|').toStdString(), "setup /dev/ttyS1 5000|close");
        EXPECT_EQ(out.rfind("Vantrel MCU ISP Console v1.0.0 \n\n", 0) == 0, !args.empty());
    }
}

} // namespace
