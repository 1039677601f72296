// Carrying out clean plans over a fixture home: Trash moves, tool commands,
// progress, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "clean/execute.h"
#include "clean_fixture.h"
#include "disk/size.h"
#include "trash/facility.h"
#include "trash/info_file.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::str;

struct Executed {
  CleanReport report;
  std::vector<CleanProgress> progress;
};

Executed execute(const CleanPlan& plan, const PathChecker& checker, const CleanRunSettings& settings = {}) {
  Executed run;
  run.report = execute_clean_plan(plan, checker, [&](const CleanProgress& p) { run.progress.push_back(p); },
                                  settings);
  return run;
}

fs::path trash_files(const test::TempHome& h) { return h / ".local/share/Trash/files"; }

std::vector<std::string> trashed_names(const test::TempHome& h) {
  std::vector<std::string> names;
  if (!fs::exists(trash_files(h))) return names;
  for (const auto& e : fs::directory_iterator(trash_files(h))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of fake tools, first and alone on PATH with the basic system
// folders (never /usr/local/bin).
class FakeTools {
 public:
  FakeTools() : path_("PATH", str(dir_.path()) + ":/usr/bin:/bin") {}
  void add(const std::string& name, const std::string& body) { test::write_script(dir_ / name, body); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  test::TempDir dir_;
  test::ScopedEnv path_;
};

TEST(CleanExecute, OneProgressRecordPerItemAndOneAtTheEnd) {
  test::TempHome h;
  FakeTools tools;
  tools.add("tool", "#!/bin/sh\nexit 0\n");
  auto a = test::trash_finding("First", {str(test::write_file(h / "a/x", "x"))}, 10);
  auto b = test::cmd_finding("Second", {{"tool"}}, 20);
  auto c = test::trash_finding("Third", {str(test::write_file(h / "c/x", "x"))}, 30);
  auto m = test::manual_finding("Manual", std::nullopt, 40);
  const auto checker = test::fixture_checker(h);

  const Executed empty = execute(build_clean_plan({m}, {m.id, "nope"}, checker), checker);
  ASSERT_EQ(empty.progress.size(), 1u);
  EXPECT_EQ(empty.progress[0].done, 0u);
  EXPECT_EQ(empty.progress[0].total, 0u);
  EXPECT_EQ(empty.progress[0].title, "");
  EXPECT_EQ(empty.report.freed + empty.report.command_freed_up_to, 0u);
  EXPECT_TRUE(empty.report.cleaned_ids.empty());
  EXPECT_TRUE(empty.report.failures.empty());
  EXPECT_EQ(empty.report.skipped.size(), 2u);
  EXPECT_FALSE(empty.report.used_trash);

  const Executed three = execute(build_clean_plan({a, b, c}, {a.id, b.id, c.id}, checker), checker);
  ASSERT_EQ(three.progress.size(), 4u);
  const char* titles[] = {"First", "Second", "Third", ""};
  for (uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(three.progress[i].done, i);
    EXPECT_EQ(three.progress[i].total, 3u);
    EXPECT_EQ(three.progress[i].title, titles[i]);
    EXPECT_FALSE(three.progress[i].finder);
  }
  EXPECT_EQ(dump_compact(to_json(three.progress[3])), R"({"done":3,"total":3,"title":"","finder":false})");
}

// A full disk (no block or inode left, or the user's quota) keeps the
// Trash from writing an item's info file: the path stays, and the failure
// says the disk is full, which the page answers with its way to empty the
// Trash. Any other failure has no kind.
TEST(CleanExecute, AFullDiskSaysSoSoThatThePageOffersToEmptyTheTrash) {
  for (const int err : {ENOSPC, EDQUOT, EIO}) {
    SCOPED_TRACE(std::strerror(err));
    test::TempHome h;
    const auto file = test::write_file(h / "cache/blob", "blob");
    auto finding = test::trash_finding("Cache", {str(file.parent_path())}, 4096);
    const auto checker = test::fixture_checker(h);
    CleanRunSettings settings;
    const TrashSys sys = test::trash_sys_making_no_file(err);
    settings.trash_sys = &sys;
    const Executed run = execute(build_clean_plan({finding}, {finding.id}, checker), checker, settings);
    EXPECT_TRUE(fs::exists(file));
    ASSERT_EQ(run.report.failures.size(), 1u);
    EXPECT_TRUE(run.report.failures[0].error.starts_with("Error during a `trash` operation: "));
    if (err == EIO) {
      EXPECT_FALSE(run.report.failures[0].kind);
    } else {
      EXPECT_EQ(run.report.failures[0].kind, FailureKind::DiskFull);
      EXPECT_EQ(to_json(run.report.failures[0])["kind"], "diskFull");
    }
  }
}

TEST(CleanExecute, TrashItemsMoveAndCountWhatWent) {
  test::TempHome h;
  const auto moved_a = test::make_allocated_file(h / "proj/build/a.o", 64 * 1024);
  const auto moved_b = test::write_file(h / "proj/dist/b.js", "b");
  const auto vanished = test::write_file(h / "tmp-cache/v", "v");
  const auto stays = test::make_allocated_file(h / "stuck/big.bin", 128 * 1024);
  const auto goes = test::write_file(h / "fine/f", "f");
  auto whole = test::trash_finding("Build", {str(moved_a.parent_path()), str(moved_b.parent_path())}, 1'000'000);
  auto gone = test::trash_finding("Gone cache", {str(vanished.parent_path())}, 5000);
  auto partly = test::trash_finding("Partly", {str(stays.parent_path()), str(goes.parent_path())}, 2'000'000);
  const auto checker = test::fixture_checker(h);
  const CleanPlan plan = build_clean_plan({whole, gone, partly}, {whole.id, gone.id, partly.id}, checker);
  ASSERT_EQ(plan.items.size(), 3u);
  // The items stand for several paths each: what they free is what moved.
  uint64_t moving = 0;
  for (const auto& p : {moved_a.parent_path(), moved_b.parent_path(), goes.parent_path()})
    moving += path_size(p, never_cancelled());

  // Someone else removes a path between planning and cleaning, and the
  // move of one path fails.
  fs::remove_all(vanished.parent_path());
  CleanRunSettings settings;
  TrashSys sys = system_trash_sys();
  sys.renameat2 = [real = sys.renameat2](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (std::strcmp(from, "stuck") == 0) {
      errno = EACCES;
      return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
  };
  settings.trash_sys = &sys;
  const Executed run = execute(plan, checker, settings);

  EXPECT_EQ(trashed_names(h), (std::vector<std::string>{"build", "dist", "fine"}));
  EXPECT_EQ(test::read_file(trash_files(h) / "dist/b.js"), "b");
  for (const auto& name : {"build", "dist", "fine"}) {
    const auto info = parse_trash_info(test::read_file(h / ".local/share/Trash/info" / (std::string(name) + ".trashinfo")));
    ASSERT_TRUE(info) << name;
  }
  EXPECT_TRUE(fs::exists(stays));
  ASSERT_EQ(run.report.failures.size(), 1u);
  const CleanFailure& failure = run.report.failures[0];
  EXPECT_EQ(failure.id, partly.id);
  EXPECT_EQ(failure.title, "Partly");
  EXPECT_EQ(failure.path, str(stays.parent_path()));
  EXPECT_TRUE(failure.error.starts_with("Error during a `trash` operation: ")) << failure.error;
  EXPECT_NE(failure.error.find("Permission denied"), std::string::npos) << failure.error;
  EXPECT_FALSE(failure.kind);
  // The vanished finding was cleaned by nobody: it is told, not counted.
  EXPECT_EQ(run.report.cleaned_ids, (std::vector<std::string>{whole.id}));
  ASSERT_EQ(run.report.skipped.size(), 1u);
  EXPECT_EQ(run.report.skipped[0], (SkippedItem{gone.id, "Gone cache", str(vanished.parent_path()), "no longer exists"}));
  EXPECT_EQ(run.report.gone_ids, std::vector<std::string>{gone.id});
  EXPECT_EQ(run.report.freed, moving);
  EXPECT_EQ(run.report.freed, path_size(trash_files(h) / "build", never_cancelled()) +
                                  path_size(trash_files(h) / "dist", never_cancelled()) +
                                  path_size(trash_files(h) / "fine", never_cancelled()));
  EXPECT_TRUE(run.report.used_trash);
  EXPECT_EQ(dump_compact(to_json(failure)).substr(0, 7), R"({"id":")");
  EXPECT_TRUE(dump_compact(to_json(failure)).ends_with(R"(,"kind":null})"));
}

TEST(CleanExecute, ToolCommands) {
  test::TempHome h;
  FakeTools tools;
  tools.add("ok", "#!/bin/sh\necho fine\n");
  tools.add("fail2", "#!/bin/sh\necho 'on stdout'\nprintf 'first\\n  the last words  \\r\\n\\n   \\n' >&2\nexit 2\n");
  tools.add("quiet1", "#!/bin/sh\nexit 1\n");
  tools.add("out3", "#!/bin/sh\nprintf 'one\\ntwo\\n' \nexit 3\n");
  tools.add("killed", "#!/bin/sh\nkill -9 $$\n");
  tools.add("slow", "#!/bin/sh\nsleep 60\n");
  tools.add("mark", "#!/bin/sh\ntouch \"$1\"\n");
  const std::string marker = str(h / "second-ran");

  struct Case {
    std::vector<std::vector<std::string>> cmds;
    std::optional<std::string> error;  // nothing: the item succeeds
    // Short only where the limit is to cut the command off: the others
    // finish however long a busy machine takes to run them.
    std::chrono::milliseconds limit = test::kPatience;
  } cases[] = {
      {{{"ok", "a"}, {"mark", marker}}, std::nullopt},
      {{}, std::nullopt},
      {{{"fail2", "x y"}, {"mark", marker}}, "fail2 \"x y\": command exited with 2: the last words"},
      {{{"quiet1"}}, "quiet1: command exited with 1: "},
      {{{"out3"}}, "out3: command exited with 3: two"},
      {{{"killed"}}, "killed: command exited with signal: "},
      {{{"ok"}, {"no-such-tool-here", "--all"}}, "no-such-tool-here --all: no-such-tool-here is not installed or not on PATH"},
      {{{"slow"}}, "slow: slow: timed out after 1s", std::chrono::seconds(1)},
  };
  const auto checker = test::fixture_checker(h);
  for (const auto& c : cases) {
    fs::remove(marker);
    CleanRunSettings settings;
    settings.command_limit = c.limit;
    auto f = test::cmd_finding("Tool", c.cmds, 4242);
    const Executed run = execute(build_clean_plan({f}, {f.id}, checker), checker, settings);
    const std::string label = testing::PrintToString(c.cmds);
    if (!c.error) {
      EXPECT_TRUE(run.report.failures.empty()) << label << ": " << run.report.failures[0].error;
      EXPECT_EQ(run.report.cleaned_ids, std::vector<std::string>{f.id}) << label;
      EXPECT_EQ(run.report.command_freed_up_to, 4242u) << label;
      if (!c.cmds.empty()) {
        EXPECT_TRUE(fs::exists(marker)) << label;
      }
      continue;
    }
    ASSERT_EQ(run.report.failures.size(), 1u) << label;
    EXPECT_EQ(run.report.failures[0], (CleanFailure{f.id, "Tool", std::nullopt, *c.error, std::nullopt})) << label;
    EXPECT_TRUE(run.report.cleaned_ids.empty()) << label;
    EXPECT_EQ(run.report.command_freed_up_to, 0u) << label;
    EXPECT_FALSE(fs::exists(marker)) << label << ": the vector after a failed one ran";
    EXPECT_FALSE(run.report.used_trash);
  }
}

TEST(CleanExecute, FinishedCommandItemsComeFirst) {
  test::TempHome h;
  FakeTools tools;
  tools.add("ok", "#!/bin/sh\nexit 0\n");
  auto t = test::trash_finding("Trash first", {str(test::write_file(h / "t/x", "x"))}, 10);
  auto c = test::cmd_finding("Command second", {{"ok"}}, 20);
  const auto checker = test::fixture_checker(h);
  const Executed run = execute(build_clean_plan({t, c}, {t.id, c.id}, checker), checker);
  EXPECT_EQ(run.report.cleaned_ids, (std::vector<std::string>{c.id, t.id}));
  EXPECT_EQ(run.report.freed, 10u);
  EXPECT_EQ(run.report.command_freed_up_to, 20u);
  EXPECT_EQ(dump_compact(to_json(run.report)),
            R"({"freed":10,"commandFreedUpTo":20,"cleanedIds":[")" + c.id + R"(",")" + t.id +
                R"("],"failures":[],"skipped":[],"usedTrash":true,"trashHoldsItems":null})");
}

// A folder on the way to a planned path is replaced by a link to a folder
// that holds an entry of the same name. That entry is the user's and must
// stay where it is, whether the swap comes before the second check or
// between the check and the move.
TEST(CleanExecute, AFolderSwappedForALinkNeverMovesTheLinksTarget) {
  struct Case {
    std::string planned;   // relative to home
    std::string swapped;   // the folder replaced by a link
    bool after_check;      // the swap happens just after the second check
  } cases[] = {
      {"work/build", "work", false},
      {"work/proj/build", "work", false},
      {"work/build", "work", true},
      {"work/proj/build", "work", true},
  };
  for (const auto& c : cases) {
    test::TempHome h;
    const auto planned = h / c.planned;
    test::write_file(planned / "junk.o", "junk");
    const fs::path victim_root = h / "Documents/keep";
    const fs::path victim = victim_root / fs::relative(planned, h / c.swapped) / "precious.txt";
    test::write_file(victim, "precious");
    auto f = test::trash_finding("Build", {str(planned)}, 100);
    const auto real_checker = test::fixture_checker(h);
    const CleanPlan plan = build_clean_plan({f}, {f.id}, real_checker);
    ASSERT_EQ(plan.items.size(), 1u);

    auto swap = [&] {
      fs::rename(h / c.swapped, h / (c.swapped + "-old"));
      fs::create_directory_symlink(victim_root, h / c.swapped);
    };
    PathChecker checker = real_checker;
    if (c.after_check) {
      checker = [&](std::string_view path) {
        auto result = real_checker(path);
        swap();
        return result;
      };
    } else {
      swap();
    }
    const Executed run = execute(plan, checker);

    const std::string label = c.planned + (c.after_check ? " (after check)" : "");
    EXPECT_EQ(test::read_file(victim), "precious") << label;
    EXPECT_TRUE(trashed_names(h).empty()) << label;
    EXPECT_TRUE(fs::exists(h / (c.swapped + "-old") / fs::relative(planned, h / c.swapped) / "junk.o")) << label;
    ASSERT_EQ(run.report.failures.size(), 1u) << label;
    EXPECT_EQ(run.report.failures[0].path, str(planned)) << label;
    EXPECT_TRUE(run.report.cleaned_ids.empty()) << label;
  }
}

// A home reached through a link (a moved /home, say) is no swap: a path
// written through a link that was already there when planning still moves.
TEST(CleanExecute, APathWrittenThroughAnUnchangedLinkMoves) {
  test::TempHome h;
  fs::create_directory_symlink(h.home(), h.root() / "home-link");
  const auto file = test::write_file(h / "cache/app/x", "x");
  const std::string written = str(h.root() / "home-link/cache/app");
  auto f = test::trash_finding("App cache", {written}, 10);
  const auto checker = test::fixture_checker(h);
  const Executed run = execute(build_clean_plan({f}, {f.id}, checker), checker);
  EXPECT_TRUE(run.report.failures.empty()) << run.report.failures[0].error;
  EXPECT_EQ(run.report.cleaned_ids, std::vector<std::string>{f.id});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(trashed_names(h), std::vector<std::string>{"app"});
}

// The window closing sets the stop flag: the clean begins no further item
// (those left are told under skipped, and their files stay), but the item
// begun is carried out whole, all its paths; a command item begins no
// further vector, and the vector running is let finish within its grace.
TEST(CleanExecute, AStopBeginsNoFurtherItemAndFinishesTheOneBegun) {
  test::TempHome h;
  FakeTools tools;
  tools.add("mark", "#!/bin/sh\ntouch \"$1\"\n");
  const std::string one = str(h / "one-ran");
  const std::string two = str(h / "two-ran");
  auto a = test::trash_finding(
      "First", {str(test::write_file(h / "a1/x", "x").parent_path()), str(test::write_file(h / "a2/x", "x").parent_path())},
      10);
  auto b = test::cmd_finding("Second", {{"mark", one}, {"mark", two}}, 20);
  const auto c_file = test::write_file(h / "c/x", "x");
  auto c = test::trash_finding("Third", {str(c_file.parent_path())}, 30);
  const auto checker = test::fixture_checker(h);
  const CleanPlan plan = build_clean_plan({a, b, c}, {a.id, b.id, c.id}, checker);
  ASSERT_EQ(plan.items.size(), 3u);

  for (const std::string stop_at : {"First", "Second"}) {
    fs::remove(one);
    fs::remove(two);
    StopFlag stop{false};
    CleanRunSettings settings;
    settings.stop = &stop;
    settings.stop_grace = test::kPatience;
    std::vector<std::string> begun;
    const CleanReport report = execute_clean_plan(
        plan, checker,
        [&](const CleanProgress& p) {
          begun.push_back(p.title);
          if (p.title == stop_at) stop.store(true);
        },
        settings);
    const bool b_begun = stop_at == "Second";
    EXPECT_EQ(begun, b_begun ? std::vector<std::string>({"First", "Second", ""}) : std::vector<std::string>({"First", ""}))
        << stop_at;
    EXPECT_EQ(report.cleaned_ids, std::vector<std::string>{a.id}) << stop_at;
    EXPECT_EQ(trashed_names(h), (std::vector<std::string>{"a1", "a2"})) << stop_at;
    EXPECT_TRUE(fs::exists(c_file)) << stop_at;
    EXPECT_EQ(fs::exists(one), b_begun) << stop_at;
    EXPECT_FALSE(fs::exists(two)) << stop_at;
    std::vector<SkippedItem> skipped{{c.id, "Third", str(c_file.parent_path()), std::string(kNotBegunClosing)}};
    if (!b_begun) skipped.insert(skipped.begin(), SkippedItem{b.id, "Second", std::nullopt, std::string(kNotBegunClosing)});
    EXPECT_EQ(report.skipped, skipped) << stop_at;
    const std::vector<CleanFailure> failures =
        b_begun ? std::vector<CleanFailure>{{b.id, "Second", std::nullopt, "mark " + two + ": not begun: Clarn was closing",
                                             std::nullopt}}
                : std::vector<CleanFailure>{};
    EXPECT_EQ(report.failures, failures) << stop_at;
    // What was moved is put back for the next round.
    for (const char* name : {"a1", "a2"}) fs::rename(trash_files(h) / name, h / name);
    fs::remove_all(h / ".local/share/Trash");
  }
}

// A tool command that runs past its grace once the window is closing is
// interrupted as Ctrl+C would, long before its own limit.
TEST(CleanExecute, AToolCommandRunningAtAStopIsInterruptedAfterItsGrace) {
  test::TempHome h;
  FakeTools tools;
  tools.add("forever", "#!/bin/sh\nexec sleep 100000\n");
  auto f = test::cmd_finding("Prune", {{"forever"}}, 20);
  const auto checker = test::fixture_checker(h);
  StopFlag stop{false};
  CleanRunSettings settings;
  settings.stop = &stop;
  settings.stop_grace = std::chrono::seconds(0);
  settings.command_limit = test::kPatience;
  const CleanReport report = execute_clean_plan(
      build_clean_plan({f}, {f.id}, checker), checker, [&](const CleanProgress&) { stop.store(true); }, settings);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].error, "forever: command exited with signal: ");
  EXPECT_TRUE(report.cleaned_ids.empty());
}

}  // namespace
}  // namespace clarn
