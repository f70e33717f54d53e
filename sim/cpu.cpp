#include "cpu.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace sim {

namespace {

constexpr uint32_t kPage = 1024; // Unicorn's page on ARM: mappings start and end on one
constexpr uint32_t kScsStart = 0xE000E000, kScsSize = 0x1000;
constexpr uint32_t kPeripheralStart = 0x40000000, kPeripheralSize = 0x20000000;
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kVectKey = 0x05FA, kSysResetReq = 1u << 2;
constexpr uint16_t kWfi = 0xBF30;

// What the hooks see and leave during one run.
struct RunState {
    uint64_t budget = 0;
    uint64_t started = 0;
    uint64_t lastInstruction = 0; // address of the last instruction started
    bool budgetUsed = false;
    bool resetRequested = false;
    bool badAccess = false; // an access to unmapped or protected memory
    uint64_t badAddress = 0;
};

// Before each instruction: counts it, or stops the core before it once the budget is used up.
void OnInstruction(uc_engine *uc, uint64_t address, uint32_t, void *user) {
    RunState &s = *static_cast<RunState *>(user);
    if (s.started >= s.budget) {
        s.budgetUsed = true;
        uc_emu_stop(uc);
        return;
    }
    ++s.started;
    s.lastInstruction = address;
}

// A write into AIRCR: a word with VECTKEY and SYSRESETREQ resets the system (the core stops
// right after the store).
void OnAircrWrite(uc_engine *uc, uc_mem_type, uint64_t address, int size, int64_t value,
                  void *user) {
    RunState &s = *static_cast<RunState *>(user);
    const uint32_t word = uint32_t(value);
    if (address == kAircr && size == 4 && (word >> 16) == kVectKey && (word & kSysResetReq)) {
        s.resetRequested = true;
        uc_emu_stop(uc);
    }
}

// An access Unicorn refuses: note where; the run then ends with Unicorn's error.
bool OnBadAccess(uc_engine *, uc_mem_type, uint64_t address, int, int64_t, void *user) {
    RunState &s = *static_cast<RunState *>(user);
    s.badAccess = true;
    s.badAddress = address;
    return false;
}

const char *MemoryFaultKind(uc_err e) {
    switch (e) {
    case UC_ERR_READ_UNMAPPED:
        return "read of unmapped memory";
    case UC_ERR_WRITE_UNMAPPED:
        return "write to unmapped memory";
    case UC_ERR_FETCH_UNMAPPED:
        return "fetch from unmapped memory";
    case UC_ERR_READ_PROT:
        return "read of protected memory";
    case UC_ERR_WRITE_PROT:
        return "write to read-only memory";
    case UC_ERR_FETCH_PROT:
        return "fetch from non-executable memory";
    default:
        return nullptr;
    }
}

struct EngineCloser {
    void operator()(uc_engine *uc) const { uc_close(uc); }
};
using Engine = std::unique_ptr<uc_engine, EngineCloser>;

CpuRun EmulatorFault(CpuRun run, const char *what, uc_err e) {
    run.end = CpuEnd::Fault;
    run.fault = std::string("emulator: ") + what + ": " + uc_strerror(e);
    return run;
}

uint16_t HalfwordAt(uc_engine *uc, uint64_t address) {
    uint8_t b[2] = {0, 0};
    if (uc_mem_read(uc, address, b, 2) != UC_ERR_OK)
        return 0;
    return uint16_t(b[0] | (b[1] << 8));
}

} // namespace

