/*
 * Draws download progress on one line by backspacing over the previous figure.
 */
#include "progresstext.h"

namespace isp {

void DownloadProgressText::writeStarted() {
    out_ << "downloading      " << Qt::flush;
}

// Figures of 10 and above back up three places, the width of "10%"; smaller ones two.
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
    if (block > 0)
        out_ << Qt::endl;
    out_ << Qt::flush;
}

} // namespace isp
