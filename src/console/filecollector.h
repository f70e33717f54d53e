// The operations of the walk's first pass over the command line: nothing is done, the files that
// -d reads and -u and -o --get write are noted in the order the walk meets them (for the reading
// ahead of -d's files before the first step that changes the chip).
#ifndef MIRX_CONSOLE_FILECOLLECTOR_H
#define MIRX_CONSOLE_FILECOLLECTOR_H

#include "actions.h"

#include <QByteArray>

#include <vector>

namespace isp {

// A file the walk met: one that -d --fn reads, or one that -u or -o --get writes.
struct MetFile {
    QByteArray name;
    bool written;
};

class Collector : public Actions {
public:
    std::vector<MetFile> files;

    void setUp(const RunState &) override {}
    void closePort() override {}
    Next openPort(RunState &) override { return Next::goOn(); }
    Next activate(RunState &, const QString &) override { return Next::goOn(); }
    void eraseHeading() override {}
    Next eraseAll(RunState &) override { return Next::goOn(); }
    Next erasePages(RunState &, long, const std::vector<long> &) override { return Next::goOn(); }
    Next loadImage(RunState &run) override {
        files.push_back({run.fileName, false});
        run.imageLoaded = true;
        return Next::goOn();
    }
    Next download(RunState &) override { return Next::goOn(); }
    void verify(RunState &) override {}
    Next upload(RunState &run) override { return wrote(run); }
    Next runCode(RunState &) override { return Next::goOn(); }
    void protect(RunState &, Protection) override {}
    Next getOptionBytes(RunState &run) override { return wrote(run); }
    Next setOptionBytes(RunState &) override { return Next::goOn(); }
    Next refuse(const QString &) override { return Next::exit(1); }

private:
    Next wrote(const RunState &run) {
        files.push_back({run.fileName, true});
        return Next::goOn();
    }
};

} // namespace isp

#endif // MIRX_CONSOLE_FILECOLLECTOR_H
