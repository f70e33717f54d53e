// The benchmark's jobs: what each one runs, its exchange model, and running it once.
#ifndef MIRX_BENCH_JOBS_H
#define MIRX_BENCH_JOBS_H

#include "model.h"
#include "transcript.h"
#include "usage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Kind {
    Download, // -d --fn image [--v], after -e --all or with --erase
    Upload,   // -u --fn file: the whole flash of the model
    Demo,     // examples/demo.sh: its four console invocations
    Gang,     // four erase + download + verify runs on four chips at once
};

// How a download job erases: -e --all before -d, or -d --erase (the units under the image).
enum class Erase { Whole, Pages };

// The image of a download job, from the flash start.
enum class Layout {
    Random,     // imageKb random bytes
    Quarters,   // a quarter random (the first 4 KiB of every 16 KiB), the rest 0xFF
    BootAndApp, // an 8 KiB boot block at the start, a 24 KiB application at +32 KiB, 0xFF between
};

// The file the console is given.
enum class Format { Binary, Hex, Elf };

struct Job {
    std::string id;
    Kind kind;
    Mode mode;
    std::string model;
    int chipType;
    int flashKb;
    int pageBytes;
    int imageKb; // the bytes downloaded (Download, Gang) or uploaded (Upload: the flash)
    Erase erase = Erase::Whole;
    bool verify = true;
    Layout layout = Layout::Random;
    Format format = Format::Binary;
    int baud = 115200;
    int latencyMs = 0;              // mirx-sim's latency timer (--latency), 0 for none
    bool refuseLowLatency = false;  // the port refuses the low-latency request
    double maxWallOverFloor = 1.03; // 0: no floor target (a job of the helper)
    // The flash checksum helper, which the fast mode runs on the chip for --v and -d --erase
    // unless told --no-stub. A job of the helper (stub) leaves it on and is judged against the
    // same job with --no-stub (`without`), run by run, not against the floor: the exchange model
    // holds the link's exchanges only. Every other fast job where the helper would act passes
    // --no-stub, so that its transcript holds the model's exchanges and its floor stays its own.
    bool stub = false;
    std::string without;       // the same job with --no-stub
    double maxOverWithout = 0; // the wall time over that job's, at most
    int minHelperRuns = 0;     // the helper runs its transcript must show, at least
    // The chip starts holding the image except in this unit (its bytes inverted there; the flash
    // beyond the image erased), from a state file; -1: the chip starts erased.
    int staleUnit = -1;

    bool helperActs() const; // the console would run the helper (fast, with --v or -d --erase)
    bool noStub() const { return helperActs() && !stub; }
    std::string title() const;
    std::string options() const; // the console's options after -i MODEL
    Chip chip() const;
    // The line of the floor: the job's speed, and a 1 ms latency timer where the job has one.
    Line floorLine() const;
};

// The jobs of a full benchmark, in the order they run.
std::vector<Job> allJobs();

// The job of a point of the plot: erase + download + verify (Kind::Download) or upload of kb KiB
// (16, 64 or 256) in a mode, on the chip the benchmark's jobs of that size use.
Job plotJob(Kind kind, Mode mode, int kb);

// mirx-sim's start-up after a reset (--reset-ms), given to every mirx-sim the jobs start.
constexpr int kSimResetMs = 20;

// Where things are.
struct Paths {
    std::string console;    // Mirx_ISP_Console
    std::string sim;        // mirx-sim
    std::string modemLines; // libmirx_modemlines.so (the port's low-latency flag and lines)
    std::string self;       // this program (the stand-in for examples/demo.sh)
    std::string demo;       // examples/demo.sh
    std::string demoElf;    // examples/demo-firmware.elf
    std::string work;       // images, transcripts, outputs
};

// One run of a job.
struct RunResult {
    bool ok = false;
    std::string problem;     // why not ok
    Usage usage;             // the console (summed over a demo's invocations; gang: see below)
    TimeSplit split;         // from the transcript (gang: the first chip's)
    std::string transcript;  // its path (gang: the first chip's)
    std::vector<Usage> gang; // each console of a gang run; usage.wallS is the gang's wall time
    HelperSplit helper;      // the helper's part (jobs where it would act)
    double load = 0;         // 1-minute load average of the machine when the run started
};

class JobRunner {
public:
    JobRunner(const Paths &paths);

    // The image a job programs or uploads (deterministic, from the flash start), the file the
    // console gets, and the model of the job's exchanges. False / empty when it cannot be made.
    const std::vector<uint8_t> &image(const Job &job);
    bool prepare(const Job &job, std::string &problem);
    Session session(const Job &job);
    // The parts of the file's image that hold data (offsets from the flash start): the regions of
    // a HEX or ELF file, the demo's segments; empty for a binary file (one part).
    std::vector<Unit> imageParts(const Job &job);

    RunResult run(const Job &job, int runIndex);

private:
    RunResult runDownload(const Job &job, int runIndex);
    RunResult runUpload(const Job &job, int runIndex);
    RunResult runDemo(const Job &job, int runIndex);
    RunResult runGang(const Job &job, int runIndex);
    static std::string imageKey(const Job &job);
    std::string imageFile(const Job &job) const; // the file the console gets
    std::vector<std::string> consoleArgs(const Job &job, const std::string &tty,
                                         const std::string &file) const;
    std::vector<std::string> simArgs(const Job &job, const std::string &transcript) const;
    double limitFor(const Job &job);
    void analyse(const Job &job, const std::string &transcript, RunResult &r, double wallS);
    // The flash a job's chip starts with (image and erased flash, one unit changed).
    std::vector<uint8_t> staleFlash(const Job &job);

    Paths paths_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> images_;
    std::vector<std::string> prepared_; // files made (image keys with their format)
};

// Deterministic bytes from flash start for a layout.
std::vector<uint8_t> makeImage(Layout layout, int64_t bytes, uint64_t seed);

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
bool readFile(const std::string &path, std::vector<uint8_t> &bytes);

} // namespace bench

#endif // MIRX_BENCH_JOBS_H
