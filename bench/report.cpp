#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace bench {

namespace {

std::string fmt(const char *format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string seconds(double s) {
    return fmt("%.2f", s);
}

std::string ratio(double r) {
    return fmt("%.3f", r);
}

std::string percent(double share) {
    return fmt("%.1f %%", share * 100);
}

std::string mib(double kb) {
    return fmt("%.1f", kb / 1024);
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string firstLineOf(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool isGang(const JobResult &j) {
    return j.job.kind == Kind::Gang;
}

std::string counterpart(const std::string &id, const char *from, const char *to) {
    const size_t at = id.rfind(from);
    if (at == std::string::npos || at + std::string(from).size() != id.size())
        return {};
    return id.substr(0, at) + to;
}

} // namespace

double rssLimitKb(int64_t imageBytes) {
    return 2.0 * static_cast<double>(imageBytes) / 1024 + 16 * 1024;
}

std::string loadAverage() {
    return firstLineOf("/proc/loadavg");
}

double loadNow() {
    return std::atof(loadAverage().c_str());
}

Machine describeMachine() {
    Machine m;
    m.cpus = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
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
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    m.date = date;
    return m;
}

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
                share = 0;
                for (const Usage &u : r.gang)
                    share = std::max(share, u.wallS > 0 ? u.cpuS() / u.wallS : 0);
            }
            shares.push_back(share);
            rss.push_back(static_cast<double>(r.usage.maxRssKb));
            wakeUps.push_back(static_cast<double>(r.usage.wakeUps));
        }
        j.ok = !walls.empty() && walls.size() == j.runs.size();
        j.wallS = median(walls);
        j.cpuShare = median(shares);
        j.rssKb = median(rss);
        j.wakeUps = median(wakeUps);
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

const Floor &Report::targetFloor(const JobResult &j) const {
    return probe.requestsPaced ? j.lineFloor : j.simFloor;
}

double Report::gangRatio() const {
    const JobResult *gang = find("gang-64k-fast");
    const JobResult *one = find("edv-64k-fast");
    if (!gang || !one)
        return 0;
    std::vector<double> ratios;
    for (size_t i = 0; i < gang->runs.size() && i < one->runs.size(); ++i)
        if (gang->runs[i].ok && one->runs[i].ok && one->runs[i].usage.wallS > 0)
            ratios.push_back(gang->runs[i].usage.wallS / one->runs[i].usage.wallS);
    return median(ratios);
}

const JobResult *Report::find(const std::string &id) const {
    for (const JobResult &j : jobs)
        if (j.job.id == id)
            return &j;
    return nullptr;
}

namespace {

struct TargetRow {
    std::string what;
    std::string limit;
    std::string worstJob;
    double worst = 0;
    std::string worstText;
    bool met = true;
    bool any = false;
};

} // namespace

// Every target with its worst job.
static std::vector<TargetRow> targetRows(const Report &rep) {
    std::vector<TargetRow> rows;
    for (Mode mode : {Mode::Standard, Mode::Fast}) {
        TargetRow t;
        t.what = std::string(modeName(mode)) + " mode: wall / floor";
        t.limit = "<= " + ratio(kMaxWallOverFloor);
        for (const JobResult &j : rep.jobs) {
            if (j.job.mode != mode || isGang(j) || !j.ok)
                continue;
            const double r = j.wallS / (rep.targetFloor(j).totalUs / 1e6);
            if (!t.any || r > t.worst) {
                t.worst = r;
                t.worstJob = j.job.id;
                t.worstText = ratio(r);
            }
            t.any = true;
            t.met = t.met && r <= kMaxWallOverFloor;
        }
        rows.push_back(t);
    }
    for (Mode mode : {Mode::Standard, Mode::Fast}) {
        TargetRow t;
        t.what = std::string(modeName(mode)) + " mode: console CPU time / wall";
        t.limit = "<= " + percent(kMaxCpuShare);
        for (const JobResult &j : rep.jobs) {
            if (j.job.mode != mode || !j.ok)
                continue;
            if (!t.any || j.cpuShare > t.worst) {
                t.worst = j.cpuShare;
                t.worstJob = j.job.id;
                t.worstText = percent(j.cpuShare);
            }
            t.any = true;
            t.met = t.met && j.cpuShare <= kMaxCpuShare;
        }
        rows.push_back(t);
    }
    {
        TargetRow t;
        t.what = "peak RSS of the console / (2 x image + 16 MiB)";
        t.limit = "<= 1";
        for (const JobResult &j : rep.jobs) {
            if (!j.ok)
                continue;
            const double share = j.rssKb / rssLimitKb(j.imageBytes);
            if (!t.any || share > t.worst) {
                t.worst = share;
                t.worstJob = j.job.id;
                t.worstText = mib(j.rssKb) + " MiB of " + mib(rssLimitKb(j.imageBytes)) + " MiB";
            }
            t.any = true;
            t.met = t.met && share <= 1;
        }
        rows.push_back(t);
    }
    {
        TargetRow t;
        t.what = "4 programs on 4 chips at once / one program alone";
        t.limit = "<= " + fmt("%.2f", kMaxGangOverOne);
        const JobResult *gang = rep.find("gang-64k-fast");
        const JobResult *one = rep.find("edv-64k-fast");
        const double r = rep.gangRatio();
        if (gang && one && r > 0) {
            t.any = true;
            t.worst = r;
            t.worstJob = gang->job.id;
            t.worstText = ratio(r) + " (medians " + seconds(gang->wallS) + " s and " +
                          seconds(one->wallS) + " s)";
            t.met = r <= kMaxGangOverOne;
        }
        rows.push_back(t);
    }
    return rows;
}

std::string Report::summaryText() const {
    std::ostringstream o;
    char line[512];
    std::snprintf(line, sizeof line, "%-22s %9s %9s %7s %9s %7s %7s %8s %8s\n", "job", "wall s",
                  "floor s", "w/f", "simfl s", "w/simf", "cpu", "rss MiB", "speedup");
    o << line;
    for (const JobResult &j : jobs) {
        const JobResult *fast = find(counterpart(j.job.id, "-default", "-fast"));
        std::string speedup = "";
        if (fast && fast->ok && j.ok && fast->wallS > 0)
            speedup = fmt("%.2f", j.wallS / fast->wallS);
        std::snprintf(line, sizeof line,
                      "%-22s %9.2f %9.2f %7.3f %9.2f %7.3f %6.1f%% %8.1f %8s%s\n", j.job.id.c_str(),
                      j.wallS, j.lineFloor.totalUs / 1e6, j.wallS / (j.lineFloor.totalUs / 1e6),
                      j.simFloor.totalUs / 1e6, j.wallS / (j.simFloor.totalUs / 1e6),
                      j.cpuShare * 100, j.rssKb / 1024, speedup.c_str(), j.ok ? "" : "  FAILED");
        o << line;
    }
    o << "\nTargets (" << (probe.requestsPaced ? "line floor" : "mirx-sim floor") << "):\n";
    for (const TargetRow &t : targetRows(*this)) {
        o << "  " << t.what << " " << t.limit << ": ";
        if (!t.any)
            o << "not measured\n";
        else
            o << (t.met ? "met" : "NOT met") << " (worst " << t.worstJob << ": " << t.worstText
              << ")\n";
    }
    return o.str();
}

std::string Report::resultsTable() const {
    std::ostringstream o;
    o << "| Job | Mode | Chip | Wall (s) | Floor (s) | Wall / floor | Floor on mirx-sim (s) | "
         "Wall / that floor | CPU / wall | Peak RSS (MiB) | Speed-up of the fast mode |\n"
      << "|---|---|---|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const JobResult &j : jobs) {
        const JobResult *slow = find(counterpart(j.job.id, "-fast", "-default"));
        std::string speedup = "";
        if (slow && slow->ok && j.ok && j.wallS > 0)
            speedup = fmt("%.2f", slow->wallS / j.wallS) + " x";
        const double lf = j.lineFloor.totalUs / 1e6, sf = j.simFloor.totalUs / 1e6;
        o << "| " << j.job.title() << " | " << modeName(j.job.mode) << " | " << j.job.model
          << " (type " << j.job.chipType << ", " << j.job.flashKb << " KB) | ";
        if (!j.ok) {
            o << "failed | " << seconds(lf) << " | | " << seconds(sf) << " | | | | |\n";
            continue;
        }
        o << seconds(j.wallS) << " | " << seconds(lf) << " | " << ratio(j.wallS / lf) << " | "
          << seconds(sf) << " | " << ratio(j.wallS / sf) << " | " << percent(j.cpuShare) << " | "
          << mib(j.rssKb) << " | " << speedup << " |\n";
    }
    return o.str();
}

