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
// is not found by -d (status -1), one ending in ".hex" starts at 0x08008000, a page code of 64 or
// more makes the erase fail (status 1), -r without a run address ends the run (status 1), and the
// model "silent" asks for a restart the first `restarts` times.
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
                   (run.noStub ? QStringLiteral(" no-stub") : QString()) +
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
        if (run.fileName.endsWith(".hex")) {
            run.imageFormat = "hex";
            run.address = 0x8008000;
            run.hasAddress = true;
        }
        return Next::goOn();
    }
    Next download(RunState &run) override {
        log << QStringLiteral("download %1 @%2 o%3")
                       .arg(QString::fromUtf8(run.image))
                       .arg(addressText(run))
                       .arg(run.option) +
                   (run.wholeFlashErased ? QStringLiteral(" erased") : QString());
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
    Next refuse(const QString &line) override {
        log << "refuse " + line;
        return Next::exit(1);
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
    const char *out = nullptr; // what the walk itself prints, when given
};

const char *const kAddressAfterName = "--a after --fn moves the verify and the run address, not "
                                      "the download: it takes effect on the download only before "
                                      "--fn\n";
const char *const kEraseSkipped =
    "Erasing is allowed once per run and was done earlier in it: this -e erases nothing\n";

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
    // --no-stub takes no value word either, with or without --fast, and stays set for the run.
    {{"-c", "--fast", "--no-stub"}, {kOpenDefault + " fast no-stub"}, 0},
    {{"-c", "--no-stub", "--pn", "/dev/x", "-c", "--fast"},
     {"open /dev/x 57600 8 2 0 5000 no-stub", "open /dev/x 57600 8 2 0 5000 fast no-stub"},
     0},
    {{"-c", "--no-stub", "x"}, {kOpenDefault + " no-stub"}, 0},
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
    // Erasing once per run; an -e it skips says so once. Whether the flash was erased belongs
    // to the chip of the last -c or -i.
    {{"-e", "--all", "-c", "-e", "--all", "--sec", "1", "2"},
     {"heading", "erase all", kOpenDefault},
     0,
     kEraseSkipped},
    {{"-e", "--sec", "0", "-e", "--fn", "x"}, {"heading", "erase 0:"}, 0, ""},
    {{"-e", "--all", "-d", "--erase", "--fn", "a.bin"},
     {"load " + hexName("a.bin"), "heading", "erase all", "download a.bin @- o0 erased"},
     0},
    {{"-e", "--all", "-c", "-d", "--erase", "--fn", "a.bin"},
     {"load " + hexName("a.bin"), "heading", "erase all", kOpenDefault, "download a.bin @- o0"},
     0},
    {{"-e", "--all", "-i", "M", "-d", "--fn", "a.bin"},
     {"load " + hexName("a.bin"), "heading", "erase all", "activate [M]", "download a.bin @- o0"},
     0},

    // Before the first step that changes the chip, every file a later -d --fn names is read
    // (once) and a file that cannot be read ends the run there; a file that an earlier step
    // writes is read at its own -d. The run file name stays as it was.
    {{"-e", "--all", "-d", "--fn", "missing.bin", "--v"}, {"load " + hexName("missing.bin")}, -1},
    {{"-c", "-i", "M", "-e", "--sec", "1", "2", "-d", "--fn", "a.bin", "-d", "--fn", "missing.bin"},
     {kOpenDefault, "activate [M]", "load " + hexName("a.bin"), "load " + hexName("missing.bin")},
     -1},
    {{"-p", "--drp", "-d", "--fn", "missing.bin"}, {"load " + hexName("missing.bin")}, -1},
    {{"-o", "--set", "--fn", "ob.bin", "-d", "--fn", "missing.bin"},
     {"load " + hexName("missing.bin")},
     -1},
    {{"-o", "--get", "--fn", "ob.bin", "-e", "--all", "-d", "--fn", "missing.bin"},
     {"get [ob.bin]", "load " + hexName("missing.bin")},
     -1},
    {{"-e", "--all", "-u", "-d", "--fn", "a.bin", "-d", "--fn", "b.bin", "-u"},
     {"load " + hexName("a.bin"), "load " + hexName("b.bin"), "heading", "erase all", "upload []",
      "download a.bin @- o0 erased", "download b.bin @- o0 erased",
      "refuse The file b.bin was read by -d in this run: -u does not overwrite it unless -u --fn "
      "names it"},
     1},
    {{"-e", "--all", "-u", "--fn", "a.bin", "-d", "--fn", "a.bin", "-d", "--fn", "b.bin"},
     {"load " + hexName("b.bin"), "heading", "erase all", "upload [a.bin]",
      "load " + hexName("a.bin"), "download a.bin @- o0 erased", "download b.bin @- o0 erased"},
     0},
    // Nothing past a word that ends the run is read.
    {{"-r", "--a", "0", "-e", "--all", "foo", "-d", "--fn", "missing.bin"},
     {"run @0", "heading", "erase all", "close"},
     1},

    // -d: download right after --fn, verify after every later sub-option.
    {{"-d", "--fn", "a.bin", "-u"},
     {"load " + hexName("a.bin"), "download a.bin @- o0",
      "refuse The file a.bin was read by -d in this run: -u does not overwrite it unless -u --fn "
      "names it"},
     1},
    {{"-d", "--fn", "fw.bin", "--a", "8000000", "-r"},
     {"load " + hexName("fw.bin"), "download fw.bin @- o0", "run @8000000"},
     0,
     kAddressAfterName},
    {{"-d", "--a", "0x8000000", "--o", "--fn", "fw.bin"},
     {"load " + hexName("fw.bin"), "download fw.bin @8000000 o1"},
     0},
    {{"-d", "--v", "--fn", "fw.bin"},
     {"load " + hexName("fw.bin"), "download fw.bin @- o0", "verify fw.bin @-"},
     0},
    {{"-d", "--fn", "fw.bin", "--v", "--o"},
     {"load " + hexName("fw.bin"), "download fw.bin @- o0", "verify fw.bin @-", "verify fw.bin @-"},
     0},
    // Each --fn downloads its own file; --v verifies the last one downloaded.
    {{"-d", "--fn", "a.bin", "--fn", "b.bin"},
     {"load " + hexName("a.bin"), "load " + hexName("b.bin"), "download a.bin @- o0",
      "download b.bin @- o0"},
     0},
    {{"-d", "--fn", "a.bin", "--v", "--fn", "b.bin", "--o"},
     {"load " + hexName("a.bin"), "load " + hexName("b.bin"), "download a.bin @- o0",
      "download b.bin @- o0", "verify b.bin @-", "verify b.bin @-"},
     0},
    // In a list that names a file nothing is downloaded or verified before its --fn.
    {{"-d", "--fn", "a.bin", "-d", "--a", "8004000", "--fn", "b.bin"},
     {"load " + hexName("a.bin"), "load " + hexName("b.bin"), "download a.bin @- o0",
      "download b.bin @8004000 o0"},
     0,
     ""},
    {{"-d", "--fn", "a.bin", "-d", "--v", "--fn", "b.bin"},
     {"load " + hexName("a.bin"), "load " + hexName("b.bin"), "download a.bin @- o0",
      "download b.bin @- o0", "verify b.bin @-"},
     0},
    {{"-d", "--fn", "a.bin", "--a", "100", "--fn", "b.bin", "--a", "200", "--a", "300"},
     {"load " + hexName("a.bin"), "load " + hexName("b.bin"), "download a.bin @- o0",
      "download b.bin @100 o0"},
     0,
     kAddressAfterName},
    // A binary after an image file goes to the image file's start, and says so; so does -r.
    {{"-d", "--fn", "cal.hex", "-d", "--fn", "fw.bin", "-r"},
     {"load " + hexName("cal.hex"), "load " + hexName("fw.bin"), "download cal.hex @8008000 o0",
      "download fw.bin @8008000 o0", "run @8008000"},
     0,
     "fw.bin is written at 0x08008000, the start address of cal.hex (--a before --fn gives "
     "another)\nThe code is started at 0x08008000, the start address of cal.hex (-r --a gives "
     "another)\n"},
    {{"-d", "--fn", "cal.hex", "-d", "--a", "8000000", "--fn", "fw.bin", "-r"},
     {"load " + hexName("cal.hex"), "load " + hexName("fw.bin"), "download cal.hex @8008000 o0",
      "download fw.bin @8000000 o0", "run @8000000"},
     0,
     ""},
    {{"-d", "--fn", "cal.hex", "-r", "--a", "8008000"},
     {"load " + hexName("cal.hex"), "download cal.hex @8008000 o0", "run @8008000"},
     0,
     ""},
    {{"-d", "--fn", "a.bin", "-d", "--fn", "missing.bin"},
     {"load " + hexName("a.bin"), "load " + hexName("missing.bin")},
     -1},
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
    // The words after --get and --set stop at the next main option.
    {{"-o", "--get", "-c", "--pn", "x"}, {"get []", "open x 57600 8 2 0 5000"}, 0},
    {{"-o", "--get", "--fn", "-u", "--fn", "up.bin"}, {"get []", "upload [up.bin]"}, 0},
    // A file -d read is not written by -u or -o --get, nor read by -o --set, unless an --fn of
    // their own list names it.
    {{"-d", "--fn", "fw.bin", "--v", "-o", "--get", "-r", "--a", "8000000"},
     {"load " + hexName("fw.bin"), "download fw.bin @- o0", "verify fw.bin @-",
      "refuse The file fw.bin was read by -d in this run: -o --get does not overwrite it unless "
      "-o --get --fn names it"},
     1},
    {{"-d", "--fn", "fw.bin", "-o", "--get", "ob.bin", "x"},
     {"load " + hexName("fw.bin"), "download fw.bin @- o0",
      "refuse The file fw.bin was read by -d in this run: -o --get does not overwrite it unless "
      "-o --get --fn names it"},
     1},
    {{"-d", "--fn", "fw.bin", "-o", "--get", "--fn", "fw.bin", "-u", "--fn", "fw.bin"},
     {"load " + hexName("fw.bin"), "download fw.bin @- o0", "get [fw.bin]", "upload [fw.bin]"},
     0},
    {{"-d", "--fn", "ob.bin", "-o", "--set", "--fn", "ob.bin", "--get", "x", "y"},
     {"load " + hexName("ob.bin"), "download ob.bin @- o0", "set [ob.bin]", "get [ob.bin]"},
     0},
    {{"-d", "--fn", "a.bin", "-u", "--fn", "./a.bin", "-o", "--get"},
     {"load " + hexName("a.bin"), "download a.bin @- o0", "upload [./a.bin]"},
     0},
    {{"-d", "--fn", "a.bin", "-u", "--fn", "./a.bin", "-o", "--get", "x", "y"},
     {"load " + hexName("a.bin"), "download a.bin @- o0", "upload [./a.bin]",
      "refuse The file ./a.bin was read by -d in this run: -o --get does not overwrite it unless "
      "-o --get --fn names it"},
     1},
    {{"-u", "--fn", "up.bin", "-d", "--fn", "up.bin", "-u"},
     {"upload [up.bin]", "load " + hexName("up.bin"), "download up.bin @- o0",
      "refuse The file up.bin was read by -d in this run: -u does not overwrite it unless -u --fn "
      "names it"},
     1},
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
        if (c.out) {
            stream.flush();
            EXPECT_EQ(out.toStdString(), c.out);
        }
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
