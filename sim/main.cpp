// mirx-sim: a Mirx chip in its serial bootloader, served on a pseudo-terminal.
// Prints the tty path as its first line of output, then serves until SIGINT/SIGTERM.
#include "chipconfig.h"
#include "faults.h"
#include "ptyserver.h"
#include "virtualchip.h"

#include "mirxmap.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: mirx-sim (--model NAME | --chip-type T --flash-kb K --page-size P) [options]\n"
    "  --chip-type T  --flash-kb K  --page-size P  --wrp-pages N  --sram-kb K\n"
    "  --pid HEX  --code XXXX  --uid HEX24 (the 96-bit unique ID, 24 hex digits)\n"
    "timing (both directions of the line paced at the baud rate, 11 bits a character):\n"
    "  --baud B|auto  --instant (no pacing, no erase or programming time, no reset time)\n"
    "  --page-erase-ms MS  --sector-erase-ms MS  --mass-erase-ms MS  --program-us US\n"
    "  --option-ms MS  --reset-ms MS (start-up after a reset, bytes dropped; default 20)\n"
    "  --latency MS (the USB adapter's latency timer; default 0, none)\n"
    "user code (GO, on an emulated Cortex-M0):\n"
    "  --cpu-budget N (instructions a run may take; default 20000000)\n"
    "  --cpu-mhz M (the core's clock, 1.5 cycles an instruction; default 8; none with --instant)\n"
    "files:  --link PATH  --state FILE  --transcript FILE\n"
    "faults: --fault FAULT (repeatable)\n"
    "board:  --start bootloader|firmware  --lines dtr-rts|rts-dtr|dtr-rts-inv|rts-dtr-inv\n"
    "        --control SOCKET\n"
    "Documentation: man mirx-sim; docs/virtual-chip.md, installed as\n"
    "/usr/share/doc/mirx-isp-sim/virtual-chip.md (package mirx-isp-sim; under the\n"
    "installation prefix, e.g. /usr/local/share/doc/mirx-isp-sim/, when built from source).\n";

// Returns the exit status for a bad command line, 2, so that main can write `return Fail(...)`. A
// server that cannot open ends with 1 instead.
int Fail(const std::string &message) {
    std::fprintf(stderr, "mirx-sim: %s (mirx-sim --help shows the options)\n", message.c_str());
    return 2;
}

bool ParseNumber(const std::string &s, int base, long max, long &out) {
    if (s.empty() || s.size() > 12)
        return false;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, base);
    // The whole text must be used up. A value too large for long comes back from strtol as
    // LONG_MAX, which is above every max passed in this program, so it is refused as well.
    if (*end != '\0' || v < 0 || v > max)
        return false;
    out = v;
    return true;
}

struct Args {
    std::map<std::string, std::string> values; // last value of each option
    std::vector<std::string> faults;
    bool instant = false;
};

// An option missing from this list is refused by main as unknown, even if code further down reads
// it. --instant, --help and --fault are handled apart from it.
const char *const kValueOptions[] = {
    "--model",           "--chip-type",     "--flash-kb",   "--page-size",  "--wrp-pages",
    "--sram-kb",         "--pid",           "--code",       "--baud",       "--page-erase-ms",
    "--sector-erase-ms", "--mass-erase-ms", "--program-us", "--option-ms",  "--link",
    "--state",           "--transcript",    "--start",      "--lines",      "--control",
    "--reset-ms",        "--latency",       "--uid",        "--cpu-budget", "--cpu-mhz",
};

// An option with a decimal value from 0 to max, stored in field when given.
struct IntOption {
    const char *name;
    int *field;
    long max;
};

// Stores the value of each option given; the name of the first with a bad value, else nullptr.
template <size_t N> const char *ParseIntOptions(Args &args, const IntOption (&options)[N]) {
    // An option that was not given leaves its field as it was, which is how defaults and model
    // values survive. On a bad value the fields of earlier options are already set; both callers
    // then exit.
    for (const IntOption &o : options) {
        auto it = args.values.find(o.name);
        long v = 0;
        if (it == args.values.end())
            continue;
        if (!ParseNumber(it->second, 10, o.max, v))
            return o.name;
        *o.field = int(v);
    }
    return nullptr;
}

