#include "jobs.h"

#include "Hex2Bin.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr const char *kSmallModel = "MirxF041FPN1"; // chip type 0, 16 KB
constexpr const char *kModel64 = "MirxF081FPN1";    // chip type 0, 64 KB
constexpr const char *kModel256 = "MirxG3C1CTN3";   // chip type 3, 256 KB
constexpr const char *kModel512 = "MirxG3E1CTN3";   // chip type 3, 512 KB
constexpr int kGangSize = 4;
// Factory option bytes of chip types 0..6, the tail of a state file.
const uint8_t kFactoryOptions[16] = {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                     0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

std::string runName(const Job &job, int runIndex) {
    return job.id + "-" + std::to_string(runIndex + 1);
}

bool contains(const std::string &path, const std::string &text) {
    std::ifstream in(path);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

std::string tail(const std::string &path) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(all.begin(), all.end(), '\b', ' ');
    return all.size() > 300 ? all.substr(all.size() - 300) : all;
}

// Why an erase + download + verify run failed; empty when the console's exit status and output
// say that it went through.
std::string edvProblem(const Usage &u, const std::string &out) {
    if (u.status != 0)
        return "console exit status " + std::to_string(u.status) + ": " + tail(out);
    if (contains(out, "[KO]") || !contains(out, "verifying"))
        return "console output: " + tail(out);
    return {};
}

void makeDirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
}

void link(const std::string &target, const std::string &at) {
    ::unlink(at.c_str());
    ::symlink(target.c_str(), at.c_str());
}

} // namespace

std::string Job::title() const {
    std::string what;
    switch (kind) {
    case Kind::EraseDownloadVerify:
        what = std::string(sparse ? "sparse " : "") + "erase + download + verify";
        break;
    case Kind::Upload:
        what = "upload";
        break;
    case Kind::Demo:
        return "demo session (examples/demo.sh)";
    case Kind::Gang:
        return std::to_string(kGangSize) + " x erase + download + verify at once";
    }
    return what + " " + std::to_string(imageKb) + " KiB";
}

std::vector<Job> allJobs() {
    using K = Kind;
    const Mode D = Mode::Standard, F = Mode::Fast;
    return {
        {"edv-16k-default", K::EraseDownloadVerify, D, kModel64, 0, 64, 16},
        {"edv-16k-fast", K::EraseDownloadVerify, F, kModel64, 0, 64, 16},
        {"edv-64k-default", K::EraseDownloadVerify, D, kModel64, 0, 64, 64},
        {"edv-64k-fast", K::EraseDownloadVerify, F, kModel64, 0, 64, 64},
        // Right after the one alone, so that each round compares the two under the same load.
        {"gang-64k-fast", K::Gang, F, kModel64, 0, 64, 64},
        {"edv-64k-sparse-fast", K::EraseDownloadVerify, F, kModel64, 0, 64, 64, true},
        {"edv-256k-fast", K::EraseDownloadVerify, F, kModel512, 3, 512, 256},
        {"upload-16k-default", K::Upload, D, kSmallModel, 0, 16, 16},
        {"upload-16k-fast", K::Upload, F, kSmallModel, 0, 16, 16},
        {"upload-64k-default", K::Upload, D, kModel64, 0, 64, 64},
        {"upload-64k-fast", K::Upload, F, kModel64, 0, 64, 64},
        {"upload-256k-fast", K::Upload, F, kModel256, 3, 256, 256},
        {"demo-default", K::Demo, D, kModel64, 0, 64, 64},
        {"demo-fast", K::Demo, F, kModel64, 0, 64, 64},
    };
}

