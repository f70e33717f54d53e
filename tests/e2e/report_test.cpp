// The run report of -c --report FILE, read back field by field: the built console against
// mirx-sim, one JSON line per invocation however the run ends, standard output the same as
// without the report, and lines of programmers writing at once never mixed.
#include "files.h"
#include "process.h"
#include "sim_process.h"

#include <QDateTime>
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
constexpr std::chrono::seconds kPatience{240};
const char *const kModel =
    "MirxF041FPN1"; // chip type 0, 16 KB, 16 KB SRAM... as the catalogue says

// CRC-32 as zlib computes it, bit by bit: an implementation independent of the program's table.
quint32 crc32(const QByteArray &bytes) {
    quint32 c = 0xFFFFFFFFu;
    for (char b : bytes) {
        c ^= static_cast<quint8>(b);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

QString crcText(const QByteArray &bytes) {
    return QStringLiteral("%1").arg(crc32(bytes), 8, 16, QLatin1Char('0'));
}

QByteArray pattern(int n, int seed) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>(seed + i * 7 + i / 251);
    return b;
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The records of a report file: one whole JSON object per line, nothing else.
std::vector<QJsonObject> records(const QString &path, std::string *problem) {
    std::vector<QJsonObject> list;
    const QByteArray all = readFile(path);
    if (!all.endsWith('\n') && !all.isEmpty())
        *problem = "the last line has no line end";
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            *problem = "not a JSON object: " + line.toStdString();
            continue;
        }
        list.push_back(doc.object());
    }
    return list;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    // A simulator of kModel on a state file: flash filled with `fill`, factory option bytes.
    void startChip(std::vector<std::string> more = {}, char fill = '\xFF') {
        sim.reset(); // an earlier chip goes first, with its state file
        const QByteArray state =
            QByteArray(16 * 1024, fill) + QByteArray::fromHex("A55AFF00FF00FF00FF00FF00FF00FF00");
        ASSERT_TRUE(writeFile(path("chip.bin"), state));
        std::vector<std::string> args = {"--model", kModel, "--instant", "--state",
                                         path("chip.bin").toStdString()};
        args.insert(args.end(), more.begin(), more.end());
        sim = std::make_unique<mirx_test::SimProcess>(kSim, args);
        ASSERT_TRUE(sim->ok()) << "mirx-sim did not start";
    }

    mirx_test::ProcessResult console(const std::vector<std::string> &args) {
        mirx_test::RunOptions options;
        options.patience = kPatience;
        return mirx_test::runProgram(kConsole, args, options);
    }

    // The one record the report file holds.
    QJsonObject onlyRecord() {
        std::string problem;
        const std::vector<QJsonObject> list = records(path("report.jsonl"), &problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(list.size(), 1u) << readFile(path("report.jsonl")).toStdString();
        return list.empty() ? QJsonObject() : list.front();
    }

    QTemporaryDir dir;
    std::unique_ptr<mirx_test::SimProcess> sim;
};

// The fields every record has, whatever happened.
void expectFrame(const QJsonObject &r, const std::string &tty) {
    EXPECT_EQ(r.value("format").toInt(), 1);
    const QDateTime start = QDateTime::fromString(r.value("start").toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(start.isValid()) << r.value("start").toString().toStdString();
    EXPECT_TRUE(r.value("start").toString().endsWith('Z'));
    EXPECT_EQ(r.value("start").toString().length(), 24) << "yyyy-MM-ddThh:mm:ss.zzzZ";
    EXPECT_LE(qAbs(start.secsTo(QDateTime::currentDateTimeUtc())), 600);
    EXPECT_TRUE(r.value("duration_ms").isDouble());
    EXPECT_GE(r.value("duration_ms").toDouble(), 0);
    EXPECT_EQ(r.value("host").toString(), QSysInfo::machineHostName());
    EXPECT_EQ(r.value("port").toString().toStdString(), tty);
    EXPECT_EQ(r.value("baud").toInt(), 57600);
    EXPECT_EQ(r.value("fast"), QJsonValue(false));
    EXPECT_TRUE(r.value("lines").isNull());
    EXPECT_EQ(r.value("restarts").toInt(), 0);
}

QStringList ops(const QJsonObject &r) {
    QStringList list;
    for (const QJsonValue &s : r.value("steps").toArray())
        list << s.toObject().value("op").toString();
    return list;
}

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
    EXPECT_EQ(r.value("model").toString(), kModel);
    EXPECT_EQ(r.value("chip_type").toInt(), 0);
    // The virtual chip's ID: "MIRX", chip type, flash and SRAM KB (16-bit LE), 5A A5 01.
    EXPECT_EQ(r.value("uid").toString(), QStringLiteral("4d49525800100004005aa501"));
    EXPECT_EQ(r.value("status").toInt(), 0);
    EXPECT_EQ(r.value("end").toString(), QStringLiteral("done"));
    EXPECT_TRUE(r.value("message").isNull());

    EXPECT_EQ(ops(r),
              (QStringList{"connect", "activate", "erase", "download", "verify", "upload", "run"}));
    for (const QJsonValue &s : r.value("steps").toArray()) {
        EXPECT_EQ(s.toObject().value("ok"), QJsonValue(true));
        EXPECT_GE(s.toObject().value("ms").toDouble(-1), 0);
    }
    EXPECT_EQ(step(r, 1).value("model").toString(), kModel);
    EXPECT_EQ(step(r, 2).value("pages").toString(), QStringLiteral("all"));
    const QJsonObject d = step(r, 3);
    EXPECT_EQ(d.value("file").toString(), path("fw.bin"));
    EXPECT_EQ(d.value("format").toString(), QStringLiteral("bin"));
    EXPECT_EQ(d.value("address").toString(), QStringLiteral("0x08000000"));
    EXPECT_EQ(d.value("bytes").toInt(), 1500);
    EXPECT_EQ(d.value("crc32").toString(), crcText(fw));
    const QJsonObject u = step(r, 5);
    EXPECT_EQ(u.value("file").toString(), path("up.bin"));
    EXPECT_EQ(u.value("bytes").toInt(), 16 * 1024);
    EXPECT_EQ(u.value("crc32").toString(), crcText(readFile(path("up.bin"))));
    EXPECT_EQ(step(r, 6).value("address").toString(), QStringLiteral("0x08000000"));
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
    EXPECT_EQ(r.value("status").toInt(), 1);
    EXPECT_EQ(r.value("end").toString(), QStringLiteral("failed"));
    EXPECT_EQ(r.value("message").toString(), QStringLiteral("verifying [KO]"));
    EXPECT_EQ(ops(r), (QStringList{"connect", "activate", "download", "verify"}));
    const QJsonObject v = step(r, 3);
    EXPECT_EQ(v.value("ok"), QJsonValue(false));
    const QJsonObject diff = v.value("difference").toObject();
    EXPECT_EQ(diff.value("address").toString(), QStringLiteral("0x08000000"));
    EXPECT_EQ(diff.value("image").toString(), QStringLiteral("0x01"));
    EXPECT_EQ(diff.value("chip").toString(), QStringLiteral("0x00"));
    EXPECT_EQ(diff.value("differing").toInt(), differing);
    EXPECT_EQ(diff.value("read").toInt(), 100);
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
    EXPECT_EQ(r.value("end").toString(), QStringLiteral("refused"));
    EXPECT_EQ(r.value("message").toString(),
              QStringLiteral("No chip model is active: activate one with -i first"));
    EXPECT_TRUE(r.value("model").isNull());
    EXPECT_TRUE(r.value("chip_type").isNull());
    EXPECT_TRUE(r.value("uid").isNull());
    EXPECT_EQ(ops(r), (QStringList{"connect", "download"}));
    EXPECT_EQ(step(r, 1).value("ok"), QJsonValue(false));
}

TEST_F(ReportTest, NoResponseAtEndOfInput) {
    ASSERT_NO_FATAL_FAILURE(startChip({"--fault", "ignore-wakeup:11"}));
    const mirx_test::ProcessResult run = console(
        {"-c", "--pn", sim->tty(), "--report", path("report.jsonl").toStdString(), "-i", kModel});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1);
    const QJsonObject r = onlyRecord();
    expectFrame(r, sim->tty());
    EXPECT_EQ(r.value("end").toString(), QStringLiteral("no-response"));
    EXPECT_EQ(r.value("status").toInt(), 1);
    EXPECT_EQ(ops(r), (QStringList{"connect", "activate"}));
    EXPECT_EQ(step(r, 1).value("ok"), QJsonValue(false));
    EXPECT_TRUE(r.value("model").isNull());
}

