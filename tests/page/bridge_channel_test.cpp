// The invoke calls, their answer envelopes and the event queue, as the
// window layer uses them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "page/event_queue.h"
#include "page/invoke_call.h"
#include "page/launch_args.h"

namespace clarn {
namespace {

using nlohmann::json;

TEST(ParseInvokeCall, ReadsNameAndArguments) {
  auto call = parse_invoke_call(R"({"cmd":"plan_clean","args":{"ids":["a","b"]}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "plan_clean");
  EXPECT_EQ(json::parse(call->args_json), json::parse(R"({"ids":["a","b"]})"));

  for (const char* empty_args : {R"({"cmd":"app_info"})", R"({"cmd":"app_info","args":null})"}) {
    auto c = parse_invoke_call(empty_args);
    ASSERT_TRUE(c) << empty_args;
    EXPECT_EQ(c->args_json, "{}");
  }
  // Arguments that are not an object go through: the dispatcher answers
  // them with its own argument error.
  EXPECT_EQ(parse_invoke_call(R"({"cmd":"scan","args":[1]})")->args_json, "[1]");
  EXPECT_EQ(parse_invoke_call(R"({"cmd":""})")->cmd, "");
}

TEST(ParseInvokeCall, RefusesWhatIsNotACall) {
  for (const char* bad : {"", "null", "\"app_info\"", "[]", "{}", R"({"cmd":7})", R"({"cmd":null})", "{\"cmd\":"})
    EXPECT_FALSE(parse_invoke_call(bad)) << bad;
}

TEST(AnswerEnvelope, CarriesTheValueOrThePlainText) {
  EXPECT_EQ(json::parse(answer_envelope(InvokeAnswer::value(R"({"a":[1,null]})"))),
            json::parse(R"({"ok":true,"value":{"a":[1,null]}})"));
  EXPECT_EQ(json::parse(answer_envelope(InvokeAnswer::value("null"))), json::parse(R"({"ok":true,"value":null})"));

  const std::string text = "Command x\"</script> not found\n";
  json rejected = json::parse(answer_envelope(InvokeAnswer::reject(text)));
  EXPECT_EQ(rejected, (json{{"ok", false}, {"error", text}}));

  // A broken answer must not reach the page as a value.
  for (const char* broken : {"", "{", "{\"a\":1} trailing", "undefined"}) {
    json env = json::parse(answer_envelope(InvokeAnswer::value(broken)));
    EXPECT_EQ(env["ok"], false) << broken;
    EXPECT_TRUE(env["error"].is_string());
  }
  // Invalid UTF-8 in a rejection text is replaced, not thrown.
  json lossy = json::parse(answer_envelope(InvokeAnswer::reject("bad \xff byte")));
  EXPECT_EQ(lossy["error"], "bad \xEF\xBF\xBD byte");
}

bool is_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The page keeps a large answer at one byte per character only when the
// text it receives is ASCII: every other character travels as an escape,
// and reads back as the same text, key order and all.
TEST(AnswerEnvelope, IsAsciiAndReadsBackAsTheSameAnswer) {
  const std::string unicode = "ảnh kỷ niệm 写真 🧹🗑️ \u2028 é\u00ff";
  const std::string value = json{{"z", unicode}, {"a", {unicode, 1, nullptr}}}.dump();
  const std::string ordered = R"({"zeta":1,"alpha":{"y":"Tiếng Việt","b":[true]},"mid":"🧹"})";
  for (const InvokeAnswer& answer : {InvokeAnswer::value(value), InvokeAnswer::value(ordered),
                                     InvokeAnswer::reject("Không tìm thấy 🧹 \"x\"")}) {
    const std::string envelope = answer_envelope(answer);
    EXPECT_TRUE(is_ascii(envelope)) << envelope;
    const nlohmann::ordered_json back = nlohmann::ordered_json::parse(envelope);
    if (answer.ok) {
      EXPECT_EQ(back["value"].dump(), nlohmann::ordered_json::parse(answer.body).dump());
    } else {
      EXPECT_EQ(back["error"], answer.body);
    }
  }
  // Beyond the first plane a character is a surrogate pair, as in script.
  EXPECT_EQ(answer_envelope(InvokeAnswer::value("\"\xF0\x9F\xA7\xB9\xC3\xA9\"")),
            R"({"ok":true,"value":"\ud83e\uddf9\u00e9"})");
  // ASCII goes through untouched, escapes included.
  EXPECT_EQ(answer_envelope(InvokeAnswer::value(R"(["a\"\\b\u00e9",1.5e3])")),
            R"({"ok":true,"value":["a\"\\b\u00e9",1.5e3]})");
}

TEST(AsciiJson, RefusesTextThatIsNotUtf8) {
  // Stray continuation, overlong form, surrogate, cut short at the end.
  for (const char* bad : {"\"a\x80\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"abc\xE2\x82"})
    EXPECT_FALSE(ascii_json("[", bad, "]")) << bad;
  EXPECT_EQ(ascii_json("[", "\"x\xC3\xA9\"", "]"), std::optional<std::string>("[\"x\\u00e9\"]"));
  // A long run of ASCII around one character of each length.
  const std::string run(1000, 'a');
  EXPECT_EQ(*ascii_json("", run + "\xC3\xA9" + run + "\xE1\xBA\xA3" + run + "\xF0\x9F\xA7\xB9" + run, ""),
            run + "\\u00e9" + run + "\\u1ea3" + run + "\\ud83e\\uddf9" + run);
}

TEST(EventQueue, KeepsOrderAcrossThreadsAndWakesOncePerDrain) {
  EventQueue queue;
  std::atomic<int> wakes = 0;
  queue.push("early", "1");  // before the window is there: kept
  EXPECT_EQ(wakes, 0);
  queue.set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);  // announced as soon as someone can drain

  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) queue.push("t" + std::to_string(t), std::to_string(i));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wakes, 1);  // no drain yet, no second wake

