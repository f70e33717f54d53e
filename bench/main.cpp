// mirx-bench: drives the built Mirx_ISP_Console against mirx-sim, which paces the line both ways,
// measures each job (wall time, the console's CPU time and peak RSS), computes each job's floor
// from the exchange model, splits each run's time above it exchange by exchange from mirx-sim's
// transcript, and writes the report (stdout, a TSV of every run, the data of the plot and, with
// --doc, docs/performance.md from its template). `make bench` runs it.
//
// Also the stand-in for the two programs of examples/demo.sh (see usage.h).
#include "jobs.h"
#include "model.h"
#include "probe.h"
#include "report.h"
#include "usage.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MIRX_BENCH_SOURCE_DIR
// Fallback for builds that do not define the macro: the current directory. --source overrides
// either value, and main makes the result absolute.
#define MIRX_BENCH_SOURCE_DIR "."
#endif

namespace {

const char kUsage[] =
    "usage: mirx-bench --build DIR [options]\n"
    "  --build DIR     the build with src/console/Mirx_ISP_Console and sim/mirx-sim\n"
    "  --source DIR    the source tree (examples/demo.sh and its firmware,\n"
    "                  bench/performance.md.in)\n"
    "  --work DIR      images, transcripts and outputs of the runs (default DIR/bench-work)\n"
    "  --runs N        runs per job (default 3); the medians are reported\n"
    "  --only A,B      only the jobs with these ids (see --list)\n"
    "  --doc FILE      write the report from bench/performance.md.in into FILE\n"
    "  --list          list the jobs and their floors, run nothing\n";

// readlink does not end its result with a zero byte, so the string is built from the returned
// length. A failed call gives an empty string, not an error.
std::string selfPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The absolute path (the script of the demo gets paths that must work from any directory).
std::string absolute(const std::string &path) {
    // realpath resolves only paths that exist; any other path comes back unchanged, possibly still
    // relative. Create a directory before passing it here.
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Returns false and leaves `text` untouched when the file cannot be opened. The stream buffer
// iterators copy every character, so the white space and line breaks of the template survive.
bool readText(const std::string &path, std::string &text) {
    std::ifstream in(path);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// An empty list selects every job. Items are compared whole and without trimming: "a,b" selects a
// and b, but in "a, b" the second item is " b" and does not match b.
bool selected(const std::string &only, const std::string &id) {
    if (only.empty())
        return true;
    std::stringstream list(only);
    std::string item;
    while (std::getline(list, item, ','))
        if (item == id)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    const int standIn = bench::runAsStandIn(argc, argv);
    if (standIn >= 0)
        return standIn;

    std::string build, source = MIRX_BENCH_SOURCE_DIR, work, only, doc;
    int runs = 3;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches none of the branches below and ends
        // in the usage text with exit code 2. A repeated option keeps its last value; a --runs
        // that is zero, negative or not a number becomes 1.
        const bool hasValue = i + 1 < argc;
        if (a == "--build" && hasValue)
            build = argv[++i];
        else if (a == "--source" && hasValue)
            source = argv[++i];
        else if (a == "--work" && hasValue)
            work = argv[++i];
        else if (a == "--runs" && hasValue)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && hasValue)
            only = argv[++i];
        else if (a == "--doc" && hasValue)
            doc = argv[++i];
        else if (a == "--list")
            list = true;
        else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (build.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    build = absolute(build);
    source = absolute(source);
    // The default is derived from the already absolute build path. mkdir has to precede the second
    // absolute(), which can only resolve an existing directory; one left by an earlier benchmark
    // is used again.
    if (work.empty())
        work = build + "/bench-work";
    ::mkdir(work.c_str(), 0755);
    work = absolute(work);

    bench::Paths paths;
    paths.console = build + "/src/console/Mirx_ISP_Console";
    paths.sim = build + "/sim/mirx-sim";
    paths.modemLines = build + "/tests/modemlines/libmirx_modemlines.so";
    paths.self = selfPath();
    paths.demo = source + "/examples/demo.sh";
    paths.demoElf = source + "/examples/demo-firmware.elf";
    paths.work = work;
    // --list starts neither program, so it works without a finished build. Exit code 1 stands for
    // a failure to run, 2 for a wrong call.
    for (const std::string &p : {paths.console, paths.sim}) {
        if (!list && ::access(p.c_str(), X_OK) != 0) {
            std::cerr << "mirx-bench: " << p << " is not built\n";
            return 1;
        }
    }

    bench::Report report;
    report.runs = runs;
    bench::JobRunner runner(paths);
    // Sum of the floors of the selected jobs, each counted once: one round, not all runs.
    double floorsS = 0;
    for (const bench::Job &job : bench::allJobs()) {
        if (!selected(only, job.id))
            continue;
        bench::JobResult j;
        j.job = job;
        const auto image = static_cast<int64_t>(runner.image(job).size());
        // A demo job counts at least its whole flash: with flashKb 64 and a smaller image this is
        // 64 * 1024 = 65536 bytes. A larger image keeps its own size.
        j.imageBytes =
            job.kind == bench::Kind::Demo ? std::max<int64_t>(image, job.flashKb * 1024) : image;
        // Calculated from the modelled exchanges alone; no console or simulator is started for it,
        // which is why --list can show floors.
        j.floor = bench::floorOf(runner.session(job).exchanges(), job.floorLine());
        floorsS += j.floorS();
        report.jobs.push_back(j);
    }
    // Unknown ids in --only are passed over silently as long as at least one other id matches.
    if (report.jobs.empty()) {
        std::cerr << "mirx-bench: no job selected (see --list)\n";
        return 2;
    }
    if (list) {
        for (const bench::JobResult &j : report.jobs) {
            char limit[96];
            // A job of the helper is judged against its job with --no-stub, whose floor it shows.
            if (j.job.stub)
                std::snprintf(limit, sizeof limit, "limit wall / %s %.2f", j.job.without.c_str(),
                              j.job.maxOverWithout);
            else
                std::snprintf(limit, sizeof limit, "limit wall / floor %.2f",
                              j.job.maxWallOverFloor);
            std::printf("%-28s floor %8.3f s, %6d exchanges, %s: %s\n", j.job.id.c_str(),
                        j.floorS(), j.floor.exchanges, limit, j.job.title().c_str());
        }
        // The estimate adds 15 % to the floors: 400 s a round and 3 runs give 3 * 400 * 1.15 / 60
        // = 23 minutes.
        std::printf("The floors add up to %.0f s a round; %d runs take about %.0f minutes with "
                    "the console's start and the gang's four chips.\n",
                    floorsS, runs, runs * floorsS * 1.15 / 60);
        return 0;
    }

    // The duration reported covers the probe and all runs, but not the floor calculation above.
    const double started = bench::now();
    report.machine = bench::describeMachine();
    report.machine.loadBefore = bench::loadAverage();
    {
        // The block limits the lifetime of this Sim to the probe, so it is destroyed before the
        // first run. A failed start is kept as the probe's error and the benchmark goes on. The
        // default Line matches the 115200 baud given here and has no latency timer.
        bench::Sim sim;
        std::string error;
        if (sim.start(paths.sim, {"--model", "MirxF081FPN1", "--baud", "115200"}, error))
            report.probe = bench::probeRequestPacing(sim.tty(), bench::Line());
        else
            report.probe.error = error;
    }
    std::printf("mirx-sim line probe: %s\n\n", report.probeText().c_str());

    bool failed = false;
    // Rounds are the outer loop: every job runs once before any runs again, so a slow change in
    // the machine's load spreads over the jobs instead of falling on all runs of one.
    for (int r = 0; r < runs; ++r) {
        for (bench::JobResult &j : report.jobs) {
            // Sampled before the run, so that the job's own work does not count as load.
            const double load = bench::loadNow();
            bench::RunResult result = runner.run(j.job, r);
            result.load = load;
            const double f = j.floorS();
            // The figure in brackets is wall time over floor: 10.5 s against 10 s prints 1.050.
            // The temporary string of the transcript note lives until the end of the whole printf
            // call, so its c_str() stays valid.
            std::printf("[run %d/%d] %-28s wall %8.3f s  floor %8.3f s (%.3f)  cpu %5.1f %%  "
                        "rss %6.1f MiB  load %.2f  %s%s%s\n",
                        r + 1, runs, j.job.id.c_str(), result.usage.wallS, f,
                        result.usage.wallS / f,
                        result.usage.wallS > 0 ? 100 * result.usage.cpuS() / result.usage.wallS : 0,
                        result.usage.maxRssKb / 1024.0, load,
                        result.ok ? "ok" : "FAILED: ", result.problem.c_str(),
                        result.split.read && !result.split.matched
                            ? ("  (transcript: " + result.split.mismatch + ")").c_str()
                            : "");
            // Shows each line at once even when stdout is a pipe or a file, where it would
            // otherwise be buffered.
            std::fflush(stdout);
            // Stays set once any run fails; the remaining runs still take place. The move below
            // comes last because it empties `result`.
            failed = failed || !result.ok;
            j.runs.push_back(std::move(result));
        }
    }
    report.machine.loadAfter = bench::loadAverage();
    report.benchS = bench::now() - started;
    // Needs the complete data: all runs, both load averages and the duration are in the report by
    // now.
    report.summarise();

    std::printf("\n%s", report.summaryText().c_str());
    report.writeTsv(work + "/runs.tsv");
    report.writePlotData(work, runner);
    std::printf("\nEvery run: %s/runs.tsv; plot data: %s/edv.dat, %s/upload.dat\n", work.c_str(),
                work.c_str(), work.c_str());
    // The TSV and the plot data are already written, so a failure here returns 1 without losing
    // the measurements. `doc` was not made absolute and is relative to the current directory.
    if (!doc.empty()) {
        std::string text;
        if (!readText(source + "/bench/performance.md.in", text)) {
            std::cerr << "mirx-bench: cannot read " << source << "/bench/performance.md.in\n";
            return 1;
        }
        // Opened only after the template has been read, so an unreadable template leaves an
        // existing report as it was. If the open fails, the insertion does nothing and the test
        // after it reports the error.
        std::ofstream out(doc);
        out << report.fill(text);
        if (!out) {
            std::cerr << "mirx-bench: cannot write " << doc << "\n";
            return 1;
        }
        std::printf("Report: %s\n", doc.c_str());
    }
    // Wall-clock figures never fail the benchmark; a run that did not program or read the chip
    // correctly does.
    return failed ? 1 : 0;
}
