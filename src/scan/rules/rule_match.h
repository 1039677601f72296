#pragma once
// Turning the path patterns of one rule into the existing places it claims.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "disk/path_safety.h"
#include "scan/rules/rule_file.h"

namespace clarn {

struct RuleMatch {
  std::filesystem::path path;         // as built from the pattern and the names found; links not resolved
  std::vector<std::string> captures;  // the names the wildcard components matched, in order
  bool operator==(const RuleMatch&) const = default;
};

// One name against one pattern component: `?` is one character, `*` any run
// of characters; case-sensitive, and a leading dot is nothing special.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The existing paths matching one expanded pattern, by candidate and then
// in name order at each wildcard component.
std::vector<RuleMatch> expand_glob(std::string_view path);

// The places a rule claims: existing, not symbolic links, not protected
// (unless the rule is manual), each place once.
std::vector<RuleMatch> resolve_rule_paths(const Rule& rule, const std::filesystem::path& home,
                                          const ProtectedFolders& folders);

}  // namespace clarn
