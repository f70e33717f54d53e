/*
 * Gathers what happens during a run and appends it to a file as one line of JSON. The setters
 * overwrite plain fields, so the last call of each wins, while a Step adds its own entry to the
 * shared list when it is destroyed. At the end write() has record() build the object from this
 * state, then sends the whole line in a single write.
 */
#include "report.h"

#include "chipcrc.h"
#include "filenames.h"
#include "stoprequest.h"

#include <QJsonDocument>
#include <QSysInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace isp {

namespace {

// Without blocking: a FIFO that nobody reads fails at once (ENXIO) instead of holding the
// program in open(), which SA_RESTART would restart after a signal.
int openForAppend(const QByteArray &path) {
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
}

QString openError(int error) {
    return error == ENXIO ? QStringLiteral("nothing reads the FIFO")
                          : QString::fromLocal8Bit(std::strerror(error));
}

QJsonValue textOrNull(const QString &text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QString crc32Text(const QByteArray &bytes) {
    // Padded with zeros on the left, so a CRC of 0x1a2b becomes "00001a2b".
    return QStringLiteral("%1").arg(mirx::crc32(bytes), 8, 16, QLatin1Char('0'));
}

void RunReport::start() {
    start_ = QDateTime::currentDateTimeUtc();
    clock_.start();
}

RunReport::~RunReport() {
    if (fifo_ >= 0)
        ::close(fifo_);
}

bool RunReport::setFile(const QByteArray &path, QString *reason) {
    // Opened before any member changes: when this fails, the earlier path and FIFO descriptor stay
    // in use.
    const int fd = openForAppend(path);
    if (fd < 0) {
        if (reason != nullptr)
            *reason = openError(errno);
        return false;
    }
    if (fifo_ >= 0)
        ::close(fifo_);
    fifo_ = -1;
    struct stat st {};
    // Only a FIFO keeps its descriptor. Anything else is closed here, and write() opens it again
    // by path.
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
        fifo_ = fd;
    else
        ::close(fd);
    path_ = path;
    return true;
}

void RunReport::setLink(const QString &port, int baud, bool fast, const QString &lines) {
    port_ = port;
    baud_ = baud;
    fast_ = fast;
    lines_ = lines;
}

void RunReport::setModel(const QString &model, int chipType) {
    model_ = model;
    chipType_ = chipType;
}

void RunReport::setUid(const QByteArray &uid) {
    // Set for an empty array too, so uidRead() tells a refused read from one that never took
    // place; the record shows null for both.
    uidRead_ = true;
    uid_ = uid;
}

void RunReport::setEnd(const char *end, const QString &message) {
    end_ = QString::fromLatin1(end);
    message_ = message;
}

void RunReport::setFailure(const QString &message) {
    message_ = message;
}

RunReport::Step::Step(RunReport &report, const char *op)
    : report_(report), op_(QString::fromLatin1(op)) {
    clock_.start();
}

void RunReport::Step::setFile(const QByteArray &name) {
    details_.insert("file", withReplacementCharacters(shownName(name)));
    // The bytes 61 FF give "file" as "a" and U+FFFD, and "file_bytes" as "61ff".
    if (!isUtf8(name))
        details_.insert("file_bytes", QString::fromLatin1(name.toHex()));
}

// The entry is added when the scope ends, so steps appear in the order they finish, and ok must be
// set before then. The report has to outlive its steps.
RunReport::Step::~Step() {
    QJsonObject step{{"op", op_}, {"ok", ok}, {"ms", clock_.elapsed()}};
    // Inserted after the fixed keys, so a detail named op, ok or ms would replace the fixed value.
    for (auto it = details_.constBegin(); it != details_.constEnd(); ++it)
        step.insert(it.key(), it.value());
    report_.steps_.append(step);
}

QJsonObject RunReport::record(int status) const {
    QString end = end_;
    if (end.isEmpty())
        end = status == 0 ? QStringLiteral("done") : QStringLiteral("failed");
    QJsonObject r;
    r.insert("format", 1);
    r.insert("start", start_.toString(Qt::ISODateWithMs));
    // Without a call to start() the clock is invalid, and the duration is given as 0.
    r.insert("duration_ms", clock_.isValid() ? clock_.elapsed() : 0);
    r.insert("host", QSysInfo::machineHostName());
    r.insert("port", port_);
    r.insert("baud", baud_);
    r.insert("fast", fast_);
    r.insert("lines", textOrNull(lines_));
    r.insert("model", textOrNull(model_));
    // Chip type 0 is written as a number; only a negative value, such as the initial -1, becomes
    // null.
    r.insert("chip_type", chipType_ >= 0 ? QJsonValue(chipType_) : QJsonValue(QJsonValue::Null));
    r.insert("uid", uid_.isEmpty() ? QJsonValue(QJsonValue::Null)
                                   : QJsonValue(QString::fromLatin1(uid_.toHex())));
    r.insert("steps", steps_);
    r.insert("status", status);
    r.insert("end", end);
    r.insert("message", textOrNull(withReplacementCharacters(message_)));
    r.insert("restarts", restarts_);
    return r;
}

bool RunReport::write(int status, QString *reason) const {
    // With no file set this returns false and leaves reason untouched.
    if (path_.isEmpty())
        return false;
    const QByteArray line = QJsonDocument(record(status)).toJson(QJsonDocument::Compact) + '\n';
    int error = 0;
    const int fd = fifo_ >= 0 ? fifo_ : openForAppend(path_);
    if (fd < 0) {
        error = errno;
    } else {
        // One write: lines of programmers sharing the file never mix. A full FIFO is waited for
        // until the next SIGINT or SIGTERM (also after a stop: the record of a stopped run).
        ssize_t written = -1;
        for (;;) {
            written = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
            if (written >= 0 || errno != EAGAIN)
                break;
            if (mirx::waitUnlessStopped(fd, POLLOUT, -1, false) != mirx::WaitEnd::Ready) {
                // Set by hand because the code after the loop takes the error from errno, which
                // the wait may have changed.
                errno = EINTR;
                break;
            }
        }
        // A short write is reported as ENOSPC and not continued, since a second write could land
        // behind a line another program appended in between.
        if (written < 0)
            error = errno;
        else if (written != line.size())
            error = ENOSPC;
        else if (::fsync(fd) != 0 && errno != EINVAL) // EINVAL: a FIFO or a device
            error = errno;
        // A held FIFO stays open here; the destructor or a later setFile() closes it.
        if (fd != fifo_)
            ::close(fd);
    }
    if (error != 0 && reason != nullptr)
        *reason = openError(error);
    return error == 0;
}

} // namespace isp
