// The analytics record, its start-up and the operations behind the
// window's three analytics commands.
#include "analytics/analytics.h"

#include "analytics/crash.h"
#include "base/environment.h"
#include "base/system_calls.h"

namespace clarn {

namespace {

// Set once by init_analytics and kept, deliberately, until the process ends:
// the crash reporter may read it from any thread at any time.
std::atomic<Analytics*> g_record{nullptr};

bool debug_from_env() { return env_value("CLARN_GA_DEBUG") == "1"; }

}  // namespace

std::pair<std::unique_ptr<Analytics>, EventReceiver> make_analytics(const Stored& stored, bool debug,
                                                                    AnalyticsTransport transport,
                                                                    uint64_t start_time) {
  auto [sender, receiver] = make_event_queue();
  auto record = std::make_unique<Analytics>();
  record->client_id = stored.client_id;
  record->start_time = start_time;
  record->sender.emplace(std::move(sender));
  record->debug = debug;
  record->enabled.store(stored.enabled);
  record->transport = std::move(transport);
  return {std::move(record), std::move(receiver)};
}

AnalyticsState analytics_state(const Analytics* record) {
  AnalyticsState state;
  state.available = record ? record->transport.usable() : analytics_transport_from_env().usable();
  state.enabled = record && record->enabled.load();
  return state;
}

void set_analytics_enabled(Analytics& record, bool enabled) {
  // The opt-out goes out while analytics is still on, and the answer waits
  // for it, so it is the last thing this install reports.
  if (!enabled && record.enabled.load()) {
    send_event_now(record, build_event("analytics_opt_out", json::object(), record));
  }
  record.enabled.store(enabled);
  save_analytics_settings(Stored{record.client_id, enabled});
}

void track_event(Analytics& record, std::string_view name, const json& params) {
  if (!record.enabled.load() || !is_valid_event_name(name)) return;
  // Without an account to post to, nothing is even queued.
  if (!record.transport.usable()) return;
  std::lock_guard lock(record.sender_mutex);
  if (!record.sender) return;
  record.sender->send(build_event(name, params, record));
}

void track_app_error(Analytics& record, std::string_view text, bool fatal) {
  json params = json::object();
  params["description"] = sanitize_error_text(text);
  params["fatal"] = fatal ? 1 : 0;
  track_event(record, "app_error", params);
}

void analytics_track(Analytics& record, std::string_view name, const std::optional<json>& params) {
  if (name != "app_error") {
    track_event(record, name, params ? *params : json::object());
    return;
  }
  // Of an error the interface reports, only its scrubbed text and whether
  // it was fatal (exactly the integer 1) are kept.
  std::string text;
  bool fatal = false;
  if (params && params->is_object()) {
    if (auto it = params->find("description"); it != params->end() && it->is_string())
      text = it->get<std::string>();
    if (auto it = params->find("fatal"); it != params->end()) {
      fatal = (it->is_number_unsigned() && it->get<uint64_t>() == 1) ||
              (it->is_number_integer() && it->get<int64_t>() == 1);
    }
  }
  track_app_error(record, text, fatal);
}

void init_analytics() {
  static std::once_flag once;
  std::call_once(once, [] {
    prepare_analytics_transport();
    // A configuration folder on a mount that does not answer: analytics
    // stay off for this run, and nothing is written.
    const std::optional<Stored> loaded = load_or_create_identity();
    if (!loaded) {
      install_crash_reporter();
      return;
    }
    const Stored& stored = *loaded;
    const bool debug = debug_from_env();
    auto [record, receiver] = make_analytics(stored, debug, analytics_transport_from_env(),
                                                static_cast<uint64_t>(unix_now()));
    std::thread sender = start_analytics_sender(std::move(receiver), record->client_id, debug, record->transport);
    if (sender.joinable()) sender.detach();
    g_record.store(record.release());
    install_crash_reporter();
  });
}

Analytics* analytics_instance() { return g_record.load(); }

AnalyticsState analytics_state() { return analytics_state(analytics_instance()); }

void set_analytics_enabled(bool enabled) {
  if (auto* record = analytics_instance()) set_analytics_enabled(*record, enabled);
}

void analytics_track(std::string_view name, const std::optional<json>& params) {
  if (auto* record = analytics_instance()) analytics_track(*record, name, params);
}

void track_event(std::string_view name, const json& params) {
  if (auto* record = analytics_instance()) track_event(*record, name, params);
}

void track_app_error(std::string_view text, bool fatal) {
  if (auto* record = analytics_instance()) track_app_error(*record, text, fatal);
}

}  // namespace clarn
