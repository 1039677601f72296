// The scan command with the real scan driver over a fixture home: progress
// events, the stored last scan, and a scan that selects nothing.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dispatch_harness.h"
#include "page/invoke_call.h"
#include "test_support.h"

namespace clarn::test {
namespace {

std::string options_with_only(const std::string& only) {
  return R"({"options":{"days":90,"minMb":100,"largeMb":500,"roots":[],"only":)" + only + "}}";
}

// No tool of the machine (a real docker client among them) is found.
class FixtureMachine {
 public:
  FixtureMachine() : path_("PATH", bin_.path().string()) {}

 private:
  TempHome home_;
  TempDir bin_;
  ScopedEnv path_;
};

TEST(ScanCommand, SendsAStartAndADoneForEachOfTheNineScanners) {
  FixtureMachine machine;
  Harness h;
  const auto answer = h.call("scan", options_with_only("[]"));
  ASSERT_TRUE(answer.ok) << answer.body;

  const auto events = h.events();
  ASSERT_EQ(events.size(), 18u);
  std::map<std::string, std::vector<std::string>> states;
  std::set<uint64_t> done_counts;
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "scan-progress");
    const auto record = json::parse(e.payload);
    EXPECT_EQ(record["total"], 9);
    const auto scanner = record["scanner"].get<std::string>();
    states[scanner].push_back(record["state"].get<std::string>());
    if (record["state"] == "done") done_counts.insert(record["done"].get<uint64_t>());
  }
  EXPECT_EQ(states.size(), 9u);
  for (const auto& [scanner, seen] : states)
    EXPECT_EQ(seen, (std::vector<std::string>{"started", "done"})) << scanner;
  EXPECT_EQ(done_counts, (std::set<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

  EXPECT_TRUE(IsValue(h.call("last_scan"), answer.body));
  EXPECT_FALSE(h.state().busy_flag->load());
}

// last_scan gives the scan's answer, written once with its envelope, for as
// long as the stored report stays as it was; a changed report is answered
// anew.
TEST(ScanCommand, LastScanIsWrittenOncePerStoredReport) {
  FixtureMachine machine;
  Harness h;
  const auto scanned = h.call("scan", options_with_only("[]"));
  ASSERT_TRUE(scanned.ok) << scanned.body;
  ASSERT_TRUE(scanned.envelope);
  EXPECT_EQ(*scanned.envelope, answer_envelope(InvokeAnswer::value(scanned.body)));

  const auto first = h.call("last_scan");
  const auto second = h.call("last_scan");
  EXPECT_TRUE(IsValue(first, scanned.body));
  EXPECT_EQ(first.envelope, scanned.envelope);
  EXPECT_EQ(second.envelope, scanned.envelope);

  auto changed = *h.state().last_scan_report->copy();
  changed.duration_ms += 1000;
  h.state().last_scan_report->replace(changed);
  const auto after = h.call("last_scan");
  EXPECT_TRUE(IsValue(after, serialize_scan_report(changed)));
  EXPECT_NE(after.body, scanned.body);
  ASSERT_TRUE(after.envelope);
  EXPECT_EQ(*after.envelope, answer_envelope(InvokeAnswer::value(after.body)));
  EXPECT_EQ(h.call("last_scan").envelope, after.envelope);
}

TEST(ScanCommand, ASelectionOfNoKnownScannerSendsNothing) {
  FixtureMachine machine;
  Harness h;
  const auto answer = h.call("scan", options_with_only(R"(["no-such-scanner"])"));
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto report = json::parse(answer.body);
  EXPECT_TRUE(report["findings"].empty());
  EXPECT_TRUE(report["errors"].empty());
  EXPECT_TRUE(h.events().empty());
}

// FIFOs where the scanners read small settings files: the scan ends by
// itself instead of holding the busy gate for good, cancel_scan answers,
// and the next busy command is admitted.
TEST(ScanCommand, FifosAtSmallFilesDoNotHoldTheBusyGate) {
  FixtureMachine machine;
  plant_small_file_traps(fs::path(std::getenv("HOME")), SmallFileTrap::Fifo);
  Harness h;
  const std::string options = R"({"options":{"days":90,"minMb":1,"largeMb":500,"roots":[],"only":[]}})";
  auto first = h.start("scan", options);
  EXPECT_TRUE(IsValue(h.call("cancel_scan"), "null"));
  const Answered answered = Harness::wait(first);
  // Cancelled or finished, whichever came first: either way it answered.
  EXPECT_TRUE(answered.answer.ok || answered.answer.body == "cancelled") << answered.answer.body;
  EXPECT_FALSE(answered.gate_taken_at_answer);

  const auto again = h.call("scan", options);
  ASSERT_TRUE(again.ok) << again.body;
  EXPECT_EQ(json::parse(again.body)["errors"], json::array());
  EXPECT_FALSE(h.state().busy_flag->load());
}

}  // namespace
}  // namespace clarn::test
