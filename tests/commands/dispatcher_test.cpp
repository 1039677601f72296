// The command table, argument reading and the busy gate, driven through the
// dispatcher as the window drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>

#include "dispatch_harness.h"
#include "page/invoke_call.h"
#include "test_support.h"

namespace clarn::test {
namespace {

struct TableRow {
  std::string name;
  CommandKind kind;
  std::vector<std::string> keys;
};

// The table the page is written against: names, how each runs, and its
// argument keys in order.
const std::vector<TableRow> kTable = {
    {"scan", CommandKind::Busy, {"options"}},
    {"cancel_scan", CommandKind::Sync, {}},
    {"last_scan", CommandKind::Sync, {}},
    {"plan_clean", CommandKind::Sync, {"ids"}},
    {"clean", CommandKind::Busy, {"ids"}},
    {"trash_list", CommandKind::Async, {}},
    {"trash_restore", CommandKind::Busy, {"ids"}},
    {"trash_delete", CommandKind::Busy, {"ids"}},
    {"trash_empty", CommandKind::Busy, {}},
    {"uninstall_list", CommandKind::Async, {}},
    {"uninstall_sizes", CommandKind::Async, {}},
    {"uninstall_preview", CommandKind::Async, {"appIds"}},
    {"uninstall_apps", CommandKind::Busy, {"appIds", "itemIds"}},
    {"uninstall_leftovers", CommandKind::Busy, {"itemIds"}},
    {"uninstall_stop_waiting", CommandKind::Sync, {}},
    {"health_check", CommandKind::Async, {}},
    {"health_summary", CommandKind::Async, {"lang", "allowAi"}},
    {"quit_app", CommandKind::Async, {"bundleId"}},
    {"list_ports", CommandKind::Async, {}},
    {"stop_port", CommandKind::Async, {"id", "force"}},
    {"compress_list", CommandKind::Async, {"level", "forget"}},
    {"compress_run", CommandKind::Busy, {"paths", "level"}},
    {"compress_cancel", CommandKind::Sync, {}},
    {"check_root", CommandKind::Sync, {"path"}},
    {"app_info", CommandKind::Sync, {}},
    {"disk_info", CommandKind::Sync, {}},
    {"reveal", CommandKind::Sync, {"path"}},
    {"open_settings_pane", CommandKind::Sync, {"pane"}},
    {"open_activity_monitor", CommandKind::Sync, {}},
    {"analytics_state", CommandKind::Sync, {}},
    {"analytics_set", CommandKind::Sync, {"enabled"}},
    {"analytics_track", CommandKind::Sync, {"name", "params"}},
};

TEST(CommandTable, HoldsTheThirtyTwoCommandsWithTheirKindsAndKeys) {
  ASSERT_EQ(command_table().size(), kTable.size());
  for (size_t i = 0; i < kTable.size(); ++i) {
    const auto& want = kTable[i];
    const auto& have = command_table()[i];
    EXPECT_EQ(have.name, want.name);
    EXPECT_EQ(have.kind, want.kind) << want.name;
    std::vector<std::string> keys;
    for (const auto& a : have.args) keys.emplace_back(a.key);
    EXPECT_EQ(keys, want.keys) << want.name;
    EXPECT_EQ(find_command(want.name), &have);
  }
}

// Every command the page calls in its bridge layer (ui/src/lib/api.ts), with the
// argument keys it sends, sorted: `call<T>('name', { a, b })`.
std::map<std::string, std::vector<std::string>> page_commands(const std::string& source) {
  std::map<std::string, std::vector<std::string>> out;
  const std::regex call_re(R"(call<[^(]*>\(\s*'([a-z_]+)'\s*(?:,\s*\{([^}]*)\})?\s*\))");
  const std::regex key_re(R"(([A-Za-z_][A-Za-z0-9_]*)\s*(?::[^,]*)?(?:,|$))");
  for (std::sregex_iterator it(source.begin(), source.end(), call_re), end; it != end; ++it) {
    std::vector<std::string> keys;
    const std::string args = (*it)[2];
    for (std::sregex_iterator k(args.begin(), args.end(), key_re); k != end; ++k) keys.push_back((*k)[1]);
    std::sort(keys.begin(), keys.end());
    out[(*it)[1]] = keys;
  }
  return out;
}

TEST(CommandTable, ThePageCallsEveryCommandWithItsKeys) {
  const auto page = page_commands(read_file(fs::path(CLARN_SOURCE_DIR) / "ui/src/lib/api.ts"));
  std::map<std::string, std::vector<std::string>> core;
  for (const auto& command : command_table()) {
    std::vector<std::string> keys;
    for (const auto& a : command.args) keys.emplace_back(a.key);
    std::sort(keys.begin(), keys.end());
    core[std::string(command.name)] = keys;
  }
  EXPECT_EQ(page, core);
}

TEST(CommandTable, ReadsThePagesCallsAsWritten) {
  const std::string source =
      "a: () => call<AppInfo>('app_info'),\n"
      "b: (x: string) => call<string | null>('check_root', { path: x }),\n"
      "c: (appIds: string[], itemIds: string[]) =>\n"
      "      call<UninstallOutcome>('uninstall_apps', { itemIds, appIds }),\n"
      "d: () => backend.invoke('not_a_call', {}),\n";
  const std::map<std::string, std::vector<std::string>> expected = {
      {"app_info", {}}, {"check_root", {"path"}}, {"uninstall_apps", {"appIds", "itemIds"}}};
  EXPECT_EQ(page_commands(source), expected);
}

TEST(Dispatcher, RejectsNamesOutsideTheTable) {
  TempHome home;
  Harness h;
  for (const std::string name : {"scann", "Scan", "", "scan ", "app-info", "APP_INFO"})
    EXPECT_TRUE(IsRejection(h.call(name), "Command " + name + " not found")) << name;
}

struct RejectionCase {
  std::string cmd;
  std::string args;
  std::string text;
};

TEST(Dispatcher, AnswersEachRejectionTextBeforeTheBodyRuns) {
  TempHome home;
  const std::string plan = "invalid args `ids` for command `plan_clean`: ";
  const std::vector<RejectionCase> cases = {
      {"plan_clean", "{}", plan + "command plan_clean missing required key ids"},
      {"plan_clean", R"({"ids":"abc"})", plan + "invalid type: string \"abc\", expected a sequence"},
      {"plan_clean", R"({"ids":[1]})", plan + "invalid type: integer `1`, expected a string"},
      {"plan_clean", R"({"ids":null})", plan + "invalid type: null, expected a sequence"},
      {"reveal", R"({"path":null})", "invalid args `path` for command `reveal`: invalid type: null, expected a string"},
      {"check_root", R"({"path":7})",
       "invalid args `path` for command `check_root`: invalid type: integer `7`, expected a string"},
      // Keys are read in the table's order: the first unreadable one decides.
      {"health_summary", "{}",
       "invalid args `lang` for command `health_summary`: command health_summary missing required key lang"},
      {"health_summary", R"({"lang":"en","allowAi":"yes"})",
       "invalid args `allowAi` for command `health_summary`: invalid type: string \"yes\", expected a boolean"},
      {"stop_port", R"({"force":true})",
       "invalid args `id` for command `stop_port`: command stop_port missing required key id"},
      {"uninstall_apps", R"({"appIds":[],"itemIds":{}})",
       "invalid args `itemIds` for command `uninstall_apps`: invalid type: map, expected a sequence"},
      {"compress_list", R"({"level":"tiny"})",
       "invalid args `level` for command `compress_list`: unknown variant `tiny`, expected one of `high`, "
       "`balanced`, `small`"},
      {"analytics_set", R"({"enabled":1.5})",
       "invalid args `enabled` for command `analytics_set`: invalid type: floating point `1.5`, expected a boolean"},
      {"analytics_track", R"({"params":{}})",
       "invalid args `name` for command `analytics_track`: command analytics_track missing required key name"},
      {"analytics_track", R"({"name":"x","params":5})",
       "invalid args `params` for command `analytics_track`: invalid type: integer `5`, expected a map"},
      {"scan", R"({"options":{"days":90,"minMb":100,"largeMb":500,"roots":[]}})",
       "invalid args `options` for command `scan`: missing field `only`"},
      {"scan", R"({"options":{"days":90,"days":1,"minMb":100,"largeMb":500,"roots":[],"only":[]}})",
       "invalid args `options` for command `scan`: duplicate field `days`"},
      {"scan", "{}", "invalid args `options` for command `scan`: command scan missing required key options"},
      {"open_settings_pane", R"({"pane":""})", "unknown settings page"},
      {"open_settings_pane", R"({"pane":"privacy"})", "unknown settings page"},
  };
  Harness h;
  for (const auto& c : cases) EXPECT_TRUE(IsRejection(h.call(c.cmd, c.args), c.text)) << c.cmd << " " << c.args;
  EXPECT_FALSE(h.state().busy_flag->load());
}

// A page script can hold a lone UTF-16 surrogate in a text, which reaches
// the core as an escape the JSON reader refuses. The call is still a call:
// the argument that holds it is rejected in the command layer's words, and
// one the command does not read changes nothing.
TEST(Dispatcher, ALoneSurrogateIsAnArgumentError) {
  TempHome home;
  struct Case {
    const char* message;
    std::string answer;  // a rejection starting with this, or "" for an answer of the command itself
  };
  const Case cases[] = {
      {R"({"cmd":"reveal","args":{"path":"\ud800"}})", "invalid args `path` for command `reveal`: "},
      {R"({"args":{"id":"\ud800\ud800","force":true},"cmd":"stop_port"})", "invalid args `id` for command `stop_port`: "},
      {R"({"cmd":"uninstall_apps","args":{"appIds":["a"], "itemIds" : ["x\uDC00y"]}})",
       "invalid args `itemIds` for command `uninstall_apps`: "},
      {R"({"cmd":"analytics_track","args":{"name":"x","params":{"k":["\udfff"]}}})",
       "invalid args `params` for command `analytics_track`: "},
      {R"({"cmd":"check_root","args":{"other":"\ud800","path":"/nonexistent"}})", ""},
  };
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto call = parse_invoke_call(c.message);
    ASSERT_TRUE(call) << "refused as a malformed call";
    const InvokeAnswer a = h.call(call->cmd, call->args_json);
    if (c.answer.empty()) {
      EXPECT_TRUE(a.ok) << a.body;
      continue;
    }
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body.rfind(c.answer, 0), 0u) << a.body;
    EXPECT_NE(a.body.find("surrogate"), std::string::npos) << a.body;
  }
  // A whole pair is a character like any other.
  const auto pair = parse_invoke_call(R"({"cmd":"reveal","args":{"path":"/nonexistent/\ud83d\ude00"}})");
  ASSERT_TRUE(pair);
  EXPECT_TRUE(IsRejection(h.call(pair->cmd, pair->args_json), "not found"));
  EXPECT_FALSE(h.state().busy_flag->load());
}

