// Analytics started for a whole process, as the window does: the settings
// file at start, the sender thread, crash reports, and what an unwritable
// configuration folder means. Each case runs the probe program with its own
// home folder and a recording server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>

#include "recording_http_server.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::RecordingHttpServer;

// The id and secret go to the probe only when a recording server exists. The secret is also
// searched for in standard error, to show it is never printed.
const char* kMeasurementId = "G-PROBE00001";
const char* kSecret = "probeSecretProbeSecret";

// The probe program sits beside the desktop binary, so every case runs the probe from the same
// build as that binary.
fs::path probe() { return test::desktop_binary().parent_path() / "clarn-analytics-probe"; }

// Where the probe keeps its settings under a configuration root. Cases read this file back to
// check the exact text written, or place a file here before a run.
fs::path settings_file(const fs::path& config) {
  return config / "qx.io.palbrik.clarn.desktop" / "analytics.json";
}

// Gives each run its own HOME and XDG_CONFIG_HOME inside the case's temporary folder, so runs
// never share settings. With no server, the id and secret are empty and the endpoint is port 9 on
// 127.0.0.1. CLARN_GA_DEBUG is left unset (nullopt), not set to empty, unless debug is asked for.
test::ProcessOptions probe_env(const fs::path& home, const fs::path& config, const RecordingHttpServer* server,
                               bool debug = false) {
  test::ProcessOptions o;
  o.env["HOME"] = home.string();
  o.env["XDG_CONFIG_HOME"] = config.string();
  o.env["CLARN_GA_MEASUREMENT_ID"] = server ? kMeasurementId : "";
  o.env["CLARN_GA_API_SECRET"] = server ? kSecret : "";
  o.env["CLARN_GA_ENDPOINT"] = server ? server->base_url() : "https://127.0.0.1:9";
  o.env["CLARN_GA_DEBUG"] = debug ? std::optional<std::string>("1") : std::nullopt;
  o.timeout_secs = 60;
  return o;
}

// The probe prints its state as one JSON object on the first line of standard output, and anything
// after the first newline is ignored. With no newline, find gives npos and substr keeps the whole
// text.
nlohmann::json first_line_json(const std::string& out) {
  return nlohmann::json::parse(out.substr(0, out.find('\n')));
}

TEST(Startup, NoFileMeansANewIdentitySwitchedOnAndWritten) {
  test::TempDir dir;
  RecordingHttpServer server;
  auto result = test::run_process({probe().string(), "state"}, probe_env(dir / "home", dir / "cfg", &server));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto state = first_line_json(result.out);
  EXPECT_EQ(state["available"], true);
  EXPECT_EQ(state["enabled"], true);
  const std::string id = state["client_id"];
  // The identity is checked only for its length of 36 characters, not for its form.
  EXPECT_EQ(id.size(), 36u);
  // The file is compared byte for byte: two-space indent, client_id before enabled, and no final
  // newline. Any change to how the settings are written fails here.
  EXPECT_EQ(test::read_file(settings_file(dir / "cfg")),
            "{\n  \"client_id\": \"" + id + "\",\n  \"enabled\": true\n}");

  // The next start reads the same identity back.
  auto again = test::run_process({probe().string(), "state"}, probe_env(dir / "home", dir / "cfg", &server));
  EXPECT_EQ(first_line_json(again.out)["client_id"], id);
  // Reading the state sends nothing, on either start.
  EXPECT_TRUE(server.requests().empty());
}

TEST(Startup, WithoutAnAccountNothingIsAvailable) {
  test::TempDir dir;
  // A null server gives an empty id and secret, so analytics is unavailable. The enabled setting
  // still defaults to true.
  auto result = test::run_process({probe().string(), "state"}, probe_env(dir / "home", dir / "cfg", nullptr));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto state = first_line_json(result.out);
  EXPECT_EQ(state["available"], false);
  EXPECT_EQ(state["enabled"], true);
}

TEST(Startup, SenderThreadIsNamedAnalytics) {
  test::TempDir dir;
  RecordingHttpServer server;
  auto result = test::run_process({probe().string(), "threads"}, probe_env(dir / "home", dir / "cfg", &server));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Thread names come one per line. Searching for "\nanalytics\n" needs the name as a whole line
  // after the first, so a longer name that merely starts with "analytics" does not pass.
  EXPECT_NE(result.out.find("\nanalytics\n"), std::string::npos) << result.out;
}

