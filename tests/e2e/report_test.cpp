// The run report of -c --report FILE, read back field by field: the built console against
// mirx-sim, one JSON line per invocation however the run ends, standard output the same as
// without the report, and lines of programmers writing at once never mixed.
#include "bytes.h"
#include "console_texts.h"
#include "files.h"
#include "process.h"
#include "sim_process.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

namespace {

const std::string kConsole = MIRX_CONSOLE_BIN;
const std::string kSim = MIRX_SIM_BIN;
// Upper bound handed to runProgram. The tests check `ended` before the exit status, so a run that
// hangs shows up as such and not as a wrong status.
constexpr std::chrono::seconds kPatience{240};
const char *const kModel =
    "MirxF041FPN1"; // chip type 0, 16 KB, 16 KB SRAM... as the catalogue says

// CRC-32 as zlib computes it, bit by bit: an implementation independent of the program's table.
quint32 crc32(const QByteArray &bytes) {
    // The register starts at all ones and is inverted at the end, as in zlib, so empty input gives
    // 0.
    quint32 c = 0xFFFFFFFFu;
    for (char b : bytes) {
        // Without the cast, a byte from 0x80 up could be sign-extended where char is signed and
        // would flip the upper 24 bits of the register too.
        c ^= static_cast<quint8>(b);
        // One round per bit, lowest bit first. The mask 0 - (c & 1) is all ones when the bit about
        // to be shifted out is set and 0 otherwise, so the polynomial is XORed in without a
        // branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Eight lower-case hex digits, padded with zeros and without a prefix: 0x1A becomes "0000001a".
QString crcText(const QByteArray &bytes) {
    return QStringLiteral("%1").arg(crc32(bytes), 8, 16, QLatin1Char('0'));
}

// The first byte equals the seed. The term i * 7 alone repeats every 256 bytes; i / 251 shifts
// each repeat, so that data landing 256 bytes off is noticed. With seed 1, byte 0 is 1 and byte
// 256 is 1 + 1792 + 1, which is 2 as a byte.
QByteArray pattern(int n, int seed) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>(seed + i * 7 + i / 251);
    return b;
}

// Replaces a file that is already there, which startChip needs when it is called twice in one
// test. A short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so callers see a missing report as one without
// records.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QJsonValue kNull(QJsonValue::Null);

// A JSON value as it is written, for failure messages.
std::string jsonText(const QJsonValue &value) {
    if (value.isUndefined())
        return "missing";
    const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return list.mid(1, list.size() - 2).toStdString();
}

// The field key of o holds exactly the value expected, of its type: a null, a missing field or a
// text never passes for 0, false or "".
::testing::AssertionResult has(const QJsonObject &o, const char *key, const QJsonValue &expected) {
    const QJsonValue actual = o.value(QLatin1String(key));
    if (actual == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << key << " is " << jsonText(actual) << ", expected " << jsonText(expected);
}

QJsonValue text(const std::string &s) {
    return QJsonValue(QString::fromStdString(s));
}

// The records of a report file: one whole JSON object per line, nothing else.
std::vector<QJsonObject> records(const QString &path, std::string *problem) {
    std::vector<QJsonObject> list;
    const QByteArray all = readFile(path);
    // A last line without its line end means the final record was cut short. An empty file is no
    // problem here; it is up to the caller to check the number of records.
    if (!all.endsWith('\n') && !all.isEmpty())
        *problem = "the last line has no line end";
    // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last line end, so empty
    // pieces are skipped.
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        // Two records run together on one line fail here as well, since the parser rejects
        // anything after the first object. The bad line is left out, the remaining ones are still
        // read, and `problem` keeps the last fault found.
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            *problem = "not a JSON object: " + line.toStdString();
            continue;
        }
        list.push_back(doc.object());
    }
    return list;
}

// Gives each test its own directory, and a simulator once startChip is called; until then `sim` is
// null. Tests that need a chip paced at line speed, or several chips, start their own SimProcess.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    // A simulator of kModel on a state file: flash filled with `fill`, factory option bytes.
    void startChip(std::vector<std::string> more = {}, char fill = '\xFF') {
        sim.reset(); // an earlier chip goes first, with its state file
        // The state file is the 16 KB of flash followed by 16 option bytes, 16400 bytes in all.
        const QByteArray state =
            QByteArray(16 * 1024, fill) + QByteArray::fromHex("A55AFF00FF00FF00FF00FF00FF00FF00");
        // A failed ASSERT only returns from this helper, not from the test, so callers wrap
        // startChip in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(writeFile(path("chip.bin"), state));
        std::vector<std::string> args = {"--model", kModel, "--instant", "--state",
                                         path("chip.bin").toStdString()};
        args.insert(args.end(), more.begin(), more.end());
        sim = std::make_unique<mirx_test::SimProcess>(kSim, args);
        ASSERT_TRUE(sim->ok()) << "mirx-sim did not start";
    }

