// Writes a user's file so that a failure never destroys what was there: a regular file (or a new
// one) is written into a temporary file in the same directory (beside the real file when the name
// is a symbolic link) and renamed over it only on commit(), with the existing file's permission
// bits. Anything else that exists under the name (a FIFO, a device, /dev/stdout) is written
// directly, as there is nothing to rename over. It is opened without blocking (a FIFO that
// nobody reads is refused at once) and written as fast as it takes the bytes, waiting with
// poll(), which a stop request ends (stoprequest.h).
#ifndef MIRX_CONSOLE_SAFEFILE_H
#define MIRX_CONSOLE_SAFEFILE_H

#include <QByteArray>
#include <QString>

namespace isp {

class SafeFile {
public:
    explicit SafeFile(const QByteArray &name); // the name's bytes as given
    ~SafeFile();                               // removes an uncommitted temporary file
    SafeFile(const SafeFile &) = delete;
    SafeFile &operator=(const SafeFile &) = delete;

    // Opens for writing. False when the file cannot be written: its directory does not exist
    // or is not writable, or an existing file is not writable, or a FIFO has no reader.
    bool open();
    // Appends bytes; false on a write error, or when a stop request ended the wait for a FIFO
    // or a device to take them (stopped() then).
    bool write(const char *data, qint64 size);
    // Why a FIFO or a device cannot be opened or written ("nothing reads the FIFO", the
    // system's reason); empty for a regular file.
    const QString &reason() const { return reason_; }
    // Whether a stop request ended a write.
    bool stopped() const { return stopped_; }
    // Makes the written bytes the file's contents. False when that fails; the temporary file is
    // then gone and an existing file is untouched.
    bool commit();
    // Drops what was written: the temporary file is removed, an existing file is untouched.
    void discard();

private:
    bool writeRegular(const char *data, qint64 size);

    QByteArray target_; // the path written in the end (a symbolic link resolved)
    QByteArray temp_;   // the temporary file, empty when writing directly
    int fd_ = -1;
    bool direct_ = false;
    bool failed_ = false;
    bool stopped_ = false;
    unsigned mode_ = 0;
    QString reason_;
};

} // namespace isp

#endif // MIRX_CONSOLE_SAFEFILE_H
