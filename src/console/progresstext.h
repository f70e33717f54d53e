// The wording of the flash steps' progress: the line of a finished erase, the download's
// "downloading" with the percentage after each whole 1 KB block redrawn in place with backspaces,
// "100% " after a short tail, " failed" where a frame failed; the upload's percentages.
#ifndef MIRX_CONSOLE_PROGRESSTEXT_H
#define MIRX_CONSOLE_PROGRESSTEXT_H

#include "progress.h"

#include <QTextStream>
#include <QtGlobal>

#include <vector>

namespace isp {

// "erasing N sectors : <a><b>...           [OK]": N pages or sectors erased, and the numbers the
// step named (-e --sec lists its codes as given, those the chip has not among them).
void writeEraseLine(QTextStream &out, qint64 count, const std::vector<quint16> &numbers);

// The upload's progress, block by block of blockBytes over totalBytes: "uploading      ", before
// each block the backspaces over the percentage drawn last, after it the share read so far.
class UploadProgressText {
public:
    UploadProgressText(QTextStream &out, quint64 totalBytes, quint64 blockBytes)
        : out_(out), totalBytes_(totalBytes), blockBytes_(blockBytes) {}

    void started();
    void blockStarting(qint64 block); // block counts from 0
    void blockRead(qint64 block);
    void failed();

    // Per cent of totalBytes read once block (from 0) is in, rounded down.
    static quint64 percent(qint64 block, quint64 blockBytes, quint64 totalBytes);

private:
    QTextStream &out_;
    quint64 totalBytes_;
    quint64 blockBytes_;
};

class DownloadProgressText : public mirx::WriteProgress {
public:
    explicit DownloadProgressText(QTextStream &out) : out_(out) {}

    void writeStarted() override;
    void blockWritten(unsigned percent) override;
    void tailWritten() override;
    void writeFailed(qint64 block) override;

private:
    QTextStream &out_;
};

} // namespace isp

#endif // MIRX_CONSOLE_PROGRESSTEXT_H
