/*
 * Defines the benchmark's jobs and runs them: a console talks to a chip played by mirx-sim, and
 * the run is checked and then timed against a model of its exchanges. allJobs() builds the job
 * table from small functions that each adjust a copy of a job. JobRunner::run() calls prepare()
 * first, which makes the job's image and file, and then the run method for the job's kind. That
 * method judges exit status, output and, for some jobs, the resulting bytes, and ends in
 * analyse(), which sets the transcript beside the exchanges from session(). Images and finished
 * files are cached in the runner, so jobs with the same key share them.
 */
#include "jobs.h"

#include "imagefile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

// The chips of the jobs.
struct Model {
    // Goes to mirx-sim as --model and to the console after -i, so one name has to suit both
    // programs.
    const char *name;
    int chipType;
    int flashKb;
    // Also the size of the unit that staleFlash() inverts, so a staleUnit number means a different
    // address on chips with other page sizes.
    int pageBytes;
};
constexpr Model kSmall = {"MirxF041FPN1", 0, 16, 1024};   // upload 16 KiB
constexpr Model kF64 = {"MirxF081FPN1", 0, 64, 1024};     // most jobs, and the demo's chip
constexpr Model kG256 = {"MirxG3C1CTN3", 3, 256, 2048};   // upload 256 KiB
constexpr Model kG512 = {"MirxG3E1CTN3", 3, 512, 2048};   // 2 KB pages
constexpr Model kQ3072 = {"MirxQ7K1CTN4", 7, 3072, 2048}; // sectors of 16 to 256 KB
constexpr int kGangSize = 4;
constexpr uint32_t kFlashStart = 0x08000000;
// The application ends at 32 + 24 = 56 KiB, which is the imageKb of the two sparse jobs. A smaller
// image would end before the regions do, and hexFile() and buildElf() read whole regions without
// checking the image's size.
constexpr int kBootKb = 8, kAppOffsetKb = 32, kAppKb = 24; // Layout::BootAndApp
// The timer mirx-sim is given. floorLine() counts 1 ms for the same jobs, so their floor is that
// of a low-latency port.
constexpr int kSlowLineLatencyMs = 16;
// Factory option bytes of chip types 0..6, the tail of a state file.
const uint8_t kFactoryOptions[16] = {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                     0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

// Sets what differs between all jobs; the other fields keep the defaults of Job, which amount to a
// whole erase, a verify, a random binary image and 115200 baud. The functions below take such a
// job by value and return the changed copy, so they can be nested.
Job job(const char *id, Kind kind, Mode mode, const Model &m, int imageKb) {
    Job j;
    j.id = id;
    j.kind = kind;
    j.mode = mode;
    j.model = m.name;
    j.chipType = m.chipType;
    j.flashKb = m.flashKb;
    j.pageBytes = m.pageBytes;
    j.imageKb = imageKb;
    return j;
}

// Turns the verify off too, so the erase under the image is weighed against noVerify()'s whole
// erase with no other step differing.
Job pagesErased(Job j) {
    j.erase = Erase::Pages;
    j.verify = false;
    return j;
}

Job noVerify(Job j) {
    j.verify = false;
    return j;
}

// Goes with an imageKb of 56, the end of the application region.
Job bootAndApp(Job j, Format format) {
    j.layout = Layout::BootAndApp;
    j.format = format;
    j.erase = Erase::Pages;
    j.verify = false;
    return j;
}

// The limit on wall time over floor is given along with the speed, in place of the default 1.03.
Job atBaud(Job j, int baud, double maxWallOverFloor) {
    j.baud = baud;
    j.maxWallOverFloor = maxWallOverFloor;
    return j;
}

// A job of the flash checksum helper, judged against `without` (the same job, with --no-stub).
Job withHelper(Job j, const Job &without, double maxOverWithout, int minRuns) {
    j.stub = true;
    // Only the id is kept, so the job passed here must itself be in the table for the two to be
    // compared.
    j.without = without.id;
    j.maxOverWithout = maxOverWithout;
    j.minHelperRuns = minRuns;
    // Zero switches the floor target off, because the exchange model does not hold the helper's
    // run.
    j.maxWallOverFloor = 0;
    return j;
}

// -d --erase --v onto a chip that holds the image already, but for one unit.
Job reflash(Job j, int staleUnit) {
    j.erase = Erase::Pages;
    j.verify = true;
    j.staleUnit = staleUnit;
    return j;
}

Job withLatency(Job j, bool refused) {
    j.latencyMs = kSlowLineLatencyMs;
    j.refuseLowLatency = refused;
    return j;
}

// Runs are counted from 0 but named from 1: run 0 of edv-64k-fast is "edv-64k-fast-1". All files
// of a run start with this name, so a repeated index overwrites them.
std::string runName(const Job &job, int runIndex) {
    return job.id + "-" + std::to_string(runIndex + 1);
}

// A file that cannot be opened reads as empty text, so a missing output file shows up as missing
// messages in downloadProblem().
std::string textOf(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool contains(const std::string &path, const std::string &text) {
    return textOf(path).find(text) != std::string::npos;
}

std::string tail(const std::string &path) {
    std::string all = textOf(path);
    // Backspaces would move the cursor back over the message when it is printed, hiding part of
    // it.
    std::replace(all.begin(), all.end(), '\b', ' ');
    return all.size() > 300 ? all.substr(all.size() - 300) : all;
}

// Why a download run failed; empty when the console's exit status and output say that it went
// through (every frame acknowledged, the erase and the verify [OK]).
std::string downloadProblem(const Job &job, const Usage &u, const std::string &out) {
    if (u.status != 0)
        return "console exit status " + std::to_string(u.status) + ": " + tail(out);
    // Exit status 0 is not enough: a step the job asked for must also have left its words in the
    // output, so a console that skipped the verify or the page erase counts as failed.
    if (contains(out, "[KO]") || (job.verify && !contains(out, "verifying")) ||
        (job.erase == Erase::Pages && !contains(out, "sectors : ")))
        return "console output: " + tail(out);
    return {};
}

// Makes each parent in turn: "/w/images" gives mkdir of "/w" and then "/w/images". Results are
// ignored, since a directory that exists already is the usual case; a real failure shows when a
// file is written there. Starting at 1 keeps a leading slash from yielding an empty path.
void makeDirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
}

// symlink() fails when the name exists, so a link left by an earlier run is removed first.
void link(const std::string &target, const std::string &at) {
    ::unlink(at.c_str());
    ::symlink(target.c_str(), at.c_str());
}

std::string findOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= dirs.size()) {
        // Without a further colon, find() gives npos and min() turns that into the end of the
        // string. For "/usr/bin:/bin" the pieces end at 8 and 13; from then becomes 14, past the
        // size, and the loop stops.
        const size_t colon = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, colon - from) + "/" + name;
        if (colon > from && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = colon + 1;
    }
    // An empty result means not found. Empty PATH entries were skipped, not taken as the current
    // directory.
    return {};
}

