// Deleting Trash entries for good and putting them back.
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "base/path_text.h"
#include "base/system_calls.h"
#include "disk/mount_probe.h"
#include "disk/path_compare.h"
#include "trash/expunge.h"
#include "trash/facility.h"
#include "trash/locations.h"

namespace clarn {

namespace {

TrashEntryFailure other_failure(std::string text) { return {TrashFailureKind::Other, std::move(text)}; }
TrashEntryFailure changed_failure() { return {TrashFailureKind::Changed, std::string(kTrashChangedText)}; }
// A failure of the system call that gave `err`: the volume's being full is
// told apart, as the page says what to do about it.
TrashEntryFailure failure_of(int err, std::string text) {
  return {is_disk_full(err) ? TrashFailureKind::DiskFull : TrashFailureKind::Other, std::move(text)};
}

// Acts only on the entry the listing saw: another program may have put
// it back and moved another item in under the same name since, or may do so
// while it is being deleted. The item is deleted only once it is out of
// that program's reach.
std::optional<TrashEntryFailure> purge_one(const TrashRecord& r, const TrashSys& sys, PurgeTally& tally) {
  if (auto refusal = check_trash_record(r)) return other_failure(*refusal);
  RecordTrash trash;
  if (auto err = open_record_trash(r, trash, sys)) return err;
  const EntryOutcome out = delete_entry_for_good(r, trash, true, sys);
  switch (out.status) {
    case EntryOutcome::Status::Done:
    case EntryOutcome::Status::Gone:
      ++tally.entries;
      tally.bytes += out.bytes;
      return std::nullopt;
    case EntryOutcome::Status::Changed: return changed_failure();
    case EntryOutcome::Status::Failed: break;
  }
  if (!out.taking_out.empty()) return failure_of(out.error, out.taking_out);
  return failure_of(out.error, "cannot delete " + r.name + ": " + os_error_text(out.error));
}

std::string taken_text(const std::string& target, const TakenPathReason& taken_reason) {
  if (taken_reason)
    if (auto reason = taken_reason(target)) return std::move(*reason);
  return target + " already exists; nothing was overwritten";
}

// Why a record cannot be put back whatever its Trash holds.
std::optional<std::string> check_restore_target(const TrashRecord& r) {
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
  return std::nullopt;
}

// Why a record cannot be put back, checked before anything moves.
std::optional<TrashEntryFailure> check_restore(const TrashRecord& r, const TrashSys& sys,
                                               const TakenPathReason& taken_reason) {
  auto refusal = check_restore_target(r);
  if (refusal) return other_failure(std::move(*refusal));
  RecordTrash trash;
  if (auto err = open_record_trash(r, trash, sys)) return err;
  if (!record_unchanged_at(r, trash.files.get(), trash.info.get(), sys)) return changed_failure();
  const std::string target = record_original_path(r);
  struct stat st {};
  if (sys.fstatat(trash.files.get(), record_stem(r).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return other_failure("cannot find " + r.name + " in the Trash: " + os_error_text(errno));
  // Its former place may lie on a mount of its own, which must answer
  // before anything there is examined.
  MountWatch mounts(sys.mount_points());
  // A link on the way there is followed only as far as the mounts it leads
  // onto answer, and a mount at the place itself must answer too.
  std::string silent;
  const auto real_folder = mounts.resolve(folder_of(target), &silent);
  if (real_folder && !mounts.reachable(join_path(*real_folder, final_name(target))))
    silent = mounts.not_answering_at(join_path(*real_folder, final_name(target)));
  if (!real_folder || !silent.empty())
    return TrashEntryFailure{TrashFailureKind::NotAnswering, "cannot put " + r.name + " back: " + not_answering_reason(silent)};
  if (sys.fstatat(AT_FDCWD, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return other_failure(taken_text(target, taken_reason));
  if (errno != ENOENT && errno != ENOTDIR)
    return other_failure("cannot examine " + target + ": " + os_error_text(errno));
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

std::optional<TrashEntryFailure> restore_one(const TrashRecord& r, const TrashSys& sys,
                                             const TakenPathReason& taken_reason) {
  const std::string target = record_original_path(r);
  Fd folder(open_former_folder(r, sys));
  if (!folder.ok()) return failure_of(errno, "cannot open the folder " + r.former_folder + ": " + os_error_text(errno));
  RecordTrash trash;
  if (auto err = open_record_trash(r, trash, sys)) return err;
  // Only the item the listing saw goes back: it is taken out of reach and
  // checked before it moves to its former place, and only the info file
  // checked with it is removed.
  const EntryOutcome out = put_entry_back(r, trash, folder.get(), r.name, sys);
  switch (out.status) {
    case EntryOutcome::Status::Done: break;
    case EntryOutcome::Status::Changed: return changed_failure();
    case EntryOutcome::Status::Gone:
    case EntryOutcome::Status::Failed:
      if (!out.taking_out.empty()) return failure_of(out.error, out.taking_out);
      if (out.error == EEXIST) return other_failure(taken_text(target, taken_reason));
      if (out.error == EXDEV)
        return other_failure("cannot put " + r.name + " back at " + target +
                             " without copying it (another file system): " + os_error_text(out.error));
      return failure_of(out.error, "cannot put " + r.name + " back at " + target + ": " + os_error_text(out.error));
  }
  return std::nullopt;
}

std::optional<std::string> text_of(const std::optional<TrashEntryFailure>& f) {
  if (!f) return std::nullopt;
  return f->text;
}

}  // namespace

std::optional<TrashEntryFailure> purge_trash_entries(const std::vector<TrashRecord>& records, const TrashSys& sys,
                                                     const StopFlag* stop, PurgeTally* tally) {
  std::optional<TrashEntryFailure> first;
  PurgeTally counted;
  for (const auto& r : records) {
    if (stop_requested(stop)) break;
    auto err = purge_one(r, sys, counted);
    // An entry that changed is no longer what was listed (another program
    // may have put it back): it is told before any other failure, so that
    // no caller counts its leaving the Trash as a deletion.
    if (err && (!first || (err->kind == TrashFailureKind::Changed && first->kind != TrashFailureKind::Changed)))
      first = std::move(err);
  }
  if (tally) *tally = counted;
  return first;
}

std::optional<std::string> purge_trash_records(const std::vector<TrashRecord>& records, const TrashSys& sys) {
  return text_of(purge_trash_entries(records, sys));
}

std::vector<std::optional<TrashEntryFailure>> restore_trash_entries(const std::vector<TrashRecord>& records,
                                                                    const TrashSys& sys,
                                                                    const TakenPathReason& taken_reason,
                                                                    const StopFlag* stop) {
  std::vector<std::optional<TrashEntryFailure>> results(records.size());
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
      results[i] = other_failure("another chosen item would also go back to " + record_original_path(records[i]) +
                                 "; put them back one at a time");
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (results[i]) continue;
    if (stop_requested(stop))
      results[i] = TrashEntryFailure{TrashFailureKind::Cancelled, std::string(kNotBegunClosing)};
    else
      results[i] = restore_one(records[i], sys, taken_reason);
  }
  return results;
}

std::vector<std::optional<std::string>> restore_trash_records(const std::vector<TrashRecord>& records,
                                                              const TrashSys& sys,
                                                              const TakenPathReason& taken_reason) {
  std::vector<std::optional<std::string>> texts;
  for (const auto& f : restore_trash_entries(records, sys, taken_reason)) texts.push_back(text_of(f));
  return texts;
}

}  // namespace clarn
