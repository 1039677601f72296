// The health check and the quit request through the dispatcher, on the
// real machine with a temporary home.
#include <gtest/gtest.h>

#include "dispatch_harness.h"
#include "health/health_report.h"
#include "test_support.h"

namespace clarn::test {
namespace {

const char* kOnlyFromTheLastCheck = "Clarn only asks apps from the last check to quit";

std::string quit_args(const std::string& bundle_id) { return json{{"bundleId", bundle_id}}.dump(); }

TEST(HealthCommands, QuitBeforeAnyCheck) {
  TempHome home;
  Harness h;
  for (const std::string id : {"", "com.example.app", "proj (node)"})
    EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args(id)), "no health check yet")) << id;
  // The argument is read before the report is looked at.
  EXPECT_TRUE(IsRejection(h.call("quit_app", "{}"),
                          "invalid args `bundleId` for command `quit_app`: command quit_app missing required key "
                          "bundleId"));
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
  h.state().busy_flag->store(false);
  ASSERT_TRUE(first.ok) << first.body;
  const json report = json::parse(first.body);
  ASSERT_TRUE(report.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"facts", "findings"}));
  EXPECT_EQ(report["facts"]["os"], "linux");
  EXPECT_EQ(report["facts"]["startupItems"][0]["label"], "Tool");
  EXPECT_EQ(report["facts"]["compressed"], nullptr);
  ASSERT_FALSE(report["findings"].empty());
  const auto stored = h.state().last_health_report->copy();
  ASSERT_TRUE(stored);
  EXPECT_EQ(dump_compact(to_json(*stored)), first.body);

  // Nothing on this platform is quittable, whatever the text.
  std::vector<std::string> tries = {"", "com.example.app"};
  for (const auto& app : stored->facts.top_memory) {
    tries.push_back(app.key);
    tries.push_back(app.name);
  }
  for (const auto& id : tries) EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args(id)), kOnlyFromTheLastCheck)) << id;

  // A second check replaces the stored report; the answer and the stored
  // copy are equal.
  const InvokeAnswer second = h.call("health_check");
  ASSERT_TRUE(second.ok) << second.body;
  EXPECT_NE(second.body, first.body);
  EXPECT_EQ(dump_compact(to_json(*h.state().last_health_report->copy())), second.body);
}

TEST(HealthCommands, AQuittableAppReachesTheJobThatDeclines) {
  TempHome home;
  Harness h;
  HealthReport report;
  AppUsage app;
  app.key = app.name = "Editor";
  app.bundle_id = "com.example.editor";
  app.quittable = true;
  AppUsage not_quittable = app;
  not_quittable.bundle_id = "com.example.viewer";
  not_quittable.quittable = false;
  report.facts.top_memory = {not_quittable};
  report.facts.top_cpu = {app};
  h.state().last_health_report->replace(report);

  EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args("com.example.editor")), "not supported on this system"));
  EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args("com.example.viewer")), kOnlyFromTheLastCheck));
  EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args("Editor")), kOnlyFromTheLastCheck));
  EXPECT_TRUE(IsRejection(h.call("quit_app", quit_args("com.example.EDITOR")), kOnlyFromTheLastCheck));
}

}  // namespace
}  // namespace clarn::test
