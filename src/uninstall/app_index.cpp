// Building the application index: claims counted over all apps, then the
// per-app lists the matcher reads.
#include "uninstall/app_index.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode_lower.h"
#include "uninstall/leftover_match.h"

namespace clarn {

namespace {

// `text` is the bundle identifier followed by "." and at least one more
// character.
bool extends_bundle_id(const std::string& text, const std::optional<std::string>& bundle_id) {
  // The bundle identifier is lower case here, so `text` must already be lower-cased to match; with
  // no bundle identifier the answer is false.
  return bundle_id && extends_identifier(text, *bundle_id);
}

// Lower-cases each text and drops those that is_protected_vendor_name flags, keeping the given
// order and any repeats.
std::vector<std::string> lower_without_vendor_names(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    std::string lower = unicode_lower(t);
    if (!is_protected_vendor_name(lower)) out.push_back(std::move(lower));
  }
  return out;
}

}  // namespace

AppIndex build_app_index(std::vector<AppIdentity> identities, std::vector<LibraryEntry> library_entries) {
  AppIndex index;
  // How many identities claim each lower-cased text; one claim per identity.
  std::unordered_map<std::string, size_t> claims;
  for (const auto& identity : identities) {
    // A set per identity, so an identity that lists a text twice, or as both an identifier and its
    // bundle identifier, adds only one claim; two apps that both list "x.helper" leave it at 2.
    std::unordered_set<std::string> claimed;
    for (const auto& id : identity.identifiers) claimed.insert(unicode_lower(id));
    if (!identity.bundle_id.empty()) claimed.insert(unicode_lower(identity.bundle_id));
    for (const auto& text : claimed) ++claims[text];
  }

  // This second pass needs the claims table that the first pass finished over every identity.
  for (const auto& identity : identities) {
    std::optional<std::string> bundle_id;
    if (!identity.bundle_id.empty()) bundle_id = unicode_lower(identity.bundle_id);

    std::vector<std::string> ids = lower_without_vendor_names(identity.identifiers);
    // Sorting and then removing neighbouring duplicates leaves each identifier once, in bytewise
    // order.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<std::string> exclusive;
    for (const auto& id : ids) {
      const auto claim = claims.find(id);
      // The claims were counted before vendor names were dropped, so a count of 1 means no other
      // identity lists the text in any form.
      if (claim == claims.end() || claim->second != 1) continue;
      // The bundle identifier and its extensions are left out because the matcher's
      // bundle-identifier rules, which run first, already cover them.
      if (bundle_id && (id == *bundle_id || extends_bundle_id(id, bundle_id))) continue;
      exclusive.push_back(id);
    }

    // All four lists grow together on every pass, so index k of each list belongs to identity k.
    index.bundle_ids.push_back(std::move(bundle_id));
    index.exclusive_ids.push_back(std::move(exclusive));
    index.identifiers.push_back(std::move(ids));
    index.declared_groups.push_back(lower_without_vendor_names(identity.declared_groups));
  }
  // The identities are moved only after both loops have finished reading them.
  index.identities = std::move(identities);
  index.library_entries = std::move(library_entries);
  return index;
}

}  // namespace clarn
