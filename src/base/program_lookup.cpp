/*
 * Resolves a program name to a file path without running it: an absolute name counts only if it is
 * an existing regular file, and any other name is appended to each non-empty PATH folder in turn
 * until an executable regular file turns up.
 */
#include "base/program_lookup.h"

#include <sys/stat.h>

#include "base/environment.h"

namespace clarn {

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool is_regular(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
  // A NUL would cut short the C string given to stat, so such names never match.
  if (has_nul(name)) return std::nullopt;
  struct stat st;
  if (!name.empty() && name.front() == '/') {
    std::string path(name);
    if (is_regular(path, &st)) return path;
    return std::nullopt;
  }
  const std::optional<std::string> env = env_value("PATH");
  if (!env) return std::nullopt;
  std::string_view rest(*env);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Empty PATH entries are skipped, not taken as the current folder.
    if (folder.empty()) continue;
    std::string candidate(folder);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    // Any of the owner, group or other execute bits counts.
    if (is_regular(candidate, &st) && (st.st_mode & 0111)) return candidate;
  }
  return std::nullopt;
}

}  // namespace clarn
