#pragma once
// Anonymous usage events and crash reports. The interface names steps it
// takes; the core keeps an allow-list of their parameters and posts them in
// batches from a background thread, for as long as the user leaves it on.
// Nothing here ever reports a failure to the user.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/event_queue.h"
#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

// The settings file's content: the install identity and the user's choice.
struct Stored {
  std::string client_id;
  bool enabled = true;
};

// The answer of the state and set commands.
struct AnalyticsState {
  bool available = false;  // this build has a collection account to send to
  bool enabled = false;    // analytics is started and switched on
};
json to_json(const AnalyticsState& state);

// Where and how posts go. Built once at start from the build settings and
// the environment; tests fill it by hand.
struct AnalyticsTransport {
  std::string measurement_id;
  std::string api_secret;
  std::string endpoint;  // base URL without a path, e.g. "https://host"
  std::chrono::milliseconds queued_limit{8000};     // posts of the sender thread
  std::chrono::milliseconds immediate_limit{3000};  // opt-out and crash posts
  // Receives the debug-mode line; standard error when empty.
  std::function<void(const std::string&)> debug_out;

  // True when there is an account to post to: both keys set and an endpoint
  // that endpoint_allowed accepts. Otherwise every event is dropped at once.
  bool usable() const;
};

// The build settings, overridden by CLARN_GA_MEASUREMENT_ID,
// CLARN_GA_API_SECRET and CLARN_GA_ENDPOINT when those are set.
AnalyticsTransport analytics_transport_from_env();

// https, or plain http only to a loopback host (127.0.0.1, localhost, ::1).
bool endpoint_allowed(std::string_view url);

// The process-wide record, created once by init_analytics.
struct Analytics {
  std::string client_id;
  uint64_t start_time = 0;  // Unix seconds; the events' session_id
  std::mutex sender_mutex;
  std::optional<EventSender> sender;  // guarded by sender_mutex
  bool debug = false;
  std::atomic<bool> enabled{true};
  AnalyticsTransport transport;
};

// ---- Settings file ----------------------------------------------------------

// "<config>/qx.io.palbrik.clarn.desktop/analytics.json", where <config> is
// XDG_CONFIG_HOME when absolute, else ~/.config; nothing when neither is known.
std::optional<std::filesystem::path> analytics_settings_path();
// The object form or the array form [client_id, enabled]; nothing when the
// text is not exactly one of them.
std::optional<Stored> parse_stored(std::string_view text);
// Two-space indent, client_id first, no line break at the end.
std::string stored_to_text(const Stored& stored);
// Writes the file atomically; a failure is ignored, and so is a
// configuration folder on a mount that does not answer, which is left
// alone.
void save_analytics_settings(const Stored& stored);

// File calls the settings writer makes, so tests can make one of them fail.
struct SettingsFileCalls {
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
SettingsFileCalls real_settings_file_calls();
// Replaces `path` with `text` through a temporary file in the same folder,
// so readers see the old content or the new one, never a part. Creates the
// folder first. Returns false on any failure, leaving the old file as it was.
bool write_settings_file(const std::filesystem::path& path, std::string_view text,
                         const SettingsFileCalls& calls = real_settings_file_calls());

// A random version-4 UUID in lower-case hexadecimal, 36 characters.
std::string new_client_id();
// The settings file's identity and choice when the file is valid and its
// identity not empty; otherwise a new identity, switched on, saved at once.
// Nothing, with nothing read or written, when a mount on the way to the
// configuration folder does not answer (disk/mount_probe.h): analytics
// then stay off for the run.
std::optional<Stored> load_or_create_identity();

// ---- Events -----------------------------------------------------------------

json to_json(const AnalyticsEvent& event);

// 1 to 40 of a-z, 0-9 and "_", a letter first, no reserved prefix.
bool is_valid_event_name(std::string_view name);
// The allowed parameters only: text cut to 100 characters, numbers kept,
// booleans as 1 or 0; anything else dropped.
json filter_event_params(const json& params);
// The allowed parameters plus session_id, engagement_time_msec and, in
// debug mode, debug_mode.
AnalyticsEvent build_event(std::string_view name, const json& params, const Analytics& record);
// Drops everything from the first word that looks like a path, so no file
// name of the user's is ever sent; at most 100 characters.
std::string sanitize_error_text(std::string_view text);

// ---- Posting ----------------------------------------------------------------

enum class AnalyticsEndpoint { collect, validation };

// Sets up the HTTP client once; called at start, before any thread posts.
void prepare_analytics_transport();

struct PostOutcome {
  bool ok = false;
  std::string text;  // the reply when ok, else the failure's description
};

// The JSON body of one post; every object has its keys in byte order.
std::string build_request_body(const std::string& client_id, const std::vector<AnalyticsEvent>& events);
// One POST to the chosen endpoint. The validation endpoint's reply is
// returned and written, with the events, as one line for the developer.
PostOutcome post_events(const AnalyticsTransport& transport, const std::string& client_id,
                        const std::vector<AnalyticsEvent>& events, AnalyticsEndpoint endpoint,
                        std::chrono::milliseconds limit);
// The collect post, preceded in debug mode by the validation post.
PostOutcome send_event_batch(const AnalyticsTransport& transport, const std::string& client_id,
                             const std::vector<AnalyticsEvent>& events, bool debug,
                             std::chrono::milliseconds limit);
// Posts one event on the calling thread with the short time limit, past the
// queue and its checks; the outcome is ignored.
void send_event_now(const Analytics& record, const AnalyticsEvent& event);

// ---- The sender thread ------------------------------------------------------

inline constexpr size_t kMaxEventsPerPost = 25;

// Body of the "analytics" thread: takes what is waiting, up to 25 events,
// posts it, and waits for more, until the queue's sending end is gone.
void run_analytics_sender(EventReceiver receiver, std::string client_id, bool debug,
                          AnalyticsTransport transport) noexcept;
// Starts that thread, named "analytics". An empty (not joinable) thread
// when it cannot be started; the receiving end is then dropped with it.
std::thread start_analytics_sender(EventReceiver receiver, std::string client_id, bool debug,
                                   AnalyticsTransport transport);

// A record with its queue, not yet published nor sending.
std::pair<std::unique_ptr<Analytics>, EventReceiver> make_analytics(const Stored& stored, bool debug,
                                                                    AnalyticsTransport transport,
                                                                    uint64_t start_time);

// ---- Operations on a given record (the commands use the process-wide one) --

AnalyticsState analytics_state(const Analytics* record);
// Sends the opt-out event first when switching off, then stores and saves.
void set_analytics_enabled(Analytics& record, bool enabled);
void analytics_track(Analytics& record, std::string_view name, const std::optional<json>& params);
void track_event(Analytics& record, std::string_view name, const json& params);
void track_app_error(Analytics& record, std::string_view text, bool fatal);

// ---- The process-wide record ------------------------------------------------

// First step of the window's start-up: identity, sender thread, crash
// reporter. Later calls do nothing.
void init_analytics();
// The record, or nullptr before init_analytics (and in the headless scan).
Analytics* analytics_instance();

// What the window's three commands call.
AnalyticsState analytics_state();
void set_analytics_enabled(bool enabled);
void analytics_track(std::string_view name, const std::optional<json>& params);
void track_event(std::string_view name, const json& params);
void track_app_error(std::string_view text, bool fatal);

}  // namespace clarn