TEST_F(ReportTest, FileThatCannotBeAppendedIsRefusedBeforeThePortOpens) {
    const mirx_test::ProcessResult run = console(
        {"-c", "--pn", "/dev/mirx-no-such-tty", "--report", path("no-dir/r.jsonl").toStdString()});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "The report file " + path("no-dir/r.jsonl").toStdString() +
                           " cannot be opened for appending (No such file or directory)\n");
}

// A FIFO as the report file, with a reader: the record goes through it whole (a FIFO takes no
// fsync). One that nobody reads is refused at once (the session table).
TEST_F(ReportTest, RecordThroughAFifo) {
    ASSERT_NO_FATAL_FAILURE(startChip());
    const std::string fifoPath = path("report.fifo").toStdString();
    mirx_test::Fifo fifo(fifoPath, mirx_test::Fifo::End::Reader);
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
    EXPECT_EQ(r.value("status").toInt(), 0);
    EXPECT_EQ(r.value("end").toString(), QStringLiteral("done"));
    EXPECT_EQ(ops(r), (QStringList{"connect", "activate"}));
}

// A record that cannot be written at the end (a full disk) is said on standard error; standard
// output and the status stay those of the run.
TEST_F(ReportTest, RecordThatCannotBeWrittenIsSaidOnStandardError) {
    ASSERT_NO_FATAL_FAILURE(startChip());
    mirx_test::RunOptions options;
    options.patience = kPatience;
    options.captureErr = true;
    const mirx_test::ProcessResult run = mirx_test::runProgram(
        kConsole, {"-c", "--pn", sim->tty(), "--report", "/dev/full", "-i", kModel, "-e", "--all"},
        options);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "opening port \t\t\t\t [OK] \n\nactivating device \t\t\t\t [OK] \n\n ERASING "
              "... \nerasing all pages \t\t\t\t [OK] \n\n");
    EXPECT_EQ(run.err, "The report file /dev/full cannot be written (No space left on device): "
                       "this run has no record\n");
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
    EXPECT_EQ(record.value("status").toInt(), 130);
    EXPECT_EQ(record.value("end").toString(), QStringLiteral("interrupted"));
    EXPECT_EQ(record.value("message").toString(),
              QStringLiteral("Interrupted by SIGINT during the download: stopped between two "
                             "exchanges with the chip"));
    EXPECT_EQ(ops(record), (QStringList{"connect", "activate", "download"}));
    EXPECT_EQ(step(record, 2).value("ok"), QJsonValue(false));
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
    for (const QJsonObject &r : list)
        EXPECT_EQ(r.value("end").toString(), QStringLiteral("done"));
}

} // namespace