// An argument nested far deeper than any call needs gets an answer: the
// call is refused in the command layer's words, naming the argument, on the
// page's road (the message read, then the arguments) as on the direct one.
TEST(Dispatcher, ArgumentsNestedTooDeepAreRefusedByName) {
  TempHome home;
  auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string too_deep = "[json.exception.parse_error.101] parse error: nesting deeper than 512 levels";
  struct Case {
    std::string cmd;
    std::string args;
    std::string answer;
  };
  const Case cases[] = {
      {"trash_delete", "{\"ids\":" + nested(100000, "[", "]") + "}",
       "invalid args `ids` for command `trash_delete`: " + too_deep},
      {"analytics_track", "{\"name\":\"x\",\"params\":" + nested(100000, "{\"k\":", "}") + "}",
       "invalid args `params` for command `analytics_track`: " + too_deep},
      {"stop_port", "{\"id\":\"1:2:3\",\"force\":true,\"junk\":" + nested(600, "[", "]") + "}",
       "invalid args `id` for command `stop_port`: " + too_deep},
      // At the limit the value is read, and judged as any other.
      {"trash_delete", "{\"ids\":" + nested(511, "[", "]") + "}",
       "invalid args `ids` for command `trash_delete`: invalid type: sequence, expected a string"},
  };
  Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.substr(0, 40));
    EXPECT_TRUE(IsRejection(h.call(c.cmd, c.args), c.answer));
    const auto call = parse_invoke_call("{\"cmd\":\"" + c.cmd + "\",\"args\":" + c.args + "}");
    ASSERT_TRUE(call) << "refused as a malformed call";
    EXPECT_TRUE(IsRejection(h.call(call->cmd, call->args_json), c.answer));
  }
  EXPECT_FALSE(h.state().busy_flag->load());
}

