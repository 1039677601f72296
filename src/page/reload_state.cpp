/*
 * Builds a reloaded page's address from the last page's fragment parameters, reads the page's
 * language, and keeps the WorkBoard. note records each work's start, end and progress by kind.
 * answer and shown record an outcome and the page's word that it was shown, in either order.
 * handover and handover_of write what is still running or unshown as one event, whose JSON text is
 * put together by hand around payloads that were checked as they were stored.
 */
#include "page/reload_state.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/parse_number.h"

namespace clarn {

namespace {

using nlohmann::json;

// Longer than any fragment the page writes (a view and a language).
constexpr size_t kMaxFragment = 256;

// The characters of parameters as the page writes them: letters, digits,
// percent escapes and the separators.
bool plain_fragment(std::string_view fragment) {
  // This cap and the character check below reject the whole fragment, not just the part that
  // fails.
  if (fragment.size() > kMaxFragment) return false;
  return std::all_of(fragment.begin(), fragment.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("%=&._~+-").find(c) != std::string_view::npos;
  });
}

// The fragment's parameters, each "name" or "name=value", in order.
std::vector<std::string_view> parameters(std::string_view uri) {
  std::vector<std::string_view> out;
  const size_t hash = uri.find('#');
  if (hash == std::string_view::npos) return out;
  std::string_view fragment = uri.substr(hash + 1);
  // An unreadable fragment yields no parameters, so nothing of it is carried over.
  if (!plain_fragment(fragment)) return out;
  while (!fragment.empty()) {
    const size_t amp = fragment.find('&');
    const std::string_view part = fragment.substr(0, amp);
    // Empty parts, as in "a&&b" or a trailing '&', are skipped.
    if (!part.empty()) out.push_back(part);
    if (amp == std::string_view::npos) break;
    fragment.remove_prefix(amp + 1);
  }
  return out;
}

// Which work a progress event tells of, by its name.
std::optional<BusyKind> progress_kind(std::string_view event) {
  // Only these four names count as progress; note ignores every other event name except the work
  // event.
  if (event == "scan-progress") return BusyKind::Scan;
  if (event == "clean-progress") return BusyKind::Clean;
  if (event == "compress-progress") return BusyKind::Compress;
  if (event == "uninstall-progress") return BusyKind::Uninstall;
  return std::nullopt;
}

}  // namespace

std::string reloaded_page_uri(std::string_view start_uri, std::string_view last_uri) {
  std::string uri(start_uri.substr(0, start_uri.find('#')));
  uri += '#';
  uri += kReloadedMark;
  for (const std::string_view part : parameters(last_uri)) {
    // Both "reloaded" and "reloaded=..." are dropped, so the mark never appears twice. For
    // example, last "#reloaded&view=trash&lang=vi" gives "#reloaded&view=trash&lang=vi".
    if (part == kReloadedMark || part.substr(0, part.find('=')) == kReloadedMark) continue;
    uri += '&';
    uri += part;
  }
  return uri;
}

std::optional<std::string> page_language(std::string_view uri) {
  std::optional<std::string> lang;
  for (const std::string_view part : parameters(uri)) {
    // Only the exact parameters count, and the last one wins; substr(5) drops "lang=". For
    // example, "#view=trash&lang=vi" gives "vi".
    if (part == "lang=en" || part == "lang=vi") lang = std::string(part.substr(5));
  }
  return lang;
}

bool ReloadBudget::take(Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= period_) reloads_.pop_front();
  if (reloads_.size() >= max_reloads_) return false;
  reloads_.push_back(now);
  return true;
}

