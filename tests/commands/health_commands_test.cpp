// The health check and the quit request through the dispatcher, on the
// real machine with a temporary home.
#include <gtest/gtest.h>

#include "dispatch_harness.h"
#include "health/health_report.h"
#include "ai/summary.h"
#include "model_stub.h"
#include "recording_http_server.h"
#include "test_support.h"

namespace clarn::test {
namespace {

// The rejection text for any bundle id that is not a quittable app in the stored report; the later
// tests match on it.
const char* kOnlyFromTheLastCheck = "Clarn only asks apps from the last check to quit";

// Builds the quit_app argument as a JSON object holding only the `bundleId` key, dumped to a
// string.
std::string quit_args(const std::string& bundle_id) { return json{{"bundleId", bundle_id}}.dump(); }

// With no stored report, quit_app and health_summary both reject with "no health check yet",
// whatever the bundle id (even empty) and whatever the language or AI setting.
TEST(HealthCommands, QuitAndSummaryBeforeAnyCheck) {
  TempHome home;
  Harness h;
  for (const std::string id : {"", "com.example.app", "proj (node)"})
    EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args(id)), "no health check yet")) << id;
  for (const char* args : {R"({"lang":"en","allowAi":false})", R"({"lang":"vi","allowAi":true})"})
    EXPECT_TRUE(IsRejection(h.call("health_summary", args), "no health check yet")) << args;
  // The argument is read before the report is looked at.
  EXPECT_TRUE(IsRejection(h.call("quit_app", "{}"),
                          "invalid args `bundleId` for command `quit_app`: command quit_app missing required key "
                          "bundleId"));
  // A wrongly typed `bundleId` fails in argument parsing with the JSON type error, not with the
  // missing-report message.
  EXPECT_TRUE(IsRejection(h.call("quit_app", R"({"bundleId":5})"),
                          "invalid args `bundleId` for command `quit_app`: invalid type: integer `5`, expected a "
                          "string"));
}

TEST(HealthCommands, CheckStoresItsReportAndQuitOnlyActsOnIt) {
  TempHome home;
  write_file(home / ".config/autostart/tool.desktop", "[Desktop Entry]\nName=Tool\nExec=tool\n");
  Harness h;
  // The check takes no busy gate: it runs while a file-changing job holds it.
  h.state().busy_flag->store(true);
  const InvokeAnswer first = h.call("health_check");
  // The flag is cleared straight after the call, so the later commands in this test run without it
  // set.
  h.state().busy_flag->store(false);
  ASSERT_TRUE(first.ok) << first.body;
  const json report = json::parse(first.body);
  ASSERT_TRUE(report.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  // The report must have exactly the two top-level keys `facts` and `findings`, and in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"facts", "findings"}));
  EXPECT_EQ(report["facts"]["os"], "linux");
  // The autostart entry written above must appear as a startup item whose label is the entry's
  // `Name=` value.
  EXPECT_EQ(report["facts"]["startupItems"][0]["label"], "Tool");
  EXPECT_EQ(report["facts"]["compressed"], nullptr);
  ASSERT_FALSE(report["findings"].empty());
  const auto stored = h.state().last_health_report->copy();
  ASSERT_TRUE(stored);
  // Serialising the stored report compactly gives the answer body byte for byte, so the answer is
  // that stored report.
  EXPECT_EQ(dump_compact(to_json(*stored)), first.body);

  // Nothing on this platform is quittable, whatever the text.
  std::vector<std::string> tries = {"", "com.example.app"};
  // Every app's key and name from the real top-memory list is tried as well; all of them must get
  // the same rejection.
  for (const auto& app : stored->facts.top_memory) {
    tries.push_back(app.key);
    tries.push_back(app.name);
  }
  for (const auto& id : tries) EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args(id)), kOnlyFromTheLastCheck)) << id;

  // A second check replaces the stored report; the answer and the stored
  // copy are equal.
  const InvokeAnswer second = h.call("health_check");
  ASSERT_TRUE(second.ok) << second.body;
  // The test relies on two real checks never giving identical bodies, so that the equality below
  // proves the stored report was replaced.
  EXPECT_NE(second.body, first.body);
  EXPECT_EQ(dump_compact(to_json(*h.state().last_health_report->copy())), second.body);
}

// Builds a report by hand, so the only quittable entry is the one placed in `top_cpu`.
TEST(HealthCommands, AQuittableAppReachesTheJobThatDeclines) {
  TempHome home;
  Harness h;
  HealthReport report;
  AppUsage app;
  app.key = app.name = "Editor";
  app.bundle_id = "com.example.editor";
  app.quittable = true;
  // A copy with the same key and name but a different bundle id and `quittable` false, placed in
  // `top_memory`.
  AppUsage not_quittable = app;
  not_quittable.bundle_id = "com.example.viewer";
  not_quittable.quittable = false;
  report.facts.top_memory = {not_quittable};
  report.facts.top_cpu = {app};
  h.state().last_health_report->replace(report);

  // The quittable bundle id gets past the report check, and the quit job itself then declines on
  // this system.
  EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args("com.example.editor")), "not supported on this system"));
  EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args("com.example.viewer")), kOnlyFromTheLastCheck));
  // A match on the app's key or name is not enough; only the bundle id is looked up.
  EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args("Editor")), kOnlyFromTheLastCheck));
  // The bundle id match is case-sensitive.
  EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args("com.example.EDITOR")), kOnlyFromTheLastCheck));
}

