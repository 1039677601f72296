#pragma once
// Dropping handled entries from the stored scan and the other stored
// listings, in place. Each removal keeps the entries it does not drop in
// their order, and locks nothing: the caller holds the store's lock or owns
// the list. Paths are compared by components ("a/b" equals "a//b/", ".."
// and letter case count); ids byte for byte.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "disk/path_compare.h"
#include "model/records.h"

namespace clarn {

// Findings whose path equals one of `paths`; a finding without a path stays.
void remove_findings_by_path(std::vector<Finding>& findings, const std::vector<std::string>& paths);

// Findings whose id is one of `ids`.
void remove_findings_by_id(std::vector<Finding>& findings, const std::vector<std::string>& ids);

// Whether a finding's path, made canonical (as written when that fails), is
// one of `paths` or the folder holding one of them.
class FindingAtPaths {
 public:
  explicit FindingAtPaths(const std::vector<std::string>& paths);
  bool operator()(const Finding& finding) const;

 private:
  std::vector<std::string> targets_;
};

// The findings FindingAtPaths(paths) matches.
void remove_findings_at_paths(std::vector<Finding>& findings, const std::vector<std::string>& paths);

namespace detail {

template <typename T, typename Match>
void remove_matching(std::vector<T>& list, Match&& match) {
  list.erase(std::remove_if(list.begin(), list.end(), match), list.end());
}

inline bool id_in(const std::string& id, const std::vector<std::string>& ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

inline bool path_in(std::string_view path, const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return same_path(path, p); });
}

}  // namespace detail

// New compression candidates (anything with a `path`) that an earlier run
// already produced or judged; `outputs` holds path texts.
template <typename Candidate>
void remove_compressed_candidates(std::vector<Candidate>& candidates, const std::unordered_set<std::string>& outputs) {
  if (outputs.empty()) return;
  std::unordered_set<std::string> normalized;
  for (const auto& p : outputs) normalized.insert(normalize_path(p));
  detail::remove_matching(candidates, [&](const Candidate& c) { return normalized.count(normalize_path(c.path)) > 0; });
}

// Listed applications (anything with an `id`) whose id is one of `ids`.
template <typename App>
void remove_apps_by_id(std::vector<App>& apps, const std::vector<std::string>& ids) {
  detail::remove_matching(apps, [&](const App& a) { return detail::id_in(a.id, ids); });
}

// Stored leftover items (anything with an `id`) whose id is one of `ids`.
template <typename Item>
void remove_leftovers_by_id(std::vector<Item>& items, const std::vector<std::string>& ids) {
  detail::remove_matching(items, [&](const Item& i) { return detail::id_in(i.id, ids); });
}

// Listed media (anything with a `path`) whose path equals one of `paths`,
// repeated entries included.
template <typename Media>
void remove_listed_paths(std::vector<Media>& listing, const std::vector<std::string>& paths) {
  detail::remove_matching(listing, [&](const Media& m) { return detail::path_in(m.path, paths); });
}

}  // namespace clarn
