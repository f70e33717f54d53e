// libFuzzer target: the command-line walk on argument vectors built from the grammar's words and
// their near misses (walk_input.h), against operations that only record and check what the walk
// hands them. Besides memory and undefined-behaviour errors it stops on a broken rule of the walk:
// an operation called after the run was ended or the port closed, an erase without its heading or
// after a successful erase, a download or verify without a loaded image, a page list that does
// not hold as many codes as its count, a port configured other than 8 data bits, even parity and
// one stop bit, a run that does not start from the start values, or an exit status that does not
// follow from what happened. The checkpoint and the end of the run are checked too: a checkpoint
// exactly once after every operation that let the walk go on and at no other time, the walk and
// the program ending as a checkpoint said (a stop, a port gone, a restart), and the end of the
// run reached exactly once per program, from the program and not the walk, with the run's own
// state, the status the program returns, before the program's last closing of the port and with
// no operation after it.
#include "walk_input.h"

#include "cmdline.h"
#include "console.h"

#include <QString>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using isp::Next;
using isp::Protection;
using isp::RunState;

void require(bool ok, const char *rule) {
    if (!ok) {
        std::fprintf(stderr, "walk fuzzer: broken rule: %s\n", rule);
        std::abort();
    }
}

bool same(const Next &a, const Next &b) {
    return a.kind == b.kind && a.status == b.status;
}

// The operations, playing the outcome script. Each operation that returns a Next takes the next
// script byte: low three bits 1 go on with the run marked failed, 2 exit 1, 3 exit -1, 4 exit 0,
// 5 restart (while the budget lasts), anything else go on. For a file load that goes on, bit 3
// leaves the image unloaded and bit 4 sets the run address as an Intel HEX file does. Verify and
// protect mark the run failed when bit 0 of their byte is set.
//
// The checkpoint after an operation plays the high three bits of that operation's byte, as the
// console's checkpoint ends a run: 1 go on with the run marked failed, 2 exit 1 (the port is
// gone), 3 exit 130 (SIGINT), 4 exit 143 (SIGTERM), 5 restart (while the budget lasts), 6 exit 0,
// anything else go on.
class ScriptedActions : public isp::Actions {
public:
    ScriptedActions(const std::vector<uint8_t> &outcomes, int restartBudget, bool wholeProgram)
        : outcomes_(outcomes), restartsLeft_(restartBudget), wholeProgram_(wholeProgram) {}

    int setUps = 0;
    int restartsGiven = 0;
    bool ended = false; // an operation or a checkpoint ended the current run
    Next endedWith;
    bool closedByWalk = false; // closePort called during the current walk
    enum Call { None, SetUp, Close, EndRun, Other } last = None;
    int endRuns = 0;             // ends of a run in the whole program
    int endStatus = 0;           // the status the run ended with
    bool closedAfterEnd = false; // the port closed after the end of the run

    // An operation let the walk go on and its checkpoint has not been asked for yet.
    bool checkpointDue() const { return checkpointDue_; }

