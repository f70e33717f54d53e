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
    int64_t imageBytes = 0; // what the job moves: the image, or the flash uploaded
    Floor lineFloor;        // the line paces both ways
    Floor simFloor;         // the line mirx-sim gives: replies paced, requests at once
    std::vector<RunResult> runs;
    // Medians over the runs that went through.
    bool ok = false;
    double wallS = 0;
    double cpuShare = 0; // console user + sys over wall
    double rssKb = 0;
    double wakeUps = 0; // the console's voluntary context switches
    int medianRun = -1; // the run with the median wall time (its time split is reported)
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

// Targets.
constexpr double kMaxWallOverFloor = 1.03;
constexpr double kMaxCpuShare = 0.02;
constexpr double kMaxGangOverOne = 1.1;
double rssLimitKb(int64_t imageBytes); // 2 x image + 16 MiB

struct Report {
    std::vector<JobResult> jobs;
    Machine machine;
    ProbeResult probe;
    Line line;
    int runs = 0;
    double benchS = 0;

    void summarise(); // medians
    // The floor targets are judged against: the line's when mirx-sim paces requests, else its own.
    const Floor &targetFloor(const JobResult &j) const;
    const JobResult *find(const std::string &id) const;
    // The gang's wall time over that of one program alone: the median over the rounds, each
    // gang run against the run of the one alone just before it. 0 when not measured.
    double gangRatio() const;

    std::string summaryText() const;  // for stdout
    std::string resultsTable() const; // Markdown tables
    std::string targetsTable() const;
    std::string splitTable() const;
    std::string floorTable() const;
    std::string machineText() const;
    std::string probeText() const;
    // The numbers behind each target that is not met, from the floors and the transcripts.
    std::string findingsText() const;
    // Data files of the plot: edv.dat and upload.dat in dir.
    bool writePlotData(const std::string &dir, JobRunner &runner) const;
    bool writeTsv(const std::string &path) const;
    // The template with its @NAME@ fields filled in.
    std::string fill(const std::string &templateText) const;
};

} // namespace bench

#endif // MIRX_BENCH_REPORT_H