TEST(Dispatcher, CancelCommandsSetTheirFlagWhetherOrNotAnythingRuns) {
  TempHome home;
  Harness h;
  const std::vector<std::pair<std::string, SharedFlag>> cases = {
      {"cancel_scan", h.state().scan_cancel_flag},
      {"uninstall_stop_waiting", h.state().uninstall_stop_waiting_flag},
      {"compress_cancel", h.state().compress_cancel_flag},
  };
  for (const auto& [cmd, flag] : cases) {
    EXPECT_FALSE(flag->load()) << cmd;
    EXPECT_TRUE(IsValue(h.call(cmd), "null")) << cmd;
    EXPECT_TRUE(flag->load()) << cmd;
  }
  EXPECT_FALSE(h.state().busy_flag->load());
}

// Every busy command but scan, with arguments it can read.
const std::vector<std::pair<std::string, std::string>> kOtherBusyCalls = {
    {"clean", R"({"ids":["a"]})"},
    {"trash_restore", R"({"ids":["a"]})"},
    {"trash_delete", R"({"ids":["a"]})"},
    {"trash_empty", "{}"},
    {"uninstall_apps", R"({"appIds":["a"],"itemIds":[]})"},
    {"uninstall_leftovers", R"({"itemIds":["a"]})"},
    {"compress_run", R"({"paths":["/nonexistent/a.mov"],"level":"balanced"})"},
};

