/*
 * Matches rule path patterns against the file system. code_points decodes names into code points,
 * so wildcard_match compares characters rather than bytes. expand_glob splits an expanded pattern
 * into components and walks them one at a time. At each wildcard component it lists the folder,
 * and it records the name each wildcard matched as a capture. resolve_rule_paths expands every
 * pattern of a rule, globs it, and keeps each existing place that is not a link and not protected,
 * once, in pattern order. Places on mounts reported by left_out are treated as absent throughout.
 */
#include "scan/rules/rule_match.h"

#include <sys/stat.h>

#include <cstdint>

#include "base/environment.h"
#include "base/utf8.h"
#include "disk/folder_listing.h"
#include "disk/mount_probe.h"
#include "disk/path_compare.h"
#include "model/records.h"

namespace clarn {
namespace fs = std::filesystem;

namespace {

// Decodes UTF-8 into code points. A byte that starts no valid sequence
// becomes a value of its own outside Unicode, so it matches only itself
// (and `?` or `*`).
std::u32string code_points(std::string_view s) {
  std::u32string out;
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = b(i);
    char32_t cp = 0;
    size_t len = 0;
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2 && cont(i + 1)) {
      cp = char32_t(c & 0x1F) << 6 | (b(i + 1) & 0x3F), len = 2;
    } else if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      cp = char32_t(c & 0x0F) << 12 | char32_t(b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F), len = 3;
      // Overlong three-byte forms and UTF-16 surrogate values are refused and fall back to
      // byte-by-byte handling.
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) len = 0;
    } else if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = char32_t(c & 0x07) << 18 | char32_t(b(i + 1) & 0x3F) << 12 | char32_t(b(i + 2) & 0x3F) << 6 |
           (b(i + 3) & 0x3F);
      len = 4;
      // Four-byte values below 0x10000 are overlong, and values above 0x10FFFF lie outside
      // Unicode.
      if (cp < 0x10000 || cp > 0x10FFFF) len = 0;
    }
    if (len == 0) {
      // Example: a lone 0xFF byte becomes 0x1100FF, which no decoded character can equal.
      out.push_back(0x110000 + c);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

bool is_wildcard(std::string_view component) { return component.find_first_of("*?") != std::string_view::npos; }

// The components of a path: "/" for a root, then the names; empty and "."
// components are dropped, ".." stays.
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> out;
  // Example: "/a//./b/.." gives "/", "a", "b", "..".
  if (!path.empty() && path.front() == '/') out.emplace_back("/");
  size_t i = 0;
  while (i < path.size()) {
    const size_t next = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, next - i);
    if (!part.empty() && part != ".") out.emplace_back(part);
    // When no slash is left, next is the size, so i moves past the end and the loop stops.
    i = next + 1;
  }
  return out;
}

// A place on a mount that does not answer is not examined: as if it were
// not there.
bool lstat_ok(const fs::path& p, struct stat& st) { return !left_out(p.native()) && ::lstat(p.c_str(), &st) == 0; }

bool is_real_folder(const fs::path& p) {
  struct stat st;
  return lstat_ok(p, st) && S_ISDIR(st.st_mode);
}

}  // namespace

bool wildcard_match(std::string_view pattern_text, std::string_view name_text) {
  const std::u32string p = code_points(pattern_text);
  const std::u32string n = code_points(name_text);
  size_t pi = 0, ni = 0;
  // star holds the last `*` seen and star_ni the name position its run began at. On a mismatch the
  // star takes one more character. Example: with "a*c" against "abxc", 'c' fails on 'b' and on
  // 'x', then matches the final 'c'.
  size_t star = std::u32string::npos, star_ni = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || (p[pi] != U'*' && p[pi] == n[ni]))) {
      ++pi, ++ni;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_ni = ni;
    } else if (star != std::u32string::npos) {
      pi = star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

std::vector<RuleMatch> expand_glob(std::string_view path) {
  const std::vector<std::string> components = split_components(path);
  // Starts from one empty candidate. Each component either extends every candidate or replaces
  // them all with the matching listed entries.
  std::vector<RuleMatch> candidates{RuleMatch{}};
  for (size_t c = 0; c < components.size(); ++c) {
    const std::string& comp = components[c];
    // The root, `..` and plain names are appended without touching the disk; only the final
    // lstat_ok check confirms that they exist.
    if (comp == "/" || comp == ".." || !is_wildcard(comp)) {
      for (RuleMatch& m : candidates) m.path = comp == "/" ? fs::path("/") : m.path / comp;
      continue;
    }
    const bool last = c + 1 == components.size();
    std::vector<RuleMatch> next;
    for (const RuleMatch& m : candidates) {
      // A relative pattern whose first component is a wildcard lists the working folder.
      for (const fs::path& entry : list_dir_sorted(m.path.empty() ? fs::path(".") : m.path)) {
        const std::string name = entry.filename().string();
        if (!wildcard_match(comp, name)) continue;
        // Only the last component may match a file. An earlier wildcard match must be a real
        // folder, not a link to one, before the walk goes into it.
        if (!last && !is_real_folder(entry)) continue;
        RuleMatch found{m.path / name, m.captures};
        found.captures.push_back(lossy_utf8(name));
        next.push_back(std::move(found));
      }
    }
    candidates = std::move(next);
    // With no candidates left nothing can match, so the remaining components are skipped.
    if (candidates.empty()) return {};
  }
  std::vector<RuleMatch> out;
  for (RuleMatch& m : candidates) {
    struct stat st;
    // Drops candidates that vanished or sit on a left-out mount, and the empty path that an empty
    // pattern leaves.
    if (!m.path.empty() && lstat_ok(m.path, st)) out.push_back(std::move(m));
  }
  return out;
}

std::vector<RuleMatch> resolve_rule_paths(const Rule& rule, const fs::path& home, const ProtectedFolders& folders) {
  std::vector<RuleMatch> kept;
  for (const std::string& pattern : rule.paths) {
    // A pattern whose unset variable has no default is skipped, not treated as an error.
    const std::optional<std::string> expanded = expand_rule_path(pattern, home, env_text);
    if (!expanded) continue;
    for (RuleMatch& m : expand_glob(*expanded)) {
      struct stat st;
      // Symbolic links are never claimed, even when a glob led to them.
      if (!lstat_ok(m.path, st) || S_ISLNK(st.st_mode)) continue;
      // Manual rules only show a hint, so they may name protected folders.
      if (rule.kind != Kind::Manual && is_protected(folders, m.path)) continue;
      bool repeat = false;
      // Each new place is compared with same_path against every place already kept.
      for (const RuleMatch& k : kept) repeat = repeat || same_path(k.path.string(), m.path.string());
      if (!repeat) kept.push_back(std::move(m));
    }
  }
  return kept;
}

}  // namespace clarn
