// The JSON form of the health records: key order, nulls that are written
// rather than left out, and 32-bit floats in their shortest form.
#include "health/health_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace clarn {
namespace {

TEST(HealthReportJsonTest, ShortFloats) {
  struct Case {
    std::optional<float> value;
    const char* text;
  } cases[] = {
      {12.4f, "12.4"},
      {0.1f, "0.1"},
      {38.0f, "38.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {100.0f, "100.0"},
      {1234.5f, "1234.5"},
      {3.3333333f, "3.3333333"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"},
      {std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the expected text, so a failing case can be told apart from the
    // others in the loop.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dump_compact(json_f32(c.value)), c.text);
  }
}

// The whole dump is compared as one string, so both key order and every written null are checked.
// Fields the test never sets appear with their defaults: "os" is "linux", spotlightCpu is -0.0,
// and the other signs are null.
TEST(HealthReportJsonTest, AWholeReport) {
  HealthReport report;
  HealthFacts& f = report.facts;
  f.os_version = "12";
  f.collected_at = 1700000000.5;
  f.cpu_count = 8;
  f.mem_total = 1000;
  f.mem_used = 400;
  f.mem_available = 600;
  f.swap_total = 50;
  f.swap_used = 5;
  f.cpu_usage = 12.4f;
  f.load_average = std::array<double, 3>{0.5, 1.0, 2.25};
  f.uptime_secs = 3600;
  f.disk = {100, 30, 70};
  // Positional order: key, name, bundleId, path, memory, cpu, cpuSustained, processes, system,
  // quittable, user. This is the same order as the JSON keys in the expected string.
  f.top_memory = {{"proj (node)", "proj (node)", std::nullopt, "/usr/bin/node", 2048, 50.0f, 10.0f, 2, false, false,
                   std::nullopt}};
  // Another user's app names its owner.
  f.top_cpu = {{"@0:yes", "yes", std::nullopt, "/usr/bin/yes", 1024, 100.0f, 99.5f, 1, true, false, "root"}};
  f.startup_items = {{"Tool", "autostart", std::nullopt, "/h/.config/autostart/tool.desktop"}};
  f.process_count = 3;
  // Positional order: id, severity, title, evidence, suggestion, apps, action. The severity enum
  // comes out as its lowercase word, and an empty apps list is written as [].
  report.findings = {{"ok", Severity::Ok, {"T", "t"}, {"E", "e"}, {"S", "s"}, {}, std::nullopt},
                     {"disk", Severity::Critical, {"D", "d"}, {"", ""}, {"", ""}, {"a", "b"}, "clean"}};

  // The "x" delimiter is needed because "proj (node)" followed by a quote contains `)"`, which
  // would end a plain raw string early.
  const std::string app =
      R"x({"key":"proj (node)","name":"proj (node)","bundleId":null,"path":"/usr/bin/node","memory":2048,)x"
      R"("cpu":50.0,"cpuSustained":10.0,"processes":2,"system":false,"quittable":false,"user":null})";
  const std::string other_users_app =
      R"x({"key":"@0:yes","name":"yes","bundleId":null,"path":"/usr/bin/yes","memory":1024,)x"
      R"("cpu":100.0,"cpuSustained":99.5,"processes":1,"system":true,"quittable":false,"user":"root"})";
  EXPECT_EQ(dump_compact(to_json(report)),
            R"({"facts":{"os":"linux","osVersion":"12","collectedAt":1700000000.5,"cpuCount":8,"memTotal":1000,)"
            R"("memUsed":400,"memAvailable":600,"swapTotal":50,"swapUsed":5,"compressed":null,"pressure":null,)"
            R"("cpuUsage":12.4,"loadAverage":[0.5,1.0,2.25],"uptimeSecs":3600,)"
            R"("disk":{"total":100,"free":30,"used":70},"topMemory":[)" +
                app + R"(],"topCpu":[)" + other_users_app +
                R"(],"startupItems":[{"label":"Tool","scope":"autostart","program":null,)"
                R"("source":"/h/.config/autostart/tool.desktop"}],)"
                R"("signs":{"spotlightCpu":-0.0,"timeMachineRunning":false,"kernelTaskCpu":null,"thermal":null,)"
                R"("cpuSpeedLimit":null},"processCount":3},)"
                R"("findings":[{"id":"ok","severity":"ok","title":{"en":"T","vi":"t"},"evidence":{"en":"E","vi":"e"},)"
                R"("suggestion":{"en":"S","vi":"s"},"apps":[],"action":null},)"
                R"({"id":"disk","severity":"critical","title":{"en":"D","vi":"d"},"evidence":{"en":"","vi":""},)"
                R"("suggestion":{"en":"","vi":""},"apps":["a","b"],"action":"clean"}]})");
}

TEST(HealthReportJsonTest, OptionalSignsAndInvalidText) {
  HealthFacts f;
  f.pressure = MemoryPressure::Warning;
  f.compressed = 7;
  f.signs.kernel_task_cpu = 55.5f;
  f.signs.thermal = "serious";
  f.signs.cpu_speed_limit = 80;
  f.signs.spotlight_cpu = 0.1f;
  // The byte 0xff is not valid UTF-8. It is placed in name, key and user to see how the text is
  // written.
  f.top_memory = {{"a\xff", "a\xff", std::nullopt, std::nullopt, 0, 0, 0, 1, false, false, "u\xff"}};
  const json j = to_json(f);
  EXPECT_EQ(j["pressure"], "warning");
  EXPECT_EQ(j["compressed"], 7);
  EXPECT_EQ(j["loadAverage"], nullptr);
  EXPECT_EQ(j["osVersion"], nullptr);
  EXPECT_EQ(dump_compact(j["signs"]),
            R"({"spotlightCpu":0.1,"timeMachineRunning":false,"kernelTaskCpu":55.5,"thermal":"serious",)"
            R"("cpuSpeedLimit":80})");
  // The invalid byte becomes EF BF BD, the UTF-8 bytes of U+FFFD, rather than the key being
  // dropped or the dump failing.
  EXPECT_EQ(j["topMemory"][0]["name"], "a\xEF\xBF\xBD");
  // A path of nullopt is still written, as a null.
  EXPECT_EQ(j["topMemory"][0]["path"], nullptr);
  EXPECT_EQ(j["topMemory"][0]["user"], "u\xEF\xBF\xBD");

  // These are the same words the JSON "severity" field carries, as in the whole-report test.
  EXPECT_EQ(severity_word(Severity::Critical), "critical");
  EXPECT_EQ(severity_word(Severity::Warning), "warning");
  EXPECT_EQ(severity_word(Severity::Info), "info");
  EXPECT_EQ(severity_word(Severity::Ok), "ok");
}

}  // namespace
}  // namespace clarn
