/*
 * Measures a list of paths concurrently with TBB's parallel_for. Each index writes only its own
 * slot of a result vector sized beforehand, so results keep the input order without locking, and
 * every measurement sees the same cancel flag.
 */
#include "scan/size_batch.h"

#include <tbb/parallel_for.h>

#include "disk/size.h"

namespace clarn {

std::vector<uint64_t> measure_paths(const std::vector<std::filesystem::path>& paths,
                                    const std::atomic<bool>& cancel) {
  std::vector<uint64_t> sizes(paths.size(), 0);
  tbb::parallel_for(size_t(0), paths.size(), [&](size_t i) { sizes[i] = path_size(paths[i], cancel); });
  return sizes;
}

std::vector<uint64_t> measure_contents(const std::vector<std::filesystem::path>& folders,
                                       const std::atomic<bool>& cancel) {
  std::vector<uint64_t> sizes(folders.size(), 0);
  tbb::parallel_for(size_t(0), folders.size(), [&](size_t i) { sizes[i] = contents_size(folders[i], cancel); });
  return sizes;
}

}  // namespace clarn