    void setUp(const RunState &run) override {
        require(endRuns == 0, "a run started after the end of the run");
        require(!checkpointDue_, "a run started before the checkpoint of an operation");
        require(setUps == restartsGiven, "a run started without a restart");
        const RunState fresh;
        require(run.parity == fresh.parity && run.timeoutMs == fresh.timeoutMs &&
                    run.fileName.isEmpty() && !run.hasAddress && run.image.isEmpty() &&
                    !run.imageLoaded && !run.verify && !run.option && run.eraseAllowed &&
                    !run.failed,
                "a run starts from other than the start values");
        ++setUps;
        run_ = &run;
        erasedOk_ = false;
        ended = false;
        closedByWalk = false;
        last = SetUp;
    }
    void closePort() override {
        require(!checkpointDue_, "the port closed before the checkpoint of an operation");
        closedByWalk = true;
        closedAfterEnd = closedAfterEnd || endRuns > 0;
        last = Close;
    }
    Next openPort(RunState &run) override {
        enter();
        require(DataBit == 8 && StopBit == 0 && run.parity == isp::kParityEven,
                "the port is configured other than 8 data bits, even parity, one stop bit");
        return play(run);
    }
    Next activate(RunState &run, const QString &) override {
        enter();
        return play(run);
    }
    void eraseHeading() override {
        enter();
        require(!erasedOk_, "an erase heading after a successful erase");
        headingFor_ = true;
    }
    Next eraseAll(RunState &run) override {
        enterErase(run);
        return erased(play(run));
    }
    Next erasePages(RunState &run, long count, const std::vector<long> &codes) override {
        enterErase(run);
        // A count below zero reaches the operation as given, with no codes.
        require(static_cast<long>(codes.size()) == (count > 0 ? count : 0),
                "a page erase with a count that does not match its codes");
        return erased(play(run));
    }
    Next loadImage(RunState &run) override {
        enter();
        const uint8_t o = peek();
        const Next next = play(run);
        if (next.kind == Next::GoOn && !(o & 8)) {
            run.image = run.fileName;
            run.imageLoaded = true;
        }
        if (next.kind == Next::GoOn && (o & 16)) {
            run.address = 0x08000000;
            run.hasAddress = true;
        }
        return next;
    }
    Next download(RunState &run) override {
        enter();
        require(run.imageLoaded && !run.fileName.isEmpty(),
                "a download without a loaded image or a file name");
        return play(run);
    }
    void verify(RunState &run) override {
        enter();
        require(run.imageLoaded && run.verify, "a verify without --v or a loaded image");
        if (take() & 1)
            run.failed = true;
        checkpointDue_ = true; // the walk goes on after every verify
    }
    Next upload(RunState &run) override {
        enter();
        return play(run);
    }
    Next runCode(RunState &run) override {
        enter();
        return play(run);
    }
    void protect(RunState &run, Protection what) override {
        enter();
        require(what == Protection::EnableRead || what == Protection::DisableRead ||
                    what == Protection::DisableWrite,
                "a protection change that is none of the three");
        if (take() & 1)
            run.failed = true;
        checkpointDue_ = true; // the walk goes on after every protection change
    }
    Next getOptionBytes(RunState &run) override {
        enter();
        return play(run);
    }
    Next setOptionBytes(RunState &run) override {
        enter();
        return play(run);
    }

    // A refusal by the walk itself ends the run with status 1.
    Next refuse(const QString &) override {
        enter();
        return end(Next::exit(1));
    }

    Next checkpoint(RunState &run) override {
        require(!ended, "a checkpoint after an operation ended the run");
        require(checkpointDue_, "a checkpoint without an operation that let the walk go on");
        require(&run == run_, "a checkpoint with another run's state");
        checkpointDue_ = false;
        last = Other;
        switch (lastByte_ >> 5) {
        case 1:
            run.failed = true;
            return Next::goOn();
        case 2:
            return end(Next::exit(1));
        case 3:
            return end(Next::exit(128 + SIGINT));
        case 4:
            return end(Next::exit(128 + SIGTERM));
        case 5:
            return restart();
        case 6:
            return end(Next::exit(0));
        default:
            return Next::goOn();
        }
    }

    int endRun(const RunState &run, int status) override {
        require(wholeProgram_, "the end of the run called from the walk, not the program");
        require(endRuns == 0, "a run ended twice");
        require(&run == run_, "the run ended with another run's state");
        require(!checkpointDue_, "the run ended before the checkpoint of an operation");
        require(!ended || endedWith.kind == Next::Exit,
                "a run that is to start over was ended instead");
        if (ended)
            require(status == endedWith.status,
                    "the run ended with another status than the step that ended it gave");
        ++endRuns;
        endStatus = status;
        last = EndRun;
        return status;
    }

private:
    const std::vector<uint8_t> &outcomes_;
    size_t nextOutcome_ = 0;
    int restartsLeft_;
    const bool wholeProgram_;
    const RunState *run_ = nullptr; // the state of the current run, as set up
    uint8_t lastByte_ = 0;          // the script byte of the last operation
    bool checkpointDue_ = false;
    bool headingFor_ = false; // the last call was an erase heading
    bool erasedOk_ = false;   // an erase of this run let the walk go on

    uint8_t peek() const { return nextOutcome_ < outcomes_.size() ? outcomes_[nextOutcome_] : 0; }
    uint8_t take() {
        lastByte_ = peek();
        ++nextOutcome_;
        return lastByte_;
    }

    void enter() {
        require(!ended, "an operation ran after an operation or a checkpoint ended the run");
        require(!closedByWalk, "an operation ran after the walk closed the port");
        require(last != None, "an operation ran before the set-up");
        require(endRuns == 0, "an operation ran after the end of the run");
        require(!checkpointDue_, "an operation ran before the checkpoint of the one before it");
        last = Other;
        headingFor_ = false;
    }
    void enterErase(const RunState &run) {
        const bool heading = headingFor_;
        enter();
        require(heading, "an erase without its heading");
        require(!erasedOk_ && run.eraseAllowed, "an erase after a successful erase");
    }
    Next erased(Next next) {
        erasedOk_ = erasedOk_ || next.kind == Next::GoOn;
        return next;
    }

