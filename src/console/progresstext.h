// The text of a download's progress: "downloading", the percentage after each whole 1 KB block
// redrawn in place with backspaces, "100% " after a short tail, " failed" where a frame failed.
#ifndef MIRX_CONSOLE_PROGRESSTEXT_H
#define MIRX_CONSOLE_PROGRESSTEXT_H

#include "progress.h"

#include <QTextStream>

namespace isp {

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
