// Posting events to the collection service over HTTPS with libcurl.
#include <curl/curl.h>

#include <cstdio>

#include "analytics/analytics.h"
#include "base/curl_setup.h"
#include "base/environment.h"
#include "base/text_trim.h"
#include "base/version.h"

#ifndef CLARN_GA_MEASUREMENT_ID
// With these empty defaults, usable() stays false unless the environment supplies the values.
#define CLARN_GA_MEASUREMENT_ID ""
#endif
#ifndef CLARN_GA_API_SECRET
#define CLARN_GA_API_SECRET ""
#endif
#ifndef CLARN_GA_ENDPOINT
#define CLARN_GA_ENDPOINT "https://www.google-analytics.com"
#endif

namespace clarn {

namespace {

// Bounds how much of a reply body is held in memory.
constexpr size_t kMaxReplyBytes = 10 * 1024 * 1024;

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

// Uses the variable's value when env_value finds one, else the built-in fallback.
std::string env_or(const char* name, const char* fallback) { return env_value(name).value_or(fallback); }

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Parses with libcurl's URL API. Returns nullopt when the handle cannot be made, the URL does not
// parse, or the scheme or host is missing. Both strings are released with curl_free and the handle
// is cleaned up on every path.
std::optional<UrlParts> split_url(std::string_view url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<UrlParts> parts;
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK)
      parts = UrlParts{scheme, host};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(handle);
  return parts;
}

// An exact text comparison; no other spelling of a loopback address matches.
bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// Percent-encodes text for the query string; gives an empty string if curl cannot.
std::string escape(CURL* curl, const std::string& text) {
  char* escaped = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

// A json with sorted keys, whatever order the source object kept.
nlohmann::json sorted(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, item] : value.items()) out[key] = sorted(item);
      return out;
    }
    case json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : value) out.push_back(sorted(item));
      return out;
    }
    case json::value_t::string: return value.get<std::string>();
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::number_integer: return value.get<int64_t>();
    case json::value_t::number_unsigned: return value.get<uint64_t>();
    case json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

