#pragma once
// App caches: the big folders of the user's cache folder that no rule of
// the rule file claims; each is offered for emptying, the folder staying.
#include <filesystem>
#include <vector>

#include "disk/path_safety.h"
#include "model/records.h"
#include "scan/driver.h"
#include "scan/rules/rule_file.h"

namespace clarn {

// Every place the rules claim, rules in order, captures dropped.
std::vector<std::filesystem::path> collect_rule_paths(const std::vector<Rule>& rules,
                                                      const std::filesystem::path& home,
                                                      const ProtectedFolders& folders);

std::vector<Finding> scan_caches(const ScanContext& ctx);

}  // namespace clarn