TEST(BusyGate, KeepsBusyCommandsApartWhileOthersAnswer) {
  TempHome home;
  HeldScan held;
  Harness h(CommandDeps{held.runner()});
  auto first = h.start("scan", kGoodOptions);
  held.wait_entered(1);

  EXPECT_TRUE(IsRejection(h.call("scan", kGoodOptions), "busy"));
  // Only the running scan's own start was sent; the refused one sent nothing.
  ASSERT_EQ(h.events().size(), 1u);
  EXPECT_EQ(json::parse(h.events()[0].payload)["state"], "started");
  for (const auto& [cmd, args] : kOtherBusyCalls) EXPECT_TRUE(IsRejection(h.call(cmd, args), "busy")) << cmd;
  // Arguments are read before the gate: a bad call is told so, not "busy".
  EXPECT_TRUE(IsRejection(h.call("clean", "{}"),
                          "invalid args `ids` for command `clean`: command clean missing required key ids"));
  // Commands that are not busy answer as usual while the scan runs.
  EXPECT_TRUE(IsValue(h.call("last_scan"), "null"));
  for (const std::string cmd : {"trash_list", "list_ports", "health_check", "uninstall_list"}) {
    const auto answer = h.call(cmd);
    EXPECT_FALSE(!answer.ok && answer.body == "busy") << cmd;
  }

  held.release();
  const auto done = Harness::wait(first);
  EXPECT_TRUE(done.answer.ok) << done.answer.body;
  EXPECT_FALSE(done.gate_taken_at_answer);
  EXPECT_TRUE(IsValue(h.call("last_scan"), done.answer.body));

  // The gate is free again: the next scan is admitted.
  auto second = h.start("scan", kGoodOptions);
  held.wait_entered(2);
  held.release();
  EXPECT_TRUE(Harness::wait(second).answer.ok);
}

TEST(BusyGate, ABusyCallWithBadArgumentsLeavesTheGateAlone) {
  TempHome home;
  HeldScan held;
  Harness h(CommandDeps{held.runner()});
  EXPECT_FALSE(h.call("scan", R"({"options":{"days":-1}})").ok);
  EXPECT_FALSE(h.state().busy_flag->load());
  auto admitted = h.start("scan", kGoodOptions);
  held.wait_entered(1);
  held.release();
  EXPECT_TRUE(Harness::wait(admitted).answer.ok);
}

