// The benchmark's jobs: what each one runs, its exchange model, and running it once.
#ifndef MIRX_BENCH_JOBS_H
#define MIRX_BENCH_JOBS_H

#include "model.h"
#include "process.h"
#include "transcript.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Kind {
    EraseDownloadVerify, // -e --all -d --fn image --v
    Upload,              // -u --fn file: the whole flash of the model
    Demo,                // examples/demo.sh: its four console invocations
    Gang,                // four erase + download + verify runs on four chips at once
};

struct Job {
    std::string id;
    Kind kind;
    Mode mode;
    std::string model;
    int chipType;
    int flashKb;
    int imageKb;
    bool sparse = false; // one quarter random data, the rest 0xFF
    std::string title() const;
};

// The jobs of a full benchmark, in the order they run.
std::vector<Job> allJobs();

// Where things are.
struct Paths {
    std::string console; // Mirx_ISP_Console
    std::string sim;     // mirx-sim
    std::string self;    // this program (the stand-in for examples/demo.sh)
    std::string demo;    // examples/demo.sh
    std::string demoHex; // examples/demo-firmware.hex
    std::string work;    // images, transcripts, outputs
};

// One run of a job.
struct RunResult {
    bool ok = false;
    std::string problem;     // why not ok
    Usage usage;             // the console (summed over a demo's invocations; gang: see below)
    TimeSplit split;         // from the transcript (gang: the first chip's)
    std::vector<Usage> gang; // each console of a gang run; usage.wallS is the gang's wall time
    double load = 0;         // 1-minute load average of the machine when the run started
};

class JobRunner {
public:
    JobRunner(const Paths &paths, const Line &line);

    // The image a job programs (deterministic), and the model of its exchanges.
    const std::vector<uint8_t> &image(const Job &job);
    Session session(const Job &job);

    RunResult run(const Job &job, int runIndex);

private:
    RunResult runEraseDownloadVerify(const Job &job, int runIndex);
    RunResult runUpload(const Job &job, int runIndex);
    RunResult runDemo(const Job &job, int runIndex);
    RunResult runGang(const Job &job, int runIndex);
    static std::string imageKey(const Job &job);
    std::string imageFile(const Job &job) const; // where image() keeps it
    std::vector<std::string> connect(const Job &job, const std::string &tty) const;
    double limitFor(const Job &job);
    void analyse(const Job &job, const std::string &transcript, RunResult &r);

    Paths paths_;
    Line line_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> images_;
};

// Deterministic bytes: random (a fixed seed per size), or sparse (a quarter random: the first
// 4 KiB of every 16 KiB, the rest 0xFF).
std::vector<uint8_t> makeImage(int64_t bytes, bool sparse, uint64_t seed);

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
bool readFile(const std::string &path, std::vector<uint8_t> &bytes);

} // namespace bench

#endif // MIRX_BENCH_JOBS_H
