// Building events: the name rules, the parameter allow-list and the
// scrubbing of error texts.
#include <array>
#include <cstdint>

#include "analytics/analytics.h"
#include "base/text_trim.h"
#include "base/utf8.h"

namespace clarn {

namespace {

// Counted in bytes, which equal characters here because the checks below let only ASCII letters,
// digits and underscores through.
constexpr size_t kMaxNameBytes = 40;
// A limit in Unicode characters, not bytes, since first_chars counts decoded characters.
constexpr size_t kMaxTextChars = 100;

// Any parameter outside this list is dropped by filter_event_params, whatever its value.
constexpr std::array<std::string_view, 10> kAllowedParams = {
    "lang",        "result",      "source",        "category",       "provider",
    "page_title",  "description", "page_location", "compress_level", "fatal"};

constexpr std::array<std::string_view, 3> kReservedPrefixes = {"firebase_", "google_", "ga_"};

bool looks_like_path(std::string_view word) { return word.find_first_of("/\\~") != std::string_view::npos; }

}  // namespace

json to_json(const AnalyticsEvent& event) {
  json value = json::object();
  value["name"] = event.name;
  value["params"] = event.params;
  return value;
}

// The checks run in order: length, a lowercase first letter, the character set, then the reserved
// prefixes. For example, "scan_done" passes, while "Scan", "2fa", "ga_test" and any 41-byte name
// fail.
bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (name.front() < 'a' || name.front() > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  for (auto prefix : kReservedPrefixes) {
    if (name.starts_with(prefix)) return false;
  }
  return true;
}

// Only allow-listed keys are looked up, so unknown keys never reach the result. Strings are cut to
// 100 characters, numbers are kept, booleans become 1 or 0, and arrays, objects and nulls are
// dropped. Input that is not an object gives an empty object.
json filter_event_params(const json& params) {
  json kept = json::object();
  if (!params.is_object()) return kept;
  for (auto key : kAllowedParams) {
    auto it = params.find(std::string(key));
    if (it == params.end()) continue;
    if (it->is_string()) {
      kept[std::string(key)] = first_chars(it->get_ref<const std::string&>(), kMaxTextChars);
    } else if (it->is_number()) {
      kept[std::string(key)] = *it;
    } else if (it->is_boolean()) {
      kept[std::string(key)] = it->get<bool>() ? 1 : 0;
    }
  }
  return kept;
}

AnalyticsEvent build_event(std::string_view name, const json& params, const Analytics& record) {
  json kept = filter_event_params(params);
  // These fields are added after filtering; none of them is on the allow-list, so a caller's
  // params cannot supply or override them.
  kept["session_id"] = record.start_time;
  kept["engagement_time_msec"] = 100;
  if (record.debug) kept["debug_mode"] = 1;
  return AnalyticsEvent{std::string(name), std::move(kept)};
}

// Keeps the words before the first one holding '/', '\' or '~' and drops everything from there on.
std::string sanitize_error_text(std::string_view text) {
  std::string joined;
  for (auto word : split_unicode_space(text)) {
    if (looks_like_path(word)) break;
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  const size_t trimmed_size = trim_unicode_space(text).size();
  std::string result;
  // A joined text as long as the trimmed input means nothing was cut. For example, "bad path
  // /tmp/x" trims to 15 bytes but joins to 8 ("bad path"), so the result is "bad path …".
  if (joined.size() >= trimmed_size) {
    result = std::move(joined);
  } else if (!joined.empty()) {
    result = joined + " \u2026";
  } else {
    result = "\u2026";
  }
  // The cut comes after the ellipsis is added, so a long text can lose its ellipsis here.
  return first_chars(result, kMaxTextChars);
}

}  // namespace clarn