    // Touches no member of the fixture, so several threads may call it at once.
    mirx_test::ProcessResult console(const std::vector<std::string> &args) {
        mirx_test::RunOptions options;
        options.patience = kPatience;
        return mirx_test::runProgram(kConsole, args, options);
    }

    // The one record the report file holds.
    QJsonObject onlyRecord() {
        // EXPECT is used because ASSERT needs a function that returns void. With no record the
        // result is an empty object, on which the caller's field checks fail without a crash.
        std::string problem;
        const std::vector<QJsonObject> list = records(path("report.jsonl"), &problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(list.size(), 1u) << readFile(path("report.jsonl")).toStdString();
        return list.empty() ? QJsonObject() : list.front();
    }

    // Declared before `sim` and so destroyed after it: the simulator is gone before the directory
    // with its state file is removed.
    QTemporaryDir dir;
    std::unique_ptr<mirx_test::SimProcess> sim;
};

// The fields every record has, whatever happened.
void expectFrame(const QJsonObject &r, const std::string &tty, int baud = 57600) {
    EXPECT_TRUE(has(r, "format", 1));
    ASSERT_TRUE(r.value("start").isString()) << jsonText(r.value("start"));
    const QDateTime start = QDateTime::fromString(r.value("start").toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(start.isValid()) << r.value("start").toString().toStdString();
    EXPECT_TRUE(r.value("start").toString().endsWith('Z'));
    EXPECT_EQ(r.value("start").toString().length(), 24) << "yyyy-MM-ddThh:mm:ss.zzzZ";
    EXPECT_LE(qAbs(start.secsTo(QDateTime::currentDateTimeUtc())), 600);
    EXPECT_TRUE(r.value("duration_ms").isDouble());
    EXPECT_GE(r.value("duration_ms").toDouble(), 0);
    EXPECT_TRUE(has(r, "host", QSysInfo::machineHostName()));
    EXPECT_TRUE(has(r, "port", text(tty)));
    EXPECT_TRUE(has(r, "baud", baud));
    EXPECT_TRUE(has(r, "fast", false));
    EXPECT_TRUE(has(r, "lines", kNull));
    EXPECT_TRUE(has(r, "restarts", 0));
}

QStringList ops(const QJsonObject &r) {
    QStringList list;
    for (const QJsonValue &s : r.value("steps").toArray())
        list << s.toObject().value("op").toString(QStringLiteral("(not a text)"));
    return list;
}

// Counts from 0, as in ops(). An index past the end gives an empty object, so checks for a
// definite value fail instead of crashing.
QJsonObject step(const QJsonObject &r, int k) {
    return r.value("steps").toArray().at(k).toObject();
}

TEST_F(ReportTest, SuccessfulSessionRecordsEveryStepAndTheChip) {
    ASSERT_NO_FATAL_FAILURE(startChip());
    const QByteArray fw = pattern(1500, 11);
    ASSERT_TRUE(writeFile(path("fw.bin"), fw));
    const std::vector<std::string> session = {"-i",
                                              kModel,
                                              "-e",
                                              "--all",
                                              "-d",
                                              "--a",
                                              "8000000",
                                              "--fn",
                                              path("fw.bin").toStdString(),
                                              "--v",
                                              "-u",
                                              "--fn",
                                              path("up.bin").toStdString(),
                                              "-r"};
    std::vector<std::string> plain = {"-c", "--pn", sim->tty()};
    plain.insert(plain.end(), session.begin(), session.end());
    std::vector<std::string> reported = {"-c", "--pn", sim->tty(), "--report",
                                         path("report.jsonl").toStdString()};
    reported.insert(reported.end(), session.begin(), session.end());

    // Each run ends with -r, after which the chip runs its firmware: a fresh chip for each.
    const mirx_test::ProcessResult without = console(plain);
    ASSERT_NO_FATAL_FAILURE(startChip());
    reported[2] = sim->tty();
    const mirx_test::ProcessResult with = console(reported);
    ASSERT_TRUE(with.ended);
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.out, without.out) << "standard output changes with --report";
    struct stat st {};
    ASSERT_EQ(stat(path("report.jsonl").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const QJsonObject r = onlyRecord();
    expectFrame(r, sim->tty());
    EXPECT_TRUE(has(r, "model", kModel));
    EXPECT_TRUE(has(r, "chip_type", 0));
    // The virtual chip's ID: "MIRX", chip type, flash and SRAM KB (16-bit LE), 5A A5 01.
    EXPECT_TRUE(has(r, "uid", "4d49525800100004005aa501"));
    EXPECT_TRUE(has(r, "status", 0));
    EXPECT_TRUE(has(r, "end", "done"));
    EXPECT_TRUE(has(r, "message", kNull));

    EXPECT_EQ(ops(r),
              (QStringList{"connect", "activate", "erase", "download", "verify", "upload", "run"}));
    for (const QJsonValue &s : r.value("steps").toArray()) {
        EXPECT_TRUE(has(s.toObject(), "ok", true));
        EXPECT_TRUE(s.toObject().value("ms").isDouble());
        EXPECT_GE(s.toObject().value("ms").toDouble(-1), 0);
    }
    EXPECT_TRUE(has(step(r, 1), "model", kModel));
    EXPECT_TRUE(has(step(r, 2), "pages", "all"));
    const QJsonObject d = step(r, 3);
    EXPECT_TRUE(has(d, "file", path("fw.bin")));
    EXPECT_TRUE(has(d, "format", "bin"));
    EXPECT_TRUE(has(d, "address", "0x08000000"));
    EXPECT_TRUE(has(d, "bytes", 1500));
    EXPECT_TRUE(has(d, "crc32", crcText(fw)));
    EXPECT_TRUE(d.value("skipped").isUndefined()) << "no -d --erase with the checksum helper";
    EXPECT_TRUE(has(step(r, 4), "method", "read-back"));
    const QJsonObject u = step(r, 5);
    EXPECT_TRUE(has(u, "file", path("up.bin")));
    EXPECT_TRUE(has(u, "bytes", 16 * 1024));
    EXPECT_TRUE(has(u, "crc32", crcText(readFile(path("up.bin")))));
    EXPECT_TRUE(has(step(r, 6), "address", "0x08000000"));
}

TEST_F(ReportTest, FailedVerifyRecordsTheDifference) {
    // Written without an erase onto flash that holds 0x00: the chip keeps only cleared bits.
    ASSERT_NO_FATAL_FAILURE(startChip({}, '\0'));
    const QByteArray fw = pattern(100, 1);
    ASSERT_TRUE(writeFile(path("fw.bin"), fw));
    const mirx_test::ProcessResult run =
        console({"-c", "--pn", sim->tty(), "--report", path("report.jsonl").toStdString(), "-i",
                 kModel, "-d", "--fn", path("fw.bin").toStdString(), "--v"});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1);
    int differing = 0;
    for (char b : fw)
        differing += b != 0;
    EXPECT_NE(run.out.find("First difference at 0x08000000: the image has 0x01, the chip 0x00; " +
                           std::to_string(differing) +
                           " bytes differ in the block read there (the chip only lacks bits "
                           "that the image sets: the flash was most likely not erased; use -e "
                           "or -d --erase)\n"),
              std::string::npos)
        << run.out;

    const QJsonObject r = onlyRecord();
    expectFrame(r, sim->tty());
    EXPECT_TRUE(has(r, "status", 1));
    EXPECT_TRUE(has(r, "end", "failed"));
    EXPECT_TRUE(has(r, "message", "verifying [KO]"));
    EXPECT_EQ(ops(r), (QStringList{"connect", "activate", "download", "verify"}));
    const QJsonObject v = step(r, 3);
    EXPECT_TRUE(has(v, "ok", false));
    ASSERT_TRUE(v.value("difference").isObject());
    const QJsonObject diff = v.value("difference").toObject();
    EXPECT_TRUE(has(diff, "address", "0x08000000"));
    EXPECT_TRUE(has(diff, "image", "0x01"));
    EXPECT_TRUE(has(diff, "chip", "0x00"));
    EXPECT_TRUE(has(diff, "differing", differing));
    EXPECT_TRUE(has(diff, "read", 100));
}

// Each verify says how it was done: by the fast mode's checksum helper on the chip, or by reading
// the flash back (the default mode, -c --no-stub, a helper that could not be used).
TEST_F(ReportTest, VerifyRecordsHowItWasDone) {
    const struct {
        const char *name;
        std::vector<std::string> connect; // more sub-options of -c
        std::vector<std::string> sim;     // mirx-sim's options
        const char *method;
        int status;
    } kCases[] = {
        {"standard link", {}, {}, "read-back", 0},
        {"fast link", {"--fast"}, {}, "chip-crc", 0},
        {"fast link without the helper", {"--fast", "--no-stub"}, {}, "read-back", 0},
        {"--no-stub alone changes nothing", {"--no-stub"}, {}, "read-back", 0},
        {"helper not started", {"--fast"}, {"--fault", "nack:go:1"}, "read-back", 0},
        {"helper's chip silent", {"--fast"}, {"--fault", "no-cpu"}, "chip-crc", 1},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startChip(c.sim));
        const QByteArray fw = pattern(3000, 3);
        ASSERT_TRUE(writeFile(path("fw.bin"), fw));
        QFile::remove(path("report.jsonl"));
        std::vector<std::string> args = {"-c", "--pn", sim->tty(), "--report",
                                         path("report.jsonl").toStdString()};
        args.insert(args.end(), c.connect.begin(), c.connect.end());
        args.insert(args.end(), {"-i", kModel, "-e", "--all", "-d", "--fn",
                                 path("fw.bin").toStdString(), "--v"});
        const mirx_test::ProcessResult run = console(args);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, c.status) << run.out;
        const QJsonObject r = onlyRecord();
        ASSERT_EQ(ops(r), (QStringList{"connect", "activate", "erase", "download", "verify"}));
        EXPECT_TRUE(has(step(r, 4), "method", c.method));
        EXPECT_TRUE(has(step(r, 4), "ok", c.status == 0));
        EXPECT_TRUE(step(r, 3).value("skipped").isUndefined());
        if (c.status != 0) {
            EXPECT_TRUE(has(r, "message",
                            "The chip did not come back from the checksum helper: it must be reset "
                            "by hand (-c --no-stub avoids the helper)"));
            EXPECT_TRUE(has(r, "end", "failed"));
        }
    }
}

