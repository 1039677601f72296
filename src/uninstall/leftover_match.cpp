// The leftover matcher: identifiers first (the bundle identifier and the
// identifiers that only this app claims), then launch jobs that start the
// app's programs, then names in the places where apps keep data by name.
#include "uninstall/leftover_match.h"

#include <algorithm>
#include <array>

#include "base/ascii_text.h"
#include "base/unicode_lower.h"
#include "disk/path_compare.h"
#include "disk/path_safety.h"
#include "uninstall/path_parts.h"

namespace clarn {

namespace {

// Words that, as a name alone, never choose an entry by default.
constexpr std::array<std::string_view, 122> kGenericWords = {
    "agent", "analytics", "app", "application", "applications", "assistant", "audio", "backup", "backups", "base",
    "beta", "browser", "cache", "caches", "calendar", "camera", "cef", "chat", "chromium", "client", "cloud", "code",
    "common", "config", "configuration", "core", "crash", "crashes", "crashreporter", "daemon", "data", "debug",
    "default", "defaults", "demo", "desktop", "dev", "diagnostics", "display", "documents", "downloads", "drive",
    "editor", "electron", "extension", "extensions", "file", "files", "global", "helper", "helpers", "home",
    "install", "installer", "java", "keyboard", "launcher", "library", "lite", "local", "log", "logs", "mail",
    "main", "manager", "messages", "metrics", "monitor", "movies", "music", "network", "node", "notes", "photos",
    "pictures", "player", "plugin", "plugins", "preferences", "print", "printer", "pro", "python", "reader",
    "release", "sample", "scanner", "screen", "security", "server", "service", "services", "settings", "shared",
    "sound", "storage", "studio", "support", "sync", "system", "telemetry", "temp", "terminal", "test", "tmp",
    "tool", "tools", "uninstaller", "update", "updater", "updates", "user", "users", "utilities", "utility",
    "video", "videos", "viewer", "vpn", "web", "widget", "widgets",
};

// Release channels and editions that may follow an app's identifier.
constexpr std::array<std::string_view, 25> kEditionWords = {
    "ce", "ee", "rc", "dev", "edu", "for", "pro", "beta", "lite", "test", "alpha", "trial", "canary",
    "insider", "nightly", "preview", "staging", "testing", "insiders", "internal", "ultimate", "unstable",
    "community", "developer", "enterprise",
};

// Second parts of an identifier after which the vendor takes three parts
// (uk.co.vendor).
constexpr std::array<std::string_view, 8> kFamilyWords = {"co", "io", "ac", "com", "net", "org", "gov", "edu"};

// is_protected_vendor_name checks these against the whole lower-cased name, so "app store" matches
// only that exact text.
constexpr std::array<std::string_view, 37> kProtectedVendorNames = {
    "accounts", "addressbook", "animoji", "app store", "callhistorydb", "callhistorytransactions", "cloudkit",
    "clouddocs", "contacts", "controlcenter", "crashreporter", "diagnosticreports", "differentialprivacy", "dock",
    "facetime", "fileprovider", "garageband", "homekit", "icloud", "imovie", "keychains", "keynote", "knowledge",
    "logic", "mail", "messages", "metadata", "mobilesync", "music", "numbers", "pages", "photos", "proapps",
    "safari", "spotlight", "syncservices", "xcode",
};

template <size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The pieces between the dots, empty ones included.
std::vector<std::string_view> parts_of(std::string_view id) {
  // "a..b" gives "a", "" and "b"; an empty text gives one empty part, so the list is never empty.
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = id.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(id.substr(start));
      return parts;
    }
    parts.push_back(id.substr(start, dot - start));
    start = dot + 1;
  }
}

// `text` equals `id` or extends it.
bool equals_or_extends(std::string_view text, std::string_view id) {
  return text == id || extends_identifier(text, id);
}

bool optional_equals_or_extends(const std::optional<std::string>& text, std::string_view id) {
  return text && equals_or_extends(*text, id);
}

