// What the window does when the page's web process ends under it, apart
// from the window itself: the reloaded page's address, the reload budget,
// and the board of the core's work that a reloaded page is handed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "page/reload_state.h"

namespace clarn {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadBudget::Clock;

TEST(ReloadedPageUri, MarksTheStartAddressOnceAndKeepsWhatThePageShowed) {
  const std::string start = "clarn://localhost/index.html";
  EXPECT_EQ(reloaded_page_uri(start), "clarn://localhost/index.html#reloaded");
  // The view and language the page had put in its address come along; a
  // mark already there is not doubled.
  const struct {
    std::string_view last, reloaded;
  } cases[] = {
      {"clarn://localhost/index.html", "#reloaded"},
      {"clarn://localhost/index.html#view=trash&lang=vi", "#reloaded&view=trash&lang=vi"},
      {"clarn://localhost/index.html#reloaded&view=health", "#reloaded&view=health"},
      {"clarn://localhost/index.html#view=category%2Fprojects", "#reloaded&view=category%2Fprojects"},
      {"clarn://localhost/index.html#reloaded=1&&view=ports&", "#reloaded&view=ports"},
      // Anything but plain parameters is not carried over.
      {"clarn://localhost/index.html#view=<b>", "#reloaded"},
      {"clarn://localhost/index.html#x#y", "#reloaded"},
      {"clarn://localhost/index.html#view=\"x\"", "#reloaded"},
  };
  for (const auto& c : cases) EXPECT_EQ(reloaded_page_uri(start, c.last), start + std::string(c.reloaded)) << c.last;
  EXPECT_EQ(reloaded_page_uri(start + "#old", "clarn://localhost/index.html#view=" + std::string(300, 'a')),
            start + "#reloaded");
}

TEST(PageLanguage, OnlyTheTwoLanguagesOfThePage) {
  EXPECT_EQ(page_language("clarn://localhost/index.html#view=trash&lang=vi"), std::optional<std::string>("vi"));
  EXPECT_EQ(page_language("clarn://localhost/index.html#lang=en"), std::optional<std::string>("en"));
  for (const char* none : {"clarn://localhost/index.html", "clarn://localhost/index.html#lang=fr",
                           "clarn://localhost/index.html#lang=vi<", "clarn://localhost/index.html#xlang=vi"})
    EXPECT_EQ(page_language(none), std::nullopt) << none;
}

TEST(ReloadBudget, AllowsAFewReloadsWithinAPeriodThenNoMore) {
  ReloadBudget budget;  // the program's own: three a minute
  const Clock::time_point t0{};
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + 1s));
  EXPECT_TRUE(budget.take(t0 + 2s));
  // A page that ends at once each time is left alone...
  EXPECT_FALSE(budget.take(t0 + 3s));
  EXPECT_FALSE(budget.take(t0 + 59s));
  // ...until the oldest reload is a period old: the window slides.
  EXPECT_TRUE(budget.take(t0 + 60s));
  EXPECT_FALSE(budget.take(t0 + 60s));
  EXPECT_TRUE(budget.take(t0 + 61s));
  EXPECT_TRUE(budget.take(t0 + 62s));
  EXPECT_FALSE(budget.take(t0 + 119s));
}

TEST(ReloadBudget, ARarelyEndingPageIsAlwaysReloaded) {
  ReloadBudget budget(3, 1min);
  Clock::time_point t{};
  for (int i = 0; i < 50; ++i, t += 25s) EXPECT_TRUE(budget.take(t)) << i;
}

TEST(ReloadBudget, AResetForgetsTheReloadsBefore) {
  ReloadBudget budget(2, 1min);
  const Clock::time_point t0{};
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + 1s));
  EXPECT_FALSE(budget.take(t0 + 2s));
  budget.reset();
  EXPECT_TRUE(budget.take(t0 + 3s));
  EXPECT_TRUE(budget.take(t0 + 4s));
  EXPECT_FALSE(budget.take(t0 + 5s));
}

