// The state file of a virtual chip: its state image (flash, then option bytes), raw.
#ifndef MIRX_SIM_STATEFILE_H
#define MIRX_SIM_STATEFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class LoadResult { Loaded, Missing, Failed };

// Reads at most `maxBytes` + 1 bytes of `path` into `out` (so an oversized file shows up as such).
LoadResult LoadStateFile(const std::string &path, size_t maxBytes, std::vector<uint8_t> &out,
                         std::string &error);

// Replaces `path` atomically: writes a temporary file beside it and renames it over `path`.
bool SaveStateFile(const std::string &path, const std::vector<uint8_t> &image, std::string &error);

} // namespace sim

#endif
