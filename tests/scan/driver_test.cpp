/*
 * Tests run_scan_with and its helpers using small registries whose scanner functions return fixed
 * findings, throw, or set the cancel flag. The checks cover a failing scanner failing alone,
 * progress records sent from scanner threads, failure details going only to the failure callback,
 * cancellation discarding the report, duplicate removal and finding order, the only filter and
 * per-risk totals. build_scan_context is checked for root expansion and for byte thresholds that
 * overflow, and the last test pins the real registry's nine scanners in order. Progress and
 * failure callbacks are called concurrently, so the tests guard what they collect with a mutex.
 */
#include "scan/driver.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "test_support.h"

using namespace clarn;
using namespace clarn::test;

namespace {

// Every finding built here shares scanner, category and an empty path, so two built with the same
// title count as duplicates, as the dedup test relies on.
Finding finding(std::string title, uint64_t size, Risk risk = Risk::Safe, CleanAction action = TrashAction{}) {
  return new_finding("t", "dev_caches", {std::move(title), ""}, size, risk, {}, std::nullopt, std::nullopt,
                     std::move(action));
}

// The label becomes the prefix of the report's error lines, as in "Label boom: scanner failed".
ScannerInfo scanner(std::string id, ScannerFn run) { return {id, "Label " + id, std::move(run)}; }

ScannerFn returning(std::vector<Finding> findings) {
  // The findings are captured by value, so each call returns the same list.
  return [findings](const ScanContext&) { return findings; };
}

// Progress records, gathered from the scanner threads.
struct Recorder {
  std::mutex lock;
  std::vector<ScanProgress> records;
  // The lambda captures this, so the Recorder must outlive the scan; the mutex is needed because
  // scanner threads call it at the same time.
  ScanProgressCallback callback() {
    return [this](ScanProgress p) {
      std::lock_guard g(lock);
      records.push_back(std::move(p));
    };
  }
};

// Title and size together, so order checks also show which duplicate survived.
std::vector<std::string> titles(const ScanReport& r) {
  std::vector<std::string> out;
  for (const Finding& f : r.findings) out.push_back(f.title.en + "/" + std::to_string(f.size));
  return out;
}

}  // namespace

// Both a std::exception and a thrown int are caught per scanner; the rest still report.
TEST(RunScan, AThrowingScannerFailsAloneAndProgressCountsEveryScanner) {
  TempHome h;
  const std::vector<ScannerInfo> registry = {
      scanner("a", returning({finding("a1", 10), finding("a2", 5)})),
      scanner("boom", [](const ScanContext&) -> std::vector<Finding> { throw std::runtime_error("x"); }),
      scanner("c", [](const ScanContext&) -> std::vector<Finding> { throw 42; }),
      scanner("d", returning({finding("d1", 7)})),
  };
  Recorder rec;
  const auto report = run_scan_with(registry, ScanOptions{}, nullptr, rec.callback());
  ASSERT_TRUE(report.has_value());
  // Findings from all scanners are merged and sorted by size, largest first: 10, 7, 5.
  EXPECT_EQ(titles(*report), (std::vector<std::string>{"a1/10", "d1/7", "a2/5"}));
  std::vector<std::string> errors = report->errors;
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"Label boom: scanner failed", "Label c: scanner failed"}));

  std::vector<uint64_t> done_values;
  std::map<std::string, int> started, done;
  for (const ScanProgress& p : rec.records) {
    // Every record carries the selected scanner count, here 4, including the failed ones.
    EXPECT_EQ(p.total, 4u);
    if (p.state == "started") {
      ++started[p.scanner];
      // A started record has no items or bytes yet.
      EXPECT_EQ(p.items + p.bytes, 0u);
    } else {
      ++done[p.scanner];
      done_values.push_back(p.done);
      if (p.scanner == "boom" || p.scanner == "c") {
        EXPECT_EQ(p.items + p.bytes, 0u);
      }
      if (p.scanner == "a") {
        EXPECT_EQ(p.items, 2u);
        // a's done record sums its findings: 2 items, 10 + 5 = 15 bytes.
        EXPECT_EQ(p.bytes, 15u);
      }
    }
  }
  EXPECT_EQ(started.size(), 4u);
  EXPECT_EQ(done.size(), 4u);
  std::sort(done_values.begin(), done_values.end());
  // done counts 1 to 4 across scanners, each value once, whatever order the threads finish in.
  EXPECT_EQ(done_values, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(report->os, "linux");
  EXPECT_EQ(report->home, h.home().string());
}