    Next end(Next next) {
        ended = true;
        endedWith = next;
        return next;
    }
    Next restart() {
        if (restartsLeft_ == 0)
            return Next::goOn();
        --restartsLeft_;
        ++restartsGiven;
        return end(Next::restart());
    }
    Next decide(RunState &run) {
        switch (take() & 7) {
        case 1:
            run.failed = true;
            return Next::goOn();
        case 2:
            return end(Next::exit(1));
        case 3:
            return end(Next::exit(-1));
        case 4:
            return end(Next::exit(0));
        case 5:
            return restart();
        default:
            return Next::goOn();
        }
    }
    Next play(RunState &run) {
        const Next next = decide(run);
        checkpointDue_ = next.kind == Next::GoOn;
        return next;
    }
};

// An argument vector of exactly argc entries, each word in a block of its own size, so that a
// read past the last word or past a word's end is caught.
class ArgVector {
public:
    explicit ArgVector(const std::vector<std::string> &words) {
        store_.push_back(copy("Mirx_ISP_Console"));
        for (const std::string &w : words)
            store_.push_back(copy(w));
        argv_.reset(new char *[store_.size()]);
        for (size_t k = 0; k < store_.size(); ++k)
            argv_[k] = store_[k].get();
    }
    int argc() const { return static_cast<int>(store_.size()); }
    char **argv() { return argv_.get(); }

private:
    static std::unique_ptr<char[]> copy(const std::string &w) {
        std::unique_ptr<char[]> p(new char[w.size() + 1]);
        std::copy(w.begin(), w.end(), p.get());
        p[w.size()] = '\0';
        return p;
    }
    std::vector<std::unique_ptr<char[]>> store_;
    std::unique_ptr<char *[]> argv_;
};

void resetSettings() {
    PortNumber = QStringLiteral("/dev/ttyS1");
    BaudSpeed = 57600;
    DataBit = 8;
    StopBit = 0;
}

void fuzzWalk(const walkfuzz::WalkInput &input, ArgVector &args) {
    ScriptedActions actions(input.outcomes, input.restartBudget, false);
    RunState run;
    actions.setUp(run);
    QString text;
    QTextStream stream(&text);
    isp::ConsoleScope console(&stream);
    const Next result = isp::walk(args.argc(), args.argv(), run, actions);
    require(result.kind != Next::GoOn, "the walk returned without an end");
    require(!actions.checkpointDue(), "the walk returned before the checkpoint of an operation");
    if (actions.ended) {
        require(same(result, actions.endedWith),
                "the walk did not end as the step that ended it said");
        return;
    }
    require(result.kind == Next::Exit, "a restart nobody asked for");
    require(result.status == 0 || result.status == 1, "an exit status no rule gives");
    if (actions.closedByWalk)
        require(result.status == 1, "the walk closed the port and ended with status 0");
    if (run.failed)
        require(result.status == 1, "a failed step and exit status 0");
}

void fuzzProgram(const walkfuzz::WalkInput &input, ArgVector &args) {
    ScriptedActions actions(input.outcomes, input.restartBudget, true);
    const int status = isp::runProgram(args.argc(), args.argv(), actions);
    require(actions.setUps == actions.restartsGiven + 1, "runs and restarts do not add up");
    require(actions.last == ScriptedActions::Close, "the program ended without closing the port");
    require(actions.endRuns == 1, "the program did not end its run exactly once");
    require(actions.endStatus == status, "the run ended with another status than the program's");
    require(actions.closedAfterEnd, "the port was not closed after the end of the run");
    if (actions.ended)
        require(status == actions.endedWith.status,
                "the program did not end with the status of the step that ended it");
    else
        require(status == 0 || status == 1, "an exit status no rule gives");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The walk and the usage text write to standard output; the fuzzer reports on standard error.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0)
        dup2(null, STDOUT_FILENO);
    // Every key-press stop finds the end of input at once.
    isp::setKeyInput(std::fopen("/dev/null", "r"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const walkfuzz::WalkInput input = walkfuzz::decode(data, size);
    ArgVector args(input.words);
    resetSettings();
    if (input.wholeProgram)
        fuzzProgram(input, args);
    else
        fuzzWalk(input, args);
    return 0;
}