// -d --erase with the checksum helper lists the units that already held the image, and the
// erase step only those erased: a re-flash of an image in which one page changed.
TEST_F(ReportTest, DownloadListsTheUnitsItSkipped) {
    ASSERT_NO_FATAL_FAILURE(startChip());
    QByteArray fw = pattern(4096, 5);
    const std::vector<std::string> flash = {
        "-c", "--pn", sim->tty(), "--fast",  "--report", path("report.jsonl").toStdString(),
        "-i", kModel, "-d",       "--erase", "--fn",     path("fw.bin").toStdString(),
        "--v"};
    ASSERT_TRUE(writeFile(path("fw.bin"), fw));
    ASSERT_EQ(console(flash).status, 0);
    fw[2 * 1024 + 7] = char(fw[2 * 1024 + 7] ^ 0x40);
    ASSERT_TRUE(writeFile(path("fw.bin"), fw));
    QFile::remove(path("report.jsonl"));
    const mirx_test::ProcessResult run = console(flash);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0) << run.out;
    const QJsonObject r = onlyRecord();
    ASSERT_EQ(ops(r), (QStringList{"connect", "activate", "erase", "download", "verify"}));
    EXPECT_TRUE(has(step(r, 2), "pages", QJsonArray{2}));
    EXPECT_TRUE(has(step(r, 3), "skipped", QJsonArray{0, 1, 3}));
    EXPECT_TRUE(has(step(r, 4), "method", "chip-crc"));
}

