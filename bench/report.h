// The benchmark's results: medians per job, the targets, and their text (stdout summary, the
// Markdown of docs/performance.md, the data of its plot).
#ifndef MIRX_BENCH_REPORT_H
#define MIRX_BENCH_REPORT_H

#include "jobs.h"
#include "model.h"
#include "probe.h"

#include <string>
#include <vector>

namespace bench {

struct JobResult {
    Job job;
    int64_t imageBytes = 0; // what the console holds at most: the image, or the flash uploaded
    Floor floor;
    std::vector<RunResult> runs;
    // Medians over the runs that went through.
    bool ok = false;
    double wallS = 0;
    double cpuShare = 0; // console user + sys over wall (a gang: its busiest console)
    double rssKb = 0;
    double wakeUps = 0; // the console's voluntary context switches
    int medianRun = -1; // the run with the median wall time (its time split is reported)
    double floorS() const { return floor.totalUs / 1e6; }
    const RunResult *median() const;
};

struct Machine {
    int cpus = 0;
    std::string cpuModel;
    std::string kernel;
    std::string loadBefore;
    std::string loadAfter;
    std::string date;
};
Machine describeMachine();
std::string loadAverage(); // /proc/loadavg
double loadNow();          // its 1-minute figure

// Targets (a job's own wall / floor limit is Job::maxWallOverFloor).
constexpr double kMaxCpuShare = 0.02;
constexpr double kMaxGangOverOne = 1.1;
constexpr double kMaxElfOverHex = 1.03; // the same image as ELF and as Intel HEX
double rssLimitKb(int64_t imageBytes);  // 2 x image + 16 MiB

// The ids of the jobs compared with each other.
extern const char *const kGangJob;
extern const char *const kGangAloneJob;
extern const char *const kHexJob;
extern const char *const kElfJob;

struct Report {
    std::vector<JobResult> jobs;
    Machine machine;
    ProbeResult probe;
    int runs = 0;
    double benchS = 0;

    void summarise(); // medians
    const JobResult *find(const std::string &id) const;
    // The median over the rounds of one job's wall time over another's, each run against the
    // other's run of the same round. 0 when not measured.
    double pairedRatio(const std::string &id, const std::string &against) const;
    // The ELF and the HEX job sent and received the same bytes (their median runs' transcripts).
    bool sameTraffic(const std::string &id, const std::string &other) const;

    // A job of the helper: its wall time over that of the job with --no-stub, run by run (0 when
    // not measured), and whether its median run ran the helper often enough.
    double helperRatio(const JobResult &j) const;
    bool helperRunsMet(const JobResult &j) const;

    // Whether the job meets each of its targets.
    bool wallMet(const JobResult &j) const;
    bool cpuMet(const JobResult &j) const;
    bool rssMet(const JobResult &j) const;
    bool allMet(const JobResult &j) const;

    std::string summaryText() const;  // for stdout
    std::string jobsTable() const;    // what each job runs
    std::string resultsTable() const; // Markdown tables
    // The jobs that differ in one thing (how the flash is erased, the line, the file format),
    // side by side.
    std::string comparisonsText() const;
    std::string targetsTable() const;
    std::string splitTable() const;
    // The helper's jobs beside their jobs with --no-stub: targets, and where the helper's time
    // went (writing it, its runs, the resets, the wake-ups, reading the results).
    std::string helperTable() const;
    std::string helperSplitTable() const;
    std::string floorTable() const;
    std::string machineText() const;
    std::string probeText() const;
    // Per job that misses a target: where its time went, exchange kind by exchange kind, from
    // the transcript of its median run, and what would close the gap.
    std::string findingsText() const;
    // Data files of the plot: edv.dat and upload.dat in dir.
    bool writePlotData(const std::string &dir, JobRunner &runner) const;
    bool writeTsv(const std::string &path) const;
    // The template with its @NAME@ fields filled in.
    std::string fill(const std::string &templateText) const;
};

} // namespace bench

#endif // MIRX_BENCH_REPORT_H