TEST(ReloadBudget, AnEmptyBudgetNeverReloads) {
  ReloadBudget budget(0, 1min);
  EXPECT_FALSE(budget.take(Clock::time_point{}));
}

TEST(TestReloadPeriod, OnlyUnderAutomationAndOnlyASensibleNumber) {
  EXPECT_EQ(test_reload_period(true, "3600"), std::optional(3600s));
  EXPECT_EQ(test_reload_period(true, "1"), std::optional(1s));
  EXPECT_EQ(test_reload_period(true, "86400"), std::optional(86400s));
  EXPECT_EQ(test_reload_period(false, "3600"), std::nullopt);
  EXPECT_EQ(test_reload_period(true, nullptr), std::nullopt);
  for (const char* bad : {"", "0", "86401", "-5", "+5", "5s", " 5", "1e3", "99999999999999999999"})
    EXPECT_EQ(test_reload_period(true, bad), std::nullopt) << bad;
}

TEST(TestWidgetsFile, OnlyUnderAutomationAndOnlyAnAbsolutePath) {
  EXPECT_EQ(test_widgets_file(true, "/tmp/w.json"), std::optional<std::string>("/tmp/w.json"));
  EXPECT_EQ(test_widgets_file(false, "/tmp/w.json"), std::nullopt);
  EXPECT_EQ(test_widgets_file(true, nullptr), std::nullopt);
  EXPECT_EQ(test_widgets_file(true, "w.json"), std::nullopt);
  EXPECT_EQ(test_widgets_file(true, ""), std::nullopt);
}

using nlohmann::json;

PageEvent work(std::string_view kind, std::string_view call, bool running, std::string_view command = {}) {
  return {"work", json{{"kind", kind}, {"command", command.empty() ? kind : command}, {"call", call},
                       {"running", running}}
                      .dump()};
}

PageEvent scan_progress(std::string_view scanner, std::string_view state, int done) {
  const json record = {{"scanner", scanner}, {"state", state}, {"items", 0}, {"bytes", 0}, {"done", done}, {"total", 3}};
  return {"scan-progress", record.dump()};
}

json handed(const WorkBoard& board) {
  const auto handover = board.handover();
  if (!handover) return nullptr;
  EXPECT_EQ(handover->name, "handover");
  return json::parse(handover->payload_json);
}

TEST(WorkBoard, HandsNothingWhenNoWorkRunsOrWaits) {
  WorkBoard board;
  EXPECT_EQ(handed(board), nullptr);
  board.note(work("clean", "p.1", true));
  board.note({"clean-progress", R"({"done":0,"total":1,"title":"x","finder":false})"});
  board.note(work("clean", "p.1", false));
  EXPECT_TRUE(board.answer("p.1", R"({"ok":true,"value":1})"));
  board.shown("p.1");
  EXPECT_EQ(handed(board), nullptr);
  // Progress of no running work, and events of no work, are not kept.
  board.note({"scan-progress", R"({"scanner":"nvm","state":"started","done":0,"total":9})"});
  board.note({"uninstall-size", R"({"id":"a"})"});
  EXPECT_EQ(handed(board), nullptr);
  // An answer of a call that is no work's is not kept.
  EXPECT_FALSE(board.answer("p.9", R"({"ok":true,"value":1})"));
  EXPECT_EQ(handed(board), nullptr);
}

// A page loaded again mid-scan ticks every scanner that finished, not
// only the one whose news came last.
TEST(WorkBoard, HandsARunningScanWithTheLatestOfEachScanner) {
  WorkBoard board;
  board.note(work("scan", "p.3", true));
  board.note(scan_progress("nvm", "started", 0));
  board.note(scan_progress("rules", "started", 0));
  board.note(scan_progress("nvm", "done", 1));
  board.note(scan_progress("large", "started", 1));
  board.note(scan_progress("rules", "done", 2));
  board.note({"scan-progress", "not json"});
  const json works = handed(board)["works"];
  ASSERT_EQ(works.size(), 1u);
  EXPECT_EQ(works[0]["kind"], "scan");
  EXPECT_EQ(works[0]["command"], "scan");
  EXPECT_EQ(works[0]["call"], "p.3");
  EXPECT_EQ(works[0]["running"], true);
  EXPECT_FALSE(works[0].contains("answer"));
  std::map<std::string, std::string> states;
  for (const auto& p : works[0]["progress"]) states[p["scanner"]] = p["state"];
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"nvm", "done"}, {"rules", "done"}, {"large", "started"}}));
}