std::optional<std::chrono::seconds> test_reload_period(bool automation, const char* period_env) {
  if (!automation || period_env == nullptr) return std::nullopt;
  const auto seconds = parse_unsigned<uint32_t>(period_env);
  // A zero period would make every earlier reload at least a period old, so the budget would never
  // be spent.
  if (!seconds || *seconds == 0 || *seconds > 86400) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

std::optional<std::string> test_widgets_file(bool automation, const char* path_env) {
  // A relative path is refused, so the file never depends on the working directory.
  if (!automation || path_env == nullptr || !std::filesystem::path(path_env).is_absolute()) return std::nullopt;
  return std::string(path_env);
}

void WorkBoard::note(const PageEvent& event) {
  if (event.name == kWorkEvent) {
    // With exceptions off, text that cannot be parsed gives a discarded value, which fails the
    // is_object check below.
    const json notice = json::parse(event.payload_json, nullptr, false);
    // value() returns null for a missing key, so the type checks also refuse notices that lack a
    // member.
    if (!notice.is_object() || !notice.value("kind", json()).is_string() || !notice.value("call", json()).is_string() ||
        !notice.value("command", json()).is_string() || !notice.value("running", json()).is_boolean())
      return;
    const std::optional<BusyKind> kind = busy_kind_named(notice["kind"].get<std::string>());
    if (!kind) return;
    const auto call = notice["call"].get<std::string>();
    if (notice["running"].get<bool>()) {
      // A new start replaces the kind's earlier entry together with any unshown outcome, keeping
      // one entry per kind.
      std::erase_if(works_, [&](const Work& w) { return w.kind == *kind; });
      works_.push_back(Work{*kind, notice["command"].get<std::string>(), call, true, {}, std::nullopt, false});
    } else if (Work* work = find_call(call)) {
      work->running = false;
      work->progress.clear();
    }
    return;
  }
  const std::optional<BusyKind> kind = progress_kind(event.name);
  if (!kind) return;
  const auto work = std::find_if(works_.begin(), works_.end(), [&](const Work& w) { return w.kind == *kind; });
  // Payloads are pasted verbatim into the handover text, so only valid JSON for a running work of
  // that kind is kept.
  if (work == works_.end() || !work->running || !json::accept(event.payload_json)) return;
  // A scan's card shows each scanner's own state: the latest of each is
  // kept. Other works show their latest progress alone.
  std::string key;
  if (*kind == BusyKind::Scan) {
    const json record = json::parse(event.payload_json, nullptr, false);
    // A scan record without a text "scanner" keeps the empty key, and other kinds always do, so
    // such records share one entry.
    if (record.is_object() && record.value("scanner", json()).is_string()) key = record["scanner"].get<std::string>();
  }
  const auto same = std::find_if(work->progress.begin(), work->progress.end(),
                                 [&](const auto& entry) { return entry.first == key; });
  // Replacing in place keeps each key at the position where it first came.
  if (same != work->progress.end())
    same->second = event.payload_json;
  else
    work->progress.emplace_back(std::move(key), event.payload_json);
}

WorkBoard::Work* WorkBoard::find_call(std::string_view call) {
  const auto it = std::find_if(works_.begin(), works_.end(), [&](const Work& w) { return w.call == call; });
  return it == works_.end() ? nullptr : &*it;
}

bool WorkBoard::answer(std::string_view call, std::string envelope) {
  Work* work = find_call(call);
  // A call that started no work on the board is not kept.
  if (work == nullptr) return false;
  // The answer comes once the work has ended, maybe before its end is told.
  work->running = false;
  work->progress.clear();
  // A broken envelope is not kept: no page could read it. Nor is one a
  // page has shown already.
  if (work->shown || !json::accept(envelope)) return false;
  work->outcome = std::move(envelope);
  return true;
}

void WorkBoard::shown(std::string_view call) {
  Work* work = find_call(call);
  if (work == nullptr) return;
  // Its answer may not be recorded yet: it is then dropped as it comes.
  work->shown = true;
  work->outcome.reset();
}

PageEvent WorkBoard::handover_from(const std::vector<const Work*>& works) {
  PageEvent out;
  std::string& text = out.payload_json;
  out.name = std::string(kHandoverEvent);
  text = "{\"works\":[";
  bool first = true;
  for (const Work* w : works) {
    if (!first) text += ',';
    first = false;
    const json head = {
        {"kind", busy_kind_name(w->kind)}, {"command", w->command}, {"call", w->call}, {"running", w->running}};
    // "replace" stops text that is not valid UTF-8 from throwing. Compact output ends in '}',
    // which is removed next.
    text += head.dump(-1, ' ', false, json::error_handler_t::replace);
    text.pop_back();  // the object goes on with its progress or its answer
    // An ended work reaches this point only through handed(), so its outcome is present and was
    // checked by answer().
    if (w->running) {
      text += ",\"progress\":[";
      for (size_t i = 0; i < w->progress.size(); ++i) {
        if (i > 0) text += ',';
        text += w->progress[i].second;
      }
      text += "]}";
    } else {
      text += ",\"answer\":";
      text += *w->outcome;
      text += '}';
    }
  }
  text += "]}";
  return out;
}

std::optional<PageEvent> WorkBoard::handover() const {
  std::vector<const Work*> works;
  for (const Work& w : works_)
    if (handed(w)) works.push_back(&w);
  // Nothing is handed when no work is running and every outcome has been shown.
  if (works.empty()) return std::nullopt;
  return handover_from(works);
}

std::optional<PageEvent> WorkBoard::handover_of(std::string_view call) const {
  const auto it = std::find_if(works_.begin(), works_.end(), [&](const Work& w) { return w.call == call; });
  // A call whose work has ended with its outcome already shown hands nothing.
  if (it == works_.end() || !handed(*it)) return std::nullopt;
  return handover_from({&*it});
}

}  // namespace clarn