TEST(RunScan, WhatAFailedScannerThrewGoesToTheFailureCallbackNotTheReport) {
  TempHome h;
  const std::vector<ScannerInfo> registry = {
      scanner("boom", [](const ScanContext&) -> std::vector<Finding> { throw std::runtime_error("disk on fire"); }),
      scanner("odd", [](const ScanContext&) -> std::vector<Finding> { throw 42; }),
      scanner("fine", returning({finding("f1", 1)})),
  };
  std::mutex lock;
  std::vector<std::string> failures;
  const auto report = run_scan_with(registry, ScanOptions{}, nullptr, nullptr, [&](const ScannerFailure& f) {
    std::lock_guard g(lock);
    // detail is what() for a std::exception and empty for the thrown int; scanner_failure_text
    // appends ": detail" only when it is not empty.
    failures.push_back(f.id + "|" + f.label + "|" + f.detail + "|" + scanner_failure_text(f));
  });
  ASSERT_TRUE(report.has_value());
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "boom|Label boom|disk on fire|Label boom: scanner failed: disk on fire",
                          "odd|Label odd||Label odd: scanner failed",
                      }));
  // The report's lines stay the program's own words, without the detail.
  std::vector<std::string> errors = report->errors;
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"Label boom: scanner failed", "Label odd: scanner failed"}));
}

TEST(RunScan, CancelledScanGivesNoReportEvenWhenEveryScannerFinished) {
  TempHome h;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const std::vector<ScannerInfo> registry = {
      scanner("a", returning({finding("a1", 10)})),
      scanner("b",
              [](const ScanContext& ctx) {
                // The scanner's context shares the cancel flag passed to run_scan_with, so setting
                // it here cancels the whole scan.
                ctx.cancel->store(true);
                return std::vector<Finding>{finding("b1", 1)};
              }),
  };
  // Both scanners finish, but a set flag means no report is returned.
  EXPECT_FALSE(run_scan_with(registry, ScanOptions{}, cancel, nullptr).has_value());
}

TEST(RunScan, FirstCollectedWinsAndEqualSizesKeepCollectedOrder) {
  TempHome h;
  // "second" returns only after "first" has reported done, so the
  // collected order is fixed.
  std::promise<void> first_done;
  std::shared_future<void> first_done_f = first_done.get_future().share();
  Finding dup_a = finding("same", 3);
  Finding dup_b = finding("same", 100);  // same id, larger: still dropped
  const std::vector<ScannerInfo> registry = {
      scanner("second",
              [&](const ScanContext&) {
                // Blocks until the progress callback below sees first's done record, so first's
                // findings are collected before second's.
                first_done_f.wait();
                return std::vector<Finding>{dup_b, finding("n9b", 9), finding("n1", 1)};
              }),
      scanner("first", returning({finding("n5", 5), finding("n9a", 9), dup_a})),
  };
  const auto report = run_scan_with(registry, ScanOptions{}, nullptr, [&](ScanProgress p) {
    if (p.scanner == "first" && p.state == "done") first_done.set_value();
  });
  ASSERT_TRUE(report.has_value());
  // Ties in size keep collected order (n9a before n9b); of the two "same" findings the first
  // collected, size 3, wins over the later one of size 100.
  EXPECT_EQ(titles(*report), (std::vector<std::string>{"n9a/9", "n9b/9", "n5/5", "same/3", "n1/1"}));
  // dedup_findings alone also keeps the first in its input, here the one of size 100.
  EXPECT_EQ(dedup_findings({dup_b, dup_a}).at(0).size, 100u);
}

