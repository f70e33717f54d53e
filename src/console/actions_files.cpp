// The operations that move files to and from the chip: -d (download and verify), -u (upload)
// and -o (option bytes).
#include "actions.h"

#include "actions_common.h"

#include "imagefile.h"
#include "console.h"
#include "filenames.h"
#include "globlepara.h"
#include "progresstext.h"
#include "safefile.h"
#include "stoprequest.h"

#include <QJsonArray>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace isp {

using detail::chip;
using detail::pauseAfterReset;
using detail::status;

namespace {

// Upload block: one QZ_BL_UploadData call and one progress update each.
constexpr int kUploadBlockBytes = 2048;

// Eight digits is a minimum width: 0x8000000 is shown as 0x08000000, and a value above 32 bits
// keeps its further digits.
QString hex32(quint64 value) {
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The flag decides, not the value, so an address of 0 can be given. download and verify both take
// their address from here, which keeps the comparison on the place that was written.
quint64 runAddress(const RunState &run) {
    return run.hasAddress ? run.address : chip().FlashStartAddr;
}

QString hex8(quint8 value) {
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

const char *const kNoModel = "No chip model is active: activate one with -i first";

// "The file NAME cannot be written", and why when the file is a FIFO or a device.
QString cannotWrite(const QByteArray &name, const QString &reason = QString()) {
    const QString line = QStringLiteral("The file %1 cannot be written").arg(shownName(name));
    return reason.isEmpty() ? line : line + QStringLiteral(" (%1)").arg(reason);
}

// Reads the whole file; false when it cannot be read in full.
bool readWhole(const QByteArray &name, qint64 size, QByteArray *bytes) {
    // Without blocking: a FIFO that no program writes would hold the run in open(), past any
    // signal (SA_RESTART); its size is 0, so nothing is read from it.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bytes->resize(static_cast<int>(size));
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, bytes->data() + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    return got == size;
}

enum class FileRead { Read, Failed, Stopped };

// An option-byte file of `needed` bytes: *size is the file's size, *bytes its contents when it
// has that size. A FIFO or a device is read until its end, or until it has given more than
// `needed` bytes (*size is then needed + 1 and *more true); waiting for it never blocks the
// program, and a stop request ends the wait.
FileRead readOptionFile(const QByteArray &name, int needed, QByteArray *bytes, qint64 *size,
                        bool *more) {
    bytes->clear();
    *size = 0;
    *more = false;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FileRead::Failed;
    FileRead result = FileRead::Read;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result = FileRead::Failed;
    } else if (S_ISREG(st.st_mode)) {
        *size = st.st_size;
        if (*size == needed) {
            bytes->resize(needed);
            qint64 got = 0;
            while (got < needed) {
                const ssize_t n =
                    ::read(fd, bytes->data() + got, static_cast<size_t>(needed - got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += n;
            }
            if (got != needed)
                result = FileRead::Failed;
        }
    } else {
        // A FIFO that no writer has opened yet is not ready: the wait lasts until one writes.
        QByteArray buffer(needed + 1, '\0');
        qint64 got = 0;
        while (got <= needed) {
            const mirx::WaitEnd end = mirx::waitUnlessStopped(fd, POLLIN, -1);
            if (end != mirx::WaitEnd::Ready) {
                result = end == mirx::WaitEnd::Stopped ? FileRead::Stopped : FileRead::Failed;
                break;
            }
            const ssize_t n =
                ::read(fd, buffer.data() + got, static_cast<size_t>(needed + 1 - got));
            if (n > 0)
                got += n;
            else if (n == 0)
                break;
            else if (errno != EAGAIN && errno != EINTR) {
                result = FileRead::Failed;
                break;
            }
        }
        *size = got;
        *more = got > needed;
        if (got == needed)
            *bytes = buffer.left(needed);
    }
    ::close(fd);
    return result;
}

} // namespace

// --- -d -----------------------------------------------------------------------------------------

Next ChipActions::loadImage(RunState &run) {
    struct stat info {};
    if (run.fileName.isEmpty() || ::stat(run.fileName.constData(), &info) != 0) {
        report_.setEnd("refused", QStringLiteral("The file does not exist..."));
        con() << "The file does not exist..." << Qt::endl;
        closePort();
        return Next::exit(-1);
    }
    // The whole file and one zero byte after it, not counted in its size.
    if (info.st_size >= std::numeric_limits<int>::max())
        return refuse(QStringLiteral("The file %1 is too large").arg(shownName(run.fileName)));
    QByteArray bytes;
    if (!readWhole(run.fileName, info.st_size, &bytes))
        return refuse(QStringLiteral("The file %1 cannot be read").arg(shownName(run.fileName)));

    const QString name = shownName(run.fileName);
    const mirx::ImageFormat format = mirx::imageFormatOf(name, bytes);
    run.imageFormat = mirx::imageFormatName(format);
    if (format == mirx::ImageFormat::Binary) {
        if (bytes.isEmpty())
            return refuse(QStringLiteral("The file %1 holds no data").arg(shownName(run.fileName)));
        run.image = bytes;
        run.segments = mirx::imageOfBytes(0, bytes).segments;
        run.imageLoaded = true;
        return Next::goOn();
    }
    mirx::Image image;
    QString reason;
    bool read = false;
    const char *kind = "";
    switch (format) {
    case mirx::ImageFormat::IntelHex:
        read = mirx::readIntelHex(bytes, &image, &reason);
        kind = "a valid Intel HEX file";
        break;
    case mirx::ImageFormat::SRecord:
        read = mirx::readSRecord(bytes, &image, &reason);
        kind = "a valid Motorola S-record file";
        break;
    case mirx::ImageFormat::Elf:
        read = mirx::readElf(bytes, &image, &reason);
        kind = "a loadable ELF file";
        break;
    case mirx::ImageFormat::Binary:
        break;
    }
    if (!read)
        return refuse(
            QStringLiteral("The file %1 is not %2 (%3)").arg(name, QLatin1String(kind), reason));
    run.image = image.bytes;
    run.segments = image.segments;
    run.address = image.start;
    run.hasAddress = true;
    run.imageLoaded = true;
    return Next::goOn();
}

// The wording of a download's phases: the erase line, the download heading and its progress.
class DownloadText : public mirx::DownloadEvents {
public:
    DownloadText(ChipActions &actions, const mirx::FlashPlan &plan)
        : actions_(actions), plan_(plan), progress_(con()) {}

    void phaseStarted(mirx::Phase phase) override {
        switch (phase) {
        case mirx::Phase::ReadKept:
            actions_.doing("the reading of the bytes beside the image");
            break;
        case mirx::Phase::Erase:
            erasing_ = true;
            actions_.eraseHeading();
            actions_.doing("the erase");
            break;
        case mirx::Phase::Write:
            con() << " DOWNLOADING ..." << Qt::endl;
            actions_.doing("the download", plan_.bytes.size() >= 1024);
            break;
        case mirx::Phase::Verify:
            break;
        }
    }
    void phaseFinished(mirx::Phase phase) override {
        if (phase != mirx::Phase::Erase)
            return;
        std::vector<quint16> numbers;
        for (const mirx::EraseUnit &u : plan_.units)
            numbers.push_back(u.number);
        writeEraseLine(con(), static_cast<qint64>(numbers.size()), numbers);
    }
    void phaseFailed(mirx::Phase phase, const mirx::Failure &, quint64) override {
        if (phase == mirx::Phase::Erase && erasing_)
            actions_.status("erasing", false);
    }
    void writeStarted() override { progress_.writeStarted(); }
    void blockWritten(unsigned percent) override { progress_.blockWritten(percent); }
    void tailWritten() override { progress_.tailWritten(); }
    void writeFailed(qint64 block) override {
        progress_.writeFailed(block);
        lineOpen_ = block == 0; // the tail's failure leaves its line open
    }
    bool lineOpen() const { return lineOpen_; }

private:
    ChipActions &actions_;
    const mirx::FlashPlan &plan_;
    DownloadProgressText progress_;
    bool erasing_ = false;
    bool lineOpen_ = false;
};

Next ChipActions::download(RunState &run) {
    const quint64 address = runAddress(run);
    const qint64 size = run.image.size();
    RunReport::Step step(report_, "download");
    step.setFile(run.fileName);
    step.set("format", QLatin1String(run.imageFormat));
    step.set("address", hex32(address));
    step.set("bytes", size);
    step.set("crc32", crc32Text(run.image));
    if (!activated_)
        return refuse(QString::fromLatin1(kNoModel));
    if (size > 0 && chip().regionOf(address, size) == mirx::MemoryRegion::Outside)
        return refuse(QStringLiteral("The image at %1-%2 lies outside the flash %3-%4")
                          .arg(hex32(address), hex32(address + static_cast<quint64>(size) - 1),
                               hex32(chip().FlashStartAddr), hex32(chip().FlashEndAddr)));
    if (size > 0 && chip().regionOf(address, size) == mirx::MemoryRegion::Sram &&
        address < mirx::kSramStart + mirx::kBootloaderSramBytes)
        return refuse(QStringLiteral("The image at %1-%2 reaches into the bootloader's own SRAM "
                                     "%3-%4")
                          .arg(hex32(address), hex32(address + static_cast<quint64>(size) - 1),
                               hex32(mirx::kSramStart),
                               hex32(mirx::kSramStart + mirx::kBootloaderSramBytes - 1)));
    MirxMCU &t = chip();
    // The image's segments where the run puts the image (a later --a moves it).
    std::vector<mirx::Segment> segments = run.segments;
    if (segments.empty() && size > 0)
        segments = mirx::imageOfBytes(address, run.image).segments;
    const quint64 from = segments.empty() ? address : segments.front().address;
    for (mirx::Segment &s : segments)
        s.address = s.address - from + address;
    // -d --erase: the pages or sectors that hold image bytes are erased first, and their bytes
    // outside the image are read before and written back with it.
    const bool inFlash = size > 0 && t.regionOf(address, size) == mirx::MemoryRegion::Flash;
    mirx::PlanOptions options;
    options.erase = run.eraseImagePages && inFlash;
    options.flashErased = run.wholeFlashErased;
    options.fast = t.QZ_SkipsErasedFrames();
    options.writeFrameBytes = t.QZ_WriteFrameBytes();
    options.knownErased = t.QZ_ErasedRanges();
    const mirx::PlanGeometry geometry = t.QZ_PlanGeometry();
    mirx::FlashPlan plan = mirx::planDownload(segments, geometry, options);
    if (options.erase && run.wholeFlashErased)
        con() << "The whole flash was erased earlier in this run: the image's pages are not "
                 "erased again"
              << Qt::endl;
    if (!plan.valid)
        return refuse(
            QStringLiteral("The pages under the image at %1 cannot be told").arg(hex32(address)));
    std::vector<int32_t> protection;
    if (!plan.units.empty()) {
        // The write protection, from the option bytes, before anything is erased.
        doing("the reading of the option bytes");
        if (t.QZ_BL_GetOPTBytes() == 0) {
            if (mirx::stopRequested())
                return interrupted();
            if (t.QZ_PortLost())
                return portGone();
            return refuse(QStringLiteral("The option bytes, which tell the write protection of "
                                         "the pages, cannot be read: nothing is erased"));
        }
        protection = t.PageProtect;
    }
    if (options.erase) {
        // The fast mode's checksum helper: units that already hold the image are left out.
        const Next skip = skipHeldUnits(run, &plan, geometry.sectors, step);
        if (skip.kind != Next::GoOn)
            return skip;
    }
    std::optional<RunReport::Step> eraseStep;
    if (!plan.units.empty()) {
        eraseStep.emplace(report_, "erase");
        QJsonArray codes;
        for (const mirx::EraseUnit &u : plan.units)
            codes.append(u.number);
        eraseStep->set("pages", codes);
    }
    DownloadText text(*this, plan);
    mirx::Programmer programmer(t, &text);
    const mirx::RunResult result = programmer.run(plan, protection);
    if (eraseStep && result.erased &&
        (result.end == mirx::RunResult::Done || result.end == mirx::RunResult::WriteFailed ||
         result.end == mirx::RunResult::Stopped))
        eraseStep->ok = true;
    if (result.end != mirx::RunResult::Done) {
        const Next end = downloadEnd(run, result, geometry.sectors, text.lineOpen(), step,
                                     eraseStep ? &*eraseStep : nullptr);
        eraseStep.reset();
        return end;
    }
    eraseStep.reset();
    // What was written, from the run address: a later --a moves the verify with it.
    run.written.clear();
    for (const mirx::Range &r : plan.verify)
        run.written.push_back(
            {r.first - address,
             plan.bytes.mid(static_cast<int>(r.first - plan.writeAt), static_cast<int>(r.size))});
    step.ok = true;
    return Next::goOn();
}

Next ChipActions::downloadEnd(const RunState &run, const mirx::RunResult &result, bool sectors,
                              bool lineOpen, RunReport::Step &step, RunReport::Step *eraseStep) {
    MirxMCU &t = chip();
    const char *unit = sectors ? "sector" : "page";
    switch (result.end) {
    case mirx::RunResult::Done:
        break;
    case mirx::RunResult::ReadFailed:
        if (mirx::stopRequested())
            return interrupted();
        if (t.QZ_PortLost())
            return portGone();
        return refuse(QStringLiteral("The bytes beside the image in the %1s it fills in part "
                                     "cannot be read at %2: nothing is erased")
                          .arg(QLatin1String(unit), hex32(result.address)));
    case mirx::RunResult::KeptUnsteady:
        return refuse(QStringLiteral("The bytes beside the image read differently each time at "
                                     "%1: nothing is erased")
                          .arg(hex32(result.address)));
    case mirx::RunResult::Protected:
        return refuse(
            QStringLiteral("The %1 %2 at %3 is write protected: nothing is erased "
                           "(-p --dwp removes the protection)")
                .arg(QLatin1String(unit), QString::number(result.unit), hex32(result.address)));
    case mirx::RunResult::Stopped: {
        // The kept bytes went back first; what could not is saved after the line that says so.
        const Next stopped = interrupted();
        saveRescue(run, result.rescue, sectors);
        return stopped;
    }
    case mirx::RunResult::EraseFailed:
        recordCause(eraseStep ? *eraseStep : step, result.cause);
        saveRescue(run, result.rescue, sectors);
        return failExit(1);
    case mirx::RunResult::WriteFailed:
    case mirx::RunResult::VerifyFailed: {
        report_.setFailure(QStringLiteral("downloading failed"));
        const bool told = recordCause(step, result.cause, lineOpen);
        if (lineOpen && !told && !result.rescue.empty())
            con() << Qt::endl;
        saveRescue(run, result.rescue, sectors);
        return failExit(1);
    }
    }
    return failExit(1);
}

void ChipActions::saveRescue(const RunState &run, const std::vector<mirx::Segment> &units,
                             bool sectors) {
    // The image file's folder and name, as the bytes they are.
    const int slash = run.fileName.lastIndexOf('/');
    const QByteArray folder = slash >= 0 ? run.fileName.left(slash + 1) : QByteArray();
    const QByteArray base = slash >= 0 ? run.fileName.mid(slash + 1) : run.fileName;
    for (const mirx::Segment &u : units) {
        const QByteArray name = base + ".rescue-" + hex32(u.address).toLatin1() + ".bin";
        // Beside the image file, else in the working folder.
        QByteArray saved;
        for (const QByteArray &path : {folder + name, name}) {
            SafeFile file(path);
            if (file.open() && file.write(u.bytes.constData(), u.bytes.size()) && file.commit()) {
                saved = path;
                break;
            }
            file.discard();
        }
        const QLatin1String unit(sectors ? "sector" : "page");
        if (saved.isEmpty())
            con() << "The " << unit << " at " << hex32(u.address)
                  << " is not complete and no file could be written to save its bytes" << Qt::endl;
        else
            con() << "The " << unit << " at " << hex32(u.address)
                  << " is not complete: its bytes are in " << shownName(saved)
                  << "; restore it with -d --a " << hex32(u.address) << " --erase --fn "
                  << shownName(saved) << Qt::endl;
    }
}

void ChipActions::verify(RunState &run) {
    con() << "\n VERIFYING ..." << Qt::endl;
    doing("the verify");
    RunReport::Step step(report_, "verify");
    // What the download wrote (the image, and the bytes it kept); the flat image before one.
    std::vector<mirx::Segment> ranges =
        run.written.empty() ? mirx::imageOfBytes(0, run.image).segments : run.written;
    for (mirx::Segment &s : ranges)
        s.address += runAddress(run); // offsets from the run address, modulo 2^64
    // The fast mode's checksum helper leaves only the units whose CRC differs to be read back.
    const OnChip onChip = verifyOnChip(run, &ranges);
    if (onChip == OnChip::Stopped)
        return; // the walk's checkpoint reports it
    const bool onChipCrc = onChip == OnChip::Checked || onChip == OnChip::Lost;
    step.set("method", onChipCrc ? QStringLiteral("chip-crc") : QStringLiteral("read-back"));
    if (onChip == OnChip::Lost) {
        run.failed = true; // its line was printed; the run ends at the checkpoint
        return;
    }
    mirx::Programmer programmer(chip(), nullptr);
    bool same = !ranges.empty() || onChip == OnChip::Checked;
    mirx::Failure cause;
    for (const mirx::Segment &s : ranges) {
        const mirx::RunResult r = programmer.verify(
            s.bytes, s.address, {mirx::Range{s.address, static_cast<quint64>(s.bytes.size())}});
        same = r.end == mirx::RunResult::Done;
        if (!same) {
            cause = r.cause;
            break;
        }
    }
    if (!same && mirx::stopRequested())
        return; // stopped, not compared: the walk's checkpoint reports it
    status("verifying", same);
    step.ok = same;
    if (same)
        return;
    run.failed = true;
    const MirxMCU::Mismatch &m = chip().QZ_LastMismatch();
    if (!m.found) {
        recordCause(step, cause); // the READ failed: nothing was compared
        return;
    }
    step.set("difference",
             QJsonObject{{"address", hex32(m.address)},
                         {"image", QStringLiteral("0x%1").arg(m.expected, 2, 16, QLatin1Char('0'))},
                         {"chip", QStringLiteral("0x%1").arg(m.actual, 2, 16, QLatin1Char('0'))},
                         {"differing", m.differing},
                         {"read", m.frameBytes}});
    QTextStream &out = con();
    out << "First difference at " << hex32(m.address) << ": the image has "
        << QStringLiteral("0x%1").arg(m.expected, 2, 16, QLatin1Char('0')) << ", the chip "
        << QStringLiteral("0x%1").arg(m.actual, 2, 16, QLatin1Char('0')) << "; " << m.differing
        << (m.differing == 1 ? " byte differs" : " bytes differ") << " in the block read there";
    if (m.onlyClearedBits)
        out << " (the chip only lacks bits that the image sets: the flash was most likely not "
               "erased; use -e or -d --erase)";
    out << Qt::endl;
}

// --- -u -----------------------------------------------------------------------------------------

Next ChipActions::upload(RunState &run) {
    // Without a model the flash size is unknown: nothing would be read and the file emptied.
    RunReport::Step step(report_, "upload");
    step.setFile(run.fileName);
    if (!activated_)
        return refuse(QString::fromLatin1(kNoModel));
    con() << "UPLOADING ..." << Qt::endl;
    SafeFile file(run.fileName);
    if (!file.open()) {
        bool told = false;
        if (!fileExists(run.fileName)) {
            con() << "file " << shownName(run.fileName) << "does not exist, now creating file..."
                  << Qt::flush;
            told = true;
        }
        if (!file.open()) {
            if (told)
                con() << Qt::endl;
            return refuse(cannotWrite(run.fileName, file.reason()));
        }
    }

    MirxMCU &t = chip();
    const quint64 flashBytes = static_cast<quint64>(qMax(t.Map.FlashSize, 0)) * 1024;
    UploadProgressText progress(con(), flashBytes, kUploadBlockBytes);
    progress.started();
    doing("the upload", true);
    const qint64 blocks = static_cast<qint64>(flashBytes / kUploadBlockBytes);
    QByteArray block(kUploadBlockBytes, '\0');
    QByteArray uploaded; // for the report's checksum
    uploaded.reserve(static_cast<int>(flashBytes));
    for (qint64 j = 0; j < blocks; ++j) {
        progress.blockStarting(j);
        block.fill('\0');
        if (t.QZ_BL_UploadData(t.FlashStartAddr + static_cast<quint64>(j) * kUploadBlockBytes,
                               block.data(), kUploadBlockBytes) == 0) {
            file.discard(); // an existing file stays as it was
            if (mirx::stopRequested())
                return interrupted();
            progress.failed();
            report_.setFailure(QStringLiteral("uploading failed"));
            recordCause(step, t.QZ_LastFailure());
            return failExit(1);
        }
        if (!file.write(block.constData(), block.size())) {
            if (file.stopped())
                return interrupted(); // a FIFO that takes no more bytes, and a signal
            con() << Qt::endl;
            return refuse(cannotWrite(run.fileName, file.reason()));
        }
        uploaded += block;
        progress.blockRead(j);
    }
    // A stop that came with the last block still keeps the old file: the file and the line
    // that says the upload was interrupted must agree.
    if (mirx::stopRequested()) {
        file.discard();
        return interrupted();
    }
    if (!file.commit()) {
        con() << Qt::endl;
        return refuse(cannotWrite(run.fileName));
    }
    step.set("bytes", uploaded.size());
    step.set("crc32", crc32Text(uploaded));
    step.ok = true;
    return Next::goOn();
}

// --- -o -----------------------------------------------------------------------------------------

Next ChipActions::getOptionBytes(RunState &run) {
    RunReport::Step step(report_, "options");
    step.set("action", QStringLiteral("get"));
    step.setFile(run.fileName);
    // Without a model the layout of the option bytes (one block or two) is unknown.
    if (!activated_)
        return refuse(QString::fromLatin1(kNoModel));
    doing("the reading of the option bytes");
    SafeFile file(run.fileName);
    if (!file.open())
        return refuse(cannotWrite(run.fileName, file.reason()));
    MirxMCU &t = chip();
    if (t.QZ_BL_GetOPTBytes() == 0) {
        status("Getting Option bytes  data", false);
        recordCause(step, t.QZ_LastFailure());
        run.failed = true;
        return Next::goOn(); // the file is left as it was
    }
    if (mirx::stopRequested()) {
        file.discard(); // stopped before the file was written: it stays as it was
        return interrupted();
    }
    status("Getting Option bytes  data", true);
    const int bytes = t.QZ_OptionBytesSize();
    if (!file.write(t.OptBytes.constData(), qMin(bytes, t.OptBytes.size())) || !file.commit()) {
        if (file.stopped())
            return interrupted();
        return refuse(cannotWrite(run.fileName, file.reason()));
    }
    step.ok = true;
    return Next::goOn();
}

Next ChipActions::setOptionBytes(RunState &run) {
    RunReport::Step step(report_, "options");
    step.set("action", QStringLiteral("set"));
    step.setFile(run.fileName);
    if (!activated_)
        return refuse(QString::fromLatin1(kNoModel));
    if (!fileExists(run.fileName)) {
        report_.setEnd("refused",
                       QStringLiteral("file %1does not exist").arg(shownName(run.fileName)));
        con() << "file " << shownName(run.fileName) << "does not exist" << Qt::endl;
        closePort();
        keyPressStop(Prompt::WithoutLineEnd);
        return Next::exit(1);
    }
    doing("the writing of the option bytes");
    MirxMCU &t = chip();
    const int needed = t.QZ_OptionBytesSize();
    QByteArray image;
    qint64 size = 0;
    bool more = false;
    const FileRead read = readOptionFile(run.fileName, needed, &image, &size, &more);
    if (read == FileRead::Stopped)
        return interrupted();
    if (read == FileRead::Failed)
        return refuse(QStringLiteral("The file %1 cannot be read").arg(shownName(run.fileName)));
    // Only the chip type's image, exactly, is written: anything else can lock the chip.
    const mirx::OptionFileCheck check = t.QZ_CheckOptionFile(image);
    if (check.verdict == mirx::OptionFileCheck::WrongSize)
        return refuse(QStringLiteral("The file %1 holds %2%3 bytes, the option bytes need %4")
                          .arg(shownName(run.fileName),
                               more ? QStringLiteral("more than ") : QString(),
                               QString::number(more ? needed : size), QString::number(needed)));
    if (check.verdict == mirx::OptionFileCheck::NotComplemented)
        return refuse(QStringLiteral("The file %1 does not hold each option byte with its "
                                     "complement: byte %2 is %3, not %4")
                          .arg(shownName(run.fileName), QString::number(check.byte),
                               hex8(static_cast<quint8>(image.at(check.byte))),
                               hex8(static_cast<quint8>(~image.at(check.byte - 1)))));
    if (check.readProtects)
        con() << "The file " << shownName(run.fileName)
              << " turns read protection on: " << hex8(check.readProtection)
              << " in its read-protection byte, not " << hex8(check.noReadProtection) << Qt::endl;

    const bool written = t.QZ_BL_WriteOptionBytes(image) != 0;
    status("Setting Option bytes  data", written);
    if (!written) {
        recordCause(step, t.QZ_LastFailure());
        run.failed = true;
        return Next::goOn();
    }
    readProtected_ = check.readProtects; // the chip's protection is now the file's
    if (!pauseAfterReset(MirxMCU::ResetPause::OptionBytes)) {
        step.ok = true; // written; stopped before the chip is woken again
        return Next::goOn();
    }
    if (t.QZ_OptionWriteReopensPort()) {
        closePort();
        t.QZ_OpenCom();
        openedThroughLines();
    }
    step.ok = resetStep(run);
    return Next::goOn();
}

} // namespace isp