TEST(WorkBoard, HandsOtherWorksWithTheirLatestProgressOnly) {
  WorkBoard board;
  board.note(work("compress", "p.4", true, "compress_run"));
  board.note({"compress-progress", R"({"index":0,"total":2,"fraction":0.5})"});
  board.note({"compress-progress", R"({"index":1,"total":2,"fraction":0.1})"});
  const json works = handed(board)["works"];
  ASSERT_EQ(works.size(), 1u);
  EXPECT_EQ(works[0]["command"], "compress_run");
  EXPECT_EQ(works[0]["progress"], json::parse(R"([{"index":1,"total":2,"fraction":0.1}])"));
}

// An outcome is kept for the page that comes next until a page says it
// has shown it: a page may take an answer and end before it shows it. Any
// new work of the same kind replaces it.
TEST(WorkBoard, KeepsAnOutcomeUntilAPageHasShownIt) {
  WorkBoard board;
  board.note(work("clean", "p.1", true));
  board.note({"clean-progress", R"({"done":1,"total":2,"title":"b","finder":false})"});
  board.note(work("clean", "p.1", false));
  const std::string envelope = R"({"ok":true,"value":{"report":{"freed":5},"scan":null}})";
  EXPECT_TRUE(board.answer("p.1", envelope));
  auto handover = board.handover();
  ASSERT_TRUE(handover);
  const json works = json::parse(handover->payload_json)["works"];
  ASSERT_EQ(works.size(), 1u);
  EXPECT_EQ(works[0]["running"], false);
  EXPECT_EQ(works[0]["answer"], json::parse(envelope));
  EXPECT_FALSE(works[0].contains("progress"));
  // Handed again until shown (the page it went to may end before it shows it).
  EXPECT_EQ(board.handover()->payload_json, handover->payload_json);
  EXPECT_EQ(board.handover_of("p.1")->payload_json, handover->payload_json);
  // The word of another call's showing changes nothing.
  board.shown("p.7");
  EXPECT_EQ(board.handover()->payload_json, handover->payload_json);
  board.shown("p.1");
  EXPECT_EQ(handed(board), nullptr);
  EXPECT_EQ(board.handover_of("p.1"), std::nullopt);

  board.note(work("trash", "p.2", true, "trash_empty"));
  board.note(work("trash", "p.2", false, "trash_empty"));
  EXPECT_TRUE(board.answer("p.2", R"({"ok":false,"error":"failed"})"));
  board.note(work("trash", "p.5", true, "trash_restore"));
  const json after = handed(board)["works"];
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["call"], "p.5");
  EXPECT_EQ(after[0]["running"], true);
  // The replaced work's showing reaches nothing.
  board.shown("p.2");
  EXPECT_EQ(handed(board)["works"], after);
  // A broken envelope is not kept (the page could not read it), and its
  // work has ended all the same.
  EXPECT_FALSE(board.answer("p.5", "{broken"));
  EXPECT_EQ(handed(board), nullptr);
}