CpuRun RunCortexM0(const std::vector<CpuArea> &areas, uint32_t vector, uint64_t budget) {
    CpuRun run;
    uc_engine *raw = nullptr;
    uc_err e = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &raw);
    if (e != UC_ERR_OK)
        return EmulatorFault(run, "open", e);
    Engine uc(raw);
    // The model first, before any other call (UC_MODE_MCLASS would make it a Cortex-M33).
    e = uc_ctl_set_cpu_model(uc.get(), UC_CPU_ARM_CORTEX_M0);
    if (e != UC_ERR_OK)
        return EmulatorFault(run, "Cortex-M0 model", e);

    // Areas that do not fill whole pages are mapped from a copy padded with 0xFF; a writable
    // one is copied back after the run.
    struct Padded {
        const CpuArea *area;
        std::vector<uint8_t> bytes;
        uint32_t start;
    };
    std::vector<Padded> padded;
    padded.reserve(areas.size());
    for (const CpuArea &a : areas) {
        if (a.size == 0)
            continue;
        const uint32_t perms =
            UC_PROT_READ | (a.writable ? UC_PROT_WRITE : 0) | (a.executable ? UC_PROT_EXEC : 0);
        if (a.start % kPage == 0 && a.size % kPage == 0) {
            e = uc_mem_map_ptr(uc.get(), a.start, a.size, perms, a.data);
        } else {
            const uint32_t from = a.start - a.start % kPage;
            const uint64_t end = (uint64_t(a.start) + a.size + kPage - 1) / kPage * kPage;
            padded.push_back({&a, std::vector<uint8_t>(size_t(end - from), 0xFF), from});
            Padded &p = padded.back();
            std::memcpy(p.bytes.data() + (a.start - from), a.data, a.size);
            e = uc_mem_map_ptr(uc.get(), from, p.bytes.size(), perms, p.bytes.data());
        }
        if (e != UC_ERR_OK)
            return EmulatorFault(run, "memory map", e);
    }
    // Fresh engine, fresh plain memory: the SCS and the peripherals read 0.
    e = uc_mem_map(uc.get(), kScsStart, kScsSize, UC_PROT_READ | UC_PROT_WRITE);
    if (e == UC_ERR_OK)
        e = uc_mem_map(uc.get(), kPeripheralStart, kPeripheralSize, UC_PROT_READ | UC_PROT_WRITE);
    if (e != UC_ERR_OK)
        return EmulatorFault(run, "memory map", e);

    uint8_t words[8];
    if (uc_mem_read(uc.get(), vector, words, sizeof words) != UC_ERR_OK) {
        run.fault = "vector not readable";
        run.at = vector;
        return run;
    }
    auto word = [&](int i) {
        return uint32_t(words[i]) | uint32_t(words[i + 1]) << 8 | uint32_t(words[i + 2]) << 16 |
               uint32_t(words[i + 3]) << 24;
    };
    run.sp = word(0);
    run.entry = word(4);
    if ((run.entry & 1) == 0) {
        run.fault = "entry without the Thumb bit";
        run.at = run.entry;
        return run;
    }

    RunState state;
    state.budget = budget;
    uc_hook code, aircr, bad;
    e = uc_hook_add(uc.get(), &code, UC_HOOK_CODE, reinterpret_cast<void *>(OnInstruction), &state,
                    1, 0);
    if (e == UC_ERR_OK)
        e = uc_hook_add(uc.get(), &aircr, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(OnAircrWrite),
                        &state, kAircr, kAircr + 3);
    if (e == UC_ERR_OK)
        e = uc_hook_add(uc.get(), &bad, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(OnBadAccess),
                        &state, 1, 0);
    const uint32_t lr = 0xFFFFFFFF; // as after a reset
    if (e == UC_ERR_OK)
        e = uc_reg_write(uc.get(), UC_ARM_REG_SP, &run.sp);
    if (e == UC_ERR_OK)
        e = uc_reg_write(uc.get(), UC_ARM_REG_LR, &lr);
    if (e != UC_ERR_OK)
        return EmulatorFault(run, "set-up", e);

    // No stop address: a Thumb PC is never odd.
    e = uc_emu_start(uc.get(), run.entry, 0xFFFFFFFF, 0, 0);
    run.instructions = state.started;
    for (Padded &p : padded)
        if (p.area->writable)
            std::memcpy(p.area->data, p.bytes.data() + (p.area->start - p.start), p.area->size);

    const uint32_t last = uint32_t(state.lastInstruction);
    if (state.resetRequested) {
        run.end = CpuEnd::Reset;
    } else if (state.budgetUsed) {
        run.end = CpuEnd::Budget;
    } else if (e == UC_ERR_OK && HalfwordAt(uc.get(), last) == kWfi) {
        run.end = CpuEnd::Wfi; // Unicorn ends the run at a WFI with no error
        run.at = last;
    } else if (const char *kind = MemoryFaultKind(e)) {
        run.fault = kind;
        run.at = uint32_t(state.badAccess ? state.badAddress : last);
    } else if (e == UC_ERR_INSN_INVALID) {
        // A Thumb-2 instruction, or a branch to an even address: the PC is where the core was.
        uint32_t pc = last;
        uc_reg_read(uc.get(), UC_ARM_REG_PC, &pc);
        run.fault = "invalid instruction";
        run.at = pc;
    } else if (e == UC_ERR_EXCEPTION) {
        const uint16_t op = HalfwordAt(uc.get(), last);
        run.fault = (op & 0xFF00) == 0xDF00   ? "SVC"
                    : (op & 0xFF00) == 0xBE00 ? "BKPT"
                                              : "CPU exception (an unaligned access, UDF)";
        run.at = last;
    } else {
        run.fault = e == UC_ERR_OK ? "stopped" : uc_strerror(e);
        run.at = last;
    }
    return run;
}

std::string DescribeRun(const CpuRun &run) {
    char head[96];
    std::snprintf(head, sizeof head, "entry 0x%08X, SP 0x%08X, %llu instructions, ended by ",
                  unsigned(run.entry), unsigned(run.sp), (unsigned long long)run.instructions);
    char at[16];
    std::snprintf(at, sizeof at, "0x%08X", unsigned(run.at));
    switch (run.end) {
    case CpuEnd::Reset:
        return head + std::string("a system reset request (AIRCR)");
    case CpuEnd::Wfi:
        return head + std::string("WFI at ") + at;
    case CpuEnd::Budget:
        return head + std::string("the instruction budget");
    case CpuEnd::Fault:
        break;
    }
    return head + std::string("a fault: ") + run.fault + " at " + at;
}

} // namespace sim