bool is_background_place(std::string_view place) {
  return place == "PrivilegedHelperTools" || place == "LaunchDaemons" || place == "LaunchAgents";
}

size_t code_points(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "café" is five bytes but
  // four code points.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The app's name as other apps' candidates show it.
std::string display_name(const AppIdentity& identity) {
  // The first display name, or else the file name of the app's path.
  if (!identity.names.empty()) return identity.names.front();
  return lossy_utf8(path_file_name(identity.path).value_or(""));
}

// The parts of `bundle_id` other than the last one.
bool is_leading_part(std::string_view key, const std::string& bundle_id) {
  const auto parts = parts_of(bundle_id);
  // The search stops before the last part: key "acme" against "com.acme.editor" is true, but
  // "editor" is false. The part list is never empty, so end() - 1 is valid.
  return std::find(parts.begin(), parts.end() - 1, key) != parts.end() - 1;
}

// The identifier rules (1 of the matcher) for an app with bundle identifier `b`.
std::optional<std::pair<ItemReason, Certainty>> match_by_bundle_id(const AppIndex& index, const LibraryEntry& entry,
                                                                    size_t n, const std::string& b) {
  const auto certainty = [&](std::string_view found) {
    return match_child_identifier(index.identifiers, found, n, b);
  };
  // Fields are tried in this order and the first that matches decides the reason, even when a
  // later field would give Sure.
  if (const Certainty c = certainty(entry.key); c != Certainty::None) return std::pair{ItemReason::BundleId, c};
  if (entry.group_id) {
    if (const Certainty c = certainty(*entry.group_id); c != Certainty::None) return std::pair{ItemReason::Group, c};
  }
  if (entry.container_id) {
    if (const Certainty c = certainty(*entry.container_id); c != Certainty::None)
      return std::pair{ItemReason::Container, c};
  }
  if (entry.job_label) {
    if (const Certainty c = certainty(*entry.job_label); c != Certainty::None)
      return std::pair{ItemReason::LaunchJob, c};
  }
  // Associated identifiers must equal the bundle identifier exactly; the match is Sure only when
  // the job lists that identifier alone.
  if (contains(entry.associated_ids, b))
    return std::pair{ItemReason::LaunchJob, entry.associated_ids.size() == 1 ? Certainty::Sure : Certainty::Unsure};
  return std::nullopt;
}

bool starts_program_of(const std::optional<std::string>& program, const std::string& app_path) {
  return program && path_is_under(*program, app_path);
}

// A helper tool that a launch job of the app starts.
bool started_by_app_job(const AppIndex& index, const LibraryEntry& tool, size_t n) {
  for (const auto& job : index.library_entries) {
    // Only launch jobs whose program is this tool's path count. The job's own place is never
    // PrivilegedHelperTools, so the call below cannot come back here for it.
    if (job.place != "LaunchDaemons" && job.place != "LaunchAgents") continue;
    if (!job.program || !same_path(*job.program, tool.path)) continue;
    if (match_item_to_app(index, job, n).second == Certainty::Sure) return true;
  }
  return false;
}

bool matches_exclusive_id(const LibraryEntry& entry, std::string_view h) {
  return equals_or_extends(entry.key, h) || optional_equals_or_extends(entry.group_id, h) ||
         optional_equals_or_extends(entry.container_id, h) || optional_equals_or_extends(entry.job_label, h) ||
         contains(entry.associated_ids, h);
}

// Whether a name-matched entry that no other app claims is chosen by default.
bool name_match_checked(const AppIndex& index, const LibraryEntry& entry, size_t n) {
  const std::string& key = entry.key;
  // System entries, keys shorter than four code points and generic words are never checked by
  // default.
  if (entry.system || code_points(key) < 4 || in_list(kGenericWords, key)) return false;
  std::optional<std::string> family;
  if (index.bundle_ids[n]) family = identifier_family_prefix(*index.bundle_ids[n]);
  const std::string prefix = key + " ";
  for (size_t k = 0; k < index.identities.size(); ++k) {
    if (k == n) continue;
    for (const auto& name : index.identities[k].names) {
      const std::string lower = unicode_lower(name);
      // Another app whose name is the key, or starts with the key and a space (key "photon", name
      // "Photon Pro"), makes the entry unchecked.
      if (lower == key || lower.starts_with(prefix)) return false;
    }
    // The family is taken from this app's bundle identifier and tested against every other app's
    // bundle identifier.
    if (index.bundle_ids[k] && identifier_mentions_name(key, family, *index.bundle_ids[k])) return false;
  }
  return true;
}

}  // namespace

