// Writes a user's file so that a failure never destroys what was there: a regular file (or a new
// one) is written into a temporary file in the same directory (beside the real file when the name
// is a symbolic link) and renamed over it only on commit(), with the existing file's permission
// bits. Anything else that exists under the name (a FIFO, a device, /dev/stdout) is written
// directly, as there is nothing to rename over.
#ifndef MIRX_CONSOLE_SAFEFILE_H
#define MIRX_CONSOLE_SAFEFILE_H

#include <QByteArray>
#include <QString>

namespace isp {

class SafeFile {
public:
    explicit SafeFile(const QString &name);
    ~SafeFile(); // removes an uncommitted temporary file
    SafeFile(const SafeFile &) = delete;
    SafeFile &operator=(const SafeFile &) = delete;

    // Opens for writing. False when the file cannot be written: its directory does not exist
    // or is not writable, or an existing file is not writable.
    bool open();
    // Appends bytes; false on a write error.
    bool write(const char *data, qint64 size);
    // Makes the written bytes the file's contents. False when that fails; the temporary file is
    // then gone and an existing file is untouched.
    bool commit();
    // Drops what was written: the temporary file is removed, an existing file is untouched.
    void discard();

private:
    QByteArray target_; // the path written in the end (a symbolic link resolved)
    QByteArray temp_;   // the temporary file, empty when writing directly
    int fd_ = -1;
    bool direct_ = false;
    bool failed_ = false;
    unsigned mode_ = 0;
};

} // namespace isp

#endif // MIRX_CONSOLE_SAFEFILE_H
