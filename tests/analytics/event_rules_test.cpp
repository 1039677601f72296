// What an event may carry: names, the parameter allow-list, the scrubbing
// of error texts, and which events are queued at all.
#include <gtest/gtest.h>

#include "analytics/analytics.h"

namespace clarn {
namespace {

// One candidate name and whether is_valid_event_name must accept it.
struct NameCase {
  std::string name;
  bool valid;
};

// The cases bear out these rules: 1 to 40 characters, only lower-case ASCII letters, digits and
// underscores, a letter first, and the three reserved prefixes refused. "gax" passes because each
// prefix includes its underscore.
TEST(EventNames, OnlyLowerCaseNamesWithoutReservedPrefixes) {
  const std::vector<NameCase> cases = {
      {"scan_start", true},
      {"a", true},
      {std::string(40, 'x'), true},
      {"v2_clean_done", true},
      {"", false},
      {std::string(41, 'x'), false},
      {"Scan", false},
      {"1scan", false},
      {"_scan", false},
      {"scan-start", false},
      {"scan start", false},
      {"sc\xc3\xa9n", false},
      {"ga_test", false},
      {"google_x", false},
      {"firebase_x", false},
      {"gax", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << "name: " << c.name;
}

// A label for the failure message, the params given, and what filter_event_params must keep.
struct ParamCase {
  const char* label;
  json given;
  json kept;
};

// Only the ten listed keys survive. Text is cut to 100 characters, numbers pass as they are,
// booleans become 1 and 0, and null, arrays and nested objects are dropped. A value that is not an
// object gives an empty object.
TEST(EventParams, AllowListCutsTextKeepsNumbersAndTurnsBooleansIntoDigits) {
  const std::string long_ascii(150, 'a');
  // 150 two-byte characters: the cut counts characters, never bytes.
  std::string long_accented;
  for (int i = 0; i < 150; ++i) long_accented += "\xc3\xa9";
  std::string cut_accented;
  for (int i = 0; i < 100; ++i) cut_accented += "\xc3\xa9";

  // Every allowed key passes with any scalar type, for example compress_level as text "high", so
  // values are not typed per key.
  const std::vector<ParamCase> cases = {
      {"unknown keys dropped", {{"path", "/home/u/x"}, {"size", 12}}, json::object()},
      {"long text cut to 100 characters", {{"page_title", long_ascii}}, {{"page_title", std::string(100, 'a')}}},
      {"multi-byte text cut by characters", {{"description", long_accented}}, {{"description", cut_accented}}},
      {"numbers unchanged", {{"compress_level", 3}, {"result", -2}, {"source", 1.5}},
       {{"compress_level", 3}, {"result", -2}, {"source", 1.5}}},
      {"booleans become 1 and 0", {{"fatal", true}, {"lang", false}}, {{"fatal", 1}, {"lang", 0}}},
      {"null, arrays and objects dropped",
       {{"category", json::array({"a"})}, {"provider", nullptr}, {"lang", {{"x", 1}}}},
       json::object()},
      {"every allowed key passes",
       {{"lang", "en"}, {"result", "ok"}, {"source", "s"}, {"category", "c"}, {"provider", "p"},
        {"page_title", "t"}, {"description", "d"}, {"page_location", "l"}, {"compress_level", "high"},
        {"fatal", 0}},
       {{"lang", "en"}, {"result", "ok"}, {"source", "s"}, {"category", "c"}, {"provider", "p"},
        {"page_title", "t"}, {"description", "d"}, {"page_location", "l"}, {"compress_level", "high"},
        {"fatal", 0}}},
      {"not an object", json::array({1, 2}), json::object()},
  };
  for (const auto& c : cases) {
    json kept = filter_event_params(c.given);
    // Compare as sets of members: the order of keys carries no meaning here.
    EXPECT_EQ(nlohmann::json::parse(kept.dump()), nlohmann::json::parse(c.kept.dump())) << c.label;
  }
}

// Given text and the exact output sanitize_error_text must produce.
struct SanitizeCase {
  std::string given;
  std::string expected;
};

// The text is split into words on white space, including U+3000, and the words are rejoined with
// single spaces. The first path-like word (one starting with / or ~, or holding a backslash) and
// everything after it become a single ellipsis. "/etc/passwd is gone" therefore leaves only the
// mark. Outer white space is trimmed without a mark, and a cut to 100 characters adds none.
TEST(SanitizeErrorText, CutsBeforeTheFirstPathLikeWord) {
  const std::string ellipsis = "\u2026";
  // "two  words" shrinks by one byte when its double space collapses, and that alone adds the
  // ellipsis; a single tab or newline keeps the length, so no mark is added.
  const std::vector<SanitizeCase> cases = {
      {"Failed to read the listing", "Failed to read the listing"},
      {"ui Failed to read /tmp/notes.txt today", "ui Failed to read " + ellipsis},
      {"cannot open ~/Documents now", "cannot open " + ellipsis},
      {"cannot open C:\\Users\\me", "cannot open " + ellipsis},
      {"/etc/passwd is gone", ellipsis},
      {"", ""},
      {"   ", ""},
      {"two  words", "two words " + ellipsis},
      {"  padded words  ", "padded words"},
      // Single separators of one byte keep the length: no mark.
      {"tab\tand\nnewline", "tab and newline"},
      // U+3000 (ideographic space) separates words too.
      {"wide\u3000space", "wide space " + ellipsis},
      {std::string(150, 'w'), std::string(100, 'w')},
  };
  // A failure prints the input, since the expected text alone may hide what went in.
  for (const auto& c : cases) EXPECT_EQ(sanitize_error_text(c.given), c.expected) << "text: " << c.given;
}

// A record whose queue the test reads directly: what track_event would
// hand to the sender thread.
struct QueueFixture {
  // With configured false the transport stays empty, so the record has no account. Otherwise it
  // points at loopback port 9, but these tests only read the queue and never send.
  explicit QueueFixture(bool debug = false, bool configured = true) {
    AnalyticsTransport transport;
    if (configured) {
      transport.measurement_id = "G-TEST000001";
      transport.api_secret = "secretsecretsecret0001";
      transport.endpoint = "http://127.0.0.1:9";
    }
    // make_analytics returns the record and its queue's receiving end. The stored identity is
    // switched on, and 1700000000 appears as session_id in every queued event.
    auto [r, q] = make_analytics(Stored{"id-1", true}, debug, transport, 1700000000);
    record = std::move(r);
    queue.emplace(std::move(q));
  }
  // The loop empties the queue until try_receive yields nothing, giving the events in the order
  // they were queued.
  std::vector<AnalyticsEvent> drain() {
    std::vector<AnalyticsEvent> out;
    while (auto e = queue->try_receive()) out.push_back(std::move(*e));
    return out;
  }
  std::unique_ptr<Analytics> record;
  std::optional<EventReceiver> queue;
};

TEST(TrackEvent, QueuesValidNamesWithSessionAndEngagement) {
  QueueFixture f;
  // The invalid names "Scan" and "ga_test" are never queued, "path" is dropped by the allow-list,
  // and session_id plus an engagement_time_msec of 100 are added.
  track_event(*f.record, "scan_start", {{"lang", "vi"}, {"path", "/x"}});
  track_event(*f.record, "Scan", json::object());
  track_event(*f.record, "ga_test", json::object());
  auto events = f.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "scan_start");
  EXPECT_EQ(nlohmann::json::parse(events[0].params.dump()),
            nlohmann::json::parse(R"({"lang":"vi","session_id":1700000000,"engagement_time_msec":100})"));
}

TEST(TrackEvent, DebugModeAddsDebugFlag) {
  QueueFixture f(/*debug=*/true);
  track_event(*f.record, "scan_start", json::object());
  auto events = f.drain();
  ASSERT_EQ(events.size(), 1u);
  // The default of 0 makes a missing debug_mode fail.
  EXPECT_EQ(events[0].params.value("debug_mode", 0), 1);
}

// Switched off, neither track_event nor track_app_error queues anything. Without an account, 100
// events still queue nothing, and the state reports available false while enabled stays true: the
// two flags are independent.
TEST(TrackEvent, NothingQueuedWhileOffOrWithoutAnAccount) {
  QueueFixture off;
  off.record->enabled = false;
  track_event(*off.record, "scan_start", json::object());
  track_app_error(*off.record, "boom", true);
  EXPECT_TRUE(off.drain().empty());

  QueueFixture unconfigured(false, /*configured=*/false);
  for (int i = 0; i < 100; ++i) track_event(*unconfigured.record, "scan_start", json::object());
  EXPECT_TRUE(unconfigured.drain().empty());
  EXPECT_FALSE(analytics_state(unconfigured.record.get()).available);
  EXPECT_TRUE(analytics_state(unconfigured.record.get()).enabled);
}

struct AppErrorCase {
  const char* label;
  std::optional<json> params;
  std::string description;
  int fatal;
};

// For app_error only a scrubbed description and an integer fatal survive. fatal is 1 only for the
// integer 1: true and 1.0 both give 0. A description that is not text becomes empty, and missing
// params give "" and 0.
TEST(AnalyticsTrack, AppErrorKeepsOnlyScrubbedTextAndIntegerFatal) {
  const std::string words = "ui Failed to read /tmp/notes.txt today";
  const std::string cut = "ui Failed to read \u2026";
  const std::vector<AppErrorCase> cases = {
      {"fatal 1", json{{"description", words}, {"fatal", 1}, {"page_title", "x"}}, cut, 1},
      {"fatal 0", json{{"description", words}, {"fatal", 0}}, cut, 0},
      {"fatal true", json{{"description", words}, {"fatal", true}}, cut, 0},
      {"fatal 1.0", json{{"description", words}, {"fatal", 1.0}}, cut, 0},
      {"description not text", json{{"description", 5}, {"fatal", 1}}, "", 1},
      {"no params", std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    QueueFixture f;
    analytics_track(*f.record, "app_error", c.params);
    auto events = f.drain();
    ASSERT_EQ(events.size(), 1u) << c.label;
    const json& p = events[0].params;
    // The "?" default makes a missing description fail.
    EXPECT_EQ(p.value("description", "?"), c.description) << c.label;
    EXPECT_EQ(p.value("fatal", -1), c.fatal) << c.label;
    EXPECT_FALSE(p.contains("page_title")) << c.label;
  }
}

// Other names go through the ordinary filter; with no params, only the two added keys remain.
TEST(AnalyticsTrack, OtherNamesPassTheirParamsOrNone) {
  QueueFixture f;
  analytics_track(*f.record, "view_open", json{{"page_title", "Trash"}});
  analytics_track(*f.record, "view_close", std::nullopt);
  auto events = f.drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].params.value("page_title", ""), "Trash");
  EXPECT_EQ(events[1].params.size(), 2u);  // session_id and engagement_time_msec only
}

TEST(Endpoint, HttpsOrLoopbackHttpOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.google-analytics.com", true},
      {"https://collect.example.org:8443", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:1234", true},
      {"http://[::1]:99", true},
      {"http://www.google-analytics.com", false},
      {"http://127.0.0.2", false},
      {"http://localhost.example.com", false},
      {"ftp://127.0.0.1", false},
      {"file:///tmp/x", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(endpoint_allowed(url), allowed) << url;
}

}  // namespace
}  // namespace clarn
