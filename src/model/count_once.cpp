// Which entries of a set lie inside others, so their bytes count once.
#include "model/count_once.h"

#include <unordered_map>

#include "base/byte_sum.h"
#include "disk/path_compare.h"
#include "disk/path_safety.h"

namespace clarn {

// Each enclosing folder of path, nearest first, as views into path. Example: "/a/b/c" gives
// "/a/b", "/a", "/"; "/" gives none; "a/b" gives only "a".
std::vector<std::string_view> folders_above(std::string_view path) {
  std::vector<std::string_view> out;
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) break;
    if (slash == 0) {
      if (path.size() > 1) out.push_back(path.substr(0, 1));
      break;
    }
    out.push_back(path.substr(0, slash));
    end = slash;
  }
  return out;
}

// A trash finding's places are its paths; any other has its one path, or none.
std::vector<std::string> finding_places(const Finding& f) {
  if (const auto* trash = std::get_if<TrashAction>(&f.action)) return trash->paths;
  if (f.path) return {*f.path};
  return {};
}

// Entry i counts elsewhere when every one of its places is held, meaning it is named by an earlier
// entry or lies below a folder that another entry names.
std::vector<bool> counted_elsewhere(const std::vector<std::vector<std::string>>& entries) {
  std::vector<std::vector<std::string>> normalized(entries.size());
  // Each place with the first entry that names it.
  std::unordered_map<std::string, size_t> first_owner;
  for (size_t i = 0; i < entries.size(); ++i)
    for (const std::string& place : entries[i]) {
      normalized[i].push_back(normalize_path(place));
      first_owner.emplace(normalized[i].back(), i);
    }

  std::vector<bool> out(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) {
    // An entry with no places never counts elsewhere, so its bytes are kept.
    if (normalized[i].empty()) continue;
    bool all_held = true;
    for (const std::string& place : normalized[i]) {
      bool held = false;
      // An equal place is held only by an earlier first owner, so of two entries naming /x the
      // first keeps its bytes and the second does not.
      if (auto same = first_owner.find(place); same != first_owner.end() && same->second < i) held = true;
      for (std::string_view up : folders_above(place)) {
        if (held) break;
        if (auto it = first_owner.find(std::string(up)); it != first_owner.end() && it->second != i) held = true;
      }
      if (!held) {
        all_held = false;
        break;
      }
    }
    out[i] = all_held;
  }
  return out;
}

// Sums the sizes of the findings that no other finding in the same list holds.
uint64_t size_counted_once(const std::vector<const Finding*>& findings) {
  std::vector<std::vector<std::string>> places;
  places.reserve(findings.size());
  for (const Finding* f : findings) places.push_back(finding_places(*f));
  const std::vector<bool> elsewhere = counted_elsewhere(places);
  uint64_t sum = 0;
  for (size_t i = 0; i < findings.size(); ++i)
    if (!elsewhere[i]) add_bytes(sum, findings[i]->size);
  return sum;
}

}  // namespace clarn