  auto events = queue.take_all();
  ASSERT_EQ(events.size(), 1u + kThreads * kEach);
  EXPECT_EQ(events[0].name, "early");
  std::vector<int> next(kThreads, 0);
  for (size_t i = 1; i < events.size(); ++i) {
    int t = events[i].name[1] - '0';
    EXPECT_EQ(events[i].payload_json, std::to_string(next[t]++));  // each thread's events in order
  }
  EXPECT_TRUE(queue.take_all().empty());
  queue.push("again", "{}");
  EXPECT_EQ(wakes, 2);
}

TEST(AutomationRequested, OnlyWhenTheDriverStartedUs) {
  const std::vector<std::string> with_flag = {"clarn-desktop", "--automation"};
  const std::vector<std::string> without = {"clarn-desktop", "--scan"};
  EXPECT_TRUE(automation_requested(with_flag, "127.0.0.1:4444"));
  EXPECT_FALSE(automation_requested(with_flag, nullptr));
  EXPECT_FALSE(automation_requested(with_flag, ""));
  EXPECT_FALSE(automation_requested(without, "127.0.0.1:4444"));
  EXPECT_FALSE(automation_requested({"--automation"}, "127.0.0.1:4444"));  // the program name is no flag
  EXPECT_FALSE(automation_requested({"clarn-desktop", "--automation=1"}, "127.0.0.1:4444"));
}

TEST(TestModelServerPort, OnlyAPortAndOnlyUnderAutomation) {
  struct Case {
    bool automation;
    const char* env;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {true, "43117", 43117},
      {true, "1", 1},
      {true, "65535", 65535},
      {false, "43117", std::nullopt},  // a normal start asks the real server
      {true, nullptr, std::nullopt},
      {true, "", std::nullopt},
      {true, "0", std::nullopt},
      {true, "65536", std::nullopt},
      {true, "+80", std::nullopt},
      {true, "80 ", std::nullopt},
      // Only the port: the address is always the loopback one.
      {true, "127.0.0.1:80", std::nullopt},
      {true, "http://127.0.0.1:80", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_model_server_port(c.automation, c.env), c.port) << (c.env ? c.env : "(unset)") << " " << c.automation;
  }
}

TEST(LaunchArgs, TestStopSecondsOnlyUnderAutomationAndOnlyASensibleNumber) {
  using std::chrono::seconds;
  struct Case {
    bool automation;
    const char* env;
    std::optional<seconds> grace;
  } cases[] = {
      {true, "3600", seconds(3600)}, {true, "0", seconds(0)},          {true, "86400", seconds(86400)},
      {false, "3600", std::nullopt}, {true, nullptr, std::nullopt},    {true, "86401", std::nullopt},
      {true, "-1", std::nullopt},    {true, "30s", std::nullopt},      {true, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_stop_seconds(c.automation, c.env), c.grace) << (c.env ? c.env : "(unset)") << " " << c.automation;
  }
}

TEST(ProcessArguments, ReadsOurOwnCommandLine) {
  auto args = process_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("bridge_channel_test"), std::string::npos);
}

}  // namespace
}  // namespace clarn