TEST(Startup, UninitialisedDoesNothing) {
  test::TempDir dir;
  RecordingHttpServer server;
  auto result =
      test::run_process({probe().string(), "uninitialised"}, probe_env(dir / "home", dir / "cfg", &server));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Without initialisation the probe reports disabled, creates no configuration folder at all, and
  // sends nothing.
  EXPECT_EQ(first_line_json(result.out)["enabled"], false);
  EXPECT_FALSE(fs::exists(dir / "cfg"));
  EXPECT_TRUE(server.requests().empty());
}

TEST(Startup, DebugOptOutWritesItsLineOnStandardError) {
  test::TempDir dir;
  RecordingHttpServer server;
  // The validation reply comes back word for word at the end of the logged line checked below.
  server.set_reply(200, "{\"validationMessages\":[]}");
  auto result =
      test::run_process({probe().string(), "opt-out"}, probe_env(dir / "home", dir / "cfg", &server, true));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto requests = server.requests();
  // In debug mode the single opt-out event is sent twice, first to the validation path and then to
  // the collection path, in that order.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/debug/mp/collect");
  EXPECT_EQ(requests[1].path, "/mp/collect");
  // All of standard error must be this one line: the event list, an arrow, then the server's reply
  // and a newline. session_id is matched as any run of digits.
  const std::regex line(
      R"(\[analytics\] \[\{"name":"analytics_opt_out","params":\{"debug_mode":1,"engagement_time_msec":100,)"
      R"("session_id":[0-9]+\}\}\] )" "\u2192" R"( \{"validationMessages":\[\]\}\n)");
  EXPECT_TRUE(std::regex_match(result.err, line)) << result.err;
  // The secret travels in the address only, and the address is never written.
  EXPECT_EQ(result.err.find(kSecret), std::string::npos);
  EXPECT_EQ(first_line_json(result.out)["enabled"], false);
  // Opting out is kept on disk as well as reported. Only the enabled field's text is looked for,
  // not the whole file.
  EXPECT_NE(test::read_file(settings_file(dir / "cfg")).find("\"enabled\": false"), std::string::npos);
}

// The crash case expects exit code -1 with SIGABRT, and the fatal case expects 101 with signal 0.
// description is matched whole as a regular expression, while usual_ending is a fragment searched
// for anywhere in standard error.
struct CrashCase {
  const char* request;
  bool debug;
  int exit_code;
  int signal;
  std::string description;   // regular expression
  std::string usual_ending;  // what the previous handler writes
};

// The report goes out first; then the usual ending runs. In debug mode the
// validation line on standard error shows the order.
TEST(Crash, ReportedBeforeTheUsualEnding) {
  // Only the crash case runs in debug, so only there can the report line be ordered against the
  // terminate message. For the fatal case, the test checks only that the report and the ending
  // both exist.
  const std::vector<CrashCase> cases = {
      {"crash", true, -1, SIGABRT, "panic unknown:0 disk read failed at \u2026",
       "terminate called after throwing an instance of 'std::runtime_error'"},
      {"fatal", false, 101, 0, R"(panic analytics_probe\.cpp:[0-9]+ error while running Clarn)",
       "panicked at "},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    RecordingHttpServer server;
    auto result =
        test::run_process({probe().string(), c.request}, probe_env(dir / "home", dir / "cfg", &server, c.debug));
    EXPECT_EQ(result.exit_code, c.exit_code) << c.request << ": " << result.err;
    EXPECT_EQ(result.signal, c.signal) << c.request;
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty()) << c.request;
    // Only the last request is read. In debug mode there are two, validation then collection, and
    // the last carries the same event.
    auto event = nlohmann::json::parse(requests.back().body)["events"][0];
    EXPECT_EQ(event["name"], "app_error") << c.request;
    EXPECT_EQ(event["params"]["fatal"], 1) << c.request;
    const std::string description = event["params"]["description"];
    EXPECT_TRUE(std::regex_match(description, std::regex(c.description))) << c.request << ": " << description;
    const size_t ending = result.err.find(c.usual_ending);
    ASSERT_NE(ending, std::string::npos) << c.request << ": " << result.err;
    if (c.debug) {
      // The first report marker must come before the previous handler's text. This shows the
      // report was logged, with its reply, before the usual ending ran.
      const size_t report = result.err.find("[analytics] ");
      ASSERT_NE(report, std::string::npos) << result.err;
      EXPECT_LT(report, ending) << result.err;
    }
  }
}