// The failed step names the exchange that failed: the command, its stage, what the chip
// answered and the address; for an answer that stopped short the bytes that came and those
// awaited. The line after the step's failure text says the same. Each row in both link modes.
// With --report the activation reads the unique ID: the upload's first READ is the chip's third.
TEST_F(ReportTest, FailedStepRecordsTheExchangeThatFailed) {
    const struct {
        const char *name;
        const char *fault;                // mirx-sim's --fault
        std::vector<std::string> session; // after -i; "@D/" is the test's directory
        int failedStep;                   // its index in steps
        const char *op;
        QJsonObject failure;
        bool shortReply;   // + received and expected: a READ's frame (per link) and its ACK
        std::string cause; // the output's last line; for a short reply, + "N of N+1 bytes arrived"
    } kCases[] = {
        {"refused WRITE",
         "nack:write:data:1",
         {"-d", "--fn", "@D/fw.bin"},
         2,
         "download",
         {{"command", "WRITE MEMORY"},
          {"stage", "data"},
          {"answer", "nack"},
          {"address", "0x08000000"}},
         false,
         "WRITE MEMORY at 0x08000000: the chip refused the data (NACK)" +
             mirx_test::kWriteProtectionReason},
        {"silent READ",
         "silent:read:count:3",
         {"-u", "--fn", "@D/up.bin"},
         2,
         "upload",
         {{"command", "READ MEMORY"},
          {"stage", "data"},
          {"answer", "silence"},
          {"address", "0x08000000"}},
         false,
         "READ MEMORY at 0x08000000: no answer within 5000 ms"},
        {"short READ",
         "short-read:3",
         {"-u", "--fn", "@D/up.bin"},
         2,
         "upload",
         {{"command", "READ MEMORY"},
          {"stage", "data"},
          {"answer", "short"},
          {"address", "0x08000000"}},
         true,
         "READ MEMORY at 0x08000000: "},
    };
    for (const auto &c : kCases) {
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fast ? ", fast link" : ", standard link"));
            ASSERT_NO_FATAL_FAILURE(startChip({"--fault", c.fault}));
            ASSERT_TRUE(writeFile(path("fw.bin"), pattern(1024, 5)));
            QFile::remove(path("report.jsonl"));
            std::vector<std::string> args = {"-c", "--pn", sim->tty(), "--report",
                                             path("report.jsonl").toStdString()};
            if (fast)
                args.push_back("--fast");
            args.insert(args.end(), {"-i", kModel});
            for (const std::string &word : c.session)
                args.push_back(
                    mirx_test::expandPlaceholders(word, sim->tty(), dir.path().toStdString()));
            const mirx_test::ProcessResult run = console(args);
            ASSERT_TRUE(run.ended);
            EXPECT_EQ(run.status, 1) << run.out;
            const QJsonObject r = onlyRecord();
            ASSERT_EQ(ops(r).size(), c.failedStep + 1) << ops(r).join(' ').toStdString();
            const QJsonObject failed = step(r, c.failedStep);
            EXPECT_TRUE(has(failed, "op", c.op));
            EXPECT_TRUE(has(failed, "ok", false));
            QJsonObject failure = c.failure;
            std::string cause = c.cause;
            if (c.shortReply) {
                const int frame = fast ? 256 : 240;
                failure.insert("received", frame); // the last data byte missing
                failure.insert("expected", frame + 1);
                cause +=
                    std::to_string(frame) + " of " + std::to_string(frame + 1) + " bytes arrived";
            }
            EXPECT_TRUE(has(failed, "failure", failure));
            const std::string last = cause + "\n";
            EXPECT_TRUE(mirx_test::endsWith(run.out, last)) << run.out;
            // The steps before it succeeded and name no failure.
            for (int k = 0; k < c.failedStep; ++k)
                EXPECT_TRUE(step(r, k).value("failure").isUndefined()) << k;
        }
    }
}