std::string dump_sorted_compact(const json& value) {
  // Compact output (indent -1). Invalid UTF-8 is replaced with U+FFFD instead of making dump
  // throw.
  return sorted(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

json events_json(const std::vector<AnalyticsEvent>& events) { return json_list(events); }

struct Reply {
  bool keep = false;
  std::string body;
};

// Appends only while keep is set and the body is below the cap. For example, with 100 bytes of
// room left, a 1000-byte chunk adds 100. It still returns the full count, because returning less
// makes libcurl abort the transfer with an error.
size_t on_reply_data(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const size_t bytes = size * count;
  if (reply->keep && reply->body.size() < kMaxReplyBytes)
    reply->body.append(data, std::min(bytes, kMaxReplyBytes - reply->body.size()));
  return bytes;
}

// Goes to the debug_out callback when one is set, else to stderr, flushed at once.
void write_debug_line(const AnalyticsTransport& transport, const std::string& line) {
  if (transport.debug_out) {
    transport.debug_out(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

json to_json(const AnalyticsState& state) {
  json value = json::object();
  value["available"] = state.available;
  value["enabled"] = state.enabled;
  return value;
}

void prepare_analytics_transport() { ensure_curl_ready(); }

// Allows https to any host, and plain http only to a loopback host. Other schemes and unparsable
// URLs are refused.
bool endpoint_allowed(std::string_view url) {
  auto parts = split_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && is_loopback_host(parts->host);
}

bool AnalyticsTransport::usable() const {
  // The measurement id, the secret and an allowed endpoint are all needed.
  return !measurement_id.empty() && !api_secret.empty() && endpoint_allowed(endpoint);
}

AnalyticsTransport analytics_transport_from_env() {
  AnalyticsTransport transport;
  transport.measurement_id = env_or("CLARN_GA_MEASUREMENT_ID", CLARN_GA_MEASUREMENT_ID);
  transport.api_secret = env_or("CLARN_GA_API_SECRET", CLARN_GA_API_SECRET);
  transport.endpoint = env_or("CLARN_GA_ENDPOINT", CLARN_GA_ENDPOINT);
  while (!transport.endpoint.empty() && transport.endpoint.back() == '/') transport.endpoint.pop_back();
  return transport;
}

// Sorted keys make the same client and events always give the same bytes. Every request carries
// the app_version, arch and os user properties.
std::string build_request_body(const std::string& client_id, const std::vector<AnalyticsEvent>& events) {
  json body = json::object();
  body["client_id"] = client_id;
  body["events"] = events_json(events);
  body["user_properties"] = {{"app_version", {{"value", kAppVersion}}},
                             {"arch", {{"value", kArch}}},
                             {"os", {{"value", "linux"}}}};
  return dump_sorted_compact(body);
}

PostOutcome post_events(const AnalyticsTransport& transport, const std::string& client_id,
                        const std::vector<AnalyticsEvent>& events, AnalyticsEndpoint endpoint,
                        std::chrono::milliseconds limit) {
  // Refuses before any network work when the configuration is incomplete.
  if (!transport.usable()) return {false, "analytics is not configured"};
  ensure_curl_ready();
  CURL* curl = curl_easy_init();
  if (!curl) return {false, "cannot start an HTTP request"};

  const bool validation = endpoint == AnalyticsEndpoint::validation;
  // The address carries the secret: it is never written anywhere.
  const std::string url = transport.endpoint + (validation ? "/debug/mp/collect" : "/mp/collect") +
                          "?measurement_id=" + escape(curl, transport.measurement_id) +
                          "&api_secret=" + escape(curl, transport.api_secret);
  const std::string body = build_request_body(client_id, events);
  // True only for an http endpoint, which endpoint_allowed permits only on loopback.
  const bool plain_http = split_url(transport.endpoint).value_or(UrlParts{}).scheme == "http";

  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // No "Expect: 100-continue" round trip before the body.
  headers = curl_slist_append(headers, "Expect:");
  // Only the validation endpoint's reply body is kept.
  Reply reply{validation, {}};
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Limits libcurl to the endpoint's one scheme.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain_http ? "http" : "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Loopback test endpoints are reached directly, whatever proxy is set.
  if (plain_http) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for its timeouts, which matters because the sender runs on
  // its own thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
  // One limit for the whole transfer, connect included.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_reply_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // The status stays 0 when no reply arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (code != CURLE_OK) {
    // The error buffer's text is preferred, being more specific than the generic text for the
    // code.
    std::string message = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    // The client's own words may quote the address; keep the secret out.
    if (message.find(transport.api_secret) != std::string::npos) message = curl_easy_strerror(code);
    return {false, message};
  }
  if (status >= 400) return {false, "the collection service answered HTTP " + std::to_string(status)};
  // A collect post reports success with an empty message.
  if (!validation) return {true, ""};

  // Echoes the events and the service's trimmed reply on one debug line.
  write_debug_line(transport, "[analytics] " + dump_sorted_compact(events_json(events)) + " \u2192 " +
                                  std::string(trim_unicode_space(reply.body)) + "\n");
  return {true, std::move(reply.body)};
}

// Without debug, a batch is posted once to collect. With debug, it is first posted to validation
// and then to collect only if validation succeeded. The first failure is returned, or, when both
// succeed, the validation outcome, which carries the reply.
PostOutcome send_event_batch(const AnalyticsTransport& transport, const std::string& client_id,
                             const std::vector<AnalyticsEvent>& events, bool debug,
                             std::chrono::milliseconds limit) {
  if (!debug) return post_events(transport, client_id, events, AnalyticsEndpoint::collect, limit);
  PostOutcome checked = post_events(transport, client_id, events, AnalyticsEndpoint::validation, limit);
  if (!checked.ok) return checked;
  PostOutcome sent = post_events(transport, client_id, events, AnalyticsEndpoint::collect, limit);
  if (!sent.ok) return sent;
  return checked;
}

void send_event_now(const Analytics& record, const AnalyticsEvent& event) {
  if (!record.transport.usable()) return;
  // Uses immediate_limit, not the sender thread's queued_limit; the outcome is ignored.
  send_event_batch(record.transport, record.client_id, {event}, record.debug, record.transport.immediate_limit);
}

}  // namespace clarn