// The page is told when a busy job starts and ends, with the page's id of
// the call: a page loaded again learns what runs and waits for its answer.
TEST(WorkNotices, TellEachBusyJobsStartAndEndAroundItsWork) {
  TempHome home;
  HeldScan held;
  Harness h(CommandDeps{held.runner()});
  auto scan = h.start("scan", kGoodOptions, "page.1");
  held.wait_entered(1);
  const json started = {{"kind", "scan"}, {"command", "scan"}, {"call", "page.1"}, {"running", true}};
  ASSERT_EQ(h.work_events().size(), 1u);
  EXPECT_EQ(h.work_events()[0].name, "work");
  EXPECT_EQ(json::parse(h.work_events()[0].payload), started);
  // A refused call, a sync one and a plain async one are no work.
  EXPECT_TRUE(IsRejection(h.call("clean", R"({"ids":[]})"), "busy"));
  EXPECT_TRUE(h.call("last_scan").ok);
  EXPECT_TRUE(h.call("trash_list").ok);
  EXPECT_EQ(h.work_events().size(), 1u);
  held.release();
  const auto answered = Harness::wait(scan);
  ASSERT_TRUE(answered.answer.ok);
  // The end is told before the answer goes out.
  ASSERT_EQ(h.work_events().size(), 2u);
  json ended = started;
  ended["running"] = false;
  EXPECT_EQ(json::parse(h.work_events()[1].payload), ended);

  // A busy command that answers at once (nothing chosen to delete) runs no
  // job; one whose job finds nothing to do starts and ends all the same.
  EXPECT_TRUE(IsRejection(h.call("trash_delete", R"({"ids":[]})"), "nothing to delete"));
  EXPECT_EQ(h.work_events().size(), 2u);
  EXPECT_TRUE(h.call("clean", R"({"ids":["none"]})", "page.2").ok);
  const auto events = h.work_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(json::parse(events[2].payload),
            json({{"kind", "clean"}, {"command", "clean"}, {"call", "page.2"}, {"running", true}}));
  EXPECT_EQ(json::parse(events[3].payload)["running"], false);
}

// The window's end: it learns which work runs until the work is done with
// the user's files, and its stop cancels that work and admits no other
// busy command, for good, while the others answer as usual.
TEST(WindowEnd, StopsTheRunningWorkAndAdmitsNoOther) {
  TempHome home;
  HeldScan held;
  Harness h(CommandDeps{held.runner()});
  EXPECT_EQ(h.work().running_work(), std::nullopt);
  auto scan = h.start("scan", kGoodOptions, "page.1");
  held.wait_entered(1);
  EXPECT_EQ(h.work().running_work(), BusyKind::Scan);
  EXPECT_TRUE(h.call("trash_list").ok);
  EXPECT_EQ(h.work().running_work(), BusyKind::Scan);

  h.work().stop_work();
  EXPECT_TRUE(h.state().closing_flag->load());
  EXPECT_TRUE(h.state().compress_cancel_flag->load());
  held.poke();
  const auto answered = Harness::wait(scan);
  EXPECT_TRUE(IsRejection(answered.answer, "cancelled"));
  EXPECT_EQ(h.work().running_work(), std::nullopt);

  // The gate is free, and stays closed to every busy command. (Should a
  // scan be admitted all the same, it would not hold.)
  held.release();
  EXPECT_FALSE(h.state().busy_flag->load());
  EXPECT_TRUE(IsRejection(h.call("scan", kGoodOptions), "busy"));
  for (const auto& [cmd, args] : kOtherBusyCalls) EXPECT_TRUE(IsRejection(h.call(cmd, args), "busy")) << cmd;
  EXPECT_FALSE(h.state().busy_flag->load());
  EXPECT_EQ(h.work().running_work(), std::nullopt);
  EXPECT_TRUE(IsValue(h.call("last_scan"), "null"));
  EXPECT_TRUE(h.call("trash_list").ok);
  // No work started: none was told.
  EXPECT_EQ(h.work_events().size(), 2u);
}

// Each busy command is a kind of work the page can name when it is told
// "busy".
TEST(WorkNotices, EveryBusyCommandNamesItsKindOfWork) {
  const std::map<std::string, std::string> kinds = {
      {"scan", "scan"},           {"clean", "clean"},
      {"trash_restore", "trash"}, {"trash_delete", "trash"},
      {"trash_empty", "trash"},   {"uninstall_apps", "uninstall"},
      {"uninstall_leftovers", "uninstall"}, {"compress_run", "compress"}};
  for (const auto& spec : command_table()) {
    const auto it = kinds.find(std::string(spec.name));
    EXPECT_EQ(spec.work, it == kinds.end() ? std::nullopt : busy_kind_named(it->second)) << spec.name;
    EXPECT_EQ(spec.kind == CommandKind::Busy, it != kinds.end()) << spec.name;
  }
  // Each kind's name is the page's word for it, and reads back as that kind.
  for (const BusyKind kind : kBusyKinds) EXPECT_EQ(busy_kind_named(busy_kind_name(kind)), kind);
  for (const std::string_view other : {"", "Scan", "scan ", "busy"}) EXPECT_EQ(busy_kind_named(other), std::nullopt);
}