// The parts of an image that hold data (a HEX or ELF file carries only these).
std::vector<std::pair<int64_t, int64_t>> regionsOf(Layout layout, int64_t bytes) {
    // Both the filling of the image and the writing of HEX and ELF files use these regions, so
    // data and file cannot disagree about where the gaps are.
    switch (layout) {
    case Layout::BootAndApp:
        // Fixed regions that ignore the byte count; the image has to reach 56 KiB.
        return {{0, kBootKb * 1024}, {kAppOffsetKb * 1024, kAppKb * 1024}};
    case Layout::Quarters: {
        std::vector<std::pair<int64_t, int64_t>> out;
        // For 64 KiB this gives 4 KiB at 0, 16384, 32768 and 49152, 16 KiB of data in all. The
        // min() shortens the last region when the image ends inside it.
        for (int64_t at = 0; at < bytes; at += 16384)
            out.push_back({at, std::min<int64_t>(4096, bytes - at)});
        return out;
    }
    case Layout::Random:
        break;
    }
    return {{0, bytes}};
}

// The mask keeps the output at two digits, which with the terminator fits the buffer and lets
// callers pass wider values such as a whole offset.
std::string hexByte(unsigned v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

// One Intel HEX record.
std::string record(unsigned type, unsigned offset, const uint8_t *data, size_t n) {
    // The checksum covers the count, both offset bytes, the type and the data. The offset must fit
    // 16 bits, as only its low 16 bits are printed.
    unsigned sum = unsigned(n) + (offset >> 8) + (offset & 0xFF) + type;
    std::string line =
        ":" + hexByte(unsigned(n)) + hexByte(offset >> 8) + hexByte(offset) + hexByte(type);
    for (size_t i = 0; i < n; ++i) {
        line += hexByte(data[i]);
        sum += data[i];
    }
    // The last byte brings the record's sum to 0 modulo 256. The end record sums to 1, so it gets
    // FF and reads ":00000001FF". A sum of 0 gives 0x100, which hexByte() cuts to 00.
    return line + hexByte(0x100 - (sum & 0xFF)) + "\n";
}

// Intel HEX: 16-byte data records over the regions, a type-04 record wherever the upper half of
// the address changes, and the end record.
std::string hexFile(const std::vector<uint8_t> &image,
                    const std::vector<std::pair<int64_t, int64_t>> &regions) {
    std::string text;
    // No real upper half is negative, so the first region starts with a type-04 record.
    long upper = -1;
    for (const auto &r : regions) {
        for (int64_t at = r.first; at < r.first + r.second;) {
            const uint32_t address = kFlashStart + uint32_t(at);
            if (long(address >> 16) != upper) {
                upper = long(address >> 16);
                // High byte first, as the format wants it: for 0x08000000 the upper half is 0x0800
                // and the record is ":020000040800F2".
                const uint8_t base[2] = {uint8_t(upper >> 8), uint8_t(upper)};
                text += record(4, 0, base, 2);
            }
            // A record stays within its 64 KiB.
            const int64_t n = std::min<int64_t>(
                {16, r.first + r.second - at, 0x10000 - int64_t(address & 0xFFFF)});
            text += record(0, address & 0xFFFF, image.data() + at, size_t(n));
            at += n;
        }
    }
    // Only gives record() a valid pointer; with a length of 0 the byte is not read.
    const uint8_t none = 0;
    return text + record(1, 0, &none, 0);
}

// The regions as an ARM ELF executable, one loadable segment each at its flash address: the
// regions' bytes included by the assembler and placed by a linker script.
bool buildElf(const std::vector<uint8_t> &image,
              const std::vector<std::pair<int64_t, int64_t>> &regions, const std::string &dir,
              const std::string &elf, std::string &problem) {
    const std::string as = findOnPath("arm-none-eabi-as"), ld = findOnPath("arm-none-eabi-ld");
    if (as.empty() || ld.empty()) {
        problem = "arm-none-eabi-as and -ld are needed for the ELF file (Debian package "
                  "binutils-arm-none-eabi)";
        return false;
    }
    std::string source, script = "ENTRY(_start)\nSECTIONS {\n";
    for (size_t i = 0; i < regions.size(); ++i) {
        // One section per region, named alike in the assembler source and the linker script; the
        // names tie the bytes to their address.
        const std::string name = ".part" + std::to_string(i);
        const std::string bin = dir + "/part" + std::to_string(i) + ".bin";
        const auto first = image.begin() + regions[i].first;
        if (!writeFile(bin, std::vector<uint8_t>(first, first + regions[i].second))) {
            problem = "cannot write " + bin;
            return false;
        }
        // The "a" flag makes the section allocatable; without it the linker would not put the
        // bytes in a loadable segment.
        source += ".section " + name + ",\"ax\"\n";
        // ENTRY(_start) needs the symbol defined once, so it is placed at the start of the first
        // region only.
        if (i == 0)
            source += ".global _start\n_start:\n";
        source += ".incbin \"" + bin + "\"\n";
        char address[16];
        // The region's flash address: an offset of 32 KiB gives 0x08008000.
        std::snprintf(address, sizeof address, "0x%08X",
                      unsigned(kFlashStart + uint32_t(regions[i].first)));
        script += "  " + name + " " + address + " : { KEEP(*(" + name + ")) }\n";
    }
    script += "}\n";
    const std::string s = dir + "/image.s", lds = dir + "/image.ld", o = dir + "/image.o";
    {
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before the assembler and linker open them.
        std::ofstream(s) << source;
        std::ofstream(lds) << script;
    }
    // The linker runs only after the assembler succeeded, since it needs the object file.
    if (run({as, "-o", o, s}, dir + "/as.out", dir + "/as.err", 60).status != 0 ||
        run({ld, "-T", lds, "-o", elf, o}, dir + "/ld.out", dir + "/ld.err", 60).status != 0) {
        problem = "assembling or linking the ELF file failed: " + textOf(dir + "/as.err") +
                  textOf(dir + "/ld.err");
        return false;
    }
    return true;
}

// An unreadable file gives an empty array, not an error.
QByteArray bytesOf(const std::string &path) {
    std::vector<uint8_t> b;
    readFile(path, b);
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<int>(b.size()));
}

