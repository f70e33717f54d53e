// The chip's core: an ARMv6-M Cortex-M0, emulated by Unicorn, that runs the code GO starts.
//
// The core sees the chip's memories in place (flash and system area read-only, SRAM read and
// write), the System Control Space 0xE000E000..0xE000EFFF and the peripheral region
// 0x40000000..0x5FFFFFFF as plain memory that reads 0 at the start of each run; everything else
// is unmapped. A run ends at the first of: a write of VECTKEY | SYSRESETREQ to AIRCR (a system
// reset), a fault, WFI, or the instruction budget used up.
#ifndef MIRX_SIM_CPU_H
#define MIRX_SIM_CPU_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A piece of the chip's memory as the core sees it. The core reads `data` in place and, when the
// area is writable, writes it in place. An area that does not fill whole 1 KB pages is mapped in
// whole pages, the rest of which reads 0xFF (only read-only areas may be such).
struct CpuArea {
    uint32_t start;
    uint8_t *data;
    uint32_t size;
    bool writable;
    bool executable;
};

enum class CpuEnd { Reset, Fault, Wfi, Budget };

struct CpuRun {
    uint32_t entry = 0; // the word after the vector's SP word (bit 0: Thumb)
    uint32_t sp = 0;
    // Instructions the core started: each one whose execution began, the one that faulted, the
    // WFI and the write to AIRCR included; a fetch that faults starts none.
    uint64_t instructions = 0;
    CpuEnd end = CpuEnd::Fault;
    std::string fault; // what the fault was ("write to read-only memory", "SVC", ...)
    uint32_t at = 0;   // the address of the fault's access or instruction, or of the WFI
};

// Runs the core from the vector at `vector` (SP from its first word, PC from the second) for at
// most `budget` instructions, over `areas` (which must not share a 1 KB page).
CpuRun RunCortexM0(const std::vector<CpuArea> &areas, uint32_t vector, uint64_t budget);

// "entry 0x08000101, SP 0x20002000, 12 instructions, ended by WFI at 0x0800010A".
std::string DescribeRun(const CpuRun &run);

} // namespace sim

#endif