struct FailingJobCase {
  std::string label;
  ScanRunner runner;
  std::string rejection;  // "{task}" stands for the task's number
};

TEST(BusyGate, IsFreeBeforeAFailedOrThrowingJobIsAnswered) {
  TempHome home;
  const std::vector<FailingJobCase> cases = {
      {"error text", [](auto&&...) -> std::optional<ScanReport> { return std::nullopt; }, "cancelled"},
      {"exception",
       [](auto&&...) -> std::optional<ScanReport> { throw std::runtime_error("disk on fire"); },
       "task {task} panicked with message disk on fire"},
      {"bare throw", [](auto&&...) -> std::optional<ScanReport> { throw 42; }, "task {task} panicked"},
      {"raw bytes",
       [](auto&&...) -> std::optional<ScanReport> { throw std::runtime_error("cannot read /x/\xff"); },
       "task {task} panicked with message cannot read /x/\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    Harness h(CommandDeps{c.runner});
    ScanReport previous;
    previous.home = "/previous";
    h.state().last_scan_report->replace(previous);
    // Two rounds: the second shows the gate was freed by the first.
    for (int round = 1; round <= 2; ++round) {
      auto future = h.start("scan", kGoodOptions);
      const auto answered = Harness::wait(future);
      std::string want = c.rejection;
      if (auto at = want.find("{task}"); at != std::string::npos) want.replace(at, 6, std::to_string(round));
      EXPECT_TRUE(IsRejection(answered.answer, want)) << c.label;
      EXPECT_FALSE(answered.gate_taken_at_answer) << c.label;
    }
    EXPECT_EQ(h.state().last_scan_report->copy()->home, "/previous") << c.label;
  }
}

TEST(ScanCommand, ACancelBeforeTheScanDoesNotCancelIt) {
  TempHome home;
  HeldScan held;
  Harness h(CommandDeps{held.runner()});
  EXPECT_TRUE(IsValue(h.call("cancel_scan"), "null"));
  EXPECT_TRUE(h.state().scan_cancel_flag->load());
  auto scan = h.start("scan", kGoodOptions);
  held.wait_entered(1);
  EXPECT_FALSE(h.state().scan_cancel_flag->load());
  held.release();
  EXPECT_TRUE(Harness::wait(scan).answer.ok);
}

TEST(ScanCommand, ACancelDuringTheScanKeepsThePreviousReport) {
  TempHome home;
  HeldScan held;
  Harness h(CommandDeps{held.runner()});
  auto first = h.start("scan", kGoodOptions);
  held.wait_entered(1);
  held.release();
  const auto stored = Harness::wait(first).answer;
  ASSERT_TRUE(stored.ok);

  auto second = h.start("scan", kGoodOptions);
  held.wait_entered(2);
  EXPECT_TRUE(IsValue(h.call("cancel_scan"), "null"));
  held.poke();
  EXPECT_TRUE(IsRejection(Harness::wait(second).answer, "cancelled"));
  EXPECT_TRUE(IsValue(h.call("last_scan"), stored.body));
  EXPECT_FALSE(h.state().busy_flag->load());
}

}  // namespace
}  // namespace clarn::test

namespace clarn::test {
namespace {

TEST(AnalyticsCommands, AnswerTheStateAndTrackWithoutParams) {
  TempHome home;  // analytics is never started here, so nothing is written or sent
  Harness h;
  const auto state = h.call("analytics_state");
  ASSERT_TRUE(state.ok) << state.body;
  EXPECT_EQ(json::parse(state.body)["enabled"], false);
  EXPECT_TRUE(IsValue(h.call("analytics_set", R"({"enabled":true})"), state.body));
  EXPECT_TRUE(IsValue(h.call("analytics_track", R"({"name":"scan_started"})"), "null"));
  EXPECT_TRUE(IsValue(h.call("analytics_track", R"({"name":"scan_started","params":null})"), "null"));
  EXPECT_TRUE(IsValue(h.call("analytics_track", R"({"name":"scan_started","params":{"count":1}})"), "null"));
}

}  // namespace
}  // namespace clarn::test