TEST_F(ReportTest, RefusalRecordsItsLine) {
    ASSERT_NO_FATAL_FAILURE(startChip());
    ASSERT_TRUE(writeFile(path("fw.bin"), pattern(100, 1)));
    const mirx_test::ProcessResult run =
        console({"-c", "--pn", sim->tty(), "--report", path("report.jsonl").toStdString(), "-d",
                 "--fn", path("fw.bin").toStdString()});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1);
    const QJsonObject r = onlyRecord();
    expectFrame(r, sim->tty());
    EXPECT_TRUE(has(r, "status", 1));
    EXPECT_TRUE(has(r, "end", "refused"));
    EXPECT_TRUE(has(r, "message", "No chip model is active: activate one with -i first"));
    EXPECT_TRUE(has(r, "model", kNull));
    EXPECT_TRUE(has(r, "chip_type", kNull));
    EXPECT_TRUE(has(r, "uid", kNull));
    EXPECT_EQ(ops(r), (QStringList{"connect", "download"}));
    EXPECT_TRUE(has(step(r, 1), "ok", false));
}

TEST_F(ReportTest, NoResponseAtEndOfInput) {
    ASSERT_NO_FATAL_FAILURE(startChip({"--fault", "ignore-wakeup:11"}));
    const mirx_test::ProcessResult run = console(
        {"-c", "--pn", sim->tty(), "--report", path("report.jsonl").toStdString(), "-i", kModel});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1);
    const QJsonObject r = onlyRecord();
    expectFrame(r, sim->tty());
    EXPECT_TRUE(has(r, "end", "no-response"));
    EXPECT_TRUE(has(r, "status", 1));
    EXPECT_TRUE(has(r, "message", "no response, please review connection"));
    EXPECT_EQ(ops(r), (QStringList{"connect", "activate"}));
    EXPECT_TRUE(has(step(r, 1), "ok", false));
    EXPECT_TRUE(has(r, "model", kNull));
}

TEST_F(ReportTest, FileThatCannotBeAppendedIsRefusedBeforeThePortOpens) {
    // The tty does not exist either. Output that names only the report file therefore shows that
    // the file is tried before the port.
    const mirx_test::ProcessResult run = console(
        {"-c", "--pn", "/dev/mirx-no-such-tty", "--report", path("no-dir/r.jsonl").toStdString()});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "The report file " + path("no-dir/r.jsonl").toStdString() +
                           " cannot be opened for appending (No such file or directory)\n");
}

