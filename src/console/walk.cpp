#include "cmdline.h"

#include "console.h"

#include <QCoreApplication>
#include <QFile>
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

class Walker {
public:
    Walker(int argc, char **argv, RunState &run, Actions &actions)
        : words_(argv + 1), count_(argc > 1 ? argc - 1 : 0), run_(run), act_(actions) {}

    Next walk() {
        while (cur_ < count_) {
            const char *w = words_[cur_];
            if (!IsFatherCmd(w)) {
                if (isLast(cur_))
                    break; // a last plain word is ignored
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

    static QString text(const char *w) { return QString::fromLocal8Bit(w); }
    static QString wrongParameter(const char *w) {
        return QStringLiteral("Wrong parameter [%1]").arg(text(w));
    }
    static QString fileName(const char *w) { return QFile::decodeName(w); }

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
        const QString line = QStringLiteral("The page list of --sec ") + why;
        con() << line << Qt::endl;
        act_.endingLine(line);
        act_.closePort();
        keyPressStop(Prompt::WithLineEnd);
        return Next::exit(1);
    }

    // An unknown value word of --lines: one line naming it, then as for a wrong word of -c.
    Next badWiring(const char *value) {
        const QString line = QStringLiteral("Unknown wiring [%1] for --lines: use %2")
                                 .arg(text(value), QLatin1String(kWiringWords));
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
            if (!hasWord())
                break; // a sub-option without its value is ignored
            const char *value = takeValue();
            if (sameWord(sub, "--pn"))
                PortNumber = fileName(value);
            else if (sameWord(sub, "--br"))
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
                const QString name = fileName(value);
                if (!act_.setReportFile(name, &reason)) {
                    // Refused before the port is opened: the record could not be written.
                    con() << "The report file " << name << " cannot be opened for appending ("
                          << reason << ")" << Qt::endl;
                    act_.closePort();
                    return Next::exit(1);
                }
            }
        }
        return checked(act_.openPort(run_));
    }

    Next activate() { return checked(act_.activate(run_, QString::fromUtf8(takeValue()))); }

    Next erase() {
        while (inList()) {
            const char *sub = words_[cur_];
            if (!IsSubCmd(sub))
                return wrongWord(kFormEU, cur_);
            ++cur_;
            const bool acting = run_.eraseAllowed;
            if (acting)
                act_.eraseHeading();
            if (sameWord(sub, "--all")) {
                if (!acting)
                    continue;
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
                if (!acting)
                    continue;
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

    Next download() {
        bool downloaded = false;
        run_.eraseImagePages = false;
        while (inList()) {
            const char *sub = words_[cur_];
            if (!IsSubCmd(sub))
                return wrongWord(kFormD, cur_);
            ++cur_;
            if (sameWord(sub, "--a")) {
                run_.address = hexAddress(takeValue());
                run_.hasAddress = true;
            } else if (sameWord(sub, "--v")) {
                run_.verify = true;
            } else if (sameWord(sub, "--erase")) {
                run_.eraseImagePages = true;
            } else if (sameWord(sub, "--o")) {
                run_.option = true;
            } else if (sameWord(sub, "--fn")) {
                run_.fileName = fileName(takeValue());
                const Next next = checked(act_.loadImage(run_));
                if (next.kind != Next::GoOn)
                    return next;
            } else {
                skipValue();
            }
            if (!run_.fileName.isEmpty() && run_.imageLoaded && !downloaded) {
                const Next next = checked(act_.download(run_));
                if (next.kind != Next::GoOn)
                    return next;
                downloaded = true;
            }
            if (run_.verify && run_.imageLoaded) {
                act_.verify(run_);
                const Next next = checked(Next::goOn());
                if (next.kind != Next::GoOn)
                    return next;
            }
        }
        return Next::goOn();
    }

    Next upload() {
        while (inList()) {
            const char *sub = words_[cur_];
            if (!IsSubCmd(sub))
                return wrongWord(kFormEU, cur_);
            ++cur_;
            if (sameWord(sub, "--fn"))
                run_.fileName = fileName(takeValue());
            else
                skipValue();
        }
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
            } else {
                skipValue();
            }
        }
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

    Next optionBytes() {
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
            const bool named = sameWord(takeValue(), "--fn");
            const char *name = takeValue();
            if (named)
                run_.fileName = fileName(name);
            if (get || named) {
                const Next next =
                    checked(get ? act_.getOptionBytes(run_) : act_.setOptionBytes(run_));
                if (next.kind != Next::GoOn)
                    return next;
            }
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
