#pragma once
// A hand-made home Trash inside a temporary home, for the listing and
// operation tests.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "trash/facility.h"
#include "trash/info_file.h"
#include "trash/operations.h"
#include "trash/slots.h"

namespace clarn::test {

struct FixtureTrash {
  explicit FixtureTrash(const TempHome& h) : dir(h.home() / ".local/share/Trash") {
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "info");
  }
  // An info file for `stem`, with the given raw Path field and date.
  void info(const std::string& stem, const std::string& path_field, const std::string& date) const {
    write_file(dir / "info" / (stem + ".trashinfo"),
               "[Trash Info]\nPath=" + path_field + "\nDeletionDate=" + date + "\n");
  }
  // A file entry of `bytes` allocated bytes, deleted from `from`.
  fs::path file(const std::string& stem, const fs::path& from, uint64_t bytes = 4096,
                const std::string& date = "2024-01-02T03:04:05") const {
    info(stem, percent_encode_path((from / stem).string()), date);
    return make_allocated_file(dir / "files" / stem, bytes);
  }
  // A folder entry holding `files` files of 4096 bytes each.
  fs::path folder(const std::string& stem, const fs::path& from, int files = 3) const {
    info(stem, percent_encode_path((from / stem).string()), "2024-01-02T03:04:05");
    for (int i = 0; i < files; ++i) make_allocated_file(dir / "files" / stem / ("f" + std::to_string(i)), 4096);
    return dir / "files" / stem;
  }
  fs::path files() const { return dir / "files"; }
  fs::path dir;
};

// The slots of a Trash folder's private place that hold or held an item:
// the spares made ahead, and what was set aside there, are left out.
inline std::vector<std::string> slots(const fs::path& trash) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(trash / kTakenOutFolder, ec)) {
    const std::string name = e.path().filename();
    const auto parsed = parse_slot_name(name);
    if (name.starts_with(kSetAsidePrefix)) continue;
    if (!parsed || parsed->state != SlotState::Spare) names.push_back(name);
  }
  return names;
}

// The info files waiting beside `files` and `info` in a Trash folder, on
// their way out (trash/record_removal.h), and any named as an info file
// there.
inline std::vector<std::string> records_on_their_way_out(const fs::path& trash) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(trash, ec)) {
    const std::string name = e.path().filename();
    if (e.path().extension() == ".trashinfo" || name.starts_with("clarn-rec.")) names.push_back(name);
  }
  return names;
}

// The items waiting beside `files` and `info` in a Trash folder, on their
// way out or being deleted (trash/rename_only.h).
inline std::vector<std::string> items_beside(const fs::path& trash) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(trash, ec)) {
    const std::string name = e.path().filename();
    if (name.starts_with("clarn-out.") || name.starts_with("clarn-del.")) names.push_back(name);
  }
  return names;
}

// Whether every item in the `files` of a Trash folder has its info file
// in `info`; the failures name those that do not.
inline ::testing::AssertionResult every_item_has_its_record(const fs::path& trash) {
  std::string missing;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(trash / "files", ec)) {
    const std::string name = e.path().filename();
    if (!fs::exists(fs::symlink_status(trash / "info" / (name + ".trashinfo")))) missing += " " + name;
  }
  if (missing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "without their record:" << missing;
}

// The spare slots of a Trash folder's private place; each is empty.
inline size_t spare_slots(const fs::path& trash) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(trash / kTakenOutFolder, ec)) {
    const auto parsed = parse_slot_name(e.path().filename().string());
    if (parsed && parsed->state == SlotState::Spare) {
      EXPECT_TRUE(fs::is_empty(e.path())) << e.path();
      ++n;
    }
  }
  return n;
}

// The regular files below `root`, links never followed.
inline int count_files(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return 0;
  int n = 0;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) ++n;
  return n;
}

// What a thing is, to tell that it came through untouched: its kind, its
// content or target, its mode and owner, and what a folder holds.
inline std::string snapshot(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  const std::string mode = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid);
  if (S_ISLNK(st.st_mode)) return "link " + fs::read_symlink(p).string();
  if (S_ISREG(st.st_mode)) return "file " + mode + " " + read_file(p);
  if (!S_ISDIR(st.st_mode)) return "other " + mode;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::string all = "folder " + mode + " [";
  for (const auto& n : names) all += n + "=" + snapshot(p / n) + ";";
  return all + "]";
}

