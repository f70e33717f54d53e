#include "cmdline.h"

#include "console.h"
#include "filecollector.h"
#include "filenames.h"

#include <QCoreApplication>
#include <cstring>
#include <vector>

namespace isp {

namespace {

// How a main option reports a wrong word in its list.
struct WrongWordForm {
    const char *lead;    // written before "Wrong parameter ["
    bool endAfterReport; // a line end after the report, only when it was written
    bool endAlways;      // a line end after the report place, written or not
    Prompt prompt;
};

const WrongWordForm kFormC = {"", false, true, Prompt::WithLineEnd};
const WrongWordForm kFormEU = {"", false, false, Prompt::WithLineEnd};
const WrongWordForm kFormD = {"\n", true, false, Prompt::WithLineEnd};
const WrongWordForm kFormRPO = {"", false, false, Prompt::WithoutLineEnd};

const char *const kEraseSkipped =
    "Erasing is allowed once per run and was done earlier in it: this -e erases nothing";
const char *const kAddressAfterName = "--a after --fn moves the verify and the run address, not "
                                      "the download: it takes effect on the download only before "
                                      "--fn";

QString hex32(quint64 value) {
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// An image read ahead of its -d, by its place among the loads of the walk.
struct ReadAhead {
    bool read = false;
    RunState loaded; // fileName, image, format and address as the load left them
};

class Walker {
public:
    Walker(int argc, char **argv, RunState &run, Actions &actions, bool collecting = false)
        : words_(argv + 1), count_(argc > 1 ? argc - 1 : 0), run_(run), act_(actions),
          collecting_(collecting) {}

    Next walk() {
        if (!collecting_)
            collectFiles(); // for the look-ahead before the first step that changes the chip
        while (cur_ < count_) {
            const char *w = words_[cur_];
            if (!IsFatherCmd(w)) {
                if (isLast(cur_))
                    break; // a last plain word is ignored
                if (collecting_)
                    return Next::exit(1);
                con() << "Wrong parameter [" << text(w) << "]\n" << Qt::endl;
                act_.endingLine(wrongParameter(w));
                act_.closePort();
                return Next::exit(1);
            }
            ++cur_;
            const Next next = dispatch(w);
            if (next.kind != Next::GoOn)
                return next;
        }
        return Next::exit(run_.failed ? 1 : 0);
    }

private:
    char **words_;
    int count_;
    int cur_ = 0;
    RunState &run_;
    Actions &act_;
    const bool collecting_;            // the first pass: nothing is printed, no key is waited for
    std::vector<MetFile> met_;         // what the first pass met, in order
    std::vector<ReadAhead> readAhead_; // by the place of the load among all loads
    size_t loads_ = 0;                 // -d --fn loads met so far
    bool lookedAhead_ = false;
    bool addressWarned_ = false;

    // The first pass: the same walk through operations that only note the files, with the
    // settings globals, the run state and the console as they are now, and kept as they are.
    void collectFiles() {
        const QString port = PortNumber;
        const int baud = BaudSpeed, dataBits = DataBit, stopBits = StopBit;
        Collector collector;
        RunState state = run_;
        {
            QString sink;
            QTextStream stream(&sink);
            ConsoleScope quiet(&stream);
            char **argv = words_ - 1;
            Walker(count_ + 1, argv, state, collector, true).walk();
        }
        PortNumber = port;
        BaudSpeed = baud;
        DataBit = dataBits;
        StopBit = stopBits;
        met_ = std::move(collector.files);
    }

    // Before the first step that changes the chip: every file a later -d --fn names is read,
    // with the reader -d uses, unless a step before that -d writes it (it is then read there).
    // A file that cannot be read ends the run here, as it would at its own -d.
    Next lookAhead() {
        if (collecting_ || lookedAhead_)
            return Next::goOn();
        lookedAhead_ = true;
        size_t place = 0;
        for (size_t i = 0; i < met_.size(); ++i) {
            if (met_[i].written)
                continue;
            const size_t load = place++;
            if (load < loads_ || writtenBefore(i))
                continue;
            if (readAhead_.size() <= load)
                readAhead_.resize(load + 1);
            ReadAhead &ahead = readAhead_[load];
            ahead.loaded.fileName = met_[i].name;
            const Next next = checked(act_.loadImage(ahead.loaded));
            if (next.kind != Next::GoOn)
                return next;
            ahead.read = true;
        }
        return Next::goOn();
    }

    bool writtenBefore(size_t i) const {
        for (size_t j = 0; j < i; ++j)
            if (met_[j].written && sameFile(met_[j].name, met_[i].name))
                return true;
        return false;
    }

    // -d --fn: the image read ahead for this load, or the file read now.
    Next loadFile(const QByteArray &name) {
        const size_t load = loads_++;
        RunState loaded;
        if (load < readAhead_.size() && readAhead_[load].read &&
            readAhead_[load].loaded.fileName == name) {
            loaded = readAhead_[load].loaded;
            readAhead_[load] = ReadAhead();
        } else {
            loaded.fileName = name;
            const Next next = checked(act_.loadImage(loaded));
            if (next.kind != Next::GoOn)
                return next;
        }
        if (loaded.imageLoaded) {
            run_.image = loaded.image;
            run_.segments = loaded.segments;
            run_.imageLoaded = true;
            run_.imageFormat = loaded.imageFormat;
        }
        if (loaded.hasAddress) { // an image file at its own start address
            run_.address = loaded.address;
            run_.hasAddress = true;
            run_.addressFile = name;
        }
        run_.downloadFiles << name;
        return Next::goOn();
    }

    bool readByDownload(const QByteArray &name) const {
        for (const QByteArray &read : run_.downloadFiles)
            if (sameFile(read, name))
                return true;
        return false;
    }

    // -u or -o into or from a file that -d read in this run, without an --fn of its own list
    // naming it: refused.
    Next refuseDownloadFile(const char *what, const char *option) {
        return act_.refuse(
            QStringLiteral("The file %1 was read by -d in this run: %2 unless %3 --fn names it")
                .arg(shownName(run_.fileName), QLatin1String(what), QLatin1String(option)));
    }

    // The download step: the look-ahead first, and a line when a binary goes to an address that
    // an earlier image file's start gave.
    Next downloadNow() {
        const Next ahead = lookAhead();
        if (ahead.kind != Next::GoOn)
            return ahead;
        if (!collecting_ && std::strcmp(run_.imageFormat, "bin") == 0 && run_.hasAddress &&
            !run_.addressFile.isEmpty())
            con() << shownName(run_.fileName) << " is written at " << hex32(run_.address)
                  << ", the start address of " << shownName(run_.addressFile)
                  << " (--a before --fn gives another)" << Qt::endl;
        return checked(act_.download(run_));
    }

    static QString text(const char *w) { return QString::fromLocal8Bit(w); }
    static QString wrongParameter(const char *w) {
        return QStringLiteral("Wrong parameter [%1]").arg(text(w));
    }
    // A file name is the word's bytes as they are (filenames.h).
    static QByteArray fileName(const char *w) { return QByteArray(w); }

    bool isLast(int k) const { return k == count_ - 1; }
    // After an operation that lets the walk go on: whether the run may take its next step.
    Next checked(Next next) { return next.kind == Next::GoOn ? act_.checkpoint(run_) : next; }
    bool inList() const { return cur_ < count_ && !IsFatherCmd(words_[cur_]); }
    // The next word as a value whatever its class, or "" past the end.
    const char *takeValue() { return cur_ < count_ ? words_[cur_++] : ""; }
    bool hasWord() const { return cur_ < count_; }
    void skipValue() {
        if (cur_ < count_)
            ++cur_;
    }

    Next dispatch(const char *option) {
        switch (option[1]) {
        case 'c':
            return configure();
        case 'i':
            return activate();
        case 'e':
            return erase();
        case 'd':
            return download();
        case 'u':
            return upload();
        case 'r':
            return runCode();
        case 'p':
            return protect();
        case 'o':
            return optionBytes();
        default:
            return passOver(); // "-?", "-v", "-Rts", "-Dtr"
        }
    }

    // Reports the word at index k (when it is not the last word), closes the port, waits for a
    // key and ends the run with status 1.
    Next wrongWord(const WrongWordForm &form, int k) {
        if (collecting_)
            return Next::exit(1);
        QTextStream &out = con();
        const bool report = k < count_ && !isLast(k);
        if (report) {
            out << form.lead << "Wrong parameter [" << text(words_[k]) << "]\n";
            if (form.endAfterReport)
                out << Qt::endl;
            act_.endingLine(wrongParameter(words_[k]));
        }
        if (form.endAlways)
            out << Qt::endl;
        out << Qt::flush;
        act_.closePort();
        keyPressStop(form.prompt);
        return Next::exit(1);
    }

    // A malformed --sec list: one line saying what is wrong, then as for a wrong word of -e.
    Next badPageList(const QString &why) {
        if (collecting_)
            return Next::exit(1);
        const QString line = QStringLiteral("The page list of --sec ") + why;
        con() << line << Qt::endl;
        act_.endingLine(line);
        act_.closePort();
        keyPressStop(Prompt::WithLineEnd);
        return Next::exit(1);
    }

    // An unknown value word of --lines: one line naming it, then as for a wrong word of -c.
    Next badWiring(const char *value) {
        if (collecting_)
            return Next::exit(1);
        const QString line = QStringLiteral("Unknown wiring [%1] for --lines: use %2")
                                 .arg(text(value), QLatin1String(kWiringWords));
        con() << line << Qt::endl;
        act_.endingLine(line);
        act_.closePort();
        keyPressStop(Prompt::WithLineEnd);
        return Next::exit(1);
    }

    // A --pn whose bytes are not UTF-8: one line naming it (its bytes as they are), then as for
    // a wrong word of -c. The port is opened by a text path, which cannot hold such a name.
    Next badPortName(const char *value) {
        if (collecting_)
            return Next::exit(1);
        const QString line =
            QStringLiteral("The port name %1 is not valid UTF-8: no port is opened by that name")
                .arg(shownName(QByteArray(value)));
        con() << line << Qt::endl;
        act_.endingLine(line);
        act_.closePort();
        keyPressStop(Prompt::WithLineEnd);
        return Next::exit(1);
    }

    Next configure() {
        bool first = true;
        while (inList()) {
            const char *sub = words_[cur_];
            if (!IsSubCmd(sub)) {
                if (first)
                    return wrongWord(kFormC, cur_);
                break; // a plain word after a complete pair ends the list
            }
            ++cur_;
            first = false;
            if (sameWord(sub, "--fast")) {
                run_.fastLink = true; // takes no value word
                continue;
            }
            if (sameWord(sub, "--no-stub")) {
                run_.noStub = true; // takes no value word
                continue;
            }
            if (!hasWord())
                break; // a sub-option without its value is ignored
            const char *value = takeValue();
            if (sameWord(sub, "--pn")) {
                // The port takes its path as text: a name that is not UTF-8 would open another.
                if (!isUtf8(QByteArray(value)))
                    return badPortName(value);
                PortNumber = QString::fromUtf8(value);
            } else if (sameWord(sub, "--br"))
                BaudSpeed = decimalValue(value);
            else if (sameWord(sub, "--db"))
                DataBit = 8;
            else if (sameWord(sub, "--pr"))
                run_.parity = ParityToInt("EVEN");
            else if (sameWord(sub, "--sb"))
                StopBit = 0;
            else if (sameWord(sub, "--to"))
                run_.timeoutMs = decimalValue(value);
            else if (sameWord(sub, "--lines") && !wiringValue(value, &run_.wiring))
                return badWiring(value);
            else if (sameWord(sub, "--report")) {
                QString reason;
                const QByteArray name = fileName(value);
                if (!act_.setReportFile(name, &reason)) {
                    // Refused before the port is opened: the record could not be written.
                    con() << "The report file " << shownName(name)
                          << " cannot be opened for appending (" << reason << ")" << Qt::endl;
                    act_.closePort();
                    return Next::exit(1);
                }
            }
        }
        run_.wholeFlashErased = false; // what the run knows of a chip ends with its port
        return checked(act_.openPort(run_));
    }

    Next activate() {
        run_.wholeFlashErased = false;
        return checked(act_.activate(run_, QString::fromUtf8(takeValue())));
    }

    Next erase() {
        bool skipTold = false;
        // An -e that erasing once per run skips says so, once.
        auto skipped = [&]() {
            if (!skipTold && !collecting_)
                con() << kEraseSkipped << Qt::endl;
            skipTold = true;
        };
        while (inList()) {
            const char *sub = words_[cur_];
            if (!IsSubCmd(sub))
                return wrongWord(kFormEU, cur_);
            ++cur_;
            const bool acting = run_.eraseAllowed;
            if (acting && (sameWord(sub, "--all") || sameWord(sub, "--sec"))) {
                const Next ahead = lookAhead();
                if (ahead.kind != Next::GoOn)
                    return ahead;
            }
            if (acting)
                act_.eraseHeading();
            if (sameWord(sub, "--all")) {
                if (!acting) {
                    skipped();
                    continue;
                }
                const Next next = checked(act_.eraseAll(run_));
                if (next.kind != Next::GoOn)
                    return next;
                run_.eraseAllowed = false;
                run_.wholeFlashErased = true;
                return next; // the walk goes on right after "--all"
            }
            if (sameWord(sub, "--sec")) {
                long pageCount = 0;
                std::vector<long> codes;
                const Next parsed = takePageList(&pageCount, &codes);
                if (parsed.kind != Next::GoOn)
                    return parsed;
                if (!acting) {
                    skipped();
                    continue;
                }
                const Next next = checked(act_.erasePages(run_, pageCount, codes));
                if (next.kind != Next::GoOn)
                    return next;
                run_.eraseAllowed = false;
                return next; // the walk goes on right after the last code
            }
            skipValue();
        }
        return Next::goOn();
    }

    // The count after --sec and as many page codes, every one a whole decimal number. Nothing is
    // erased from a list that is incomplete or holds another word.
    Next takePageList(long *pageCount, std::vector<long> *codes) {
        if (!hasWord())
            return badPageList(QStringLiteral("has no page count"));
        const char *countWord = takeValue();
        if (!wholeDecimal(countWord, pageCount))
            return badPageList(QStringLiteral("has a count that is not a decimal number [%1]")
                                   .arg(text(countWord)));
        const long available = count_ - cur_;
        if (*pageCount > available)
            return badPageList(
                QStringLiteral("needs %1 page codes, %2 given").arg(*pageCount).arg(available));
        for (long k = 0; k < *pageCount; ++k) {
            const char *codeWord = takeValue();
            long code = 0;
            if (!wholeDecimal(codeWord, &code))
                return badPageList(
                    QStringLiteral("has a page code that is not a decimal number [%1]")
                        .arg(text(codeWord)));
            codes->push_back(code);
        }
        return Next::goOn();
    }

    // -d: --v, --o and --erase stand alone, every other sub-option takes one value word.
    static bool standsAlone(const char *sub) {
        return sameWord(sub, "--v") || sameWord(sub, "--o") || sameWord(sub, "--erase");
    }

    // Whether the -d list holds an --fn from word k on, its words taken as download() takes them.
    bool fileNamedFrom(int k) const {
        while (k < count_ && !IsFatherCmd(words_[k])) {
            const char *sub = words_[k++];
            if (!IsSubCmd(sub))
                return false; // a wrong word ends the run there
            if (sameWord(sub, "--fn"))
                return true;
            if (!standsAlone(sub) && k < count_)
                ++k;
        }
        return false;
    }

    // In a list that names a file, each --fn downloads its own file, nothing is downloaded or
    // verified before the first, and the verify steps wait for the last; a list without --fn
    // downloads the image loaded earlier again.
    Next download() {
        bool downloaded = false;
        const bool namesFile = fileNamedFrom(cur_);
        bool named = false; // an --fn of this list was met
        run_.eraseImagePages = false;
        while (inList()) {
            const char *sub = words_[cur_];
            if (!IsSubCmd(sub))
                return wrongWord(kFormD, cur_);
            ++cur_;
            if (sameWord(sub, "--a")) {
                run_.address = hexAddress(takeValue());
                run_.hasAddress = true;
                run_.addressFile.clear();
                if (named && !fileNamedFrom(cur_) && !addressWarned_ && !collecting_) {
                    con() << kAddressAfterName << Qt::endl;
                    addressWarned_ = true;
                }
            } else if (sameWord(sub, "--v")) {
                run_.verify = true;
            } else if (sameWord(sub, "--erase")) {
                run_.eraseImagePages = true;
            } else if (sameWord(sub, "--o")) {
                run_.option = true;
            } else if (sameWord(sub, "--fn")) {
                run_.fileName = fileName(takeValue());
                const Next loaded = loadFile(run_.fileName);
                if (loaded.kind != Next::GoOn)
                    return loaded;
                named = true;
                if (!run_.fileName.isEmpty() && run_.imageLoaded) {
                    const Next next = downloadNow();
                    if (next.kind != Next::GoOn)
                        return next;
                    downloaded = true;
                }
            } else {
                skipValue();
            }
            if (!namesFile && !run_.fileName.isEmpty() && run_.imageLoaded && !downloaded) {
                const Next next = downloadNow();
                if (next.kind != Next::GoOn)
                    return next;
                downloaded = true;
            }
            // In a list that names files, --v verifies the last one downloaded.
            const bool verifying = namesFile ? downloaded && !fileNamedFrom(cur_) : true;
            if (run_.verify && run_.imageLoaded && verifying) {
                act_.verify(run_);
                const Next next = checked(Next::goOn());
                if (next.kind != Next::GoOn)
                    return next;
            }
        }
        return Next::goOn();
    }

    Next upload() {
        bool named = false;
        while (inList()) {
            const char *sub = words_[cur_];
            if (!IsSubCmd(sub))
                return wrongWord(kFormEU, cur_);
            ++cur_;
            if (sameWord(sub, "--fn")) {
                run_.fileName = fileName(takeValue());
                named = true;
            } else {
                skipValue();
            }
        }
        if (!named && readByDownload(run_.fileName))
            return refuseDownloadFile("-u does not overwrite it", "-u");
        return checked(act_.upload(run_));
    }

    Next runCode() {
        while (inList()) {
            const char *sub = words_[cur_];
            if (!IsSubCmd(sub))
                return wrongWord(kFormRPO, cur_);
            ++cur_;
            if (sameWord(sub, "--a")) {
                run_.address = hexAddress(takeValue());
                run_.hasAddress = true;
                run_.addressFile.clear();
            } else {
                skipValue();
            }
        }
        if (!collecting_ && run_.hasAddress && !run_.addressFile.isEmpty())
            con() << "The code is started at " << hex32(run_.address) << ", the start address of "
                  << run_.addressFile << " (-r --a gives another)" << Qt::endl;
        return checked(act_.runCode(run_));
    }

    Next protect() {
        static const struct {
            const char *word;
            Protection what;
        } kChanges[] = {{"--erp", Protection::EnableRead},
                        {"--drp", Protection::DisableRead},
                        {"--dwp", Protection::DisableWrite}};
        while (inList()) {
            const char *sub = words_[cur_];
            if (!IsSubCmd(sub))
                return wrongWord(kFormRPO, cur_);
            ++cur_;
            bool acted = false;
            for (const auto &change : kChanges) {
                if (sameWord(sub, change.word)) {
                    const Next ahead = lookAhead();
                    if (ahead.kind != Next::GoOn)
                        return ahead;
                    act_.protect(run_, change.what);
                    acted = true;
                    const Next next = checked(Next::goOn());
                    if (next.kind != Next::GoOn)
                        return next;
                }
            }
            if (!acted)
                skipValue();
        }
        return Next::goOn();
    }

    // A value word of --get or --set: the next word unless it is a main option, which ends the
    // list of -o; "" then, and past the end.
    const char *takeOptionWord() {
        return cur_ < count_ && !IsFatherCmd(words_[cur_]) ? words_[cur_++] : "";
    }

    Next optionBytes() {
        bool named = false; // an --fn of this list set the run file name
        while (inList()) {
            const char *sub = words_[cur_];
            ++cur_;
            if (!IsSubCmd(sub))
                continue; // plain words are skipped silently
            const bool get = sameWord(sub, "--get");
            if (!get && !sameWord(sub, "--set"))
                return wrongWord(kFormRPO, cur_); // names the word after the sub-option
            if (!hasWord())
                break; // "--get" or "--set" as the last word does nothing
            const bool withName = sameWord(takeOptionWord(), "--fn");
            const char *name = takeOptionWord();
            if (withName) {
                run_.fileName = fileName(name);
                named = true;
            }
            if (!get && !withName)
                continue;
            if (!named && readByDownload(run_.fileName))
                return get ? refuseDownloadFile("-o --get does not overwrite it", "-o --get")
                           : refuseDownloadFile("-o --set does not take option bytes from it",
                                                "-o --set");
            if (!get) {
                const Next ahead = lookAhead();
                if (ahead.kind != Next::GoOn)
                    return ahead;
            }
            const Next next = checked(get ? act_.getOptionBytes(run_) : act_.setOptionBytes(run_));
            if (next.kind != Next::GoOn)
                return next;
        }
        return Next::goOn();
    }

    // "-?", "-v", "-Rts" and "-Dtr" do nothing: their sub-options are passed over with one value
    // word each, and the walk goes on at the first other word.
    Next passOver() {
        while (cur_ < count_ && IsSubCmd(words_[cur_])) {
            ++cur_;
            skipValue();
        }
        return Next::goOn();
    }
};

} // namespace

Next walk(int argc, char **argv, RunState &run, Actions &actions) {
    return Walker(argc, argv, run, actions).walk();
}

int runProgram(int argc, char **argv, Actions &actions) {
    for (;;) {
        // The application object may edit the vector it is given; the walk reads the original.
        std::vector<char *> appArgv(argv, argv + argc);
        appArgv.push_back(nullptr);
        int appArgc = argc;
        QCoreApplication app(appArgc, appArgv.data());
        ConsoleScope console;
        RunState run;
        actions.setUp(run);

        Next next = Next::exit(0);
        if (argc == 2)
            man();
        else if (argc > 2)
            next = walk(argc, argv, run, actions);
        if (next.kind == Next::Restart)
            continue; // new application object, console stream and run state; globals kept
        const int status = actions.endRun(run, next.status);
        actions.closePort();
        return status;
    }
}

} // namespace isp