// The title without the helper's part.
std::string titleOf(const Job &j) {
    // The demo's title does not use the size, since its image comes from an ELF file and not from
    // imageKb.
    const std::string size = std::to_string(j.imageKb) + " KiB";
    switch (j.kind) {
    case Kind::Upload:
        return "upload " + size;
    case Kind::Demo:
        return "demo session (examples/demo.sh)";
    case Kind::Gang:
        return std::to_string(kGangSize) + " x erase + download + verify " + size + " at once";
    case Kind::Download:
        break;
    }
    if (j.layout == Layout::BootAndApp)
        return std::string(j.format == Format::Elf ? "ELF" : "Intel HEX") +
               ": 8 KiB boot block + 24 KiB application, -d --erase";
    std::string what = j.erase == Erase::Pages ? (j.verify ? "-d --erase --v" : "-d --erase")
                       : j.verify              ? "erase + download + verify"
                                               : "-e --all -d";
    what += " " + size;
    if (j.layout == Layout::Quarters)
        what += ", a quarter data";
    if (j.baud != 115200)
        what += " at " + std::to_string(j.baud) + " bit/s";
    if (j.latencyMs > 0)
        what += std::string(", ") + std::to_string(j.latencyMs) + " ms latency timer" +
                (j.mode == Mode::Standard ? ""
                 : j.refuseLowLatency     ? ", low latency refused"
                                          : ", low latency");
    if (j.staleUnit >= 0)
        what +=
            ", onto a chip holding it but one " + std::to_string(j.pageBytes / 1024) + " KB page";
    return what;
}

} // namespace

std::string Job::title() const {
    const std::string what = titleOf(*this);
    if (stub)
        return what + ", with the chip CRC helper";
    return noStub() ? what + ", --no-stub" : what;
}

// For reports only; consoleArgs() builds the real command line, so a change to the options has to
// be made in both.
std::string Job::options() const {
    const char *file = format == Format::Hex   ? "image.hex"
                       : format == Format::Elf ? "image.elf"
                                               : "image.bin";
    switch (kind) {
    case Kind::Upload:
        return "-u --fn upload.bin";
    case Kind::Demo:
        return "(examples/demo.sh)";
    case Kind::Gang:
    case Kind::Download:
        break;
    }
    // The same choice as in consoleArgs().
    std::string o = erase == Erase::Whole ? "-e --all -d" : "-d --erase";
    o += std::string(" --fn ") + file;
    if (verify)
        o += " --v";
    return o;
}