// The three actions of the Trash view on what was listed.
enum class Op { Delete, Empty, Restore };
inline const char* op_name(Op op) { return op == Op::Delete ? "delete" : op == Op::Empty ? "empty" : "put back"; }

// Runs the Trash view's job on what was listed: the row of `row` (every
// row when empty) deleted or put back, or the whole Trash emptied.
inline TrashOutcome run_op(Op op, const std::vector<ListedTrashEntry>& listed, const TrashSys& sys,
                           const std::string& row = "proj") {
  StoredTrashListing stored;
  StoredScan scan;
  std::vector<ListedTrashEntry> rows;
  for (const auto& e : listed)
    if (row.empty() || e.entry.name == row) rows.push_back(e);
  switch (op) {
    case Op::Delete: return run_trash_delete(rows, stored, scan, sys);
    case Op::Empty: return run_trash_empty(listed, stored, scan, sys);
    case Op::Restore: return run_trash_restore(rows, stored, scan, sys);
  }
  return {};
}

// Unmounts when the case ends, before its temporary home is removed.
struct Unmount {
  fs::path at;
  ~Unmount() {
    if (!at.empty()) run_process({"umount", "-l", at.string()});
  }
};

// The real calls with an empty mount table, so that the machine's own
// volumes never take part.
inline TrashSys no_volumes() {
  TrashSys sys = system_trash_sys();
  sys.mount_points = [] { return std::vector<MountEntry>{}; };
  return sys;
}

// The calls of `sys`, the process killed just before the `step`-th call
// that changes a file (each move, removal and new folder, one after the
// other).
inline TrashSys killed_before(int step, TrashSys sys = no_volumes()) {
  auto count = std::make_shared<int>(0);
  auto tick = [count, step] {
    if (++*count == step) ::kill(::getpid(), SIGKILL);
  };
  sys.renameat2 = [real = sys.renameat2, tick](int od, const char* op, int nd, const char* np, unsigned f) {
    tick();
    return real(od, op, nd, np, f);
  };
  sys.unlinkat = [real = sys.unlinkat, tick](int d, const char* p, int f) {
    tick();
    return real(d, p, f);
  };
  sys.mkdirat = [real = sys.mkdirat, tick](int d, const char* p, mode_t m) {
    tick();
    return real(d, p, m);
  };
  return sys;
}

// The calls of `sys`, with each info file (only the one named `only`, when
// given) seen as having come into its folder an hour ago: a change time
// cannot be set back.
inline TrashSys arrived_an_hour_ago(TrashSys sys, std::string only = {}) {
  sys.statx = [real = sys.statx, only = std::move(only)](int d, const char* p, int f, unsigned m, struct statx* st) {
    const int rc = real(d, p, f, m, st);
    const std::string_view name(p);
    if (rc == 0 && (only.empty() ? name.ends_with(".trashinfo") : name == only)) st->stx_ctime.tv_sec -= 3600;
    return rc;
  };
  return sys;
}

// The real calls with a mount table holding only the volume at `vol`.
inline TrashSys with_volume(const fs::path& vol) {
  TrashSys sys = system_trash_sys();
  sys.mount_points = [v = vol.string()] { return std::vector<MountEntry>{{v, "ext4"}}; };
  return sys;
}

// This user's Trash folder on the volume at `vol`.
inline fs::path volume_trash(const fs::path& vol) { return vol / (".Trash-" + std::to_string(::getuid())); }

// How another program (trash-cli) runs in the temporary home: its Trash is
// the home's, started in `cwd`, reading `input`.
inline ProcessOptions in_home(const TempHome& h, std::optional<fs::path> cwd = {},
                              std::optional<std::string> input = {}) {
  ProcessOptions o;
  o.env = {{"HOME", h.home().string()}, {"XDG_DATA_HOME", (h.home() / ".local/share").string()}};
  o.cwd = std::move(cwd);
  o.stdin_text = std::move(input);
  return o;
}

// Every record the Trash lists; a failed listing fails the test.
inline std::vector<TrashRecord> records(const TrashSys& sys) {
  auto r = list_trash_records(sys);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::holds_alternative<std::string>(r) ? std::vector<TrashRecord>{} : std::get<0>(r);
}

}  // namespace clarn::test