TEST(RunScan, OnlySelectsInRegistryOrderAndTotalsPerRisk) {
  TempHome h;
  std::mutex lock;
  std::vector<std::string> ran;
  const auto record = [&](std::string id, std::vector<Finding> f) {
    return [&, id, f](const ScanContext&) {
      std::lock_guard g(lock);
      ran.push_back(id);
      return f;
    };
  };
  const std::vector<ScannerInfo> registry = {
      scanner("nvm", record("nvm", {finding("careful manual", 8, Risk::Careful, ManualAction{})})),
      scanner("x", record("x", {})),
      scanner("large", record("large", {finding("info", 4, Risk::Info), finding("review", 2, Risk::Review)})),
  };
  ScanOptions options;
  // Repeated and unknown ids are ignored; only large and nvm run.
  options.only = {"large", "nvm", "large", "nope"};
  Recorder rec;
  const auto report = run_scan_with(registry, options, nullptr, rec.callback());
  ASSERT_TRUE(report.has_value());
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"large", "nvm"}));
  // A started and a done record for each of the two scanners, and each reports a total of 2.
  EXPECT_EQ(rec.records.size(), 4u);
  EXPECT_EQ(rec.records.front().total, 2u);
  // The report keeps options.only exactly as given, duplicates and unknown ids included.
  EXPECT_EQ(report->options.only, options.only);
  // Per-risk sums of the findings: 8 from the careful one, 4 info, 2 review, none safe.
  EXPECT_EQ(report->totals, (RiskTotals{0, 2, 8, 4, 2}));
  // Selection follows registry order, so nvm comes first though listed second.
  EXPECT_EQ(select_scanners(registry, {"large", "nvm"}).front().id, "nvm");

  options.only = {"nope"};
  Recorder none;
  // With no scanner selected there are no progress records, yet an empty report is still returned.
  const auto empty = run_scan_with(registry, options, nullptr, none.callback());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(none.records.empty());
  EXPECT_TRUE(empty->findings.empty() && empty->errors.empty());
}

TEST(RunScan, AFailingProgressCallbackEndsTheScan) {
  TempHome h;
  const std::vector<ScannerInfo> registry = {scanner("a", returning({})), scanner("b", returning({}))};
  // Unlike a scanner's exception, one thrown by the progress callback is not caught and ends
  // run_scan_with.
  EXPECT_THROW(run_scan_with(registry, ScanOptions{}, nullptr,
                             [](ScanProgress) { throw std::runtime_error("callback"); }),
               std::runtime_error);
}

TEST(ScanContext, RootsAndThresholds) {
  TempHome h;
  fs::create_directories(h / "code");
  fs::create_directories(h / "Projects");
  fs::create_directories(h / "source/repos");
  write_file(h / "dev", "a file, not a folder");
  struct Case {
    const char* name;
    std::vector<std::string> roots;
    std::vector<fs::path> expected;
  };
  // Defaults apply only when roots is empty. Given roots are trimmed and ~ and ${HOME} expanded,
  // duplicates kept; missing folders, a file, an unset variable and the unbraced $HOME/code are
  // dropped, and defaults are not filled in when none survive.
  const std::vector<Case> cases = {
      {"defaults in their order", {}, {h / "Projects", h / "code", h / "source/repos"}},
      {"trimmed and expanded", {"  ~/code\t", "${HOME}/Projects", "~/code"}, {h / "code", h / "Projects", h / "code"}},
      {"nothing survives: no defaults", {"~/missing", "$HOME/code", "${CLARN_UNSET_VAR}/x", "~/dev"}, {}},
  };
  for (const Case& c : cases) {
    ScanOptions o;
    o.roots = c.roots;
    EXPECT_EQ(build_scan_context(o, nullptr).roots, c.expected) << c.name;
  }
  // Roots under home are shown with ~; others stay absolute.
  EXPECT_EQ(display_roots({h / "code", "/opt/x"}, h.home()), (std::vector<std::string>{"~/code", "/opt/x"}));

  ScanOptions o;
  o.min_mb = 100;
  // 2^44 MiB times 2^20 bytes is 2^64, one past the 64-bit range, so large_bytes saturates at
  // UINT64_MAX; 100 MiB gives 104857600 bytes.
  o.large_mb = 17592186044416ull;  // 2^44 MiB: the bytes do not fit in 64 bits
  const ScanContext ctx = build_scan_context(o, nullptr);
  EXPECT_EQ(ctx.min_bytes, 104857600u);
  EXPECT_EQ(ctx.large_bytes, UINT64_MAX);
  // The context loads the embedded rule set, which holds 15 rules.
  EXPECT_EQ(ctx.rules.size(), 15u);
  EXPECT_EQ(ctx.home, h.home());
  // now is seconds since the epoch.
  EXPECT_GT(ctx.now, 1.7e9);
}

TEST(Registry, NineScannersInOrder) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const ScannerInfo& s : scanner_registry()) got.emplace_back(s.id, s.label);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"rules", "Caches & known folders"},
                                                                   {"nvm", "Old Node versions"},
                                                                   {"sim", "Emulators"},
                                                                   {"projects", "Project build folders"},
                                                                   {"caches", "App caches"},
                                                                   {"large", "Large old files"},
                                                                   {"downloads", "Old downloads"},
                                                                   {"system", "System & other"},
                                                                   {"packages", "Snap & Flatpak"}}));
  // The key at index 4 matches the registry's fifth scanner, caches.
  EXPECT_EQ(scanner_entries().at(4).key, "caches");
}