bool extends_identifier(std::string_view text, std::string_view id) {
  // The text needs the identifier, a dot and at least one more character: "com.a.b" extends
  // "com.a", but "com.a." does not. An empty identifier is never extended.
  return !id.empty() && text.size() >= id.size() + 2 && text.starts_with(id) && text[id.size()] == '.';
}

Certainty match_child_identifier(const std::vector<std::vector<std::string>>& identifiers, std::string_view found,
                                 size_t n, std::string_view bundle_id) {
  // An exact match is Sure; anything that does not extend the bundle identifier is None.
  if (found == bundle_id) return Certainty::Sure;
  if (!extends_identifier(found, bundle_id)) return Certainty::None;
  // An extension that is also, or extends, one of the app's own identifiers that itself extends
  // the bundle identifier is Sure.
  for (const auto& h : identifiers[n]) {
    if ((h == bundle_id || extends_identifier(h, bundle_id)) && equals_or_extends(found, h)) return Certainty::Sure;
  }
  // Under a bundle identifier with fewer than two dots, such as "acme.editor", every extension is
  // only Unsure.
  if (std::count(bundle_id.begin(), bundle_id.end(), '.') < 2) return Certainty::Unsure;
  const std::string_view rest = found.substr(bundle_id.size() + 1);
  // For bundle "com.acme.editor", "com.acme.editor.beta" gives Unsure and "com.acme.editor.helper"
  // gives Sure.
  return is_edition_word(rest) ? Certainty::Unsure : Certainty::Sure;
}

bool is_edition_word(std::string_view text) {
  const size_t dot = text.find('.');
  // Only the first part before a dot is tested, compared in ASCII lower case; with no dot the
  // whole text is tested.
  return in_list(kEditionWords, ascii_lower(text.substr(0, dot)));
}

std::pair<ItemReason, Certainty> match_item_to_app(const AppIndex& index, const LibraryEntry& entry, size_t n) {
  // Rules run in order: bundle identifier, program paths, helper tools started by the app's jobs,
  // exclusive identifiers, then names; the first hit wins.
  if (const auto& b = index.bundle_ids[n]) {
    if (auto found = match_by_bundle_id(index, entry, n, *b)) return *found;
  }
  const std::string& app_path = index.identities[n].path;
  if (starts_program_of(entry.program, app_path) || starts_program_of(entry.program_argument, app_path))
    return {ItemReason::LaunchJob, Certainty::Sure};
  if (entry.place == "PrivilegedHelperTools" && started_by_app_job(index, entry, n))
    return {ItemReason::LaunchJob, Certainty::Sure};
  // A match on an identifier only this app claims is never more than Unsure.
  for (const auto& h : index.exclusive_ids[n]) {
    if (matches_exclusive_id(entry, h)) return {ItemReason::Helper, Certainty::Unsure};
  }
  // Names are matched only in these three places, and only against the whole key.
  if (entry.place == "Logs" || entry.place == "Caches" || entry.place == "Application Support") {
    for (const auto& name : index.identities[n].names) {
      if (unicode_lower(name) == entry.key) return {ItemReason::Name, Certainty::Unsure};
    }
  } else if (entry.place == "Group Containers") {
    if (contains(index.declared_groups[n], entry.key)) return {ItemReason::DeclaredGroup, Certainty::Unsure};
  }
  // None means no match; the Name reason that goes with it is not used.
  return {ItemReason::Name, Certainty::None};
}

