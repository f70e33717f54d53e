/*
 * Turns the raw runs of the benchmark jobs into medians, verdicts against the targets, and text.
 * summarise() has to run first: it sets the medians, ok flags and median run that the verdicts and
 * tables read. Jobs are tied to each other by id through find(), and the ratio between two jobs is
 * taken run by run. The Markdown sections are then put into a template by fill(), while the
 * console summary, the TSV of single runs and the plot data are separate outputs of the same jobs.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace bench {

// Ids that the verdicts look up with find(). If no job in the list bears the id, the comparison
// drops out without an error: the gang and the ELF job are then judged by the floor limit alone.
// Renaming a job therefore means changing its id here too.
const char *const kGangJob = "gang-64k-fast";
const char *const kGangAloneJob = "edv-64k-fast";
const char *const kHexJob = "sparse-hex-fast";
const char *const kElfJob = "sparse-elf-fast";

namespace {

// The format must take exactly one double and nothing else. The text is cut at 63 characters,
// which the short number formats used here stay well under.
std::string fmt(const char *format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string seconds(double s) {
    return fmt("%.2f", s);
}

// Seconds to the millisecond; a rounding error around zero shows as 0.000.
std::string ms(double s) {
    // Without the test a difference such as -0.0003 would print as -0.000, since printf keeps the
    // sign of a value it rounds to zero.
    return fmt("%.3f", std::fabs(s) < 0.0005 ? 0.0 : s);
}

std::string ratio(double r) {
    return fmt("%.3f", r);
}

// Takes a share, not a percentage: 0.125 gives "12.5 %".
std::string percent(double share) {
    return fmt("%.1f %%", share * 100);
}

std::string mib(double kb) {
    return fmt("%.1f", kb / 1024);
}

// The vector is taken by value, so sorting leaves the caller's order alone. An even count gives
// the mean of the middle two: 1, 2, 4, 9 has the median 3, which belongs to no run. An empty
// vector gives 0, which callers must tell from a measured value by other means, such as the ok
// flag.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A file that cannot be opened gives an empty string, not an error.
std::string firstLineOf(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool isGang(const JobResult &j) {
    return j.job.kind == Kind::Gang;
}

// Swaps the ending of a job id: "edv-64k-fast" with "-fast" and "-default" gives
// "edv-64k-default". The ending is found at 7, and 7 + 5 equals the length of 12, so it is the end
// of the id. An id without that ending gives an empty string, which find() matches to no job
// unless one has an empty id.
std::string counterpart(const std::string &id, const char *from, const char *to) {
    const size_t at = id.rfind(from);
    if (at == std::string::npos || at + std::string(from).size() != id.size())
        return {};
    return id.substr(0, at) + to;
}

// The miss is in Markdown bold, so this is for the report's tables and not for the console
// summary.
std::string yesNo(bool met) {
    return met ? "yes" : "**no**";
}

// The console's wall time of a run: a gang's first console (whose transcript is analysed).
double consoleWall(const JobResult &j, const RunResult &r) {
    return isGang(j) && !r.gang.empty() ? r.gang.front().wallS : r.usage.wallS;
}

// A demo job counts as four console runs. The findings divide the start and exit time by this
// number to state it per run.
int invocations(const JobResult &j) {
    return j.job.kind == Kind::Demo ? 4 : 1;
}

} // namespace

// Null until summarise() has chosen a run, and also when no run of the job was ok. The pointer
// leads into runs, so it must not be kept across a change to that vector.
const RunResult *JobResult::median() const {
    return medianRun < 0 ? nullptr : &runs[static_cast<size_t>(medianRun)];
}

// Twice the image plus a fixed 16 MiB, in KiB. For a 64 KiB image that is 128 + 16384 = 16512 KiB,
// shown as 16.1 MiB, so the fixed part decides for small images.
double rssLimitKb(int64_t imageBytes) {
    return 2.0 * static_cast<double>(imageBytes) / 1024 + 16 * 1024;
}

std::string loadAverage() {
    return firstLineOf("/proc/loadavg");
}

// atof() stops at the first space, so this is the first number of the line, the 1-minute average.
// An unreadable file gives 0.
double loadNow() {
    return std::atof(loadAverage().c_str());
}

Machine describeMachine() {
    Machine m;
    m.cpus = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // /proc/cpuinfo repeats the model for each CPU, so the first hit ends the search. Where no
    // line starts with "model name", cpuModel keeps its initial value.
    while (std::getline(in, line)) {
        // rfind() with position 0 can match only at the start of the line, so this is a prefix
        // test.
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            m.cpuModel = colon == std::string::npos ? line : line.substr(colon + 2);
            break;
        }
    }
    utsname u{};
    if (::uname(&u) == 0)
        m.kernel = std::string(u.sysname) + " " + u.release + " (" + u.machine + ")";
    char date[64];
    const std::time_t t = std::time(nullptr);
    // gmtime() rather than localtime(), because the format writes "UTC" as plain text.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    m.date = date;
    return m;
}

// Reduces the runs of each job to one set of medians. Only runs that are ok enter the medians, but
// a single failed run still makes the whole job not ok. Each median is taken on its own, so the
// wall time, CPU share and memory of a job may come from different runs. Everything is assigned
// afresh, so calling it again after adding runs is fine.
void Report::summarise() {
    for (JobResult &j : jobs) {
        std::vector<double> walls, shares, rss, wakeUps;
        for (const RunResult &r : j.runs) {
            if (!r.ok)
                continue;
            walls.push_back(r.usage.wallS);
            // A gang's CPU share is that of its busiest console, over that console's wall time.
            double share = r.usage.wallS > 0 ? r.usage.cpuS() / r.usage.wallS : 0;
            if (!r.gang.empty()) {
                // The consoles' own shares replace the one computed above. Consoles at 0.10, 0.30,
                // 0.20 and 0.15 give the gang 0.30, not their sum or mean.
                share = 0;
                for (const Usage &u : r.gang)
                    share = std::max(share, u.wallS > 0 ? u.cpuS() / u.wallS : 0);
            }
            shares.push_back(share);
            rss.push_back(static_cast<double>(r.usage.maxRssKb));
            wakeUps.push_back(static_cast<double>(r.usage.wakeUps));
        }
        // The first test matters for a job with no runs at all, where both sizes are 0 and the
        // comparison alone would pass it.
        j.ok = !walls.empty() && walls.size() == j.runs.size();
        j.wallS = median(walls);
        j.cpuShare = median(shares);
        j.rssKb = median(rss);
        j.wakeUps = median(wakeUps);
        // Picks the run whose wall time lies nearest the median, since with an even count no run
        // need match it. For walls of 1, 2, 4 and 9 s the median is 3 s; the runs of 2 and 4 s are
        // equally near, and the strict comparison keeps the earlier one. The index stays -1 if no
        // run was ok, so an ok job has a median run, which findingsText() relies on.
        j.medianRun = -1;
        double best = 1e18;
        for (size_t i = 0; i < j.runs.size(); ++i) {
            const double d = std::fabs(j.runs[i].usage.wallS - j.wallS);
            if (j.runs[i].ok && d < best) {
                best = d;
                j.medianRun = static_cast<int>(i);
            }
        }
    }
}

// The first job with the id wins. Null means the job was not part of this benchmark, which callers
// treat as a normal case. The pointer leads into jobs and is good only while that vector is
// unchanged.
const JobResult *Report::find(const std::string &id) const {
    for (const JobResult &j : jobs)
        if (j.job.id == id)
            return &j;
    return nullptr;
}

// Divides run 1 by run 1, run 2 by run 2 and so on, then takes the median, so that a load that
// slowed both jobs in one round largely cancels out. Walls of 10, 12, 11 against 10, 10, 11 give
// the ratios 1.0, 1.2, 1.0 and a result of 1.0, where the ratio of the two medians would be 1.1.
// Runs without an ok partner are left out. A result of 0 means that nothing could be compared, so
// callers must test for more than 0 before holding it against a limit.
double Report::pairedRatio(const std::string &id, const std::string &against) const {
    const JobResult *a = find(id);
    const JobResult *b = find(against);
    if (!a || !b)
        return 0;
    std::vector<double> ratios;
    for (size_t i = 0; i < a->runs.size() && i < b->runs.size(); ++i)
        if (a->runs[i].ok && b->runs[i].ok && b->runs[i].usage.wallS > 0)
            ratios.push_back(a->runs[i].usage.wallS / b->runs[i].usage.wallS);
    return median(ratios);
}

// Compares what was sent each way in the median run of both jobs, not when it was sent. A missing
// job, a job without an ok run or a transcript that trafficOf() cannot use gives false, so "not
// the same" also covers "not known".
bool Report::sameTraffic(const std::string &id, const std::string &other) const {
    const JobResult *a = find(id);
    const JobResult *b = find(other);
    if (!a || !b || !a->median() || !b->median())
        return false;
    std::string aChip, aHost, bChip, bHost;
    return trafficOf(a->median()->transcript, aChip, aHost) &&
           trafficOf(b->median()->transcript, bChip, bHost) && aChip == bChip && aHost == bHost;
}

// The 0 for a job without the helper reads the same as a pair that was not measured. Callers test
// j.job.stub first where the difference matters.
double Report::helperRatio(const JobResult &j) const {
    return j.job.stub ? pairedRatio(j.job.id, j.job.without) : 0;
}

// Keeps a helper job from meeting its target on wall time alone: the median run must also show the
// required number of helper runs.
bool Report::helperRunsMet(const JobResult &j) const {
    return j.median() && j.median()->helper.runs >= j.job.minHelperRuns;
}

// The gang is judged against one program alone, and the ELF job against the HEX job too, when
// those ran. A job of the helper has no floor target: it is judged against its job with
// --no-stub, and by the helper runs its transcript shows.
bool Report::wallMet(const JobResult &j) const {
    // Comes first and returns, so a helper job never reaches the floor limit. The r > 0 test turns
    // a missing or failed partner job into a missed target; without it a ratio of 0 would pass any
    // limit.
    if (j.job.stub) {
        const double r = helperRatio(j);
        return j.ok && r > 0 && r <= j.job.maxOverWithout && helperRunsMet(j);
    }
    // The ratio replaces the floor limit for the gang. Without the lone job in the list, the gang
    // falls through to the floor limit at the end.
    if (isGang(j) && find(kGangAloneJob)) {
        const double r = pairedRatio(kGangJob, kGangAloneJob);
        return r > 0 && r <= kMaxGangOverOne;
    }
    // Unlike the gang's ratio this one is an extra condition: a good ELF job still has to pass the
    // floor limit below. A ratio of 0 fails, because both jobs are present and yet no pair of runs
    // was ok.
    if (j.job.id == kElfJob && find(kHexJob)) {
        const double r = pairedRatio(kElfJob, kHexJob);
        if (r <= 0 || r > kMaxElfOverHex || !sameTraffic(kElfJob, kHexJob))
            return false;
    }
    return j.ok && j.wallS / j.floorS() <= j.job.maxWallOverFloor;
}

bool Report::cpuMet(const JobResult &j) const {
    return j.ok && j.cpuShare <= kMaxCpuShare;
}

// The limit grows with the job's own image, so the same peak can pass for one job and fail for
// another.
bool Report::rssMet(const JobResult &j) const {
    return j.ok && j.rssKb <= rssLimitKb(j.imageBytes);
}

bool Report::allMet(const JobResult &j) const {
    return wallMet(j) && cpuMet(j) && rssMet(j);
}

// The console's plain-text view: one line per job, then one per helper job with its ratio and time
// split, then the two comparisons between jobs. The comparisons are left out when pairedRatio()
// has nothing to give.
std::string Report::summaryText() const {
    std::ostringstream o;
    char line[512];
    std::snprintf(line, sizeof line, "%-28s %9s %9s %7s %6s %7s %8s %8s  %s\n", "job", "wall s",
                  "floor s", "w/f", "limit", "cpu", "rss MiB", "speedup", "targets");
    o << line;
    for (const JobResult &j : jobs) {
        // The speed-up stands on the row of the default mode here, while resultsTable() puts it on
        // the fast row. Ids without "-default" at the end get an empty column.
        const JobResult *fast = find(counterpart(j.job.id, "-default", "-fast"));
        std::string speedup = "";
        if (fast && fast->ok && j.ok && fast->wallS > 0)
            speedup = fmt("%.2f", j.wallS / fast->wallS);
        // Collects the names of the missed targets. The first name tells which measure the wall
        // time was held against, so it has to follow the cases of wallMet().
        std::string missed;
        if (!wallMet(j))
            missed += isGang(j) && find(kGangAloneJob) ? " gang" : j.job.stub ? " ratio" : " wall";
        if (!cpuMet(j))
            missed += " cpu";
        if (!rssMet(j))
            missed += " rss";
        // A job of the helper has no floor limit (its limit is against its job with --no-stub).
        const std::string limit = j.job.stub ? "-" : fmt("%.2f", j.job.maxWallOverFloor);
        // The widths repeat those of the heading: %6.1f and the percent sign together fill the
        // seven columns of "cpu". A failed job shows FAILED and no list of targets, because every
        // verdict on it would be a miss.
        std::snprintf(line, sizeof line, "%-28s %9.2f %9.2f %7.3f %6s %6.1f%% %8.1f %8s  %s%s\n",
                      j.job.id.c_str(), j.wallS, j.floorS(), j.wallS / j.floorS(), limit.c_str(),
                      j.cpuShare * 100, j.rssKb / 1024, speedup.c_str(),
                      !j.ok            ? "FAILED"
                      : missed.empty() ? "met"
                                       : "missed:",
                      j.ok ? missed.c_str() : "");
        o << line;
    }
    for (const JobResult &j : jobs) {
        if (!j.job.stub)
            continue;
        const double r = helperRatio(j);
        // Null when no run was ok; the line then shows 0 helper runs and leaves out the time
        // split.
        const RunResult *m = j.median();
        o << "\n"
          << j.job.id << " / " << j.job.without << ": "
          << (r > 0 ? ratio(r) : std::string("not measured")) << " (limit "
          << fmt("%.2f", j.job.maxOverWithout) << "); helper runs " << (m ? m->helper.runs : 0)
          << " (at least " << j.job.minHelperRuns << ")";
        if (m && m->helper.runs > 0)
            o << ", the helper's time " << ms(m->helper.totalS()) << " s of " << ms(m->usage.wallS)
              << " s: writing it " << ms(m->helper.writeS) << ", runs " << ms(m->helper.runS)
              << ", resets " << ms(m->helper.resetS) << ", wake-ups " << ms(m->helper.wakeS)
              << ", results " << ms(m->helper.readS);
        // Without a partner job the ratio to the floor is given for information. It does not
        // change the verdict, which wallMet() takes from the paired ratio alone.
        if (r <= 0 && j.ok)
            o << "; wall over the floor of " << j.job.without << ": "
              << ratio(j.wallS / j.floorS());
    }
    // Each helper line starts with its own newline and ends without one, so the last of them is
    // closed here.
    if (std::any_of(jobs.begin(), jobs.end(), [](const JobResult &j) { return j.job.stub; }))
        o << "\n";
    const double gang = pairedRatio(kGangJob, kGangAloneJob);
    if (gang > 0)
        o << "\nGang / one alone: " << ratio(gang) << " (limit " << fmt("%.2f", kMaxGangOverOne)
          << ")\n";
    const double elf = pairedRatio(kElfJob, kHexJob);
    if (elf > 0)
        o << "ELF / HEX of the same image: " << ratio(elf) << " (limit "
          << fmt("%.2f", kMaxElfOverHex)
          << "), the same bytes both ways: " << (sameTraffic(kElfJob, kHexJob) ? "yes" : "no")
          << "\n";
    return o.str();
}

std::string Report::jobsTable() const {
    std::ostringstream o;
    o << "| Job | Console options after `-c --pn TTY --br BAUD [--fast [--no-stub]] -i MODEL` | "
         "Chip | Line |\n"
      << "|---|---|---|---|\n";
    for (const JobResult &j : jobs) {
        o << "| `" << j.job.id << "`: " << j.job.title() << " | `" << j.job.options() << "` | "
          << j.job.model << " (type " << j.job.chipType << ", " << j.job.flashKb << " KB) | "
          << j.job.baud << " bit/s";
        // The refusal of low latency is mentioned only together with a latency timer; without a
        // timer neither is shown.
        if (j.job.latencyMs > 0)
            o << ", latency timer " << j.job.latencyMs << " ms"
              << (j.job.refuseLowLatency ? ", low-latency request refused" : "");
        o << " |\n";
    }
    return o.str();
}

// One Markdown row per job in the order of the list, with the medians from summarise().
std::string Report::resultsTable() const {
    std::ostringstream o;
    o << "| Job | Mode | Wall (s) | Floor (s) | Wall / floor | CPU / wall | Peak RSS (MiB) | "
         "Speed-up of the fast mode |\n"
      << "|---|---|--:|--:|--:|--:|--:|--:|\n";
    for (const JobResult &j : jobs) {
        // The reverse of the lookup in summaryText(): a fast job finds its default job. With 10 s
        // in the default mode and 4 s in the fast one the cell reads "2.50 x".
        const JobResult *slow = find(counterpart(j.job.id, "-fast", "-default"));
        std::string speedup = "";
        if (slow && slow->ok && j.ok && j.wallS > 0)
            speedup = fmt("%.2f", slow->wallS / j.wallS) + " x";
        o << "| `" << j.job.id << "` | " << modeName(j.job.mode) << " | ";
        if (!j.ok) {
            // The empty cells fill the row up to the eight columns of the heading. The floor is
            // still given, as it does not come from the failed runs.
            o << "failed | " << seconds(j.floorS()) << " | | | | |\n";
            continue;
        }
        o << seconds(j.wallS) << " | " << seconds(j.floorS()) << " | "
          << ratio(j.wallS / j.floorS()) << " | " << percent(j.cpuShare) << " | " << mib(j.rssKb)
          << " | " << speedup << " |\n";
    }
    return o.str();
}

// Puts related jobs side by side, each group with its own text and table. The ids are fixed here,
// so a new or renamed job appears in a comparison only once it is entered in a group.
std::string Report::comparisonsText() const {
    const struct {
        const char *what;
        std::vector<const char *> ids;
    } groups[] = {
        {"Erasing the units under a 100 KiB image (`-d --erase`) or the whole flash first (`-e "
         "--all -d`): a type-7 chip erases sectors of 16 to 64 KB there (1100 ms per 128 KB) and "
         "reads back the bytes of the last sector beside the image (twice), a type-3 chip 2 KB "
         "pages (20 ms each); the whole flash takes 40 ms, mirx-sim's default for every chip "
         "type. A real 3 MB type-7 chip takes tens of seconds for its whole flash, which `-d "
         "--erase` saves; here the whole-flash erase costs almost nothing, so the difference "
         "shows the line time of what `-d --erase` adds: the option bytes and the bytes beside "
         "the image read and written back, and one erase command per page",
         {"erase-pages-100k-q7-fast", "erase-all-100k-q7-fast", "erase-pages-100k-g3-fast",
          "erase-all-100k-g3-fast"}},
        {"The same 64 KiB on a USB adapter with a 16 ms latency timer (the floor allows 1 ms), "
         "and on a line without one",
         {"edv-64k-fast", "edv-64k-lat16-fast", "edv-64k-lat16-refused-fast",
          "edv-64k-lat16-default"}},
        {"The line speed", {"edv-64k-fast", "edv-64k-921600-fast"}},
        {"The same sparse image as Intel HEX and as ELF", {kHexJob, kElfJob}},
    };
    std::ostringstream o;
    for (const auto &g : groups) {
        // Keeps the order of the ids in the group, not that of the job list. A job that ran but
        // failed is kept too and shows as "failed".
        std::vector<const JobResult *> found;
        for (const char *id : g.ids)
            if (const JobResult *j = find(id))
                found.push_back(j);
        // A single job has nothing to be compared with, so the group is dropped together with its
        // text. This is what happens when only some of the jobs were chosen.
        if (found.size() < 2)
            continue;
        o << g.what << ":\n\n"
          << "| Job | Wall (s) | Floor (s) | Wall / floor | Chip work in the floor (s) | "
             "Exchanges |\n|---|--:|--:|--:|--:|--:|\n";
        for (const JobResult *j : found) {
            o << "| `" << j->job.id << "`: " << j->job.title() << " | "
              << (j->ok ? seconds(j->wallS) : std::string("failed")) << " | "
              << seconds(j->floorS()) << " | "
              << (j->ok ? ratio(j->wallS / j->floorS()) : std::string()) << " | "
              << seconds(j->floor.chipUs / 1e6) << " | " << j->floor.exchanges << " |\n";
        }
        o << "\n";
    }
    return o.str();
}

// Shows each verdict beside the figure and the limit it rests on. The verdicts come from the same
// methods as in summaryText(), so the two outputs cannot disagree on them.
std::string Report::targetsTable() const {
    std::ostringstream o;
    o << "| Job | Wall / floor | Limit | Met | CPU / wall (<= " << percent(kMaxCpuShare)
      << ") | Met | Peak RSS / limit (MiB) | Met |\n"
      << "|---|--:|--:|---|--:|---|--:|---|\n";
    for (const JobResult &j : jobs) {
        o << "| `" << j.job.id << "` | ";
        if (!j.ok) {
            o << "failed | | | | | | |\n";
            continue;
        }
        // Chooses the figure by the kind of job, as wallMet() chooses its measure. A change to how
        // wallMet() judges a job needs the same change here, in summaryText() and in
        // findingsText(), or the number shown will not explain the "yes" or "no" next to it.
        if (isGang(j) && find(kGangAloneJob))
            o << ratio(pairedRatio(kGangJob, kGangAloneJob)) << " (the gang over one alone) | "
              << fmt("%.2f", kMaxGangOverOne);
        else if (j.job.stub)
            o << (helperRatio(j) > 0 ? ratio(helperRatio(j)) : std::string("not measured"))
              << " (over `" << j.job.without << "`) | " << fmt("%.2f", j.job.maxOverWithout);
        else
            o << ratio(j.wallS / j.floorS()) << " | " << fmt("%.2f", j.job.maxWallOverFloor);
        o << " | " << yesNo(wallMet(j)) << " | " << percent(j.cpuShare) << " | " << yesNo(cpuMet(j))
          << " | " << mib(j.rssKb) << " / " << mib(rssLimitKb(j.imageBytes)) << " | "
          << yesNo(rssMet(j)) << " |\n";
    }
    const JobResult *hex = find(kHexJob);
    const JobResult *elf = find(kElfJob);
    // The ELF row shows only wall over floor, yet its verdict also depends on these two results.
    // The paragraph explains a "no" beside a ratio that is within its limit.
    if (hex && elf && hex->ok && elf->ok)
        o << "\nThe ELF file and the Intel HEX file of the same image: the ELF job's wall time "
             "over "
             "the HEX job's, run by run, "
          << ratio(pairedRatio(kElfJob, kHexJob)) << " in the median (limit "
          << fmt("%.2f", kMaxElfOverHex) << "); the same bytes both ways on the line: "
          << (sameTraffic(kElfJob, kHexJob) ? "yes" : "**no**")
          << ". The ELF job meets its wall target only with both.\n";
    return o.str();
}

// Splits the time above the floor by cause, for the median run of each job. Jobs without an ok run
// are left out, as they have no such run.
std::string Report::splitTable() const {
    std::ostringstream o;
    o << "| Job | Wall (s) | Floor (s) | Wall - floor (s) | Start and exit (s) | Host turnarounds "
         "(s) | After fixed waits (s) | Adapter timer (s) | mirx-sim late (s) | Requests in "
         "pieces (s) | Exchanges | Turnaround median / 90 % (us) | Wake-ups per exchange |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const JobResult &j : jobs) {
        const RunResult *r = j.median();
        if (!r)
            continue;
        const TimeSplit &s = r->split;
        // For a gang this is the time of the first console, because the split was taken from that
        // console's transcript. With the wall time of the whole gang the parts would not belong to
        // the total.
        const double wall = consoleWall(j, *r);
        o << "| `" << j.job.id << "`" << (isGang(j) ? " (chip 1)" : "") << " | " << seconds(wall)
          << " | " << seconds(j.floorS()) << " | " << ms(wall - j.floorS()) << " | "
          << ms(s.outsideS) << " | ";
        // Without a match between transcript and model only the time outside the exchanges is
        // known. Five empty cells keep the exchange count under its own heading, followed by the
        // reason.
        if (!s.matched) {
            o << "| | | | | " << s.wireExchanges << " (" << (s.read ? s.mismatch : "no transcript")
              << ") | | |\n";
            continue;
        }
        o << ms(s.turnS) << " | ";
        if (s.waitedTurns > 0)
            o << ms(s.waitedS) << " (" << s.waitedTurns << " waits)";
        // The wake-ups are divided by the model's exchanges, raised to at least 1 so that a count
        // of 0 does not divide by zero.
        o << " | " << ms(s.adapterS) << " | " << ms(s.chipLateS) << " | " << ms(s.requestS) << " | "
          << s.wireExchanges << " | " << fmt("%.0f", s.turnMedianUs) << " / "
          << fmt("%.0f", s.turnP90Us) << " | "
          << fmt("%.1f", static_cast<double>(r->usage.wakeUps) / std::max(1, s.modelExchanges))
          << " |\n";
    }
    return o.str();
}

// Sets each helper job beside its --no-stub partner. The floor column uses j.floorS() of the
// helper job itself, which this heading and summaryText() both present as the floor of the
// partner.
std::string Report::helperTable() const {
    std::ostringstream o;
    o << "| Job | Wall (s) | With `--no-stub` (s) | Its floor (s) | Wall / with `--no-stub` | "
         "Limit | Met | Helper runs (at least) |\n"
      << "|---|--:|--:|--:|--:|--:|---|--:|\n";
    for (const JobResult &j : jobs) {
        if (!j.job.stub)
            continue;
        // Null if the partner is not in the list, shown as "not run". That differs from a partner
        // that ran and failed, though both can leave the ratio unmeasured.
        const JobResult *without = find(j.job.without);
        const double r = helperRatio(j);
        const RunResult *m = j.median();
        o << "| `" << j.job.id << "`: " << j.job.title() << " | "
          << (j.ok ? seconds(j.wallS) : std::string("failed")) << " | `" << j.job.without << "`: "
          << (!without      ? std::string("not run")
              : without->ok ? seconds(without->wallS)
                            : std::string("failed"))
          << " | " << seconds(j.floorS()) << " | "
          << (r > 0 ? ratio(r) : std::string("not measured")) << " | "
          << fmt("%.2f", j.job.maxOverWithout) << " | " << yesNo(wallMet(j)) << " | "
          << (m ? std::to_string(m->helper.runs) : std::string()) << " (" << j.job.minHelperRuns
          << ") |\n";
    }
    return o.str();
}

std::string Report::helperSplitTable() const {
    std::ostringstream o;
    o << "| Job | Wall (s) | The helper (s) | Writing it (s) | From GO to the chip answering "
         "again (s) | Of that: the runs (s) | Of them the core's work (s) | Of that: the resets "
         "(s) | Of that: the wake-ups (s) | Reading the results (s) | The rest of the job (s) | "
         "Runs, resets | WRITE, READ commands | Wake-up bytes (unanswered) | Instructions |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const JobResult &j : jobs) {
        const RunResult *m = j.median();
        // A job that does not ask for the helper is listed only if its transcript shows helper
        // runs all the same. A helper job is listed even with no runs, so that the lack of them
        // can be seen.
        if (!m || !j.job.helperActs() || (!j.job.stub && m->helper.runs == 0))
            continue;
        const HelperSplit &h = m->helper;
        o << "| `" << j.job.id << "` | " << seconds(m->usage.wallS) << " | ";
        if (!h.read) {
            o << "no transcript | | | | | | | | | | | | |\n";
            continue;
        }
        // The time from GO to the next answer is the sum of runs, resets and wake-ups, which then
        // follow one by one. The core's work is a part of the runs and must not be added again.
        // The rest of the job is the wall time less the helper's total.
        o << ms(h.totalS()) << " | " << ms(h.writeS) << " | " << ms(h.runS + h.resetS + h.wakeS)
          << " | " << ms(h.runS) << " | " << ms(h.busyS) << " | " << ms(h.resetS) << " | "
          << ms(h.wakeS) << " | " << ms(h.readS) << " | " << ms(m->usage.wallS - h.totalS())
          << " | " << h.runs << ", " << h.resets << " | " << h.writes << ", " << h.reads << " | "
          << h.wakeUps << " (" << h.unanswered << ") | " << h.instructions << " |\n";
    }
    return o.str();
}

// Lists what the model's floor is made of. No run enters it, so failed jobs have a full row too.
// The times are held in microseconds and divided by 1e6 for the table.
std::string Report::floorTable() const {
    std::ostringstream o;
    o << "| Job | Exchanges | Bytes to the chip | Bytes from the chip | Fixed waits (s) | "
         "Requests on the line (s) | Chip work (s) | Replies on the line (s) | Adapter timer (s) "
         "| Floor (s) |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const JobResult &j : jobs) {
        const Floor &f = j.floor;
        o << "| `" << j.job.id << "` | " << f.exchanges << " | " << f.requestBytes << " | "
          << f.replyBytes << " | " << seconds(f.waitUs / 1e6) << " | " << seconds(f.requestUs / 1e6)
          << " | " << seconds(f.chipUs / 1e6) << " | " << seconds(f.replyUs / 1e6) << " | "
          << seconds(f.timerUs / 1e6) << " | " << seconds(f.totalUs / 1e6) << " |\n";
    }
    return o.str();
}

std::string Report::machineText() const {
    std::ostringstream o;
    o << "- CPUs (nproc): " << machine.cpus << "\n"
      << "- CPU model (/proc/cpuinfo): " << machine.cpuModel << "\n"
      << "- Kernel: " << machine.kernel << "\n"
      << "- Load average (/proc/loadavg) before: " << machine.loadBefore
      << "; after: " << machine.loadAfter << "\n";
    // Gathers the load of every run, failed ones included, since it describes the machine and not
    // the jobs.
    std::vector<double> loads;
    for (const JobResult &j : jobs)
        for (const RunResult &r : j.runs)
            loads.push_back(r.load);
    // front() and back() need a vector that is not empty. Once sorted, they are the smallest and
    // largest load.
    if (!loads.empty()) {
        std::sort(loads.begin(), loads.end());
        o << "- 1-minute load average at the start of each run: " << fmt("%.2f", loads.front())
          << " at least, " << fmt("%.2f", median(loads)) << " in the median, "
          << fmt("%.2f", loads.back()) << " at most\n";
    }
    o << "- Run: " << machine.date << ", " << runs << " runs per job, " << fmt("%.0f", benchS / 60)
      << " minutes in all\n";
    return o.str();
}

// Tells the reader how far the floor can be relied on. If the line does not pace the host's bytes,
// runs can finish below the floor and the ratios look better than they should. The text names 256
// bytes and 259 characters outright, so it has to be changed along with the frame size that the
// probe uses.
std::string Report::probeText() const {
    std::ostringstream o;
    if (!probe.ok) {
        o << "The probe of mirx-sim's line failed (" << probe.error << ").";
        return o.str();
    }
    o << "A 256-byte WRITE frame to the SRAM of mirx-sim (no programming time) was acknowledged "
      << fmt("%.2f", probe.frameAckUs / 1000) << " ms after it was written; the line needs "
      << fmt("%.2f", probe.pacedAckUs / 1000) << " ms for it (259 characters). "
      << (probe.requestsPaced
              ? "mirx-sim paces the host's bytes as a UART does, so the floor is the one a run "
                "on it can reach."
              : "**mirx-sim took the host's bytes faster than the line carries them: the runs "
                "can beat the floor, and wall / floor understates their cost.**");
    return o.str();
}

namespace {

// One cause of the time above the floor, with what would remove it.
struct Cause {
    // The findings join the three as "- s s, where: closer.", so both texts are fragments that
    // begin in lower case and end without a full stop.
    double s;
    std::string where;
    std::string closer;
};

std::string kindTable(const TimeSplit &s) {
    // A copy, because the split is const and its order has to stay as it is.
    std::vector<KindSplit> kinds = s.kinds;
    std::sort(kinds.begin(), kinds.end(), [](const KindSplit &a, const KindSplit &b) {
        // Sorts by the time above the floor, not by the time itself: a kind with 1.0 s measured
        // and 0.5 s floor comes before one with 5.0 s and 4.8 s.
        return a.measuredS - a.floorS > b.measuredS - b.floorS;
    });
    std::ostringstream o;
    o << "| Exchange | Count | Floor (s) | Measured (s) | Host turnarounds (s) | Turnaround "
         "median / 90 % (us) | After fixed waits (s) | Adapter timer (s) | mirx-sim late (s) | "
         "Requests in pieces (s) |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const KindSplit &k : kinds)
        o << "| " << k.what << " | " << k.count << " | " << ms(k.floorS) << " | " << ms(k.measuredS)
          << " | " << ms(k.turnS) << " | "
          << (k.turns > 0 ? fmt("%.0f", k.turnMedianUs) + " / " + fmt("%.0f", k.turnP90Us) : "")
          << " | " << ms(k.waitedS) << " | " << ms(k.adapterS) << " | " << ms(k.chipLateS) << " | "
          << ms(k.requestS) << " |\n";
    return o.str();
}

// The kind of exchange with the most host turnaround.
const KindSplit *mostTurnaround(const TimeSplit &s) {
    // Stays null if the split has no kinds, which the caller has to test. On a tie the first kind
    // is kept. The result points into the split passed in and lasts no longer than that.
    const KindSplit *best = nullptr;
    for (const KindSplit &k : s.kinds)
        if (!best || k.turnS > best->turnS)
            best = &k;
    return best;
}

} // namespace

// Writes a section for each job that ran but missed a target: what was missed, where the time went
// and what would bring it back. The detail comes from the median run, while the verdicts use the
// medians over all runs, so the figures can differ slightly. Helper jobs are explained by the
// phases of the helper, the others by the causes of the time above the floor.
std::string Report::findingsText() const {
    std::ostringstream o;
    bool any = false;
    for (const JobResult &j : jobs) {
        if (!j.ok || allMet(j))
            continue;
        any = true;
        // Not null here: j.ok needs at least one ok run, and summarise() then sets the median run.
        const RunResult &run = *j.median();
        if (j.job.stub) {
            const HelperSplit &h = run.helper;
            const double r = helperRatio(j);
            o << "### `" << j.job.id << "`: " << j.job.title() << "\n\nMissed:";
            if (!wallMet(j)) {
                // A ratio within the limit prints nothing here; the target was then missed by the
                // number of helper runs, which the next test reports. Both texts appear if both
                // were missed.
                if (r <= 0)
                    o << " not measured against `" << j.job.without << "` (not run, or failed);";
                else if (r > j.job.maxOverWithout)
                    o << " " << ratio(r) << " x `" << j.job.without << "` (limit "
                      << fmt("%.2f", j.job.maxOverWithout) << ");";
                if (!helperRunsMet(j))
                    o << " " << h.runs << " helper runs in the transcript (at least "
                      << j.job.minHelperRuns << ");";
            }
            if (!cpuMet(j))
                o << " CPU " << percent(j.cpuShare) << " of the wall time (limit "
                  << percent(kMaxCpuShare) << ");";
            if (!rssMet(j))
                o << " peak RSS " << mib(j.rssKb) << " MiB (limit " << mib(rssLimitKb(j.imageBytes))
                  << " MiB);";
            o << " measured on the run with the median wall time (" << seconds(run.usage.wallS)
              << " s).\n\n";
            if (h.runs == 0)
                o << "The console ran no helper: its transcript holds no GO into the SRAM above "
                     "the bootloader's 2 KB. A console without the helper (or one that fell back "
                     "to reading back) does the job as with `--no-stub`.\n\n";
            else
                o << "Of its " << ms(run.usage.wallS) << " s the helper took " << ms(h.totalS())
                  << " s (" << h.runs << " runs): writing it " << ms(h.writeS) << " s in "
                  << h.writes << " WRITE commands, the runs " << ms(h.runS) << " s (the core's "
                  << ms(h.busyS) << " s), the resets " << ms(h.resetS) << " s, the wake-ups "
                  << ms(h.wakeS) << " s (" << h.wakeUps << " bytes, " << h.unanswered
                  << " unanswered), reading the results " << ms(h.readS)
                  << " s; the rest of the job " << ms(run.usage.wallS - h.totalS())
                  << " s. Fewer runs (more of the work in each, up to the 100 ms a run may "
                     "take) and waking the chip as soon as its run is due shorten the helper's "
                     "part; the rest is the job's exchanges with the flash.\n\n";
            continue;
        }
        const TimeSplit &s = run.split;
        const double wall = consoleWall(j, run);
        // Can be zero or negative when the run was as fast as the floor or faster, for example if
        // its target was missed on CPU or memory only. The shares further down are left blank in
        // that case.
        const double gap = wall - j.floorS();
        // At least 1, as it is a divisor. This count comes from the floor, while splitTable()
        // divides by the split's own count of model exchanges.
        const int exchanges = std::max(1, j.floor.exchanges);
        const double wakeUpsPerExchange = static_cast<double>(run.usage.wakeUps) / exchanges;
        o << "### `" << j.job.id << "`: " << j.job.title() << "\n\n";
        o << "Missed:";
        if (!wallMet(j)) {
            // The ELF case applies only if the job is within its floor limit, because then the
            // miss must come from the comparison with the HEX job. Otherwise the floor ratio is
            // the one reported.
            if (isGang(j) && find(kGangAloneJob))
                o << " the gang took " << ratio(pairedRatio(kGangJob, kGangAloneJob))
                  << " x one alone (limit " << fmt("%.2f", kMaxGangOverOne) << ");";
            else if (j.job.id == kElfJob && find(kHexJob) &&
                     j.wallS / j.floorS() <= j.job.maxWallOverFloor)
                o << " the ELF job took " << ratio(pairedRatio(kElfJob, kHexJob))
                  << " x the HEX job, the same bytes both ways: "
                  << (sameTraffic(kElfJob, kHexJob) ? "yes" : "no") << ";";
            else
                o << " wall / floor " << ratio(j.wallS / j.floorS()) << " (limit "
                  << fmt("%.2f", j.job.maxWallOverFloor) << ");";
        }
        if (!cpuMet(j))
            o << " CPU " << percent(j.cpuShare) << " of the wall time (limit "
              << percent(kMaxCpuShare) << ");";
        if (!rssMet(j))
            o << " peak RSS " << mib(j.rssKb) << " MiB (limit " << mib(rssLimitKb(j.imageBytes))
              << " MiB);";
        o << " measured on the run with the median wall time (" << seconds(wall) << " s"
          << (isGang(j) ? ", its first console" : "") << ", floor " << seconds(j.floorS())
          << " s).\n\n";

        if (!s.read) {
            o << "The run left no transcript to measure.\n\n";
            continue;
        }
        // The split by cause needs each exchange of the transcript paired with one of the model.
        // Without that, the section ends with the total gap and the part outside the exchanges.
        if (!s.matched) {
            o << "The transcript does not hold the model's exchanges (" << s.mismatch
              << "), so the time is not split by exchange: " << ms(gap)
              << " s above the floor, of which " << ms(s.outsideS)
              << " s outside the exchanges (start and exit).\n\n";
            continue;
        }
        // Where the time above the floor went, and what would remove each part.
        std::vector<Cause> causes;
        // The time is divided by the number of console runs in the job: 2 s for a demo job reads
        // as 0.500 s per run.
        causes.push_back(
            {s.outsideS,
             "start and exit: from the console's start to its first byte and from its last byte "
             "to its exit, " +
                 ms(s.outsideS / invocations(j)) + " s per console run",
             "a console that reaches its first byte sooner after it starts (less loading and "
             "set-up before the port is opened and the chip woken) and ends sooner after its "
             "last reply"});
        {
            const KindSplit *k = mostTurnaround(s);
            std::string where = "host turnarounds: from having a reply to sending the next "
                                "request, " +
                                fmt("%.0f", s.turnMedianUs) + " us in the median and " +
                                fmt("%.0f", s.turnP90Us) + " us at the 90th percentile";
            // The kind is named only if the split has any, as mostTurnaround() returns null for an
            // empty list.
            if (k)
                where += "; the most after " + std::string(k->what) + " (" + ms(k->turnS) +
                         " s over " + std::to_string(k->count) + ")";
            std::string closer = "the console woke " + fmt("%.1f", wakeUpsPerExchange) +
                                 " times per exchange (voluntary context switches): ";
            // The number of wake-ups decides the advice. With 900 wake-ups over 200 exchanges, 4.5
            // each, the text points at reading replies in small pieces; with 400, 2.0 each, it
            // points at the console's own work and the scheduler.
            closer += wakeUpsPerExchange > 3
                          ? "collecting each reply with one wake-up once its last byte is due, "
                            "instead of a poll and a read for every few bytes, and writing the "
                            "next request at once"
                          : "the time is the console's own work between a reply and its next "
                            "request and the scheduler's delay in waking it (the 90th percentile "
                            "shows the machine's load); handing the next request to the port "
                            "within the same wake-up that completes the reply";
            causes.push_back({s.turnS, where, closer});
        }
        // The test also guards the division for the average: 0.02 s over 10 waits gives 2.00 ms
        // past the end of each.
        if (s.waitedTurns > 0)
            causes.push_back(
                {s.waitedS,
                 "after the fixed waits: " + std::to_string(s.waitedTurns) +
                     " waits that "
                     "outlasted their reply, " +
                     fmt("%.2f", s.waitedS * 1000 / s.waitedTurns) +
                     " ms past the end of each on average",
                 "ending each fixed wait at its deadline on the monotonic clock (the stated time "
                 "and a margin well under a millisecond) instead of sleeping past it"});
        // The advice depends on the mode: in the standard mode it is to ask for low latency,
        // otherwise it is to set the adapter itself for drivers that refuse the request.
        causes.push_back(
            {s.adapterS,
             "the adapter's latency timer holding replies longer than the floor's 1 ms (the port's "
             "low-latency flag was set " +
                 std::to_string(s.notes.lowLatencyOn) + " times in the transcript)",
             j.job.mode == Mode::Standard
                 ? "asking for low latency in the standard mode too (ASYNC_LOW_LATENCY through "
                   "TIOCSSERIAL when the port is opened), or the adapter's own latency setting "
                   "at 1 ms"
                 : "where the driver refuses ASYNC_LOW_LATENCY, the adapter's own latency "
                   "setting at 1 ms (e.g. its latency_timer in sysfs); the programmer cannot "
                   "shorten the timer otherwise"});
        causes.push_back({s.chipLateS, "mirx-sim's replies leaving later than the model has them",
                          "nothing in the console: the simulator runs late under the machine's "
                          "load (a quieter machine)"});
        causes.push_back({s.requestS,
                          "requests reaching the chip later than back to back (written in "
                          "pieces with pauses between)",
                          "writing each request to the port in one write"});
        // Largest first. The table needs this for its order, and the list of remedies needs it
        // because its first entry is treated differently.
        std::sort(causes.begin(), causes.end(),
                  [](const Cause &a, const Cause &b) { return a.s > b.s; });

        o << "Of the " << ms(gap) << " s above the floor over " << s.wireExchanges
          << " exchanges:\n\n| Where | Seconds | Share of the gap |\n|---|--:|--:|\n";
        // Causes under half a millisecond would show as 0.000, the same bound that ms() uses, so
        // they get no row.
        for (const Cause &c : causes)
            if (c.s >= 0.0005)
                o << "| " << c.where << " | " << ms(c.s) << " | "
                  << (gap > 0 ? percent(c.s / gap) : std::string("")) << " |\n";
        o << "\nBy kind of exchange, the most time above the floor first:\n\n" << kindTable(s);
        o << "\nWhat would close it:\n\n";
        // The largest cause is named however small its share, as long as it is above zero. Each
        // further one must make up at least 15 % of the gap: of 1.2, 0.5 and 0.2 s in a gap of 2
        // s, with the bound at 0.3 s, the first two are named.
        int named = 0;
        for (const Cause &c : causes) {
            if (c.s <= 0 || (named > 0 && c.s < 0.15 * gap))
                continue;
            o << "- " << ms(c.s) << " s, " << c.where << ": " << c.closer << ".\n";
            ++named;
        }
        if (!cpuMet(j)) {
            // Set against the wake-ups below to show how many bytes each one brought in. The same
            // bound of 3 wake-ups per exchange as above chooses between the two explanations.
            const double replyBytes = static_cast<double>(j.floor.replyBytes);
            o << "- CPU: the console used " << ms(run.usage.userS) << " s of user and "
              << ms(run.usage.sysS) << " s of system time; it woke " << run.usage.wakeUps
              << " times for " << j.floor.exchanges << " exchanges and " << fmt("%.0f", replyBytes)
              << " bytes from the chip (" << fmt("%.1f", wakeUpsPerExchange) << " per exchange, "
              << fmt("%.1f", run.usage.wakeUps > 0 ? replyBytes / run.usage.wakeUps : 0)
              << " reply bytes per wake-up): "
              << (wakeUpsPerExchange > 3
                      ? "waking once per reply (sleeping until its last byte is due, then one "
                        "read) cuts the system time with the wake-ups"
                      : "the time is spent per exchange, not per byte: less work per exchange "
                        "(fewer system calls around each write and read)")
              << ".\n";
        }
        if (!rssMet(j))
            o << "- Memory: " << mib(j.rssKb) << " MiB at the peak for an image of "
              << fmt("%.0f", static_cast<double>(j.imageBytes) / 1024)
              << " KiB: holding the image once, without copies per step.\n";
        if (isGang(j) && !run.gang.empty()) {
            // The slowest of the consoles, while the split above follows the first one, so the two
            // times may differ. The text speaks of four consoles and four processes outright and
            // does not count them.
            double slowest = 0;
            for (const Usage &u : run.gang)
                slowest = std::max(slowest, u.wallS);
            o << "- Gang: four consoles on four chips at once; the slowest took "
              << seconds(slowest) << " s, one alone "
              << seconds(find(kGangAloneJob) ? find(kGangAloneJob)->wallS : 0)
              << " s in the median: the consoles compete for the machine's " << machine.cpus
              << " CPUs (their CPU share above) with mirx-sim's four processes.\n";
        }
        o << "\n";
    }
    if (!any)
        o << "Every job met its targets.\n";
    return o.str();
}

// Writes one file per kind of job, with a row per image size and a wall time and floor for each
// mode. The first file that fails ends the work, so a false result can leave the other file
// unwritten.
bool Report::writePlotData(const std::string &dir, JobRunner &runner) const {
    // Time against image size: measured walls (? where not run) and the floors of both modes.
    const struct {
        Kind kind;
        const char *file;
    } kinds[] = {{Kind::Download, "edv.dat"}, {Kind::Upload, "upload.dat"}};
    for (const auto &k : kinds) {
        std::ofstream out(dir + "/" + k.file);
        out << "# KiB default_wall default_floor fast_wall fast_floor\n";
        for (int kb : {16, 64, 256}) {
            out << kb;
            // The order of the modes gives the order of the columns and must match the heading
            // written above: the default mode first, then the fast one.
            for (Mode mode : {Mode::Standard, Mode::Fast}) {
                const Job job = plotJob(k.kind, mode, kb);
                const JobResult *measured = nullptr;
                // A measured job stands for a point only if all these settings agree, since
                // another erase, line speed, latency timer or the helper would shift its time off
                // the curve. If several jobs fit, the last one in the list is used.
                for (const JobResult &j : jobs)
                    if (j.job.kind == k.kind && j.job.mode == mode && j.job.imageKb == kb &&
                        j.job.model == job.model && j.job.layout == Layout::Random &&
                        j.job.erase == Erase::Whole && j.job.verify == job.verify &&
                        j.job.baud == job.baud && j.job.latencyMs == 0 && !j.job.stub &&
                        j.job.staleUnit < 0 && j.ok)
                        measured = &j;
                // The floor is computed from the model's exchanges for the plot job, so the floor
                // curves are complete even where no job was measured.
                const Session s = runner.session(job);
                out << " " << (measured ? fmt("%.3f", measured->wallS) : "?") << " "
                    << fmt("%.3f", floorOf(s.exchanges(), job.floorLine()).totalUs / 1e6);
            }
            out << "\n";
        }
        // A file that could not be opened shows up here, as the stream then stays in its failed
        // state and the writes before it do nothing.
        if (!out)
            return false;
    }
    return true;
}

// One row per run, failed ones included, with the unrounded split of each run where the tables
// show only the median run. Rows and heading are written separately, so a new column has to go
// into the same place in both. The ok and matched flags come out as 1 or 0, and runs are counted
// from 1.
bool Report::writeTsv(const std::string &path) const {
    std::ofstream out(path);
    out << "job\trun\tload\tok\twall_s\tuser_s\tsys_s\tmaxrss_kb\twakeups\tfloor_s\toutside_s\t"
           "turn_s\twaited_s\tadapter_s\tsim_late_s\trequest_s\texchanges\tmatched\t"
           "helper_runs\thelper_write_s\thelper_run_s\thelper_reset_s\thelper_wake_s\t"
           "helper_read_s\tproblem\n";
    for (const JobResult &j : jobs) {
        for (size_t i = 0; i < j.runs.size(); ++i) {
            const RunResult &r = j.runs[i];
            const TimeSplit &s = r.split;
            out << j.job.id << "\t" << i + 1 << "\t" << r.load << "\t" << r.ok << "\t"
                << r.usage.wallS << "\t" << r.usage.userS << "\t" << r.usage.sysS << "\t"
                << r.usage.maxRssKb << "\t" << r.usage.wakeUps << "\t" << j.floorS() << "\t"
                << s.outsideS << "\t" << s.turnS << "\t" << s.waitedS << "\t" << s.adapterS << "\t"
                << s.chipLateS << "\t" << s.requestS << "\t" << s.wireExchanges << "\t" << s.matched
                << "\t" << r.helper.runs << "\t" << r.helper.writeS << "\t" << r.helper.runS << "\t"
                << r.helper.resetS << "\t" << r.helper.wakeS << "\t" << r.helper.readS << "\t"
                << r.problem << "\n";
        }
    }
    return static_cast<bool>(out);
}

// Builds every section first, whether or not the template asks for it, then replaces each
// placeholder wherever it occurs. A placeholder that is not in the list stays in the text as it
// is. The closing @ keeps @HELPER@ from matching the start of @HELPER_SPLIT@.
std::string Report::fill(const std::string &templateText) const {
    const std::pair<const char *, std::string> fields[] = {
        {"@MACHINE@", machineText()},
        {"@PROBE@", probeText()},
        {"@JOBS@", jobsTable()},
        {"@RESULTS@", resultsTable()},
        {"@TARGETS@", targetsTable()},
        {"@SPLIT@", splitTable()},
        {"@FLOORS@", floorTable()},
        {"@RUNS@", std::to_string(runs)},
        {"@COMPARISONS@", comparisonsText()},
        {"@FINDINGS@", findingsText()},
        {"@HELPER@", helperTable()},
        {"@HELPER_SPLIT@", helperSplitTable()},
    };
    std::string text = templateText;
    for (const auto &f : fields) {
        // The search goes on behind the inserted text, so a section that held its own placeholder
        // would not be expanded again without end.
        for (size_t at = text.find(f.first); at != std::string::npos;
             at = text.find(f.first, at + f.second.size()))
            text.replace(at, std::string(f.first).size(), f.second);
    }
    return text;
}

} // namespace bench
