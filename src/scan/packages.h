#pragma once
// Disabled snap revisions and unused Flatpak runtimes.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.h"

namespace clarn {

using SnapRevision = std::pair<std::string, std::string>;  // name, revision

// The next disabled revision among the remaining lines of `snap list --all`
// output (header already dropped); `rest` is advanced past it.
std::optional<SnapRevision> next_disabled_snap(std::string_view& rest);
std::vector<SnapRevision> parse_disabled_snaps(std::string_view text);

CleanAction snap_remove_action(const std::string& name, const std::string& revision);

// Names and revisions come from tool output and end up in an argument
// vector and a path: only snap's own forms pass. A name is lower-case
// letters, digits and inner hyphens with at least one letter, optionally
// followed by "_key" (a parallel instance); a revision is digits,
// optionally after "x" (a side-loaded build).
bool is_valid_snap_name(std::string_view name);
bool is_valid_snap_revision(std::string_view revision);

}  // namespace clarn