// A stored report with one serious finding and the all-clear one.
HealthReport serious_report() {
  HealthReport report;
  // One critical disk finding; each of its text fields is an English and Vietnamese pair.
  report.findings = {
      {"disk", Severity::Critical, {"The disk is almost full", "Ổ đĩa gần đầy"}, {"1.0 GB free.", "Còn 1.0 GB."},
       {"Scan and clean.", "Hãy quét và dọn."}, {}, "clean"},
  };
  return report;
}

std::string summary_args(const std::string& lang, bool allow_ai) {
  return json{{"lang", lang}, {"allowAi", allow_ai}}.dump();
}

// Keeps the default dependencies but points the model server at the recording server, so any
// request can be seen.
CommandDeps deps_with_model_server(const RecordingHttpServer& server) {
  CommandDeps deps = default_command_deps();
  deps.model_server = stub_model_server(server);
  return deps;
}

TEST(HealthCommands, SummaryByTheRules) {
  TempHome home;
  RecordingHttpServer server;  // must never be asked here
  Harness h(deps_with_model_server(server));
  h.state().last_health_report->replace(serious_report());
  const std::string en = "Main cause: the disk is almost full. 1.0 GB free. First: Scan and clean.";
  const std::string vi = "Nguyên nhân chính: ổ đĩa gần đầy. Còn 1.0 GB. Việc nên làm trước: Hãy quét và dọn.";
  struct Case {
    const char* lang;
    const std::string& text;
  } cases[] = {{"en", en}, {"vi", vi}, {"auto", en}, {"EN", en}, {"VI", en}, {"", en}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const InvokeAnswer answer = h.call("health_summary", summary_args(c.lang, false));
    ASSERT_TRUE(answer.ok) << answer.body;
    const json summary = json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : summary.items()) keys.push_back(key);
    // The summary must have exactly these keys, in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"provider", "model", "text", "notes", "ms"}));
    EXPECT_EQ(summary["provider"], "rules");
    EXPECT_EQ(summary["model"], nullptr);
    EXPECT_EQ(summary["text"], c.text);
    // With `allowAi` false, the rules provider answers and the single note is "ai: off".
    EXPECT_EQ(summary["notes"], json::array({"ai: off"}));
  }

  // Allowed, but only the all-clear finding: no note, no request.
  HealthReport calm;
  // A report holding only the all-clear finding, with an empty detail pair and no trailing value.
  calm.findings = {{"ok", Severity::Ok, {"Nothing obviously wrong right now", "Hiện không thấy vấn đề rõ ràng"},
                    {"", ""}, {"Check again later.", "Kiểm tra lại sau."}, {}, std::nullopt}};
  h.state().last_health_report->replace(calm);
  const json quiet = json::parse(h.call("health_summary", summary_args("vi", true)).body);
  EXPECT_EQ(quiet["text"], "Hiện không có gì rõ ràng làm máy chậm. Kiểm tra lại sau.");
  // Even with AI allowed, an all-clear report gets the rules text, no notes and no request to the
  // server.
  EXPECT_EQ(quiet["notes"], json::array());
  EXPECT_TRUE(server.requests().empty());
}

TEST(HealthCommands, SummaryByTheModelServerOrWithoutIt) {
  TempHome home;
  RecordingHttpServer server;
  // Canned replies: the model list first, then the generated text.
  server.set_reply_for("/api/tags", {200, R"({"models":[{"name":"llama3.2:3b","size":2019393189}]})"});
  server.set_reply_for("/api/generate", {200, R"({"response":"<think>x</think>Ổ đĩa **sắp đầy**."})"});
  Harness h(deps_with_model_server(server));
  h.state().last_health_report->replace(serious_report());

  const json ai = json::parse(h.call("health_summary", summary_args("vi", true)).body);
  EXPECT_EQ(ai["provider"], "ollama");
  EXPECT_EQ(ai["model"], "llama3.2:3b");
  // The `<think>` block and the `**` markup are removed from the model's reply.
  EXPECT_EQ(ai["text"], "Ổ đĩa sắp đầy.");
  EXPECT_EQ(ai["notes"], json::array({"apple: needs macOS 26"}));
  ASSERT_EQ(server.requests().size(), 2u);
  // The second request, to generate, asks for the answer in Vietnamese.
  EXPECT_NE(server.requests()[1].body.find("in Vietnamese."), std::string::npos);

  // With no server listening the rules answer, and the note says why.
  CommandDeps gone;
  {
    // The server is destroyed at the end of this block, so the dependencies point at an address
    // where nothing is listening.
    RecordingHttpServer stopped;
    gone = deps_with_model_server(stopped);
  }
  Harness without(gone);
  without.state().last_health_report->replace(serious_report());
  const json fallback = json::parse(without.call("health_summary", summary_args("en", true)).body);
  EXPECT_EQ(fallback["provider"], "rules");
  EXPECT_EQ(fallback["model"], nullptr);
  EXPECT_EQ(fallback["text"], "Main cause: the disk is almost full. 1.0 GB free. First: Scan and clean.");
  ASSERT_EQ(fallback["notes"].size(), 2u);
  EXPECT_EQ(fallback["notes"][0], "apple: needs macOS 26");
  // Only the prefix is checked, because the reason inside the parentheses comes from the failed
  // connection.
  EXPECT_TRUE(fallback["notes"][1].get<std::string>().starts_with("ollama: not running (")) << fallback["notes"];
}

}  // namespace
}  // namespace clarn::test
