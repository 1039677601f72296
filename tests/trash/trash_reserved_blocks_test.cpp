// A disk full as a normal user sees it. An ext4 volume made as mkfs.ext4
// makes it by default keeps 5% of its blocks for root: once a user filled
// it, the user can get no block and no inode there, while the volume still
// has free blocks (and a removal gives them back below root's share, never
// to the user). The user's home lies on such a volume, its Trash laid out
// as every Trash program lays it out and never prepared by this program;
// the first Delete for good and the first Empty Trash, run as that user,
// free the disk, and a kill at any step of them, followed by the next
// start's settling, leaves every item in `files` with its record, which
// trash-list (trash-cli) then lists with its original place.
//
// The volumes need a private mount namespace (the test runs again in a
// child of its own, as root, which mounts them); the program side runs as
// another user, in children of this test program.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "full_volume.h"
#include "test_support.h"
#include "trash/expunge.h"
#include "trash/info_file.h"
#include "trash/operations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::count_files;
using test::no_volumes;
using test::Op;
using test::op_name;

// What a child run as the user does, and with what.
constexpr const char* kRole = "CLARN_RESERVED_ROLE";
constexpr const char* kHomeVar = "CLARN_RESERVED_HOME";
constexpr const char* kOpVar = "CLARN_RESERVED_OP";
constexpr const char* kItemsVar = "CLARN_RESERVED_ITEMS";
constexpr const char* kRowVar = "CLARN_RESERVED_ROW";
constexpr const char* kKillVar = "CLARN_RESERVED_KILL";

using Names = std::vector<std::string>;

std::string joined(const Names& names) {
  std::string all;
  for (const auto& n : names) all += (all.empty() ? "" : ",") + n;
  return all;
}

Names split(const std::string& text) {
  Names names;
  std::stringstream in(text);
  for (std::string n; std::getline(in, n, ',');)
    if (!n.empty()) names.push_back(n);
  return names;
}

// How many small files the item "many" holds at its top, beside its
// subfolders.
constexpr int kMany = 3000;

// The files of an item, as the user made it before trashing it from
// ~/docs: a folder of twelve files in three subfolders ("proj"), a chain of
// folders 400 deep ("chain"), a project whose module cache has a folder
// that may not be written in, as Go makes it ("gomod"), a folder of
// thousands of small files beside a few subfolders that hold folders of
// their own ("many"), a file with a second link in ~/keep ("linked"), a
// link to a file in ~/keep ("link"), or a file of 64 KiB.
void make_item(const fs::path& at, const std::string& name) {
  const fs::path keep = fs::path(std::getenv(kHomeVar)) / "keep";
  if (name == "many") {
    for (int i = 0; i < kMany; ++i) test::write_file(at / ("small-" + std::to_string(i) + ".txt"), "a small file");
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j)
        test::write_file(at / ("sub" + std::to_string(i)) / ("in" + std::to_string(j)) / "f.txt", "deeper");
  } else if (name == "linked") {
    test::write_file(keep / "linked-too", std::string(65536, 'l'));
    fs::create_hard_link(keep / "linked-too", at);
  } else if (name == "link") {
    test::write_file(keep / "target.txt", "the link's target");
    fs::create_symlink(keep / "target.txt", at);
  } else if (name == "proj") {
    for (int i = 0; i < 12; ++i)
      test::write_file(at / ("m" + std::to_string(i % 3)) / ("f" + std::to_string(i)), std::string(8192, 'p'));
  } else if (name == "chain") {
    fs::path deepest = at;
    for (int i = 0; i < 400; ++i) deepest /= "c";
    test::write_file(deepest / "bottom.txt", std::string(8192, 'c'));
  } else if (name == "gomod") {
    for (int i = 0; i < 6; ++i) test::write_file(at / ("src/f" + std::to_string(i) + ".go"), std::string(8192, 'g'));
    test::write_file(at / "pkg/mod/x@v1/go.mod", "module x");
    fs::permissions(at / "pkg/mod/x@v1", fs::perms(0555));
  } else {
    test::write_file(at, std::string(65536, 'n'));
  }
}