// Decides through noStub() whether --no-stub is passed, and in analyse() whether the helper's time
// is looked for. A fast "-e --all -d" without --v, such as erase-all-100k-g3-fast, gives false and
// so runs without the option.
bool Job::helperActs() const {
    if (mode != Mode::Fast || kind == Kind::Upload)
        return false;
    // The demo's first console run is -d --erase with --v.
    return kind == Kind::Demo || verify || erase == Erase::Pages;
}

Chip Job::chip() const {
    return chipOf(chipType, flashKb, pageBytes);
}

Line Job::floorLine() const {
    Line l;
    l.baud = baud;
    // 1 ms whatever the job's own timer is, so a 16 ms job is measured against what a low-latency
    // port would allow.
    l.timerMs = latencyMs > 0 ? 1 : 0;
    return l;
}

std::vector<Job> allJobs() {
    using K = Kind;
    const Mode D = Mode::Standard, F = Mode::Fast;
    const Format Hex = Format::Hex, Elf = Format::Elf;
    Job quarters = job("edv-64k-quarters-fast", K::Download, F, kF64, 64);
    quarters.layout = Layout::Quarters;
    // The helper's jobs and the same jobs with --no-stub, each helper job right after its job
    // with --no-stub (or the gang after it), so that each round compares the two under the same
    // load. The verify of 64 KiB takes the helper two runs, that of 256 KB more. The re-flash
    // finds one page changed in the middle of the flash.
    const Job edv64 = job("edv-64k-fast", K::Download, F, kF64, 64);
    // Page 37 of 64 starts at 37 * 1024 = 37888. The helper's counterpart in the table must name
    // the same page, or the two would not do the same work.
    const Job reflash64 = reflash(job("reflash-64k-fast", K::Download, F, kF64, 64), 37);
    const Job edv256 = job("edv-256k-fast", K::Download, F, kG512, 256);
    // The table's order is the order of the runs, so jobs that are compared with each other should
    // stay next to each other.
    return {
        job("edv-16k-default", K::Download, D, kF64, 16),
        job("edv-16k-fast", K::Download, F, kF64, 16),
        job("edv-64k-default", K::Download, D, kF64, 64),
        edv64,
        // Right after the one alone, so that each round compares the two under the same load.
        job("gang-64k-fast", K::Gang, F, kF64, 64),
        withHelper(job("edv-64k-stub-fast", K::Download, F, kF64, 64), edv64, 0.62, 1),
        reflash64,
        withHelper(reflash(job("reflash-64k-stub-fast", K::Download, F, kF64, 64), 37), reflash64,
                   0.06, 1),
        quarters,
        edv256,
        withHelper(job("edv-256k-stub-fast", K::Download, F, kG512, 256), edv256, 0.62, 2),
        atBaud(job("edv-64k-921600-fast", K::Download, F, kF64, 64), 921600, 1.10),
        withLatency(job("edv-64k-lat16-fast", K::Download, F, kF64, 64), false),
        withLatency(job("edv-64k-lat16-refused-fast", K::Download, F, kF64, 64), true),
        withLatency(job("edv-64k-lat16-default", K::Download, D, kF64, 64), false),
        pagesErased(job("erase-pages-100k-q7-fast", K::Download, F, kQ3072, 100)),
        noVerify(job("erase-all-100k-q7-fast", K::Download, F, kQ3072, 100)),
        pagesErased(job("erase-pages-100k-g3-fast", K::Download, F, kG512, 100)),
        noVerify(job("erase-all-100k-g3-fast", K::Download, F, kG512, 100)),
        bootAndApp(job("sparse-hex-fast", K::Download, F, kF64, 56), Hex),
        bootAndApp(job("sparse-elf-fast", K::Download, F, kF64, 56), Elf),
        job("upload-16k-default", K::Upload, D, kSmall, 16),
        job("upload-16k-fast", K::Upload, F, kSmall, 16),
        job("upload-64k-default", K::Upload, D, kF64, 64),
        job("upload-64k-fast", K::Upload, F, kF64, 64),
        job("upload-256k-fast", K::Upload, F, kG256, 256),
        job("demo-default", K::Demo, D, kF64, 63),
        job("demo-fast", K::Demo, F, kF64, 63),
    };
}

Job plotJob(Kind kind, Mode mode, int kb) {
    // An upload reads the whole flash, so kb has to equal the chosen model's flash size; it does
    // for 16, 64 and 256. A value such as 32 would pick the 64 KiB chip with an image half its
    // size.
    if (kind == Kind::Upload)
        return job("", kind, mode, kb <= 16 ? kSmall : kb <= 64 ? kF64 : kG256, kb);
    // Downloads need a chip at least as large as the image: 64 fits kF64 exactly, and 256 goes on
    // the 512 KiB chip.
    return job("", Kind::Download, mode, kb <= 64 ? kF64 : kG512, kb);
}

std::vector<uint8_t> makeImage(Layout layout, int64_t bytes, uint64_t seed) {
    // The C++ standard fixes this generator's output for a given seed, so an image is the same on
    // every machine; a standard distribution on top would not promise that.
    std::mt19937_64 random(seed);
    // Bytes outside the regions stay 0xFF, the value of erased flash.
    std::vector<uint8_t> image(static_cast<size_t>(bytes), 0xFF);
    for (const auto &r : regionsOf(layout, bytes))
        for (int64_t i = r.first; i < r.first + r.second && i < bytes; ++i)
            image[static_cast<size_t>(i)] = static_cast<uint8_t>(random() >> 56);
    return image;
}