// The page shows an answer as it takes it, so its word that it has shown
// it reaches the window before the window hears that it took the answer:
// in either order, the outcome is not handed to the next page.
TEST(WorkBoard, TakesThePagesWordBeforeOrAfterTheAnswer) {
  struct Case {
    std::string label;
    std::string kind, command, envelope;
    bool shown_first;
  };
  const std::vector<Case> cases = {
      {"a scan shown as it was taken", "scan", "scan", R"({"ok":true,"value":{"categories":[]}})", true},
      {"a scan shown later", "scan", "scan", R"({"ok":true,"value":{"categories":[]}})", false},
      {"a clean's rejection shown as it was taken", "clean", "clean", R"({"ok":false,"error":"failed"})", true},
      {"a Trash empty's rejection shown later", "trash", "trash_empty", R"({"ok":false,"error":"failed"})", false},
      {"a compression's rejection shown as it was taken", "compress", "compress_run",
       R"({"ok":false,"error":"cancelled"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkBoard board;
    board.note(work(c.kind, "p.1", true, c.command));
    board.note(work(c.kind, "p.1", false, c.command));
    if (c.shown_first) {
      board.shown("p.1");
      EXPECT_FALSE(board.answer("p.1", c.envelope));
    } else {
      EXPECT_TRUE(board.answer("p.1", c.envelope));
      board.shown("p.1");
    }
    EXPECT_EQ(handed(board), nullptr);
    EXPECT_EQ(board.handover_of("p.1"), std::nullopt);
  }

  // The word is the shown call's alone: another call's word, or the word
  // of the work before, keeps no outcome from the next page.
  WorkBoard board;
  board.note(work("clean", "p.1", true));
  board.note(work("clean", "p.1", false));
  board.shown("p.1");
  EXPECT_FALSE(board.answer("p.1", R"({"ok":true,"value":1})"));
  board.note(work("clean", "p.2", true));
  board.note(work("clean", "p.2", false));
  board.shown("p.1");
  board.shown("p.7");
  EXPECT_TRUE(board.answer("p.2", R"({"ok":true,"value":2})"));
  const json works = handed(board)["works"];
  ASSERT_EQ(works.size(), 1u);
  EXPECT_EQ(works[0]["call"], "p.2");
  EXPECT_EQ(works[0]["answer"]["value"], 2);
}

// The answer may come before the notice of the work's end: the work has
// ended all the same.
TEST(WorkBoard, AnAnswerEndsItsWork) {
  WorkBoard board;
  board.note(work("scan", "p.1", true));
  board.note(scan_progress("nvm", "started", 0));
  EXPECT_TRUE(board.answer("p.1", R"({"ok":true,"value":{}})"));
  board.shown("p.1");
  EXPECT_EQ(handed(board), nullptr);
  board.note(work("scan", "p.1", false));
  EXPECT_EQ(handed(board), nullptr);

  board.note(work("scan", "p.2", true));
  EXPECT_TRUE(board.answer("p.2", R"({"ok":false,"error":"cancelled"})"));
  board.note(work("scan", "p.2", false));
  const json works = handed(board)["works"];
  ASSERT_EQ(works.size(), 1u);
  EXPECT_EQ(works[0]["running"], false);
  EXPECT_EQ(works[0]["answer"]["error"], "cancelled");
  // Progress after the end belongs to no running work.
  board.note(scan_progress("nvm", "done", 1));
  EXPECT_FALSE(handed(board)["works"][0].contains("progress"));
}

TEST(WorkBoard, HandsEveryKindInTheOrderTheyStarted) {
  WorkBoard board;
  board.note(work("scan", "p.1", true));
  board.note(work("scan", "p.1", false));
  EXPECT_TRUE(board.answer("p.1", R"({"ok":true,"value":{}})"));
  board.note(work("clean", "p.2", true));
  board.note({"work", "{not json"});
  board.note({"work", R"({"kind":"clean","call":7,"command":"clean","running":true})"});
  // A kind the core has no work of is no work.
  board.note({"work", R"({"kind":"paint","call":"p.3","command":"paint","running":true})"});
  const json works = handed(board)["works"];
  ASSERT_EQ(works.size(), 2u);
  EXPECT_EQ(works[0]["kind"], "scan");
  EXPECT_EQ(works[1]["kind"], "clean");
  EXPECT_EQ(works[1]["call"], "p.2");
}

}  // namespace
}  // namespace clarn