// A FIFO as the report file, with a reader: the record goes through it whole (a FIFO takes no
// fsync). The FIFO the console checks at -c stays open until the record, so a reader that stops
// at its first end of file, as cat does, gets the record too. One that nobody reads is refused
// at once (the session table).
TEST_F(ReportTest, RecordThroughAFifo) {
    for (const mirx_test::Fifo::End reader :
         {mirx_test::Fifo::End::Reader, mirx_test::Fifo::End::ReaderToEnd}) {
        SCOPED_TRACE(reader == mirx_test::Fifo::End::Reader ? "reader" : "reader to the end");
        ASSERT_NO_FATAL_FAILURE(startChip());
        const std::string fifoPath = path("report.fifo").toStdString();
        QFile::remove(path("report.fifo"));
        mirx_test::Fifo fifo(fifoPath, reader);
        ASSERT_TRUE(fifo.ok());
        mirx_test::RunOptions options;
        options.patience = kPatience;
        options.captureErr = true;
        const mirx_test::ProcessResult run = mirx_test::runProgram(
            kConsole, {"-c", "--pn", sim->tty(), "--report", fifoPath, "-i", kModel}, options);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.err, "");
        const std::string taken = fifo.finish();
        ASSERT_FALSE(taken.empty());
        EXPECT_EQ(taken.find('\n'), taken.size() - 1) << taken;
        const QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(taken)).object();
        expectFrame(r, sim->tty());
        EXPECT_TRUE(has(r, "status", 0));
        EXPECT_TRUE(has(r, "end", QStringLiteral("done")));
        EXPECT_EQ(ops(r), (QStringList{"connect", "activate"}));
    }
}

// A record that cannot be written at the end is said on standard error after the run's own
// output, which stays as it is; a run that would have succeeded ends with status 1 (a unit
// without its record never passes), any other status stays. The write fails on a full disk
// (/dev/full), the fsync on a disk that cannot keep the line (a preload makes it fail).
TEST_F(ReportTest, RecordThatCannotBeWrittenIsSaidOnStandardError) {
    const std::string reportFile = path("report.jsonl").toStdString();
    const struct {
        const char *what;
        std::vector<std::string> session;
        std::string file;
        std::vector<std::string> env;
        int plainStatus; // without the report
        int status;
        const char *reason;
        const char *out; // null: as without the report
    } kCases[] = {
        {"full disk after success",
         {"-i", kModel, "-e", "--all"},
         "/dev/full",
         {},
         0,
         1,
         "No space left on device",
         "opening port \t\t\t\t [OK] \n\nactivating device \t\t\t\t [OK] \n\n ERASING "
         "... \nerasing all pages \t\t\t\t [OK] \n\n"},
        {"full disk after an unknown model",
         {"-i", "MirxNoSuchChip"},
         "/dev/full",
         {},
         255,
         255,
         "No space left on device",
         nullptr},
#ifdef MIRX_FAILING_FSYNC_LIB // a preloaded library and the sanitizers' runtime do not mix
        {"failing fsync after success",
         {"-i", kModel, "-e", "--all"},
         reportFile,
         {"LD_PRELOAD=" MIRX_FAILING_FSYNC_LIB, "MIRX_FAILING_FSYNC=" + reportFile},
         0,
         1,
         "Input/output error",
         nullptr},
#endif
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        mirx_test::RunOptions options;
        options.patience = kPatience;
        options.captureErr = true;
        options.env = c.env;
        ASSERT_NO_FATAL_FAILURE(startChip());
        std::vector<std::string> plain = {"-c", "--pn", sim->tty()};
        plain.insert(plain.end(), c.session.begin(), c.session.end());
        const mirx_test::ProcessResult without = console(plain);
        ASSERT_TRUE(without.ended);
        EXPECT_EQ(without.status, c.plainStatus);

        std::vector<std::string> reported = {"-c", "--pn", sim->tty(), "--report", c.file};
        reported.insert(reported.end(), c.session.begin(), c.session.end());
        const mirx_test::ProcessResult run = mirx_test::runProgram(kConsole, reported, options);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, without.out);
        if (c.out != nullptr) {
            EXPECT_EQ(run.out, c.out);
        }
        EXPECT_EQ(run.err, "The report file " + c.file + " cannot be written (" + c.reason +
                               "): this run has no record\n");
    }
}

