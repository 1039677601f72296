#include "trash/lone_item.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "disk/size.h"
#include "trash/remove_tree.h"
#include "trash/slots.h"

namespace clarn {

namespace {

// How long an action waits for another program to finish settling the
// lone items of a private place before it gives up on waiting alone.
constexpr auto kPlacePatience = std::chrono::seconds(3);
constexpr auto kPlaceRetry = std::chrono::milliseconds(50);

// The private places whose lone items a thread of this process works on.
// A lock taken through another descriptor keeps other threads out too,
// but not where the file system makes a lock the process's own (NFS).
std::mutex held_mutex;
std::set<std::pair<dev_t, ino_t>>& held_places() {
  static std::set<std::pair<dev_t, ino_t>> held;
  return held;
}

// The private place held for its lone items: locked where the file system
// gives locks (`locks` false where it gives none), and held within this
// process.
class PlaceHold {
 public:
  PlaceHold(int place, const TrashSys& sys) : place_(place), sys_(sys) {}
  PlaceHold(const PlaceHold&) = delete;
  PlaceHold& operator=(const PlaceHold&) = delete;
  ~PlaceHold() {
    if (!held_) return;
    if (locks_) sys_.flock(place_, LOCK_UN);
    std::lock_guard lock(held_mutex);
    held_places().erase(identity_);
  }

  // One try; false when another thread or program holds the place.
  bool try_take() {
    struct stat st {};
    if (::fstat(place_, &st) != 0) return false;
    identity_ = {st.st_dev, st.st_ino};
    {
      std::lock_guard lock(held_mutex);
      if (!held_places().insert(identity_).second) return false;
    }
    const LockResult locked = try_lock(place_, sys_);
    if (locked == LockResult::Busy) {
      std::lock_guard lock(held_mutex);
      held_places().erase(identity_);
      return false;
    }
    locks_ = locked == LockResult::Locked;
    held_ = true;
    return true;
  }

  // Tries for a while, for an action that must wait its turn.
  bool take_waiting() {
    const auto until = std::chrono::steady_clock::now() + kPlacePatience;
    while (!try_take()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(kPlaceRetry);
    }
    return true;
  }

  bool locks() const { return locks_; }

 private:
  int place_;
  const TrashSys& sys_;
  std::pair<dev_t, ino_t> identity_{};
  bool held_ = false;
  bool locks_ = false;
};

// Deletes the folder `name` of the private place: everything in it, with
// the folder itself as the one its subfolders are moved up into, then the
// folder. 0 or the first errno value; `kept_whole` as for remove_tree_at.
int delete_lone_folder(int place, const std::string& name, const TrashSys& sys, bool& kept_whole, uint64_t& bytes) {
  kept_whole = true;
  bytes = 0;
  Fd folder(sys.openat(place, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  struct stat st {};
  if (!folder.ok() || ::fstat(folder.get(), &st) != 0) return errno;
  int first = 0;
  for (const auto& entry : names_in(folder.get())) {
    // A folder the removal took up through a link swapped in for one of
    // the item's folders came from elsewhere, and is no part of the item.
    if (came_from_elsewhere(folder.get(), entry.c_str(), sys)) {
      if (!set_aside(folder.get(), entry, place, sys)) {
        kept_whole = false;
        if (!first) first = EAGAIN;
      }
      continue;
    }
    bool whole = true;
    uint64_t freed = 0;
    const int err = remove_tree_at(folder.get(), entry.c_str(), sys, &whole, &freed);
    bytes += freed;
    kept_whole = kept_whole && whole;
    if (err && err != ENOENT && !first) first = err;
  }
  if (first) return first;
  if (sys.unlinkat(place, name.c_str(), AT_REMOVEDIR) != 0) return errno;
  MeasureContext measure(never_cancelled());
  bytes += allocated_size(measure, st);
  return 0;
}

EntryOutcome with_status(EntryOutcome::Status status, int error = 0, uint64_t bytes = 0) {
  EntryOutcome out;
  out.status = status;
  out.error = error;
  out.bytes = bytes;
  return out;
}

}  // namespace

std::optional<EntryOutcome> delete_alone(const TrashRecord& record, const RecordTrash& trash, int place,
                                         const TrashSys& sys) {
  const std::string stem = record_stem(record);
  const std::string taking = slot_name(SlotState::LoneTaking, stem);
  const std::string deleting = slot_name(SlotState::LoneDeleting, stem);
  if (deleting.size() > NAME_MAX) return std::nullopt;
  PlaceHold hold(place, sys);
  if (!hold.take_waiting() || !hold.locks()) return std::nullopt;
  // Whatever cannot be deleted goes back as the entry, without the record
  // it gave up.
  auto send_back = [&](const std::string& name) {
    return return_to_trash(place, name, "", trash.files.get(), trash.info.get(), sys, stem);
  };
  if (sys.renameat2(trash.files.get(), stem.c_str(), place, taking.c_str(), RENAME_NOREPLACE) != 0)
    return errno == ENOENT ? with_status(EntryOutcome::Status::Gone) : with_status(EntryOutcome::Status::Failed, errno);
  // What arrived, examined in the private place: only the listed item goes
  // on.
  struct stat st {};
  if (sys.fstatat(place, taking.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !record.item_known ||
      st.st_dev != record.item_device || st.st_ino != record.item_inode) {
    send_back(taking);
    return with_status(EntryOutcome::Status::Changed);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (sys.unlinkat(place, taking.c_str(), 0) != 0) {
      const int err = errno;
      send_back(taking);
      return with_status(EntryOutcome::Status::Failed, err);
    }
    MeasureContext measure(never_cancelled());
    return with_status(EntryOutcome::Status::Done, 0, allocated_size(measure, st));
  }
  // From here on, a cut leaves the deletion to be finished.
  if (sys.renameat2(place, taking.c_str(), place, deleting.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    send_back(taking);
    return with_status(EntryOutcome::Status::Failed, err);
  }
  bool whole = true;
  uint64_t bytes = 0;
  if (int err = delete_lone_folder(place, deleting, sys, whole, bytes)) {
    // What is left, in its own shape, goes back as the entry: marked as on
    // its way out first, so that a cut from here on brings it back. A part
    // that could not be put back in its place stays being deleted.
    if (whole && sys.renameat2(place, deleting.c_str(), place, taking.c_str(), RENAME_NOREPLACE) == 0)
      send_back(taking);
    return with_status(EntryOutcome::Status::Failed, err);
  }
  return with_status(EntryOutcome::Status::Done, 0, bytes);
}

void settle_lone_items(int place, int files, int info, bool deletions, const TrashSys& sys) {
  PlaceHold hold(place, sys);
  if (!hold.try_take()) return;
  for (const auto& name : names_in(place)) {
    const auto parsed = parse_slot_name(name);
    if (!parsed) continue;
    if (parsed->state == SlotState::LoneTaking) {
      return_to_trash(place, name, "", files, info, sys, parsed->id);
    } else if (parsed->state == SlotState::LoneDeleting && deletions) {
      bool whole = true;
      uint64_t bytes = 0;
      delete_lone_folder(place, name, sys, whole, bytes);
    }
  }
}

}  // namespace clarn