// Whether the item `name` is there whole at `at`.
bool whole_at(const fs::path& at, const std::string& name) {
  if (name == "many") return count_files(at) == kMany + 12;
  if (name == "link") return fs::is_symlink(at);
  if (name == "proj") return count_files(at) == 12;
  if (name == "chain") return count_files(at) == 1;
  if (name == "gomod") return count_files(at) == 7;
  return fs::is_regular_file(at) && fs::file_size(at) == 65536;
}

fs::path trash_of(const fs::path& home) { return home / ".local/share/Trash"; }

// The child run as the user: lays out the Trash with the items and fills
// the volume ("prepare"), runs the Trash view's action on what it lists,
// maybe killed before a step ("act"), or settles as the next start does
// ("settle").
void as_the_user(const std::string& role) {
  const fs::path home = std::getenv(kHomeVar);
  const fs::path trash = trash_of(home);
  const Names items = split(std::getenv(kItemsVar));
  if (role == "prepare") {
    // As the freedesktop Trash has them: never a folder of this program's.
    for (const auto& name : items) {
      make_item(trash / "files" / name, name);
      test::write_file(trash / "info" / (name + ".trashinfo"),
                       format_trash_info((home / "docs" / name).string(), 1704164645));
    }
    fs::create_directories(home / "docs");
    ASSERT_TRUE(test::fill(home)) << "the volume could not be filled";
    ASSERT_EQ(test::blocks_for_users(home), 0u);
    return;
  }
  if (role == "settle") {
    bring_back_taken_out_items(no_volumes());
    finish_taken_out_items(no_volumes());
    return;
  }
  const Op op = static_cast<Op>(std::atoi(std::getenv(kOpVar)));
  const char* kill = std::getenv(kKillVar);
  const TrashSys sys = kill ? test::killed_before(std::atoi(kill)) : no_volumes();
  const uint64_t before = test::blocks_for_users(home);
  const auto out = test::run_op(op, list_trash(no_volumes()).entries, sys, std::getenv(kRowVar));
  if (kill) return;  // not killed: the action had fewer steps
  const std::string row = std::getenv(kRowVar);
  const bool locked = row == "gomod";
  if (locked) {
    // What may not be written in stays, and the rest of its item goes
    // back with its record, listed at once.
    EXPECT_EQ(out.report.done, 0u);
    ASSERT_EQ(out.report.failures.size(), 1u);
    EXPECT_EQ(out.report.failures[0].kind, TrashFailureKind::Locked) << out.report.failures[0].error;
    bool listed = false;
    for (const auto& item : out.listing.items) listed = listed || item.name == "gomod";
    EXPECT_TRUE(listed) << "what could not be deleted is not listed";
  } else {
    EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
    EXPECT_EQ(out.report.done, op == Op::Empty || row.empty() ? items.size() : 1u);
    EXPECT_GT(out.report.freed, 0u);
  }
  EXPECT_GT(test::blocks_for_users(home), before) << "nothing was freed for the user";
  // The room the deletion freed holds the private place and a spare slot,
  // for the next action.
  EXPECT_TRUE(fs::is_directory(trash / kTakenOutFolder));
  EXPECT_EQ(test::spare_slots(trash), 1u);
}

// One action of a case.
struct Case {
  std::string label;
  Op op;
  Names items;     // in the Trash
  std::string row;  // the row acted on; empty for every row
  bool kills;       // whether each step is cut too
};

