// The run report of -c --report FILE: one JSON object on one line (JSON Lines) appended to FILE at
// the end of every invocation, however it ends, for production lines that trace every unit.
//
// The record: format (1), start (UTC, ISO 8601 with milliseconds), duration_ms, host, port, baud,
// fast, lines (the wiring or null), model and chip_type (the last model activated, or null), uid
// (the chip's 96-bit unique ID as 24 hex digits, or null), steps (one object per operation, in
// order: op, ok, ms and what identifies it), status (the exit status as the shell sees it), end
// (done, failed, refused, no-response, port-lost, interrupted), message (the line that ended the
// run: a refusal or failure line, or null) and restarts.
#ifndef MIRX_CONSOLE_REPORT_H
#define MIRX_CONSOLE_REPORT_H

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace isp {

// The CRC-32 of the bytes (as zlib and `crc32` compute it), as 8 lower-case hex digits.
QString crc32Text(const QByteArray &bytes);

class RunReport {
public:
    RunReport() = default;
    ~RunReport();
    RunReport(const RunReport &) = delete;
    RunReport &operator=(const RunReport &) = delete;

    // The invocation starts: its clock and start time.
    void start();

    // The file the record goes to. Opens it for appending (created with mode 0644 when missing)
    // to check that it can be written; false, with the system's reason, when it cannot. A FIFO
    // stays open until the record is written: its reader sees one stream, not an end of file
    // before the record.
    bool setFile(const QByteArray &path, QString *reason); // the name's bytes as given
    bool enabled() const { return !path_.isEmpty(); }

    // baud: the speed the port runs at, which an unsupported --br leaves as it was.
    void setLink(const QString &port, int baud, bool fast, const QString &lines);
    void setBaud(int baud) { baud_ = baud; }
    void setModel(const QString &model, int chipType);
    // The unique ID, 12 bytes; an empty array for "refused".
    void setUid(const QByteArray &uid);
    bool uidRead() const { return uidRead_; }
    void noteRestart() { ++restarts_; }

    // How the run ended, when it was not simply its status: "refused", "no-response",
    // "port-lost", "interrupted"; and the line that said so.
    void setEnd(const char *end, const QString &message);
    // A failure line that leaves the end to the status ("failed" when it is not 0).
    void setFailure(const QString &message);

    // One step: started by begin, ended by end with its result and what identifies it.
    class Step {
    public:
        Step(RunReport &report, const char *op);
        ~Step();
        Step(const Step &) = delete;
        Step &operator=(const Step &) = delete;

        void set(const char *key, const QJsonValue &value) { details_.insert(key, value); }
        // The file a step reads or writes: "file" as text, a byte that is not UTF-8 as U+FFFD;
        // for such a name also "file_bytes", its bytes in hex, which still identify the file.
        void setFile(const QByteArray &name);
        bool ok = false;

    private:
        RunReport &report_;
        QString op_;
        QJsonObject details_;
        QElapsedTimer clock_;
    };

    // The record for an invocation that ends with this status.
    QJsonObject record(int status) const;
    // Appends the record as one line: one write on a descriptor opened with O_APPEND, then fsync.
    // False, with the system's reason, when the file cannot be written.
    bool write(int status, QString *reason) const;
    const QByteArray &file() const { return path_; }

private:
    friend class Step;

    QByteArray path_;
    int fifo_ = -1; // the FIFO's descriptor, held from setFile to the record
    QDateTime start_;
    QElapsedTimer clock_;
    QString port_;
    int baud_ = 0;
    bool fast_ = false;
    QString lines_;
    QString model_;
    int chipType_ = -1;
    bool uidRead_ = false;
    QByteArray uid_;
    QJsonArray steps_;
    QString end_;
    QString message_;
    int restarts_ = 0;
};

} // namespace isp

#endif // MIRX_CONSOLE_REPORT_H