// How a run ends, as the record tells it: the status the shell sees, the end and the line that
// ended the run, word for word as printed.
TEST_F(ReportTest, EndingsRecordTheShellsStatusAndTheirLine) {
    const struct {
        std::vector<std::string> session; // after -c; "@D/" is the test's directory
        int status;
        const char *end;
        const char *message;
        QStringList ops;
        bool modelActive;
    } kCases[] = {
        {{"-i", "MirxNoSuchChip"},
         255,
         "refused",
         "Please check the chip name...",
         {"connect", "activate"},
         false},
        {{"-i", kModel, "-d", "--fn", "@D/missing.bin"},
         255,
         "refused",
         "The file does not exist...",
         {"connect", "activate"},
         true},
        {{"-i", kModel, "stray", "-e", "--all"},
         1,
         "failed",
         "Wrong parameter [stray]",
         {"connect", "activate"},
         true},
        {{"-i", kModel, "-e", "stray", "--all"},
         1,
         "failed",
         "Wrong parameter [stray]",
         {"connect", "activate"},
         true},
        {{"-i", kModel, "-e", "--sec", "2", "1", "x"},
         1,
         "failed",
         "The page list of --sec has a page code that is not a decimal number [x]",
         {"connect", "activate"},
         true},
        {{"-i", kModel, "-e", "--sec", "1", "-5"},
         1,
         "failed",
         "The page list of --sec has a negative page code [-5]",
         {"connect", "activate", "erase"},
         true},
        {{"-i", kModel, "-o", "--set", "--fn", "@D/none.bin"},
         1,
         "refused",
         "file @D/none.bindoes not exist",
         {"connect", "activate", "options"},
         true},
    };
    const std::string d = dir.path().toStdString() + "/";
    const auto expand = [&d](std::string word) {
        const size_t at = word.find("@D/");
        if (at != std::string::npos)
            word.replace(at, 3, d);
        return word;
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.message);
        QFile::remove(path("report.jsonl"));
        ASSERT_NO_FATAL_FAILURE(startChip());
        std::vector<std::string> args = {"-c", "--pn", sim->tty(), "--report",
                                         path("report.jsonl").toStdString()};
        for (const std::string &word : c.session)
            args.push_back(expand(word));
        const mirx_test::ProcessResult run = console(args);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, c.status);
        const std::string message = expand(c.message);
        EXPECT_NE(run.out.find(message + "\n"), std::string::npos) << run.out;

        const QJsonObject r = onlyRecord();
        expectFrame(r, sim->tty());
        EXPECT_TRUE(has(r, "status", c.status));
        EXPECT_TRUE(has(r, "end", c.end));
        EXPECT_TRUE(has(r, "message", text(message)));
        EXPECT_EQ(ops(r), c.ops);
        for (int k = 0; k < c.ops.size(); ++k)
            EXPECT_TRUE(has(step(r, k), "ok", k < (c.modelActive ? 2 : 1))) << "step " << k;
        EXPECT_TRUE(has(r, "model", c.modelActive ? QJsonValue(kModel) : kNull));
        EXPECT_TRUE(has(r, "chip_type", c.modelActive ? QJsonValue(0) : kNull));
    }
}

// The speed recorded is the one the port runs at: an unsupported --br (14400) leaves the port at
// its previous speed, the port's own 9600 at the first -c, else the speed of the -c before.
TEST_F(ReportTest, BaudIsTheSpeedThePortRunsAt) {
    const struct {
        std::vector<const char *> speeds; // one -c --br each
        int baud;
    } kCases[] = {
        {{"115200"}, 115200},
        {{"14400"}, 9600},
        {{"115200", "14400"}, 115200},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.baud);
        QFile::remove(path("report.jsonl"));
        ASSERT_NO_FATAL_FAILURE(startChip());
        std::vector<std::string> args;
        for (const char *speed : c.speeds) {
            args.insert(args.end(), {"-c", "--pn", sim->tty(), "--br", speed});
            if (args.size() == 5)
                args.insert(args.end(), {"--report", path("report.jsonl").toStdString()});
        }
        args.insert(args.end(), {"-i", kModel});
        mirx_test::RunOptions options;
        options.patience = kPatience;
        options.captureErr = true; // the port's warning for 14400
        const mirx_test::ProcessResult run = mirx_test::runProgram(kConsole, args, options);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0) << run.out;
        const QJsonObject r = onlyRecord();
        expectFrame(r, sim->tty(), c.baud);
        EXPECT_TRUE(has(r, "end", "done"));
    }
}