std::string Report::targetsTable() const {
    std::ostringstream o;
    o << "| Target | Limit | Worst job | Its value | Met |\n|---|---|---|---|---|\n";
    for (const TargetRow &t : targetRows(*this)) {
        o << "| " << t.what << " | " << t.limit << " | ";
        if (!t.any)
            o << "not measured | | |\n";
        else
            o << t.worstJob << " | " << t.worstText << " | " << (t.met ? "yes" : "**no**")
              << " |\n";
    }
    return o.str();
}

std::string Report::splitTable() const {
    std::ostringstream o;
    o << "| Job | Wall (s) | Floor on mirx-sim (s) | Wall - floor (s) | Start and exit (s) | "
         "Host turnarounds (s) | of which after fixed waits (s) | Requests in pieces (s) | "
         "mirx-sim late (s) | Exchanges | Turnaround median / 90 % (us) | Console wake-ups per "
         "exchange |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const JobResult &j : jobs) {
        if (j.medianRun < 0)
            continue;
        const RunResult &r = j.runs[static_cast<size_t>(j.medianRun)];
        const TimeSplit &s = r.split;
        const double wall = isGang(j) ? r.gang.front().wallS : r.usage.wallS;
        const double sf = j.simFloor.totalUs / 1e6;
        o << "| " << j.job.id << (isGang(j) ? " (chip 1)" : "") << " | " << seconds(wall) << " | "
          << seconds(sf) << " | " << fmt("%.3f", wall - sf) << " | " << fmt("%.3f", s.outsideS)
          << " | " << fmt("%.3f", s.hostExcessS) << " | ";
        if (s.waitedTurns > 0)
            o << fmt("%.3f", s.waitedExcessS) << " (" << s.waitedTurns << " waits, median "
              << fmt("%.2f", s.waitedMedianUs / 1000) << " ms)";
        o << " | " << fmt("%.3f", s.requestS) << " | " << fmt("%.3f", s.simLateS) << " | ";
        if (s.matched)
            o << s.wireExchanges;
        else
            o << s.wireExchanges << " (model " << s.modelExchanges << ")";
        o << " | " << fmt("%.0f", s.turnMedianUs) << " / " << fmt("%.0f", s.turnP90Us) << " | "
          << fmt("%.1f", static_cast<double>(r.usage.wakeUps) / std::max(1, s.modelExchanges))
          << " |\n";
    }
    return o.str();
}

