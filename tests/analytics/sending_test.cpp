// Posting events to a real HTTP server on 127.0.0.1: batches, bodies, the
// debug mode's two posts, the opt-out and a server that does not answer.
#include <gtest/gtest.h>

#include <mutex>

#include "analytics/analytics.h"
#include "base/version.h"
#include "recording_http_server.h"
#include "test_support.h"

namespace clarn {
namespace {

using test::RecordedRequest;
using test::RecordingHttpServer;

const char* kMeasurementId = "G-TEST00AB12";
const char* kSecret = "s3cretS3cretS3cret0042";

AnalyticsTransport transport_to(const RecordingHttpServer& server, std::vector<std::string>* debug_lines = nullptr,
                                std::mutex* debug_mutex = nullptr) {
  AnalyticsTransport t;
  t.measurement_id = kMeasurementId;
  t.api_secret = kSecret;
  t.endpoint = server.base_url();
  // An answered post is never cut off by a busy machine; the time limits
  // themselves have a test of their own.
  t.queued_limit = test::kPatience;
  t.immediate_limit = test::kPatience;
  if (debug_lines) {
    t.debug_out = [debug_lines, debug_mutex](const std::string& line) {
      std::lock_guard lock(*debug_mutex);
      debug_lines->push_back(line);
    };
  }
  return t;
}

// A record with its sender thread, stopped and joined at the end.
struct Pipeline {
  Pipeline(AnalyticsTransport transport, bool debug, bool start_now = true) {
    auto [r, q] = make_analytics(Stored{"client-1", true}, debug, std::move(transport), 1700000000);
    record = std::move(r);
    receiver.emplace(std::move(q));
    if (start_now) start();
  }
  void start() {
    thread = start_analytics_sender(std::move(*receiver), record->client_id, record->debug, record->transport);
    receiver.reset();
  }
  ~Pipeline() {
    {
      std::lock_guard lock(record->sender_mutex);
      record->sender.reset();  // closes the queue: the thread ends
    }
    if (thread.joinable()) thread.join();
  }
  std::unique_ptr<Analytics> record;
  std::optional<EventReceiver> receiver;
  std::thread thread;
};

nlohmann::json body_of(const RecordedRequest& r) { return nlohmann::json::parse(r.body); }

TEST(Sender, SixtyWaitingEventsGoOutAsTwentyFiveTwentyFiveAndTen) {
  RecordingHttpServer server;
  Pipeline p(transport_to(server), /*debug=*/false, /*start_now=*/false);
  for (int i = 0; i < 60; ++i) track_event(*p.record, "step_" + std::to_string(i), json::object());
  p.start();
  ASSERT_TRUE(server.wait_for_requests(3));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<size_t> sizes;
  int expected_index = 0;
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/mp/collect");
    EXPECT_EQ(r.query, std::string("measurement_id=") + kMeasurementId + "&api_secret=" + kSecret);
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    auto events = body_of(r)["events"];
    sizes.push_back(events.size());
    // Queue order is kept across the batches.
    for (const auto& e : events) EXPECT_EQ(e["name"], "step_" + std::to_string(expected_index++));
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{25, 25, 10}));
}

TEST(Sender, BodyHasSortedKeysClientIdAndUserProperties) {
  RecordingHttpServer server;
  Pipeline p(transport_to(server), false);
  // Keys given out of order, nested too.
  track_event(*p.record, "clean_done", {{"source", "x"}, {"category", "caches"}, {"fatal", true}});
  ASSERT_TRUE(server.wait_for_requests(1));
  const std::string body = server.requests()[0].body;
  EXPECT_EQ(body,
            R"({"client_id":"client-1","events":[{"name":"clean_done","params":{"category":"caches",)"
            R"("engagement_time_msec":100,"fatal":1,"session_id":1700000000,"source":"x"}}],)"
            R"("user_properties":{"app_version":{"value":")" + std::string(kAppVersion) +
                R"("},"arch":{"value":"x86_64"},)"
            R"("os":{"value":"linux"}}})");
}