// SIGINT in the middle of a download: the run stops between two exchanges and still leaves its
// record, which says so.
TEST_F(ReportTest, InterruptedRunLeavesItsRecord) {
    ASSERT_TRUE(writeFile(path("fw.bin"), pattern(16 * 1024, 7)));
    // Paced at the line speed (no --instant), so the download takes seconds.
    mirx_test::SimProcess chip(kSim, {"--model", kModel});
    ASSERT_TRUE(chip.ok());
    signal(SIGPIPE, SIG_IGN);
    mirx_test::RunningProcess run(kConsole, {"-c", "--pn", chip.tty(), "--report",
                                             path("report.jsonl").toStdString(), "-i", kModel, "-d",
                                             "--fn", path("fw.bin").toStdString()});
    ASSERT_TRUE(run.started());
    const std::string before = run.readUntilContains("%");
    ASSERT_NE(before.find('%'), std::string::npos) << before;
    run.sendSignal(SIGINT);
    const mirx_test::ProcessResult r = run.finish();
    EXPECT_EQ(r.status, 130) << r.out;

    const QJsonObject record = onlyRecord();
    expectFrame(record, chip.tty());
    EXPECT_TRUE(has(record, "status", 130));
    EXPECT_TRUE(has(record, "end", "interrupted"));
    EXPECT_TRUE(has(record, "message",
                    "Interrupted by SIGINT during the download: stopped between two "
                    "exchanges with the chip"));
    EXPECT_EQ(ops(record), (QStringList{"connect", "activate", "download"}));
    EXPECT_TRUE(has(step(record, 2), "ok", false));
}

// Programmers on several ports append to one file at once: every line is one whole record.
TEST_F(ReportTest, ProgrammersSharingOneFileNeverMixTheirLines) {
    constexpr int kChips = 4;
    std::vector<std::unique_ptr<mirx_test::SimProcess>> chips;
    for (int i = 0; i < kChips; ++i) {
        chips.push_back(std::make_unique<mirx_test::SimProcess>(
            kSim, std::vector<std::string>{"--model", kModel, "--instant"}));
        ASSERT_TRUE(chips.back()->ok());
    }
    std::vector<std::thread> runs;
    std::vector<int> statuses(kChips, -1);
    for (int i = 0; i < kChips; ++i)
        runs.emplace_back([&, i] {
            for (int k = 0; k < 3; ++k)
                statuses[i] =
                    console({"-c", "--pn", chips[i]->tty(), "--report",
                             path("shared.jsonl").toStdString(), "-i", kModel, "-e", "--all"})
                        .status;
        });
    for (std::thread &t : runs)
        t.join();
    for (int s : statuses)
        EXPECT_EQ(s, 0);
    std::string problem;
    const std::vector<QJsonObject> list = records(path("shared.jsonl"), &problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(list.size(), size_t(3 * kChips));
    for (const QJsonObject &r : list) {
        EXPECT_TRUE(has(r, "status", 0));
        EXPECT_TRUE(has(r, "end", "done"));
    }
}

// File names that are not UTF-8 (a byte 0xFF): the record goes to the report file of exactly
// that name, and a step's file holds U+FFFD for that byte, with the name's bytes in hex beside it
// (a name that is UTF-8 has no such field).
TEST_F(ReportTest, NamesThatAreNotUtf8) {
    ASSERT_NO_FATAL_FAILURE(startChip());
    const mirx_test::ScratchDir names;
    ASSERT_TRUE(names.ok());
    const std::string fw = names / "fw\xff.bin", report = names / "rep\xff.jsonl";
    ASSERT_TRUE(mirx_test::writeFile(fw, mirx_test::pattern(1000, 3)));
    mirx_test::RunOptions options;
    options.patience = kPatience;
    options.env = {"LC_ALL=C"};
    const mirx_test::ProcessResult run =
        mirx_test::runProgram(kConsole,
                              {"-c", "--pn", sim->tty(), "--report", report, "-i", kModel, "-e",
                               "--all", "-d", "--fn", fw, "-u", "--fn", names / "up.bin"},
                              options);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(names.entries(), (std::vector<std::string>{"fw\xff.bin", "rep\xff.jsonl", "up.bin"}));

    bool readable = false;
    const mirx_test::Bytes line = mirx_test::readFile(report, &readable);
    ASSERT_TRUE(readable);
    QJsonParseError error{};
    const QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    ASSERT_EQ(ops(r), (QStringList{"connect", "activate", "erase", "download", "upload"}));
    const QJsonObject d = step(r, 3);
    EXPECT_TRUE(
        has(d, "file", QString::fromStdString(names.path()) + QStringLiteral("/fw\uFFFD.bin")));
    EXPECT_TRUE(has(d, "file_bytes", QString::fromLatin1(QByteArray::fromStdString(fw).toHex())));
    EXPECT_TRUE(has(step(r, 4), "file", text(names / "up.bin")));
    EXPECT_TRUE(has(step(r, 4), "file_bytes", QJsonValue(QJsonValue::Undefined)));
}

} // namespace