std::string Report::floorTable() const {
    std::ostringstream o;
    o << "| Job | Exchanges | Bytes to the chip | Bytes from the chip | Fixed waits (s) | "
         "Requests on the wire (s) | Chip work (s) | Replies on the wire (s) | Floor (s) |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const JobResult &j : jobs) {
        const Floor &f = j.lineFloor;
        o << "| " << j.job.id << " | " << f.exchanges << " | " << f.requestBytes << " | "
          << f.replyBytes << " | " << seconds(f.waitUs / 1e6) << " | " << seconds(f.requestUs / 1e6)
          << " | " << seconds(f.chipUs / 1e6) << " | " << seconds(f.replyUs / 1e6) << " | "
          << seconds(f.totalUs / 1e6) << " |\n";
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
    std::vector<double> loads;
    for (const JobResult &j : jobs)
        for (const RunResult &r : j.runs)
            loads.push_back(r.load);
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

std::string Report::probeText() const {
    std::ostringstream o;
    if (!probe.ok) {
        o << "The probe of mirx-sim's line failed (" << probe.error
          << "); the targets are judged against the floor on mirx-sim.";
        return o.str();
    }
    o << "A 256-byte WRITE frame to the SRAM of mirx-sim (no programming time) was acknowledged "
      << fmt("%.2f", probe.frameAckUs / 1000) << " ms after it was written; on a line that paces "
      << "both ways it takes " << fmt("%.2f", probe.pacedAckUs / 1000) << " ms (259 characters). "
      << (probe.requestsPaced
              ? "mirx-sim paces the host's bytes too, so the floor on mirx-sim is the floor of "
                "the line and the targets are judged against it."
              : "mirx-sim takes the host's bytes the moment they are written and paces only its "
                "own replies, so a run can beat the floor of the line; the targets are judged "
                "against the floor on mirx-sim, the same critical path with every request taking "
                "no time on the wire (the stricter of the two).");
    return o.str();
}

std::string Report::findingsText() const {
    std::ostringstream o;
    for (Mode mode : {Mode::Standard, Mode::Fast}) {
        const JobResult *worst = nullptr;
        double worstRatio = 0;
        for (const JobResult &j : jobs) {
            if (j.job.mode != mode || isGang(j) || !j.ok || j.medianRun < 0)
                continue;
            const double r = j.wallS / (targetFloor(j).totalUs / 1e6);
            if (!worst || r > worstRatio) {
                worst = &j;
                worstRatio = r;
            }
        }
        if (!worst)
            continue;
        const RunResult &run = worst->runs[static_cast<size_t>(worst->medianRun)];
        const TimeSplit &t = run.split;
        const double floor = targetFloor(*worst).totalUs / 1e6;
        o << "- " << (mode == Mode::Fast ? "Fast" : "Default")
          << " mode, its highest wall / floor: `" << worst->job.id << "`, "
          << seconds(run.usage.wallS) << " s against " << seconds(floor) << " s ("
          << ratio(run.usage.wallS / floor) << "; the run with the median wall time). Of the "
          << fmt("%.3f", run.usage.wallS - floor)
          << " s above the floor: " << fmt("%.3f", t.outsideS)
          << " s from the console's start to its first byte and from its last byte to its exit; "
          << fmt("%.3f", t.hostExcessS) << " s of host turnarounds (from a reply, or the end of "
          << "its fixed wait, to the next request), ";
        if (t.waitedTurns > 0)
            o << "of which " << fmt("%.3f", t.waitedExcessS) << " s after " << t.waitedTurns
              << " fixed waits (" << fmt("%.2f", t.waitedMedianUs / 1000)
              << " ms per wait in the median, 1 ms of it the console's own: it sleeps until more "
                 "than the stated milliseconds have passed by sleeping one millisecond more), ";
        o << "the other turnarounds " << fmt("%.0f", t.turnMedianUs) << " us in the median and "
          << fmt("%.0f", t.turnP90Us) << " us at the 90th percentile over " << t.wireExchanges
          << " exchanges; " << fmt("%.3f", t.simLateS)
          << " s of replies that mirx-sim sent later than the model has them; "
          << fmt("%.3f", t.requestS) << " s of requests reaching the chip in pieces.\n";
    }
    for (Mode mode : {Mode::Standard, Mode::Fast}) {
        const JobResult *worst = nullptr;
        for (const JobResult &j : jobs)
            if (j.job.mode == mode && !isGang(j) && j.ok &&
                (!worst || j.cpuShare > worst->cpuShare))
                worst = &j;
        if (!worst)
            continue;
        const double replyBytes = static_cast<double>(worst->lineFloor.replyBytes);
        o << "- " << (mode == Mode::Fast ? "Fast" : "Default") << " mode, its highest CPU share: `"
          << worst->job.id << "`, " << percent(worst->cpuShare) << " of the wall time. The console "
          << "blocked and woke " << fmt("%.0f", worst->wakeUps) << " times (voluntary context "
          << "switches) for " << worst->lineFloor.exchanges << " exchanges and "
          << fmt("%.0f", replyBytes) << " bytes from the chip: "
          << fmt("%.1f", worst->wakeUps / std::max(1, worst->lineFloor.exchanges))
          << " wake-ups per exchange, "
          << fmt("%.1f", worst->wakeUps > 0 ? replyBytes / worst->wakeUps : 0)
          << " reply bytes per wake-up.\n";
    }
    {
        const JobResult *worst = nullptr;
        for (const JobResult &j : jobs)
            if (j.ok && (!worst || j.rssKb / rssLimitKb(j.imageBytes) >
                                       worst->rssKb / rssLimitKb(worst->imageBytes)))
                worst = &j;
        if (worst)
            o << "- Peak RSS: at most " << mib(worst->rssKb) << " MiB (`" << worst->job.id
              << "`, image " << fmt("%.0f", static_cast<double>(worst->imageBytes) / 1024)
              << " KiB, limit " << mib(rssLimitKb(worst->imageBytes)) << " MiB).\n";
    }
    const JobResult *gang = find("gang-64k-fast");
    const JobResult *one = find("edv-64k-fast");
    if (gang && one && gang->ok && one->ok && gang->medianRun >= 0) {
        const RunResult &g = gang->runs[static_cast<size_t>(gang->medianRun)];
        double slowest = 0;
        for (const Usage &u : g.gang)
            slowest = std::max(slowest, u.wallS);
        o << "- Gang: four consoles on four chips took " << seconds(gang->wallS)
          << " s in the median against " << seconds(one->wallS) << " s for one alone; run by run, "
          << "each gang against the one alone run just before it, " << ratio(gangRatio())
          << " in the median. The slowest console of the median gang run took " << seconds(slowest)
          << " s.\n";
    }
    return o.str();
}

bool Report::writePlotData(const std::string &dir, JobRunner &runner) const {
    // Time against image size: measured walls (? where not run) and the floors of both modes.
    const struct {
        Kind kind;
        const char *file;
    } kinds[] = {{Kind::EraseDownloadVerify, "edv.dat"}, {Kind::Upload, "upload.dat"}};
    for (const auto &k : kinds) {
        std::ofstream out(dir + "/" + k.file);
        out << "# KiB default_wall default_floor default_simfloor fast_wall fast_floor "
               "fast_simfloor\n";
        for (int kb : {16, 64, 256}) {
            out << kb;
            for (Mode mode : {Mode::Standard, Mode::Fast}) {
                const JobResult *measured = nullptr;
                for (const JobResult &j : jobs)
                    if (j.job.kind == k.kind && j.job.mode == mode && j.job.imageKb == kb &&
                        !j.job.sparse && j.ok)
                        measured = &j;
                // The chip of that size's jobs (the 256 KiB ones are on type-3 chips).
                Job job{"", k.kind, mode, "", 0, 64, kb};
                if (k.kind == Kind::Upload)
                    job = {"",
                           k.kind,
                           mode,
                           kb == 16   ? "MirxF041FPN1"
                           : kb == 64 ? "MirxF081FPN1"
                                      : "MirxG3C1CTN3",
                           kb == 256 ? 3 : 0,
                           kb,
                           kb};
                else if (kb == 256)
                    job = {"", k.kind, mode, "MirxG3E1CTN3", 3, 512, kb};
                const Session s = runner.session(job);
                out << " " << (measured ? fmt("%.3f", measured->wallS) : "?") << " "
                    << fmt("%.3f", floorOf(s.exchanges(), line, true).totalUs / 1e6) << " "
                    << fmt("%.3f", floorOf(s.exchanges(), line, false).totalUs / 1e6);
            }
            out << "\n";
        }
        if (!out)
            return false;
    }
    return true;
}

bool Report::writeTsv(const std::string &path) const {
    std::ofstream out(path);
    out << "job\trun\tload\tok\twall_s\tuser_s\tsys_s\tmaxrss_kb\tfloor_s\tsim_floor_s\toutside_s\t"
           "host_excess_s\trequest_s\tsim_late_s\texchanges\tproblem\n";
    for (const JobResult &j : jobs) {
        for (size_t i = 0; i < j.runs.size(); ++i) {
            const RunResult &r = j.runs[i];
            out << j.job.id << "\t" << i + 1 << "\t" << r.load << "\t" << r.ok << "\t"
                << r.usage.wallS << "\t" << r.usage.userS << "\t" << r.usage.sysS << "\t"
                << r.usage.maxRssKb << "\t" << j.lineFloor.totalUs / 1e6 << "\t"
                << j.simFloor.totalUs / 1e6 << "\t" << r.split.outsideS << "\t"
                << r.split.hostExcessS << "\t" << r.split.requestS << "\t" << r.split.simLateS
                << "\t" << r.split.wireExchanges << "\t" << r.problem << "\n";
        }
    }
    return static_cast<bool>(out);
}

std::string Report::fill(const std::string &templateText) const {
    const std::pair<const char *, std::string> fields[] = {
        {"@MACHINE@", machineText()},     {"@PROBE@", probeText()},
        {"@RESULTS@", resultsTable()},    {"@TARGETS@", targetsTable()},
        {"@SPLIT@", splitTable()},        {"@FLOORS@", floorTable()},
        {"@RUNS@", std::to_string(runs)}, {"@FINDINGS@", findingsText()},
    };
    std::string text = templateText;
    for (const auto &f : fields) {
        for (size_t at = text.find(f.first); at != std::string::npos;
             at = text.find(f.first, at + f.second.size()))
            text.replace(at, std::string(f.first).size(), f.second);
    }
    return text;
}

} // namespace bench