std::vector<LeftoverCandidate> match_leftover_candidates(const AppIndex& index, size_t n) {
  std::vector<LeftoverCandidate> candidates;
  for (const auto& entry : index.library_entries) {
    const auto [reason, certainty] = match_item_to_app(index, entry, n);
    if (certainty == Certainty::None) continue;
    // A name match is dropped when the key is a leading part of another app's bundle identifier,
    // such as "acme" against "com.acme.tool".
    if (reason == ItemReason::Name) {
      bool part_of_other = false;
      for (size_t k = 0; k < index.identities.size() && !part_of_other; ++k)
        part_of_other = k != n && index.bundle_ids[k] && is_leading_part(entry.key, *index.bundle_ids[k]);
      if (part_of_other) continue;
    }

    // Starts unchecked and shared with no one; the background flag depends only on the place.
    LeftoverCandidate c{entry.path, {}, entry.place, entry.system, false, is_background_place(entry.place), reason};
    // Every other app that also matches adds its display name, once each.
    for (size_t k = 0; k < index.identities.size(); ++k) {
      if (k == n || match_item_to_app(index, entry, k).second == Certainty::None) continue;
      std::string name = display_name(index.identities[k]);
      if (!contains(c.shared_with, name)) c.shared_with.push_back(std::move(name));
    }
    // A shared entry is never checked; a non-name match is checked when Sure; a name match is left
    // to name_match_checked.
    if (!c.shared_with.empty()) c.checked = false;
    else if (reason != ItemReason::Name) c.checked = certainty == Certainty::Sure;
    else c.checked = name_match_checked(index, entry, n);
    candidates.push_back(std::move(c));
  }
  return candidates;
}

// "com.acme.editor" gives "com.acme" and "uk.co.vendor.app" gives "uk.co.vendor"; "com.acme" gives
// nothing, because there must be a part beyond the family.
std::optional<std::string> identifier_family_prefix(std::string_view id) {
  const auto parts = parts_of(id);
  if (parts.size() < 2) return std::nullopt;
  const size_t d = in_list(kFamilyWords, parts[1]) ? 3 : 2;
  if (parts.size() <= d) return std::nullopt;
  std::string family(parts[0]);
  for (size_t i = 1; i < d; ++i) family.append(".").append(parts[i]);
  return family;
}

bool identifier_mentions_name(std::string_view name, const std::optional<std::string>& family, std::string_view id) {
  const auto parts = parts_of(id);
  if (std::find(parts.begin(), parts.end(), name) != parts.end()) return true;
  // With no family, or an empty one, only an exact part equal to the name counts.
  return family && !family->empty() && equals_or_extends(id, *family);
}

std::string strip_group_prefixes(std::string_view name) {
  // A team identifier: ten digits or capital letters and a dot.
  const auto team_char = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
  // Ten digits or capital letters, then a dot at index 10 and more text: "ABCDE12345.group.x"
  // becomes "group.x".
  if (name.find('.') == 10 && name.size() > 11 && std::all_of(name.begin(), name.begin() + 10, team_char))
    name.remove_prefix(11);
  const std::string lower = ascii_lower(name);
  // The prefix is matched case-insensitively but cut from the original text; only the first
  // matching prefix is removed, and only when something follows it.
  for (const std::string_view prefix : {"group.", "groups.", "systemgroup."}) {
    if (lower.starts_with(prefix) && name.size() > prefix.size()) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  return std::string(name);
}

bool is_protected_vendor_name(std::string_view name) {
  const std::string t = ascii_lower(name);
  const std::string s = ascii_lower(strip_group_prefixes(name));
  // `t` is the whole name in lower case and `s` is the name after the team and group prefixes are
  // stripped, so "group.com.apple.x" is protected.
  return t.starts_with("com.apple.") || s.starts_with("com.apple.") || s == "com.apple" ||
         in_list(kProtectedVendorNames, t);
}

}  // namespace clarn
