#pragma once
// Measuring many paths at once on the data-parallel pool.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace clarn {

// path_size of every path, in the same order, measured in parallel.
std::vector<uint64_t> measure_paths(const std::vector<std::filesystem::path>& paths,
                                    const std::atomic<bool>& cancel);
// contents_size of every folder, in the same order, measured in parallel:
// for the findings whose action empties a folder and keeps it.
std::vector<uint64_t> measure_contents(const std::vector<std::filesystem::path>& folders,
                                       const std::atomic<bool>& cancel);

}  // namespace clarn
