#pragma once
// Which entries of the Library places belong to one listed application,
// why, whether other listed apps claim them too, and whether they are
// chosen for removal by default. Also the name tests that the index, item
// discovery and the uninstaller's path check share.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uninstall/app_index.h"
#include "uninstall/records.h"

namespace clarn {

// How surely an entry belongs to an app; None means it does not.
enum class Certainty { Sure, Unsure, None };

// One entry attributed to the app.
struct LeftoverCandidate {
  std::string path;
  std::vector<std::string> shared_with;  // display names of other apps claiming it
  std::string place;
  bool system = false;
  bool checked = false;  // chosen for removal by default
  bool background = false;  // a helper tool or launch job
  ItemReason reason = ItemReason::Name;
  bool operator==(const LeftoverCandidate&) const = default;
};

// The entries of `index` that belong to the app at position `n` of its
// identities, in the order of the index's entries.
std::vector<LeftoverCandidate> match_leftover_candidates(const AppIndex& index, size_t n);

// Why `entry` belongs to app `n`, and how surely.
std::pair<ItemReason, Certainty> match_item_to_app(const AppIndex& index, const LibraryEntry& entry, size_t n);

// How surely the identifier `found` names app `n` (or a part of it) whose
// bundle identifier is `bundle_id`.
Certainty match_child_identifier(const std::vector<std::vector<std::string>>& identifiers, std::string_view found,
                                 size_t n, std::string_view bundle_id);

// `text` up to its first "." is a release-channel or edition word ("beta",
// "nightly", ...), ignoring ASCII case.
bool is_edition_word(std::string_view text);

// The vendor part of a reverse-domain identifier: com.vendor for
// com.vendor.app, uk.co.vendor for uk.co.vendor.app; none when the
// identifier has nothing after it.
std::optional<std::string> identifier_family_prefix(std::string_view id);

// `name` is one of the dot-separated parts of `id`, or `id` lies in
// `family`.
bool identifier_mentions_name(std::string_view name, const std::optional<std::string>& family, std::string_view id);

// The system's own applications and data, which the uninstaller never
// touches.
bool is_protected_vendor_name(std::string_view name);

// `name` without a leading team identifier and "group."-style prefix.
std::string strip_group_prefixes(std::string_view name);

// `text` is `id`, a ".", and at least one more character.
bool extends_identifier(std::string_view text, std::string_view id);

}  // namespace clarn