bool IsValueOption(const std::string &word) {
    for (const char *o : kValueOptions)
        if (word == o)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--instant") {
            args.instant = true;
        } else if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            // A value option as the last word has nothing after it and falls through to the error
            // below. Otherwise the next word is taken as the value whatever it looks like, even if
            // it begins with dashes.
            return 0;
        } else if ((IsValueOption(word) || word == "--fault") && i + 1 < argc) {
            if (word == "--fault")
                args.faults.push_back(argv[++i]);
            else
                args.values[word] = argv[++i];
        } else {
            return Fail("unknown option or missing value: " + word);
        }
    }
    auto has = [&](const char *o) { return args.values.count(o) != 0; };

    sim::ChipConfig cfg;
    bool fromModel = false;
    if (has("--model")) {
        BuildMap();
        auto it = MirxMapInfoList.constFind(QString::fromStdString(args.values["--model"]));
        if (it == MirxMapInfoList.constEnd())
            return Fail("unknown model " + args.values["--model"]);
        cfg.chipType = it->ChipType;
        cfg.flashKb = it->FlashSize;
        cfg.pageSize = it->PageSize;
        cfg.pagesPerProtectBit = it->PagesPerProtectBit;
        cfg.sramKb = it->SramSize;
        // The default code must go first, since the loop appends. It takes the low byte first: a
        // ChipCode of 0x44434241 gives "ABCD".
        cfg.code.clear();
        for (int k = 0; k < 4; ++k)
            cfg.code += char((it->ChipCode >> (8 * k)) & 0xFF);
        fromModel = true;
    } else if (!has("--chip-type") || !has("--flash-kb") || !has("--page-size")) {
        return Fail("give --model, or --chip-type, --flash-kb and --page-size");
    }

    // Read after the model, so that an explicit option overrides what the model says: --model with
    // --flash-kb 32 keeps everything but the flash size.
    const IntOption geometry[] = {
        {"--chip-type", &cfg.chipType, 7},    {"--flash-kb", &cfg.flashKb, 4096},
        {"--page-size", &cfg.pageSize, 4096}, {"--wrp-pages", &cfg.pagesPerProtectBit, 4096},
        {"--sram-kb", &cfg.sramKb, 1024},
    };
    if (const char *bad = ParseIntOptions(args, geometry))
        return Fail("bad value for " + std::string(bad));
    // Either default makes one protection bit cover 4096 bytes for the usual sizes: 2 pages of
    // 2048 or 4 of 1024. A model brings its own number.
    if (!fromModel && !has("--wrp-pages"))
        cfg.pagesPerProtectBit = cfg.pageSize == 2048 ? 2 : 4;
    // Must follow the geometry options, because --chip-type may have replaced the model's type.
    cfg.pid = sim::DefaultPid(cfg.chipType);
    if (has("--pid")) {
        std::string s = args.values["--pid"];
        // ParseNumber is strict about its text but lets strtol take a 0x prefix; it is removed
        // here so that "0x0410" and "410" reach it in the same form.
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
            s = s.substr(2);
        long v = 0;
        if (!ParseNumber(s, 16, 0xFFFF, v))
            return Fail("bad value for --pid");
        cfg.pid = uint16_t(v);
    }
    if (has("--code"))
        cfg.code = args.values["--code"];
    if (has("--uid") && !sim::ParseUid(args.values["--uid"], cfg.uid))
        return Fail("bad value for --uid: 24 hex digits expected");
    // Runs once type, geometry, pid, code and unique ID are final. The timing and the instruction
    // budget are set later and have only the limits given there.
    std::string invalid = sim::ValidateConfig(cfg);
    if (!invalid.empty())
        return Fail(invalid);

    sim::ChipTiming &t = cfg.timing;
    // The order below matters: the default for the type, then the zeros of --instant, then the
    // single options. So --instant with --page-erase-ms 5 leaves a page erase of 5000 us and
    // everything else at once.
    t.programUsPerByte = sim::DefaultProgramUsPerByte(cfg.chipType);
    // The values go by position, so they must follow the member order of ChipTiming; the last two
    // are paced and cpuMhz.
    if (args.instant)
        t = sim::ChipTiming{0, 0, 0, 0, 0, 0, false, 0};
    struct TimeOption {
        const char *name;
        int64_t *field;
        int64_t unitUs;
    };
    const TimeOption times[] = {
        {"--page-erase-ms", &t.pageEraseUs, 1000},
        {"--sector-erase-ms", &t.sectorErase128kUs, 1000},
        {"--mass-erase-ms", &t.massEraseUs, 1000},
        {"--program-us", &t.programUsPerByte, 1},
        {"--option-ms", &t.optionWriteUs, 1000},
    };
    for (const TimeOption &o : times) {
        long v = 0;
        if (!has(o.name))
            continue;
        // The limit applies in the option's own unit. An hour, 3600000 ms, becomes 3600000000 us,
        // which no longer fits a signed 32-bit integer, hence the int64_t in the product.
        if (!ParseNumber(args.values[o.name], 10, 3600000, v))
            return Fail("bad value for " + std::string(o.name));
        *o.field = int64_t(v) * o.unitUs;
    }
    if (has("--cpu-mhz")) {
        long v = 0;
        // Zero is refused here because cpuMhz 0 has a meaning of its own, code that runs in no
        // time, which --instant sets.
        if (!ParseNumber(args.values["--cpu-mhz"], 10, 1000, v) || v == 0)
            return Fail("bad value for --cpu-mhz");
        t.cpuMhz = int(v);
    }
    if (has("--cpu-budget")) {
        long v = 0;
        // With a budget of 0 the core would be stopped before its first instruction.
        if (!ParseNumber(args.values["--cpu-budget"], 10, 1000000000, v) || v == 0)
            return Fail("bad value for --cpu-budget");
        cfg.cpuBudget = uint64_t(v);
    }
    // `auto` changes nothing: baud stays 0, the speed the host sets, and --instant keeps its lack
    // of pacing. A number turns pacing on again even with --instant.
    if (has("--baud") && args.values["--baud"] != "auto") {
        long v = 0;
        if (!ParseNumber(args.values["--baud"], 10, 10000000, v) || v == 0)
            return Fail("bad value for --baud");
        t.baud = int(v);
        t.paced = true;
    }

    sim::FaultPlan faults;
    for (const std::string &faultText : args.faults) {
        sim::Fault f;
        std::string error;
        if (!sim::ParseFault(faultText, f, error))
            return Fail(error);
        // The last byte of the flash, inclusive: 64 KB end at 0x0800FFFF. The weak bits can be
        // checked only now that flashKb is final.
        const uint32_t flashEnd = sim::kFlashBase + uint32_t(cfg.flashKb) * 1024 - 1;
        if (f.kind == sim::Fault::WeakBit &&
            (f.address < sim::kFlashBase || f.address > flashEnd)) {
            char range[40];
            std::snprintf(range, sizeof range, "0x%08X-0x%08X", unsigned(sim::kFlashBase),
                          unsigned(flashEnd));
            return Fail("the weak bit of fault '" + faultText + "' is not in the flash " + range);
        }
        faults.add(f);
    }

    sim::ServerOptions options;
    if (args.instant)
        options.resetMs = 0; // an explicit --reset-ms below still applies
    const IntOption lineTimes[] = {
        {"--reset-ms", &options.resetMs, 3600000},
        {"--latency", &options.latencyMs, 60000},
    };
    if (const char *bad = ParseIntOptions(args, lineTimes))
        return Fail("bad value for " + std::string(bad));
    if (has("--lines") && !sim::ParseWiring(args.values["--lines"], options.wiring))
        return Fail("bad value for --lines: " + args.values["--lines"]);
    bool firmware = false;
    if (has("--start")) {
        firmware = args.values["--start"] == "firmware";
        if (!firmware && args.values["--start"] != "bootloader")
            return Fail("bad value for --start: " + args.values["--start"]);
    }
    options.controlPath = has("--control") ? args.values["--control"] : "";
    options.linkPath = has("--link") ? args.values["--link"] : "";
    options.statePath = has("--state") ? args.values["--state"] : "";
    options.transcriptPath = has("--transcript") ? args.values["--transcript"] : "";
    // The server gets this one number directly; the chip gets the whole plan.
    options.hangupAfter = faults.hangupAfter();

    // Built only now because cfg and faults must be complete. It is declared before the server, so
    // it is destroyed after it.
    sim::VirtualChip chip(cfg, faults);
    if (firmware)
        chip.restart(false);
    sim::PtyServer server(chip, options);
    std::string error;
    if (!server.open(error)) {
        std::fprintf(stderr, "mirx-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", server.slavePath().c_str());
    // Into a pipe or file stdout is fully buffered, so without the flush a program waiting for the
    // path would not see it while run() serves.
    std::fflush(stdout);
    return server.run();
}
