// What a clean left behind, measured after all its moves.
#include "clean/left_in_place.h"

#include <sys/stat.h>

#include <cerrno>

#include "size.h"

namespace clarn {

std::optional<uint64_t> left_in_place(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return std::nullopt;
  }
  return path_size(path, never_cancelled());
}

}  // namespace clarn
