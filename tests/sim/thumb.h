// Small Thumb programs for the virtual chip's core, assembled and linked by the ARM binutils
// (Debian package binutils-arm-none-eabi) in a scratch directory of the test.
#ifndef MIRX_SIM_TEST_THUMB_H
#define MIRX_SIM_TEST_THUMB_H

#include "files.h"
#include "process.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace thumb {

// The tool's path on PATH, or an empty string.
inline std::string FindTool(const std::string &tool) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Empty when the assembler, linker and objcopy are all there; else what is missing.
inline std::string MissingTools() {
    for (const char *t : {"arm-none-eabi-as", "arm-none-eabi-ld", "arm-none-eabi-objcopy"})
        if (FindTool(t).empty())
            return std::string(t) + " is not on PATH (Debian package binutils-arm-none-eabi)";
    return {};
}

// A program as GO starts it: a vector (the stack pointer `sp`, then `start` with the Thumb bit
// unless `evenEntry`) at `origin`, followed by `body` from the label `start` on. Literal pools
// (ldr rN, =value) follow the body.
inline std::string Program(const std::string &body, uint32_t sp = 0x20001000,
                           bool evenEntry = false) {
    return ".syntax unified\n.cpu cortex-m0\n.thumb\n.text\n.global _start\n_start:\n.word " +
           std::to_string(sp) + "\n.word start" + (evenEntry ? "" : " + 1") + "\nstart:\n" + body +
           "\n.ltorg\n";
}

// The flat bytes of `source` linked at `origin`; empty, with the tools' messages in *why, when a
// step fails.
inline std::vector<uint8_t> Assemble(const std::string &source, uint32_t origin, std::string *why) {
    mirx_test::ScratchDir dir("mirx-thumb");
    const std::string s = dir / "p.s", o = dir / "p.o", elf = dir / "p.elf", bin = dir / "p.bin";
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(origin));
    mirx_test::RunOptions collect;
    collect.captureErr = true;
    const std::vector<std::vector<std::string>> steps = {
        {"arm-none-eabi-as", "-mcpu=cortex-m0", "-mthumb", "-o", o, s},
        {"arm-none-eabi-ld", "-Ttext", text, "-o", elf, o},
        {"arm-none-eabi-objcopy", "-O", "binary", elf, bin},
    };
    if (!dir.ok() || !mirx_test::writeFile(s, source)) {
        *why = "cannot write " + s;
        return {};
    }
    for (const auto &step : steps) {
        const mirx_test::ProcessResult r = mirx_test::runProgram(
            FindTool(step[0]), std::vector<std::string>(step.begin() + 1, step.end()), collect);
        if (r.status != 0) {
            *why = step[0] + " failed: " + r.err + r.failure + "\n" + source;
            return {};
        }
    }
    const std::string b = mirx_test::readFile(bin);
    return std::vector<uint8_t>(b.begin(), b.end());
}

} // namespace thumb

#endif