TEST(Crash, EveryFailureTheProgramSurvivesIsReported) {
  test::TempDir dir;
  RecordingHttpServer server;
  auto result =
      test::run_process({probe().string(), "job-failures"}, probe_env(dir / "home", dir / "cfg", &server));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto requests = server.requests();
  // Each surviving job failure gives exactly one request, in order. The failure without a source
  // location reads as unknown:0.
  ASSERT_EQ(requests.size(), 2u);
  auto description = [&](size_t i) {
    return nlohmann::json::parse(requests[i].body)["events"][0]["params"]["description"].get<std::string>();
  };
  EXPECT_EQ(description(0), "panic unknown:0 first job failed");
  EXPECT_EQ(description(1), "panic job.cpp:12 second job failed");
}

TEST(Crash, NothingSentWhileSwitchedOff) {
  test::TempDir dir;
  RecordingHttpServer server;
  // Analytics is switched off by a file written before the run. A fatal exit still prints its
  // usual message but sends nothing.
  test::write_file(settings_file(dir / "cfg"), R"({"client_id":"abc","enabled":false})");
  auto result = test::run_process({probe().string(), "fatal"}, probe_env(dir / "home", dir / "cfg", &server));
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_NE(result.err.find("error while running Clarn"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

// A configuration folder the user cannot write: every start is a new
// identity, switched on, and nothing is written. An opt-out kept in such a
// folder still reads.
TEST(Startup, UnwritableConfigFolder) {
  // The folder modes below bind only a user without privileges, so the probe runs as one. Without
  // such a user the case is skipped.
  auto user = test::unprivileged_user();
  if (!user) GTEST_SKIP() << test::why_no_unprivileged_user();
  test::TempDir dir;
  // 0755 on the temporary folder lets the other user reach the folders inside it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path config = dir / "cfg";
  fs::create_directories(config / "qx.io.palbrik.clarn.desktop");
  // The app folder and the configuration root are both made 0555, so the probe can create no
  // settings file in either.
  ASSERT_EQ(::chmod((config / "qx.io.palbrik.clarn.desktop").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(config.c_str(), 0555), 0);
  RecordingHttpServer server;
  auto options = probe_env(dir / "home", config, &server);
  options.as_user = user;

  auto first = test::run_process({probe().string(), "state"}, options);
  auto second = test::run_process({probe().string(), "state"}, options);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(first_line_json(first.out)["enabled"], true);
  // Two starts with nothing stored give different identities, so the identity is held nowhere
  // else.
  EXPECT_NE(first_line_json(first.out)["client_id"], first_line_json(second.out)["client_id"]);
  EXPECT_TRUE(fs::is_empty(config / "qx.io.palbrik.clarn.desktop"));

  // Switching off still answers; the choice just cannot be kept.
  auto off = test::run_process({probe().string(), "opt-out"}, options);
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(first_line_json(off.out)["enabled"], false);
  // The opt-out answers disabled, yet the app folder stays empty afterwards.
  EXPECT_TRUE(fs::is_empty(config / "qx.io.palbrik.clarn.desktop"));

  // A file placed there by an earlier, writable time still counts.
  ASSERT_EQ(::chmod((config / "qx.io.palbrik.clarn.desktop").c_str(), 0755), 0);
  test::write_file(settings_file(config), R"({"client_id":"kept-id","enabled":false})");
  ASSERT_EQ(::chmod(settings_file(config).c_str(), 0444), 0);
  ASSERT_EQ(::chmod((config / "qx.io.palbrik.clarn.desktop").c_str(), 0555), 0);
  auto kept = test::run_process({probe().string(), "state"}, options);
  EXPECT_EQ(first_line_json(kept.out)["client_id"], "kept-id");
  EXPECT_EQ(first_line_json(kept.out)["enabled"], false);
}

}  // namespace
}  // namespace clarn