std::vector<uint8_t> makeImage(int64_t bytes, bool sparse, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> image(static_cast<size_t>(bytes), 0xFF);
    for (int64_t i = 0; i < bytes; ++i)
        if (!sparse || i % 16384 < 4096)
            image[static_cast<size_t>(i)] = static_cast<uint8_t>(random() >> 56);
    return image;
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool readFile(const std::string &path, std::vector<uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

JobRunner::JobRunner(const Paths &paths, const Line &line) : paths_(paths), line_(line) {
    makeDirs(paths_.work + "/images");
    makeDirs(paths_.work + "/runs");
}

std::string JobRunner::imageKey(const Job &job) {
    switch (job.kind) {
    case Kind::Demo:
        return "demo";
    case Kind::Upload:
        return "flash-" + std::to_string(job.flashKb) + "k";
    default:
        return "image-" + std::to_string(job.imageKb) + "k" + (job.sparse ? "-sparse" : "");
    }
}

const std::vector<uint8_t> &JobRunner::image(const Job &job) {
    const std::string key = imageKey(job);
    for (const auto &entry : images_)
        if (entry.first == key)
            return entry.second;
    std::vector<uint8_t> bytes;
    if (job.kind == Kind::Demo) {
        std::vector<uint8_t> text;
        readFile(paths_.demoHex, text);
        text.push_back(0);
        HexToBinData hex{};
        if (ConvertHexToBin(reinterpret_cast<const char *>(text.data()), &hex) == 0) {
            bytes.assign(hex.image, hex.image + hex.imageLength);
            std::free(hex.image);
        }
    } else {
        const int kb = job.kind == Kind::Upload ? job.flashKb : job.imageKb;
        bytes = makeImage(int64_t(kb) * 1024, job.sparse,
                          0x4D495258u + uint64_t(kb) * 2 + (job.sparse ? 1 : 0));
    }
    images_.emplace_back(key, std::move(bytes));
    writeFile(imageFile(job), images_.back().second);
    return images_.back().second;
}

std::string JobRunner::imageFile(const Job &job) const {
    return paths_.work + "/images/" + imageKey(job) + ".bin";
}

Session JobRunner::session(const Job &job) {
    Session s(job.mode, job.chipType, defaultChipTimes(job.chipType));
    const std::vector<uint8_t> &img = image(job);
    switch (job.kind) {
    case Kind::EraseDownloadVerify:
    case Kind::Gang:
        s.wakeUp();
        s.eraseAll();
        s.download(img, true);
        s.verify(static_cast<int64_t>(img.size()));
        break;
    case Kind::Upload:
        s.wakeUp();
        s.upload(job.flashKb);
        break;
    case Kind::Demo:
        s.wakeUp();
        s.eraseAll();
        s.download(img, true);
        s.verify(static_cast<int64_t>(img.size()));
        s.wakeUp();
        s.upload(job.flashKb);
        s.wakeUp();
        s.readOptionBytes();
        s.wakeUp();
        s.go();
        break;
    }
    return s;
}

std::vector<std::string> JobRunner::connect(const Job &job, const std::string &tty) const {
    std::vector<std::string> a{paths_.console, "-c", "--pn", tty, "--br", "115200"};
    if (job.mode == Mode::Fast)
        a.push_back("--fast");
    a.insert(a.end(), {"-i", job.model});
    return a;
}

double JobRunner::limitFor(const Job &job) {
    return 3 * floorOf(session(job).exchanges(), line_, true).totalUs / 1e6 + 30;
}

void JobRunner::analyse(const Job &job, const std::string &transcript, RunResult &r) {
    std::vector<WireExchange> wire;
    if (readTranscript(transcript, line_, wire))
        r.split = splitTime(wire, session(job).exchanges(), line_, r.usage.wallS);
}

RunResult JobRunner::run(const Job &job, int runIndex) {
    switch (job.kind) {
    case Kind::EraseDownloadVerify:
        return runEraseDownloadVerify(job, runIndex);
    case Kind::Upload:
        return runUpload(job, runIndex);
    case Kind::Demo:
        return runDemo(job, runIndex);
    case Kind::Gang:
        return runGang(job, runIndex);
    }
    return {};
}

RunResult JobRunner::runEraseDownloadVerify(const Job &job, int runIndex) {
    RunResult r;
    const std::string base = paths_.work + "/runs/" + runName(job, runIndex);
    const std::string transcript = base + ".wire.txt";
    image(job); // made and written on first use
    const std::string imagePath = imageFile(job);
    Sim sim;
    if (!sim.start(paths_.sim,
                   {"--model", job.model, "--baud", "115200", "--transcript", transcript},
                   r.problem))
        return r;
    std::vector<std::string> argv = connect(job, sim.tty());
    argv.insert(argv.end(), {"-e", "--all", "-d", "--fn", imagePath, "--v"});
    r.usage = bench::run(argv, base + ".out", base + ".err", limitFor(job));
    sim.stop();
    r.problem = edvProblem(r.usage, base + ".out");
    r.ok = r.problem.empty();
    analyse(job, transcript, r);
    return r;
}

RunResult JobRunner::runUpload(const Job &job, int runIndex) {
    RunResult r;
    const std::string base = paths_.work + "/runs/" + runName(job, runIndex);
    const std::string transcript = base + ".wire.txt";
    const std::string state = base + ".state.bin";
    const std::string uploaded = base + ".upload.bin";
    std::vector<uint8_t> flash = image(job);
    flash.insert(flash.end(), std::begin(kFactoryOptions), std::end(kFactoryOptions));
    writeFile(state, flash);
    ::unlink(uploaded.c_str());
    Sim sim;
    if (!sim.start(paths_.sim,
                   {"--model", job.model, "--baud", "115200", "--transcript", transcript, "--state",
                    state},
                   r.problem))
        return r;
    std::vector<std::string> argv = connect(job, sim.tty());
    argv.insert(argv.end(), {"-u", "--fn", uploaded});
    r.usage = bench::run(argv, base + ".out", base + ".err", limitFor(job));
    sim.stop();
    std::vector<uint8_t> got;
    if (r.usage.status != 0)
        r.problem =
            "console exit status " + std::to_string(r.usage.status) + ": " + tail(base + ".out");
    else if (!readFile(uploaded, got) || got != image(job))
        r.problem = "the uploaded file differs from the flash";
    r.ok = r.problem.empty();
    analyse(job, transcript, r);
    ::unlink(state.c_str());
    return r;
}

RunResult JobRunner::runDemo(const Job &job, int runIndex) {
    RunResult r;
    const std::string base = paths_.work + "/runs/" + runName(job, runIndex);
    const std::string transcript = base + ".wire.txt";
    const std::string log = base + ".usage";
    // A build directory for the script whose two programs are this program standing in for them.
    const std::string build = paths_.work + "/demo-build";
    makeDirs(build + "/src/console");
    makeDirs(build + "/sim");
    link(paths_.self, build + "/src/console/Mirx_ISP_Console");
    link(paths_.self, build + "/sim/mirx-sim");
    ::unlink(log.c_str());
    ::unlink(transcript.c_str());
    ::setenv("MIRX_BENCH_REAL_CONSOLE", paths_.console.c_str(), 1);
    ::setenv("MIRX_BENCH_REAL_SIM", paths_.sim.c_str(), 1);
    ::setenv("MIRX_BENCH_USAGE_LOG", log.c_str(), 1);
    ::setenv("MIRX_BENCH_TRANSCRIPT", transcript.c_str(), 1);
    if (job.mode == Mode::Fast)
        ::setenv("MIRX_DEMO_FAST", "1", 1);
    else
        ::unsetenv("MIRX_DEMO_FAST");
    const Usage script = bench::run({"/bin/bash", paths_.demo, build}, base + ".out", base + ".err",
                                    limitFor(job) + 60);
    for (const char *name : {"MIRX_BENCH_REAL_CONSOLE", "MIRX_BENCH_REAL_SIM",
                             "MIRX_BENCH_USAGE_LOG", "MIRX_BENCH_TRANSCRIPT", "MIRX_DEMO_FAST"})
        ::unsetenv(name);

    const std::vector<Usage> runs = readUsageLog(log);
    r.usage.status = 0;
    for (const Usage &u : runs) {
        r.usage.wallS += u.wallS;
        r.usage.userS += u.userS;
        r.usage.sysS += u.sysS;
        r.usage.maxRssKb = std::max(r.usage.maxRssKb, u.maxRssKb);
        r.usage.wakeUps += u.wakeUps;
        if (u.status != 0)
            r.usage.status = u.status;
    }
    if (script.status != 0 || !contains(base + ".out", "Demo finished"))
        r.problem = "examples/demo.sh ended with status " + std::to_string(script.status) + ": " +
                    tail(base + ".out");
    else if (runs.size() != 4)
        r.problem = "the demo ran the console " + std::to_string(runs.size()) + " times, not 4";
    r.ok = r.problem.empty();
    analyse(job, transcript, r);
    return r;
}

RunResult JobRunner::runGang(const Job &job, int runIndex) {
    RunResult r;
    const std::string base = paths_.work + "/runs/" + runName(job, runIndex);
    image(job); // made and written on first use
    const std::string imagePath = imageFile(job);
    Sim sims[kGangSize];
    for (int i = 0; i < kGangSize; ++i) {
        const std::string transcript = base + ".chip" + std::to_string(i + 1) + ".wire.txt";
        if (!sims[i].start(paths_.sim,
                           {"--model", job.model, "--baud", "115200", "--transcript", transcript},
                           r.problem))
            return r;
    }
    Started started[kGangSize];
    for (int i = 0; i < kGangSize; ++i) {
        std::vector<std::string> argv = connect(job, sims[i].tty());
        argv.insert(argv.end(), {"-e", "--all", "-d", "--fn", imagePath, "--v"});
        const std::string out = base + ".chip" + std::to_string(i + 1);
        started[i] = spawn(argv, out + ".out", out + ".err");
    }
    double first = started[0].startS, last = 0;
    for (int i = 0; i < kGangSize; ++i) {
        const Usage u = finish(started[i], limitFor(job));
        r.gang.push_back(u);
        first = std::min(first, started[i].startS);
        last = std::max(last, started[i].startS + u.wallS);
        r.usage.userS = std::max(r.usage.userS, u.userS);
        r.usage.sysS = std::max(r.usage.sysS, u.sysS);
        r.usage.maxRssKb = std::max(r.usage.maxRssKb, u.maxRssKb);
        r.usage.wakeUps = std::max(r.usage.wakeUps, u.wakeUps);
        const std::string problem = edvProblem(u, base + ".chip" + std::to_string(i + 1) + ".out");
        if (r.problem.empty() && !problem.empty())
            r.problem = "chip " + std::to_string(i + 1) + ": " + problem;
    }
    for (Sim &s : sims)
        s.stop();
    r.usage.wallS = last - first;
    r.usage.status = 0;
    r.ok = r.problem.empty();
    // The time split of the first chip, against its own console's wall time.
    std::vector<WireExchange> wire;
    if (readTranscript(base + ".chip1.wire.txt", line_, wire))
        r.split = splitTime(wire, session(job).exchanges(), line_, r.gang[0].wallS);
    return r;
}

} // namespace bench
