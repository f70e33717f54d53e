/*
 * Writes the progress of erase, upload and download steps to a text stream and redraws percentages
 * in place with backspaces. Output that does not end in a line end is flushed, so a partial line
 * shows at once.
 */
#include "progresstext.h"

namespace isp {

void writeEraseLine(QTextStream &out, qint64 count, const std::vector<quint16> &numbers) {
    out << "erasing " << count << " sectors : ";
    for (quint16 n : numbers)
        out << "<" << n << ">";
    out << "           [OK]" << Qt::endl;
}

quint64 UploadProgressText::percent(qint64 block, quint64 blockBytes, quint64 totalBytes) {
    if (totalBytes == 0)
        return 0;
    return static_cast<quint64>(block + 1) * blockBytes * 100 / totalBytes;
}

void UploadProgressText::started() {
    out_ << "uploading      " << Qt::flush;
}

void UploadProgressText::blockStarting(qint64 block) {
    const quint64 p = percent(block, blockBytes_, totalBytes_);
    // The width comes from the percentage this block will reach, the % sign included: 9 gives 2
    // backspaces, 40 gives 3 and 100 gives 4.
    const int backspaces = p <= 9 ? 2 : p <= 99 ? 3 : 4;
    for (int k = 0; k < backspaces; ++k)
        out_ << '\b' << Qt::flush;
}

void UploadProgressText::blockRead(qint64 block) {
    out_ << percent(block, blockBytes_, totalBytes_) << "%" << Qt::flush;
}

void UploadProgressText::failed() {
    out_ << "failed \n" << Qt::endl;
}

void DownloadProgressText::writeStarted() {
    out_ << "downloading      " << Qt::flush;
}

void DownloadProgressText::blockWritten(unsigned percent) {
    out_ << (percent > 9 ? "\b\b\b" : "\b\b") << percent << "%" << Qt::flush;
}

void DownloadProgressText::tailWritten() {
    out_ << "\b\b\b"
         << "100% \n"
         << Qt::endl;
}

void DownloadProgressText::writeFailed(qint64 block) {
    out_ << "\b\b\b"
         << " failed";
    // With block 0 no line end is written, so whatever comes next continues the same line.
    if (block > 0)
        out_ << Qt::endl;
    out_ << Qt::flush;
}

} // namespace isp