TEST(Sender, DebugModeValidatesThenCollectsAndWritesOneLine) {
  RecordingHttpServer server;
  server.set_reply(200, "  {\"validationMessages\":[]}\n");
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  Pipeline p(transport_to(server, &lines, &lines_mutex), /*debug=*/true);
  track_event(*p.record, "scan_start", json::object());
  ASSERT_TRUE(server.wait_for_requests(2));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/debug/mp/collect");
  EXPECT_EQ(requests[1].path, "/mp/collect");
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(body_of(requests[0])["events"][0]["params"]["debug_mode"], 1);
  std::lock_guard lock(lines_mutex);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[analytics] [{\"name\":\"scan_start\",\"params\":{\"debug_mode\":1,\"engagement_time_msec\":100,"
            "\"session_id\":1700000000}}] \u2192 {\"validationMessages\":[]}\n");
}

TEST(Sender, DebugModeStopsWhenValidationFails) {
  RecordingHttpServer server;
  server.set_reply(500, "oops");
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  const auto t = transport_to(server, &lines, &lines_mutex);
  PostOutcome out = send_event_batch(t, "c", {AnalyticsEvent{"a", json::object()}}, true, t.queued_limit);
  EXPECT_FALSE(out.ok);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/debug/mp/collect");
  EXPECT_TRUE(lines.empty());
}

TEST(OptOut, PostedBeforeSetReturnsThenNothingMore) {
  test::TempHome home;
  RecordingHttpServer server;
  Pipeline p(transport_to(server), false);
  set_analytics_enabled(*p.record, false);
  // Already there when the call returns: the answer waited for the post.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto events = body_of(requests[0])["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "analytics_opt_out");
  EXPECT_FALSE(analytics_state(p.record.get()).enabled);
  EXPECT_EQ(test::read_file(*analytics_settings_path()), stored_to_text(Stored{"client-1", false}));

  // Off: no event, no second opt-out; the file is still written.
  track_event(*p.record, "scan_start", json::object());
  std::filesystem::remove(*analytics_settings_path());
  set_analytics_enabled(*p.record, false);
  EXPECT_EQ(test::read_file(*analytics_settings_path()), stored_to_text(Stored{"client-1", false}));

  // Back on: the next event is the only other post.
  set_analytics_enabled(*p.record, true);
  track_event(*p.record, "scan_done", json::object());
  ASSERT_TRUE(server.wait_for_requests(2));
  requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(body_of(requests[1])["events"][0]["name"], "scan_done");
}

TEST(Limits, ASilentServerIsLeftAtTheTimeLimit) {
  test::TempHome home;
  RecordingHttpServer server;
  server.hold_next(2);
  auto t = transport_to(server);
  // Each request must still be sent whole within the limit, or the server
  // never records it: short enough to keep the test quick, long enough for
  // a small post over the loopback on a busy machine.
  t.queued_limit = std::chrono::seconds(2);
  t.immediate_limit = std::chrono::seconds(2);
  Pipeline p(t, false);

  // The opt-out post gives up; the switch still happens and is saved.
  set_analytics_enabled(*p.record, false);
  EXPECT_FALSE(analytics_state(p.record.get()).enabled);
  EXPECT_EQ(test::read_file(*analytics_settings_path()), stored_to_text(Stored{"client-1", false}));

  // The sender gives up on its held batch and goes on with the next one.
  set_analytics_enabled(*p.record, true);
  track_event(*p.record, "lost_batch", json::object());
  ASSERT_TRUE(server.wait_for_requests(2));
  track_event(*p.record, "next_batch", json::object());
  ASSERT_TRUE(server.wait_for_requests(3));
  auto requests = server.requests();
  EXPECT_EQ(body_of(requests[1])["events"][0]["name"], "lost_batch");
  EXPECT_EQ(body_of(requests[2])["events"][0]["name"], "next_batch");
}

TEST(PostEvents, FailuresAreReportedWithoutTheSecret) {
  RecordingHttpServer server;
  auto t = transport_to(server);
  server.set_reply(400, "bad");
  PostOutcome rejected = post_events(t, "c", {}, AnalyticsEndpoint::collect, t.queued_limit);
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.text.find(kSecret), std::string::npos);

  // Nothing listens on port 9 of the loopback address.
  t.endpoint = "http://127.0.0.1:9";
  PostOutcome refused = post_events(t, "c", {}, AnalyticsEndpoint::collect, t.queued_limit);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.text.empty());
  EXPECT_EQ(refused.text.find(kSecret), std::string::npos);

  // Plain http to any other host is never attempted.
  t.endpoint = "http://example.com";
  EXPECT_FALSE(post_events(t, "c", {}, AnalyticsEndpoint::collect, t.queued_limit).ok);
}

TEST(Sender, ThreadIsNamedAnalytics) {
  RecordingHttpServer server;
  Pipeline p(transport_to(server), false);
  char name[32] = {0};
  ASSERT_EQ(pthread_getname_np(p.thread.native_handle(), name, sizeof name), 0);
  EXPECT_STREQ(name, "analytics");
}

}  // namespace
}  // namespace clarn