// Truncates an existing file. An open that fails leaves the stream in a failed state, so it is
// reported by the same return value as a failed write.
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// False only when the file cannot be opened, and bytes is then left as it was. An empty file gives
// true and an empty vector.
bool readFile(const std::string &path, std::vector<uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Later steps write images and run outputs straight into these two directories, so both are made
// up front.
JobRunner::JobRunner(const Paths &paths) : paths_(paths) {
    makeDirs(paths_.work + "/images");
    makeDirs(paths_.work + "/runs");
}

// Names the image in the cache and on disk. Jobs whose keys match share one image: edv-64k-fast,
// the gang and the 921600 baud job all get "image-64k". Anything that changes an image's bytes
// must therefore show in the key. The file format does not, and imageFile() adds it as a suffix.
std::string JobRunner::imageKey(const Job &job) {
    switch (job.kind) {
    case Kind::Demo:
        return "demo";
    case Kind::Upload:
        return "flash-" + std::to_string(job.flashKb) + "k";
    default:
        break;
    }
    const char *layout = job.layout == Layout::Quarters     ? "-quarters"
                         : job.layout == Layout::BootAndApp ? "-boot-app"
                                                            : "";
    return "image-" + std::to_string(job.imageKb) + "k" + layout;
}

// The reference points into images_, and adding another image may move the entries. Callers
// therefore hold it only across calls for the same job, which find their key in the cache.
const std::vector<uint8_t> &JobRunner::image(const Job &job) {
    const std::string key = imageKey(job);
    for (const auto &entry : images_)
        if (entry.first == key)
            return entry.second;
    std::vector<uint8_t> bytes;
    if (job.kind == Kind::Demo) {
        mirx::Image elf;
        // An ELF file that cannot be read, or that starts elsewhere, leaves the image empty, which
        // prepare() reports. The empty result is cached too, so the file is not tried again by
        // this runner.
        if (mirx::readElf(bytesOf(paths_.demoElf), &elf, nullptr) && elf.start == kFlashStart)
            bytes.assign(elf.bytes.begin(), elf.bytes.end());
    } else {
        const Layout layout = job.kind == Kind::Upload ? Layout::Random : job.layout;
        // Layout values run from 0 to 2, below the factor 4, so no two pairs of size and layout
        // share a seed: 64 KiB in quarters adds 64 * 4 + 1 = 257.
        bytes = makeImage(layout, int64_t(job.imageKb) * 1024,
                          0x4D495258u + uint64_t(job.imageKb) * 4 + uint64_t(layout));
    }
    images_.emplace_back(key, std::move(bytes));
    return images_.back().second;
}

std::string JobRunner::imageFile(const Job &job) const {
    const char *suffix = job.format == Format::Hex   ? ".hex"
                         : job.format == Format::Elf ? ".elf"
                                                     : ".bin";
    return paths_.work + "/images/" + imageKey(job) + suffix;
}

// Must succeed before a run method is called, as those take the image and its file for granted. It
// is cheap to repeat, because a file in prepared_ is not made again.
bool JobRunner::prepare(const Job &job, std::string &problem) {
    if (job.kind == Kind::Demo) {
        if (image(job).empty()) {
            problem = "cannot read " + paths_.demoElf + " as an image at the flash start";
            return false;
        }
        return true;
    }
    // Comes before the look at prepared_, because a job with a latency timer shares its file with
    // jobs that have none and would otherwise pass without the preload library.
    if (job.latencyMs > 0 && ::access(paths_.modemLines.c_str(), R_OK) != 0) {
        problem = paths_.modemLines + " is not built (the tests' modem-line preload)";
        return false;
    }
    const std::string file = imageFile(job);
    if (std::find(prepared_.begin(), prepared_.end(), file) != prepared_.end())
        return true;
    const std::vector<uint8_t> &img = image(job);
    const auto regions = regionsOf(job.layout, static_cast<int64_t>(img.size()));
    // Filled by reading the new HEX or ELF file back, to prove the file before a console gets it.
    mirx::Image read;
    QString reason;
    bool ok = true;
    switch (job.format) {
    case Format::Binary:
        ok = writeFile(file, img);
        break;
    case Format::Hex: {
        const std::string text = hexFile(img, regions);
        ok = writeFile(file, std::vector<uint8_t>(text.begin(), text.end())) &&
             mirx::readIntelHex(bytesOf(file), &read, &reason);
        break;
    }
    case Format::Elf: {
        const std::string dir = paths_.work + "/images/" + imageKey(job) + "-elf";
        makeDirs(dir);
        if (!buildElf(img, regions, dir, file, problem))
            return false;
        ok = mirx::readElf(bytesOf(file), &read, &reason);
        break;
    }
    }
    // A HEX or ELF file must stand for the image itself, from the flash start.
    if (ok && job.format != Format::Binary)
        ok = read.start == kFlashStart &&
             std::equal(img.begin(), img.end(), read.bytes.begin(), read.bytes.end(),
                        [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    if (!ok) {
        problem = "cannot make " + file + " " + reason.toStdString();
        return false;
    }
    // Recorded only after every check passed, so a file that failed is made again at the next
    // call.
    prepared_.push_back(file);
    return true;
}

std::vector<Unit> JobRunner::imageParts(const Job &job) {
    std::vector<Unit> parts;
    if (job.kind == Kind::Demo) {
        mirx::Image elf;
        // The start is checked first because the segment offsets below are taken from kFlashStart.
        if (mirx::readElf(bytesOf(paths_.demoElf), &elf, nullptr) && elf.start == kFlashStart)
            for (const mirx::Segment &seg : elf.segments)
                parts.push_back({int64_t(seg.address - kFlashStart), int64_t(seg.bytes.size())});
        return parts;
    }
    if (job.kind == Kind::Upload || job.format == Format::Binary)
        return parts; // one part: the file's bytes
    for (const auto &r : regionsOf(job.layout, static_cast<int64_t>(image(job).size())))
        parts.push_back({r.first, r.second});
    return parts;
}

// Models the exchanges of one console; for a gang that is one of the four, matching the single
// transcript runGang() analyses. The calls must follow the order in which the console does its
// steps.
Session JobRunner::session(const Job &job) {
    Session s(job.mode, job.chip());
    const std::vector<uint8_t> &img = image(job);
    const auto size = static_cast<int64_t>(img.size());
    // A working copy, so the cached image stays as it is whatever the session does with these
    // bytes.
    std::vector<uint8_t> written = img;
    const std::vector<Unit> parts = imageParts(job);
    switch (job.kind) {
    case Kind::Download:
    case Kind::Gang: {
        s.activate();
        s.setImageParts(parts);
        // The download starts from the offset that eraseUnder() returns, or from 0 after a whole
        // erase, so the erase has to be modelled first.
        int64_t at = 0;
        if (job.erase == Erase::Whole)
            s.eraseAll();
        else
            at = s.eraseUnder(0, written);
        s.download(written, at);
        if (job.verify)
            s.verify(size);
        break;
    }
    case Kind::Upload:
        s.activate();
        s.upload();
        break;
    // Each activate() below opens one of the console runs: download with verify, upload, option
    // bytes, go.
    case Kind::Demo: {
        // The four console runs of examples/demo.sh.
        s.activate();
        s.setImageParts(parts);
        const int64_t at = s.eraseUnder(0, written);
        s.download(written, at);
        s.verify(size);
        s.activate();
        s.upload();
        s.activate();
        s.readOptionBytes();
        s.activate();
        s.go();
        break;
    }
    }
    return s;
}

std::vector<std::string> JobRunner::consoleArgs(const Job &job, const std::string &tty,
                                                const std::string &file) const {
    // For edv-64k-fast the arguments after the port are --br 115200 --fast --no-stub -i with the
    // model, then -e --all -d --fn with the image file, and --v. For an upload, file is where the
    // console writes, not what it reads.
    std::vector<std::string> a{paths_.console, "-c", "--pn", tty, "--br", std::to_string(job.baud)};
    if (job.mode == Mode::Fast)
        a.push_back("--fast");
    if (job.noStub())
        a.push_back("--no-stub");
    a.insert(a.end(), {"-i", job.model});
    if (job.kind == Kind::Upload) {
        a.insert(a.end(), {"-u", "--fn", file});
        return a;
    }
    if (job.erase == Erase::Whole)
        a.insert(a.end(), {"-e", "--all", "-d"});
    else
        a.insert(a.end(), {"-d", "--erase"});
    a.insert(a.end(), {"--fn", file});
    if (job.verify)
        a.push_back("--v");
    return a;
}

std::vector<std::string> JobRunner::simArgs(const Job &job, const std::string &transcript) const {
    std::vector<std::string> a{"--model",      job.model,
                               "--baud",       std::to_string(job.baud),
                               "--reset-ms",   std::to_string(kSimResetMs),
                               "--transcript", transcript};
    if (job.latencyMs > 0)
        a.insert(a.end(), {"--latency", std::to_string(job.latencyMs)});
    return a;
}

double JobRunner::limitFor(const Job &job) {
    // The time limit in seconds: three times the modelled floor, converted from microseconds, plus
    // 30. A floor of 10 s allows 60 s.
    return 3 * floorOf(session(job).exchanges(), job.floorLine()).totalUs / 1e6 + 30;
}

// Runs for failed jobs as well, after ok is settled, so it adds timing without changing the
// verdict. wallS is a parameter because a gang passes its first console's time instead of the
// gang's.
void JobRunner::analyse(const Job &job, const std::string &transcript, RunResult &r, double wallS) {
    std::vector<WireExchange> wire;
    WireNotes notes;
    Line line;
    line.baud = job.baud;
    r.transcript = transcript;
    // If the transcript cannot be read, the split keeps its default values.
    if (readTranscript(transcript, line, wire, &notes))
        r.split =
            splitTime(wire, notes, session(job).exchanges(), job.floorLine(), job.latencyMs, wallS);
    // Also true for jobs run with --no-stub, not only for those that leave the helper on.
    if (job.helperActs())
        helperTime(transcript, line, kSimResetMs, r.helper);
}

// Called only for jobs with a staleUnit of 0 or more. runDownload() calls it before and after the
// run and relies on getting the same bytes both times.
std::vector<uint8_t> JobRunner::staleFlash(const Job &job) {
    std::vector<uint8_t> flash(static_cast<size_t>(job.flashKb) * 1024, 0xFF);
    const std::vector<uint8_t> &img = image(job);
    std::copy(img.begin(), img.begin() + std::min(img.size(), flash.size()), flash.begin());
    const size_t from = static_cast<size_t>(job.staleUnit) * static_cast<size_t>(job.pageBytes);
    // Inverting changes every byte of the unit, whatever the image holds there. For unit 37 of
    // 1024 bytes these are 37888 to 38911.
    for (size_t i = from; i < from + static_cast<size_t>(job.pageBytes) && i < flash.size(); ++i)
        flash[i] = static_cast<uint8_t>(~flash[i]);
    return flash;
}

RunResult JobRunner::run(const Job &job, int runIndex) {
    RunResult r;
    // The result returned here has ok false and the reason in problem.
    if (!prepare(job, r.problem))
        return r;
    switch (job.kind) {
    case Kind::Download:
        return runDownload(job, runIndex);
    case Kind::Upload:
        return runUpload(job, runIndex);
    case Kind::Demo:
        return runDemo(job, runIndex);
    case Kind::Gang:
        return runGang(job, runIndex);
    }
    return r;
}

RunResult JobRunner::runDownload(const Job &job, int runIndex) {
    RunResult r;
    const std::string base = paths_.work + "/runs/" + runName(job, runIndex);
    const std::string transcript = base + ".wire.txt";
    const std::string control = base + ".control";
    const std::string state = base + ".state.bin";
    std::vector<std::string> simOptions = simArgs(job, transcript);
    std::vector<std::string> env;
    Sim sim;
    // mirx-sim and the preload library below must be given the same control file, since it is how
    // one hears from the other.
    if (job.latencyMs > 0)
        simOptions.insert(simOptions.end(), {"--control", control});
    if (job.staleUnit >= 0) {
        std::vector<uint8_t> flash = staleFlash(job);
        // The state file is the whole flash followed by the option bytes, so the flash part must
        // have the chip's full size.
        flash.insert(flash.end(), std::begin(kFactoryOptions), std::end(kFactoryOptions));
        if (!writeFile(state, flash)) {
            r.problem = "cannot write " + state;
            return r;
        }
        simOptions.insert(simOptions.end(), {"--state", state});
    }
    if (!sim.start(paths_.sim, simOptions, r.problem))
        return r;
    if (job.latencyMs > 0) {
        // The console under the modem-line preload, which tells mirx-sim of the port's
        // low-latency flag (or refuses the request to set it).
        env = {"LD_PRELOAD=" + paths_.modemLines, "MIRX_MODEMLINES_PORT=" + sim.tty(),
               "MIRX_MODEMLINES_CONTROL=" + control};
        if (job.refuseLowLatency)
            env.push_back("MIRX_MODEMLINES_SERIAL=refuse");
    }
    // The bench:: is needed: inside a member function a plain run would find JobRunner::run.
    r.usage = bench::run(consoleArgs(job, sim.tty(), imageFile(job)), base + ".out", base + ".err",
                         limitFor(job), env);
    // The simulator is stopped before its state file and transcript are read, so neither is still
    // being written.
    sim.stop();
    r.problem = downloadProblem(job, r.usage, base + ".out");
    if (r.problem.empty() && job.staleUnit >= 0) {
        // The flash afterwards: the image, and the bytes beyond it as they were.
        std::vector<uint8_t> flash = image(job), got;
        const std::vector<uint8_t> before = staleFlash(job);
        // Chips larger than the image must also keep what lay beyond it; with 64 KiB on a 64 KiB
        // chip nothing is added.
        if (before.size() > flash.size())
            flash.insert(flash.end(), before.begin() + static_cast<long>(flash.size()),
                         before.end());
        // The state file may be longer than the expected flash, as the option bytes follow it;
        // only the flash part is compared.
        if (!readFile(state, got) || got.size() < flash.size() ||
            !std::equal(flash.begin(), flash.end(), got.begin()))
            r.problem = "the chip's flash afterwards is not the image";
        ::unlink(state.c_str());
    }
    r.ok = r.problem.empty();
    analyse(job, transcript, r, r.usage.wallS);
    return r;
}

RunResult JobRunner::runUpload(const Job &job, int runIndex) {
    RunResult r;
    const std::string base = paths_.work + "/runs/" + runName(job, runIndex);
    const std::string transcript = base + ".wire.txt";
    const std::string state = base + ".state.bin";
    // Removed before the console starts, so that a file left by an earlier run of the same name
    // cannot pass the comparison.
    const std::string uploaded = base + ".upload.bin";
    std::vector<uint8_t> flash = image(job);
    // The option bytes belong right after the flash, which holds because an upload's image is as
    // large as its chip's flash.
    flash.insert(flash.end(), std::begin(kFactoryOptions), std::end(kFactoryOptions));
    writeFile(state, flash);
    ::unlink(uploaded.c_str());
    Sim sim;
    std::vector<std::string> simOptions = simArgs(job, transcript);
    simOptions.insert(simOptions.end(), {"--state", state});
    if (!sim.start(paths_.sim, simOptions, r.problem))
        return r;
    r.usage = bench::run(consoleArgs(job, sim.tty(), uploaded), base + ".out", base + ".err",
                         limitFor(job));
    sim.stop();
    std::vector<uint8_t> got;
    // The exit status is judged first, as the uploaded file means nothing after a failed run.
    if (r.usage.status != 0)
        r.problem =
            "console exit status " + std::to_string(r.usage.status) + ": " + tail(base + ".out");
    else if (!readFile(uploaded, got) || got != image(job))
        r.problem = "the uploaded file differs from the flash";
    r.ok = r.problem.empty();
    analyse(job, transcript, r, r.usage.wallS);
    ::unlink(state.c_str());
    return r;
}

RunResult JobRunner::runDemo(const Job &job, int runIndex) {
    RunResult r;
    const std::string base = paths_.work + "/runs/" + runName(job, runIndex);
    const std::string transcript = base + ".wire.txt";
    // Filled with one entry per console run. It is deleted with the transcript before the script
    // starts, since old entries would upset the count of 4 and the sums below.
    const std::string log = base + ".usage";
    // A build directory for the script whose two programs are this program standing in for them.
    const std::string build = paths_.work + "/demo-build";
    makeDirs(build + "/src/console");
    makeDirs(build + "/sim");
    link(paths_.self, build + "/src/console/Mirx_ISP_Console");
    link(paths_.self, build + "/sim/mirx-sim");
    ::unlink(log.c_str());
    ::unlink(transcript.c_str());
    std::vector<std::string> env = {
        "MIRX_BENCH_REAL_CONSOLE=" + paths_.console, "MIRX_BENCH_REAL_SIM=" + paths_.sim,
        "MIRX_BENCH_USAGE_LOG=" + log, "MIRX_BENCH_TRANSCRIPT=" + transcript};
    if (job.mode == Mode::Fast)
        env.push_back("MIRX_DEMO_FAST=1");
    else
        env.push_back("MIRX_DEMO_FAST=");
    env.push_back(job.noStub() ? "MIRX_BENCH_NO_STUB=1" : "MIRX_BENCH_NO_STUB=");
    // The script does more than run the console, hence 60 s on top of the limit for the modelled
    // exchanges.
    const Usage script = bench::run({"/bin/bash", paths_.demo, build}, base + ".out", base + ".err",
                                    limitFor(job) + 60, env);

    const std::vector<Usage> runs = readUsageLog(log);
    r.usage.status = 0;
    for (const Usage &u : runs) {
        // Times and wake-ups are added up over the console runs, so the wall time leaves out what
        // the script does between them. Memory is a peak and takes the largest value.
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
    analyse(job, transcript, r, r.usage.wallS);
    return r;
}

RunResult JobRunner::runGang(const Job &job, int runIndex) {
    RunResult r;
    const std::string base = paths_.work + "/runs/" + runName(job, runIndex);
    Sim sims[kGangSize];
    // All chips are up before the first console starts, so no console's time includes waiting for
    // another chip's simulator.
    for (int i = 0; i < kGangSize; ++i) {
        const std::string transcript = base + ".chip" + std::to_string(i + 1) + ".wire.txt";
        if (!sims[i].start(paths_.sim, simArgs(job, transcript), r.problem))
            return r;
    }
    Started started[kGangSize];
    // Every console is started before finish() is called for any; waiting inside this loop would
    // run them one after another.
    for (int i = 0; i < kGangSize; ++i) {
        const std::string out = base + ".chip" + std::to_string(i + 1);
        started[i] =
            spawn(consoleArgs(job, sims[i].tty(), imageFile(job)), out + ".out", out + ".err");
    }
    double first = started[0].startS, last = 0;
    for (int i = 0; i < kGangSize; ++i) {
        const Usage u = finish(started[i], limitFor(job));
        r.gang.push_back(u);
        first = std::min(first, started[i].startS);
        // The gang's wall time spans from the earliest start to the latest end. Starts at 10.0 and
        // 10.1 s with runs of 8.0 and 8.2 s give 18.3 - 10.0 = 8.3 s.
        last = std::max(last, started[i].startS + u.wallS);
        // These are the largest values of any one console, not sums as in runDemo().
        r.usage.userS = std::max(r.usage.userS, u.userS);
        r.usage.sysS = std::max(r.usage.sysS, u.sysS);
        r.usage.maxRssKb = std::max(r.usage.maxRssKb, u.maxRssKb);
        r.usage.wakeUps = std::max(r.usage.wakeUps, u.wakeUps);
        const std::string problem =
            downloadProblem(job, u, base + ".chip" + std::to_string(i + 1) + ".out");
        // Keeps the first chip's problem found; the loop goes on so that every console is waited
        // for.
        if (r.problem.empty() && !problem.empty())
            r.problem = "chip " + std::to_string(i + 1) + ": " + problem;
    }
    for (Sim &s : sims)
        s.stop();
    r.usage.wallS = last - first;
    // The consoles' own statuses are in r.gang, and downloadProblem() has already judged them.
    r.usage.status = 0;
    r.ok = r.problem.empty();
    // The time split of the first chip, against its own console's wall time.
    analyse(job, base + ".chip1.wire.txt", r, r.gang[0].wallS);
    return r;
}

} // namespace bench
