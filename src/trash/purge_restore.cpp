// Deleting Trash entries for good and putting them back.
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "base/system_calls.h"
#include "disk/path_compare.h"
#include "trash/facility.h"
#include "trash/locations.h"
#include "trash/remove_tree.h"

namespace clarn {

namespace {

std::string info_file_name(const TrashRecord& r) { return record_stem(r) + ".trashinfo"; }

// The `files` and `info` folders of the record's Trash folder, opened as
// the listing opens them; `info` may be missing (an entry without any
// info file).
struct RecordTrash {
  Fd files;
  Fd info;
};

// Nothing, or the text of the failure.
std::optional<std::string> open_record_trash(const TrashRecord& r, RecordTrash& out, const TrashSys& sys) {
  Fd trash(open_record_trash_folder(r, sys));
  if (!trash.ok()) return "cannot open " + r.trash_dir + ": " + os_error_text(errno);
  out.files = Fd(sys.openat(trash.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!out.files.ok()) return "cannot open " + join_path(r.trash_dir, "files") + ": " + os_error_text(errno);
  out.info = Fd(sys.openat(trash.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!out.info.ok() && errno != ENOENT)
    return "cannot open " + join_path(r.trash_dir, "info") + ": " + os_error_text(errno);
  return std::nullopt;
}

// Acts only on the entry the listing saw: another program may have put
// it back and moved another item in under the same name since.
std::optional<std::string> purge_one(const TrashRecord& r, const TrashSys& sys) {
  if (auto refusal = check_trash_record(r)) return refusal;
  const std::string stem = record_stem(r);
  RecordTrash trash;
  if (auto err = open_record_trash(r, trash, sys)) return err;
  if (auto changed = check_record_unchanged_at(r, trash.files.get(), trash.info.get(), sys)) return changed;
  if (int err = remove_tree_at(trash.files.get(), stem.c_str(), sys); err && err != ENOENT)
    return "cannot delete " + r.name + ": " + os_error_text(err);
  // An entry listed without an info file has none to remove: one that
  // appeared since would have failed the check above.
  if (r.origin == TrashOrigin::NoRecord || !trash.info.ok()) return std::nullopt;
  if (sys.unlinkat(trash.info.get(), info_file_name(r).c_str(), 0) != 0 && errno != ENOENT)
    return "cannot remove the information file of " + r.name + ": " + os_error_text(errno);
  return std::nullopt;
}

std::string taken_text(const std::string& target, const TakenPathReason& taken_reason) {
  if (taken_reason)
    if (auto reason = taken_reason(target)) return std::move(*reason);
  return target + " already exists; nothing was overwritten";
}

// Why a record cannot be put back, checked before anything moves.
std::optional<std::string> check_restore(const TrashRecord& r, const TrashSys& sys,
                                         const TakenPathReason& taken_reason) {
  if (auto refusal = check_trash_record(r)) return "refused: " + *refusal;
  if (r.origin != TrashOrigin::Recorded)
    return "refused: the Trash does not say where " + r.name + " came from (" +
           (r.origin == TrashOrigin::NoRecord ? "it has no information file" : "its information file cannot be read") +
           "); it can only be deleted";
  const std::string target = record_original_path(r);
  if (!is_ordinary_name(r.name) || r.former_folder.empty() || r.former_folder[0] != '/')
    return "refused: not a usable original path: " + target;
  if (has_dot_dot(r.former_folder)) return "refused: the original path contains '..': " + target;
  // An info file on a removable volume may have been written by anyone:
  // its entries go back only inside that volume.
  if (!r.topdir.empty() && !path_is_inside(target, r.topdir))
    return "refused: the original path lies outside its volume: " + target;
  RecordTrash trash;
  if (auto err = open_record_trash(r, trash, sys)) return err;
  if (auto changed = check_record_unchanged_at(r, trash.files.get(), trash.info.get(), sys)) return changed;
  struct stat st {};
  if (sys.fstatat(trash.files.get(), record_stem(r).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return "cannot find " + r.name + " in the Trash: " + os_error_text(errno);
  if (sys.fstatat(AT_FDCWD, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return taken_text(target, taken_reason);
  if (errno != ENOENT && errno != ENOTDIR) return "cannot examine " + target + ": " + os_error_text(errno);
  return std::nullopt;
}

// Opens the record's former folder, creating missing folders. Inside a
// volume the walk starts at its top folder and never follows a link, so it
// cannot leave the volume.
int open_former_folder(const TrashRecord& r, const TrashSys& sys) {
  const bool confined = !r.topdir.empty();
  const std::string start = confined ? r.topdir : "/";
  auto parts = path_components(r.former_folder);
  if (confined) parts.erase(parts.begin(), parts.begin() + static_cast<long>(path_components(start).size()));
  Fd fd(sys.openat(AT_FDCWD, start.c_str(), O_RDONLY | O_DIRECTORY, 0));
  const int nofollow = confined ? O_NOFOLLOW : 0;
  for (const auto& part : parts) {
    if (!fd.ok()) break;
    int next = sys.openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | nofollow, 0);
    if (next < 0 && errno == ENOENT) {
      if (sys.mkdirat(fd.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
      next = sys.openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | nofollow, 0);
    }
    fd = Fd(next);
  }
  return fd.release();
}

std::optional<std::string> restore_one(const TrashRecord& r, const TrashSys& sys,
                                       const TakenPathReason& taken_reason) {
  const std::string target = record_original_path(r);
  Fd folder(open_former_folder(r, sys));
  if (!folder.ok()) return "cannot open the folder " + r.former_folder + ": " + os_error_text(errno);
  RecordTrash trash;
  if (auto err = open_record_trash(r, trash, sys)) return err;
  // Checked again just before the move: only the item the listing saw goes back.
  if (auto changed = check_record_unchanged_at(r, trash.files.get(), trash.info.get(), sys)) return changed;
  const std::string stem = record_stem(r);
  if (sys.renameat2(trash.files.get(), stem.c_str(), folder.get(), r.name.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err == EEXIST) return taken_text(target, taken_reason);
    if (err == EXDEV)
      return "cannot put " + r.name + " back at " + target + " without copying it (another file system): " +
             os_error_text(err);
    return "cannot put " + r.name + " back at " + target + ": " + os_error_text(err);
  }
  // The item is back; an info file left over would only list it as missing.
  if (trash.info.ok()) sys.unlinkat(trash.info.get(), info_file_name(r).c_str(), 0);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> purge_trash_records(const std::vector<TrashRecord>& records, const TrashSys& sys,
                                               const StopFlag* stop) {
  std::optional<std::string> first;
  for (const auto& r : records) {
    if (stop_requested(stop)) break;
    auto err = purge_one(r, sys);
    if (err && !first) first = std::move(err);
  }
  return first;
}

std::vector<std::optional<std::string>> restore_trash_records(const std::vector<TrashRecord>& records,
                                                              const TrashSys& sys,
                                                              const TakenPathReason& taken_reason,
                                                              const StopFlag* stop) {
  std::vector<std::optional<std::string>> results(records.size());
  std::map<std::vector<std::string>, std::vector<size_t>> by_target;
  for (size_t i = 0; i < records.size(); ++i) {
    results[i] = check_restore(records[i], sys, taken_reason);
    if (!results[i]) by_target[path_components(record_original_path(records[i]))].push_back(i);
  }
  // Two chosen entries with one original path: putting back either would
  // decide for the user which one wins, so neither goes back.
  for (const auto& [target, indices] : by_target) {
    if (indices.size() < 2) continue;
    for (size_t i : indices)
      results[i] = "another chosen item would also go back to " + record_original_path(records[i]) +
                   "; put them back one at a time";
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (stop_requested(stop)) {
      results.resize(i);
      break;
    }
    if (!results[i]) results[i] = restore_one(records[i], sys, taken_reason);
  }
  return results;
}

}  // namespace clarn