// How a failing case names itself.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class ReservedVolume {
 public:
  ReservedVolume(const fs::path& root, std::pair<uint32_t, uint32_t> user) : root_(root), user_(user) {}

  // A fresh volume holding the user's home, laid out and filled by the
  // user, kept as an image: false (with a failure) when it cannot be made.
  bool prepare(const Case& c) {
    case_ = c;
    image_ = root_ / "prepared.img";
    fs::remove(image_);
    if (test::run_process({"truncate", "-s", "24M", image_.string()}).exit_code != 0 ||
        test::run_process({"mkfs.ext4", "-q", "-F", image_.string()}).exit_code != 0) {
      ADD_FAILURE() << "cannot make an ext4 volume here";
      return false;
    }
    if (!mount(image_)) return false;
    const auto r = run_as_user("prepare", {});
    unmount();
    EXPECT_TRUE(test::child_test_passed(r)) << r.out << r.err;
    return test::child_test_passed(r);
  }

  // A copy of the prepared volume, mounted at home's volume.
  bool mount_copy() {
    const fs::path copy = root_ / "run.img";
    fs::remove(copy);
    if (test::run_process({"cp", "--sparse=always", image_.string(), copy.string()}).exit_code != 0) return false;
    return mount(copy);
  }

  // Runs the child of `role` as the user, with `env` besides.
  test::ProcessResult run_as_user(const std::string& role, std::map<std::string, std::optional<std::string>> env) {
    test::ProcessOptions o;
    o.as_user = user_;
    o.env = std::move(env);
    o.env[kRole] = role;
    o.env[kHomeVar] = home().string();
    o.env[kItemsVar] = joined(case_.items);
    o.env[kOpVar] = std::to_string(static_cast<int>(case_.op));
    o.env[kRowVar] = case_.row;
    for (const auto& [name, value] : user_env()) o.env[name] = value;
    return test::rerun_test_in_child({}, o);
  }

  // What trash-list, run as the user, lists: each line's original path.
  std::set<std::string> trash_list() {
    test::ProcessOptions o;
    o.as_user = user_;
    o.env = user_env();
    const auto r = test::run_process({"trash-list"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> places;
    std::stringstream in(r.out);
    // "YYYY-MM-DD hh:mm:ss /the/original/path"
    for (std::string line; std::getline(in, line);)
      if (line.size() > 20) places.insert(line.substr(20));
    return places;
  }

  void unmount() {
    if (mounted_) test::run_process({"umount", mnt().string()});
    mounted_ = false;
  }
  ~ReservedVolume() { unmount(); }

  fs::path home() const { return mnt() / "home"; }

 private:
  fs::path mnt() const { return root_ / "mnt"; }

  std::map<std::string, std::optional<std::string>> user_env() const {
    return {{"HOME", home().string()},
            {"XDG_DATA_HOME", (home() / ".local/share").string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_CACHE_HOME", (home() / ".cache").string()}};
  }

  bool mount(const fs::path& image) {
    fs::create_directories(mnt());
    if (test::run_process({"mount", "-o", "loop", image.string(), mnt().string()}).exit_code != 0) {
      ADD_FAILURE() << "cannot mount a loop device here";
      return false;
    }
    mounted_ = true;
    // The first time: the user's home on it, the user's own.
    if (!fs::exists(home())) {
      fs::create_directories(home());
      EXPECT_EQ(::chown(home().c_str(), user_.first, user_.second), 0);
    }
    return true;
  }

  fs::path root_;
  std::pair<uint32_t, uint32_t> user_;
  Case case_;
  fs::path image_;
  bool mounted_ = false;
};

// What a step of a case left, once the next start settled it: every item
// is in `files` with its record, whole, or deleted (only when asked to),
// nothing waits on its way, and trash-list lists each item left with its
// original place.
void expect_nothing_lost(ReservedVolume& volume, const Case& c, bool killed) {
  const fs::path trash = trash_of(volume.home());
  EXPECT_TRUE(test::every_item_has_its_record(trash));
  EXPECT_TRUE(test::items_beside(trash).empty());
  EXPECT_TRUE(test::slots(trash).empty());
  EXPECT_TRUE(test::records_on_their_way_out(trash).empty());
  std::set<std::string> left;
  for (const auto& name : c.items) {
    SCOPED_TRACE(name);
    const bool asked = c.op == Op::Empty || c.row.empty() || c.row == name;
    if (!fs::exists(fs::symlink_status(trash / "files" / name))) {
      EXPECT_TRUE(asked) << "an item not asked for is gone";
      EXPECT_FALSE(fs::exists(trash / "info" / (name + ".trashinfo")));
      continue;
    }
    // What went back went back whole; only a deletion that cannot finish
    // leaves its item in the Trash uncut.
    EXPECT_TRUE(whole_at(trash / "files" / name, name) || name == "gomod");
    if (!killed && asked && name != "gomod") ADD_FAILURE() << "not deleted";
    left.insert((volume.home() / "docs" / name).string());
  }
  EXPECT_EQ(volume.trash_list(), left);
  // What a link item and a file of two links led to stays, whole.
  const fs::path keep = volume.home() / "keep";
  if (std::count(c.items.begin(), c.items.end(), "linked")) {
    EXPECT_EQ(test::read_file(keep / "linked-too"), std::string(65536, 'l'));
  }
  if (std::count(c.items.begin(), c.items.end(), "link")) {
    EXPECT_EQ(test::read_file(keep / "target.txt"), "the link's target");
  }
}

// Runs the case now running again in a child of its own inside a private
// mount namespace. The child runs a few hundred children of its own, one
// after another, so its time grows with the machine's load: only a hang is
// cut off.
void rerun_in_a_mount_namespace_of_its_own() {
  test::ProcessOptions o;
  o.timeout_secs = 3600;
  const auto r = test::rerun_test_in_child({"unshare", "--mount", "--propagation", "private", "--"}, o);
  if (test::child_test_skipped(r)) GTEST_SKIP() << r.out;
  if (r.exit_code != 0 && r.out.empty()) GTEST_SKIP() << "cannot make a private mount namespace here: " << r.err;
  EXPECT_TRUE(test::child_test_passed(r)) << r.out << r.err;
}

class TrashReservedBlocks : public ::testing::TestWithParam<Case> {};

TEST_P(TrashReservedBlocks, TheFirstActionFreesTheDiskAndACutLosesNoRecord) {
  if (test::in_test_child()) {
    if (const char* role = std::getenv(kRole)) return as_the_user(role);
  } else {
    return rerun_in_a_mount_namespace_of_its_own();
  }
  const Case& c = GetParam();
  const auto user = test::unprivileged_user();
  if (!user) GTEST_SKIP() << test::why_no_unprivileged_user();
  if (test::run_process({"trash-list", "--version"}).exit_code != 0) GTEST_SKIP() << "trash-cli is not installed";
  test::TempDir root;
  fs::permissions(root.path(), fs::perms(0755));
  ReservedVolume volume(root.path(), *user);
  ASSERT_TRUE(volume.prepare(c));
  {
    SCOPED_TRACE("uncut");
    ASSERT_TRUE(volume.mount_copy());
    const auto r = volume.run_as_user("act", {});
    EXPECT_TRUE(test::child_test_passed(r)) << r.out << r.err;
    expect_nothing_lost(volume, c, false);
    volume.unmount();
  }
  if (!c.kills) return;
  std::set<std::string> met;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    ASSERT_LT(step, 400) << "the action never ends";
    ASSERT_TRUE(volume.mount_copy());
    const auto r = volume.run_as_user("act", {{kKillVar, std::to_string(step)}});
    const bool killed = r.signal == SIGKILL;
    ASSERT_TRUE(killed || r.exit_code == 0) << r.out << r.err;
    for (const auto& name : test::items_beside(trash_of(volume.home()))) met.insert(name.substr(0, 10));
    const auto settled = volume.run_as_user("settle", {});
    EXPECT_TRUE(test::child_test_passed(settled)) << settled.out << settled.err;
    expect_nothing_lost(volume, c, killed);
    volume.unmount();
    if (!killed) break;
  }
  // The first item goes by renames alone, cut on its way out and while it
  // was deleted.
  EXPECT_TRUE(met.count("clarn-out.")) << "never cut on its way out";
  EXPECT_TRUE(met.count("clarn-del.")) << "never cut while deleted";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrashReservedBlocks,
    ::testing::Values(Case{"Delete for good of a folder", Op::Delete, {"proj", "note.txt", "todo.txt"}, "proj", true},
                      Case{"Delete for good of a file alone in the Trash", Op::Delete, {"note.txt"}, "note.txt", true},
                      Case{"Delete for good of three items", Op::Delete, {"proj", "note.txt", "todo.txt"}, "", true},
                      Case{"Empty Trash of a file", Op::Empty, {"note.txt"}, "", true},
                      Case{"Empty Trash of three items", Op::Empty, {"proj", "note.txt", "todo.txt"}, "", true},
                      Case{"Delete for good of a chain 400 deep", Op::Delete, {"chain", "note.txt"}, "chain", false},
                      Case{"Delete for good of a folder of thousands of files", Op::Delete, {"many", "note.txt"},
                           "many", false},
                      Case{"Empty Trash of thousands of files, a file of two links and a link", Op::Empty,
                           {"many", "linked", "link"}, "", false},
                      Case{"Delete for good of a folder holding one that may not be written in", Op::Delete,
                           {"gomod"}, "gomod", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return test::param_test_name(info.param.label); });

}  // namespace
}  // namespace clarn
