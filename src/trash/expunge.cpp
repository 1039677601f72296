#include "trash/expunge.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "trash/locations.h"
#include "trash/record_removal.h"
#include "trash/remove_tree.h"
#include "trash/rename_only.h"

namespace clarn {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_at(int dirfd, const std::string& name, const TrashSys& sys) {
  Identity id;
  struct stat st {};
  if (dirfd >= 0 && sys.fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) id = {true, st.st_dev, st.st_ino};
  return id;
}

EntryOutcome outcome(EntryOutcome::Status status) {
  EntryOutcome out;
  out.status = status;
  return out;
}

EntryOutcome failed(int err, std::string taking_out = {}) {
  EntryOutcome out;
  out.error = err;
  out.taking_out = std::move(taking_out);
  return out;
}

// The failure's text, with what to do when the volume is full: only a
// Trash folder the program never prepared (no spare slot made ahead while
// there was room) needs room to take an item out, and then only where the
// road of renames alone cannot be taken either (trash/rename_only.h).
std::string taking_out_failure(const std::string& what, int err) {
  std::string text = what + ": " + os_error_text(err);
  if (is_disk_full(err))
    text += "; the disk is full and the Trash has no room to work in: free a few kilobytes elsewhere and try again";
  return text;
}

bool is_listed_item(const Identity& found, const TrashRecord& record) {
  return found.exists && record.item_known && found.device == record.item_device && found.inode == record.item_inode;
}

// Removes the info file of `record` once it is checked to be the one
// listed (trash/record_removal.h). True once removed.
bool remove_listed_info_file(const TrashRecord& record, const RecordTrash& trash, const TrashSys& sys) {
  if (record.origin == TrashOrigin::NoRecord || !trash.info.ok()) return false;
  return remove_info_file(
      trash.trash.get(), trash.info.get(), record_stem(record),
      [&](int trash_fd, const std::string& name) { return record_origin_unchanged_in(record, trash_fd, name, sys); },
      sys);
}

// One item taken out of `files` into a slot of the private place, and
// what the check found of its info file.
class TakenOut {
 public:
  TakenOut(const TrashRecord& record, const RecordTrash& trash, const TrashSys& sys)
      : record_(record),
        trash_(trash),
        sys_(sys),
        stem_(record_stem(record)),
        info_name_(stem_ + std::string(kInfoSuffix)) {}
  TakenOut(const TakenOut&) = delete;
  TakenOut& operator=(const TakenOut&) = delete;

  // Moves the item into a slot and checks it there: Done when it is the
  // listed one, else nothing of it stays taken out.
  EntryOutcome take(bool check_record) {
    // Refused at once, before anything moves, when it has already changed.
    if (check_record && !record_unchanged_at(record_, trash_.files.get(), trash_.info.get(), sys_))
      return outcome(EntryOutcome::Status::Changed);
    std::string why;
    if (const int err = make_way(why)) {
      no_room_ = is_disk_full(err);
      return failed(err, why);
    }
    if (sys_.renameat2(trash_.files.get(), stem_.c_str(), slot_.fd(), stem_.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      slot_.release();
      return err == ENOENT ? outcome(EntryOutcome::Status::Gone) : failed(err);
    }
    // What arrived, examined through our own slot: only the listed item
    // goes on, and only while its info file is still the one listed (the
    // same text, and the very file).
    bool same = is_listed_item(identity_at(slot_.fd(), stem_, sys_), record_);
    if (check_record && same) {
      has_record_ = record_.origin != TrashOrigin::NoRecord;
      same = record_origin_unchanged_at(record_, trash_.info.get(), sys_);
    }
    if (!same) {
      send_back();
      return outcome(EntryOutcome::Status::Changed);
    }
    return outcome(EntryOutcome::Status::Done);
  }

  // Whether nothing was taken out for want of room on the volume for the
  // private place or a slot (the volume was full before the program ever
  // prepared this Trash folder).
  bool no_room() const { return no_room_; }

  // Takes the listed info file along into the slot (when the entry had
  // one) and checks it there: the very file listed, still saying what was
  // listed (a record written since may have been given the freed file's
  // inode, and even the same text). The item was checked while its info
  // file was the listed one; an info file that went or was replaced since
  // belongs to another program's action on the freed name, and is left
  // where it is. Done, with `info_taken_` telling whether it came; Changed
  // when it was another one that could not go back (everything then stays
  // on its way out for the next Trash action to bring back).
  EntryOutcome take_record_along() {
    if (!has_record_) return outcome(EntryOutcome::Status::Done);
    if (sys_.renameat2(trash_.info.get(), info_name_.c_str(), slot_.fd(), info_name_.c_str(), RENAME_NOREPLACE) !=
        0) {
      if (errno == ENOENT) return outcome(EntryOutcome::Status::Done);
      const int err = errno;
      send_back();
      return failed(err, "cannot take the information file of " + record_.name + " along: " + os_error_text(err));
    }
    info_taken_ = true;
    if (record_origin_unchanged_at(record_, slot_.fd(), sys_)) return outcome(EntryOutcome::Status::Done);
    // Not ours: it goes back, or, when its name was taken yet again,
    // everything stays on its way out.
    if (sys_.renameat2(slot_.fd(), info_name_.c_str(), trash_.info.get(), info_name_.c_str(), RENAME_NOREPLACE) != 0)
      return outcome(EntryOutcome::Status::Changed);
    info_taken_ = false;
    return outcome(EntryOutcome::Status::Done);
  }

  // Takes the info file along (with `check_record`) and marks the slot as
  // being deleted: from here on, a cut leaves the deletion to be finished.
  EntryOutcome commit(bool check_record) {
    if (check_record) {
      EntryOutcome with_record = take_record_along();
      if (with_record.status != EntryOutcome::Status::Done) return with_record;
    }
    if (int err = slot_.mark(SlotState::Deleting)) {
      send_back();
      return failed(err, "cannot mark " + record_.name + " for deletion: " + os_error_text(err));
    }
    return outcome(EntryOutcome::Status::Done);
  }

  // Measures and deletes the committed item there; the slot is a spare
  // again once everything in it went.
  EntryOutcome remove() {
    uint64_t bytes = 0;
    bool whole = true;
    if (int err = remove_tree_at(slot_.fd(), stem_.c_str(), sys_, &whole, &bytes)) {
      // What is left goes back to the Trash as the entry it was, with its
      // record; a part that could not be put back in its place stays here
      // to be deleted by the next Trash action.
      if (whole) give_back_remains();
      return failed(err);
    }
    if (info_taken_) remove_tree_at(slot_.fd(), info_name_.c_str(), sys_);
    slot_.release();
    EntryOutcome out = outcome(EntryOutcome::Status::Done);
    out.bytes = bytes;
    return out;
  }

  // Moves the checked item from its slot to `name` in `to_folder`, never
  // replacing, and then drops the info file it took along: that very file,
  // in the slot, never whatever stands under its name in `info` by then.
  // The slot is marked as being restored first, so that a cut once the
  // item left says the info file left alone in it is to go. On failure
  // both go back to the Trash.
  EntryOutcome move_to(int to_folder, const std::string& name) {
    if (info_taken_) {
      if (int err = slot_.mark(SlotState::Restoring)) {
        send_back();
        return failed(err);
      }
    }
    if (sys_.renameat2(slot_.fd(), stem_.c_str(), to_folder, name.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      // Marked as on its way out again before anything goes back, so that
      // a cut from here on brings the item back (a slot being restored
      // that holds its item is settled the same way).
      if (info_taken_) slot_.mark(SlotState::Taking);
      send_back();
      return failed(err);
    }
    if (info_taken_) sys_.unlinkat(slot_.fd(), info_name_.c_str(), 0);
    slot_.release();
    return outcome(EntryOutcome::Status::Done);
  }

 private:
  // Puts the item, with its info file when it was taken along, back into
  // the Trash (under a free name when its own was taken meanwhile) and
  // lets the slot go. Whatever cannot go back stays in the slot, which the
  // next Trash action settles.
  void send_back() {
    if (!return_to_trash(slot_.fd(), stem_, info_taken_ ? info_name_ : std::string(), trash_.files.get(),
                         trash_.info.get(), sys_))
      return;
    info_taken_ = false;
    slot_.release();
  }

  // After a deletion that could not be completed: the slot is marked as on
  // its way out again first, so that a cut from here on brings the entry
  // back; then the entry goes back with its record. An item removed whole
  // meanwhile has no entry left to bring back, and its record goes.
  void give_back_remains() {
    if (!identity_at(slot_.fd(), stem_, sys_).exists) {
      if (info_taken_) remove_tree_at(slot_.fd(), info_name_.c_str(), sys_);
      slot_.release();
      return;
    }
    if (slot_.mark(SlotState::Taking) != 0) return;
    send_back();
  }

  // Opens the private place (made when missing) and claims a slot in it.
  // 0, or the errno value with the failure said in `why`.
  int make_way(std::string& why) {
    const std::string place_path = join_path(record_.trash_dir, kTakenOutFolder);
    place_ = Fd(open_private_place(trash_.trash.get(), true, sys_));
    if (!place_.ok()) {
      const int err = errno;
      why = taking_out_failure("cannot open " + place_path, err);
      return err;
    }
    if (const int err = slot_.claim(place_.get(), sys_)) {
      why = taking_out_failure("cannot make a folder in " + place_path, err);
      return err;
    }
    return 0;
  }

  const TrashRecord& record_;
  const RecordTrash& trash_;
  const TrashSys& sys_;
  const std::string stem_;
  const std::string info_name_;
  Fd place_;
  Slot slot_;
  bool no_room_ = false;
  bool has_record_ = false;  // the entry had an info file as listed
  bool info_taken_ = false;
};

// Puts the checked item back straight from `files` when the volume has no
// room for the private place or a slot: a rename, which needs no room,
// never replacing; what arrived is checked to be the listed item (anything
// else goes straight back), and then the info file, checked to be the one
// listed, goes. A cut leaves the item in `files` or home, and its info
// file in `info` (no entry without its item) or on its way out.
EntryOutcome put_back_directly(const TrashRecord& record, const RecordTrash& trash, int to_folder,
                               const std::string& name, const TrashSys& sys) {
  const std::string stem = record_stem(record);
  if (!record_unchanged_at(record, trash.files.get(), trash.info.get(), sys))
    return outcome(EntryOutcome::Status::Changed);
  if (sys.renameat2(trash.files.get(), stem.c_str(), to_folder, name.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err == ENOENT && !record_origin_unchanged_at(record, trash.info.get(), sys))
      return outcome(EntryOutcome::Status::Changed);
    return failed(err);
  }
  if (!is_listed_item(identity_at(to_folder, name, sys), record)) {
    return_to_trash(to_folder, name, "", trash.files.get(), trash.info.get(), sys, stem);
    return outcome(EntryOutcome::Status::Changed);
  }
  remove_listed_info_file(record, trash, sys);
  return outcome(EntryOutcome::Status::Done);
}

}  // namespace

std::optional<TrashEntryFailure> open_record_trash(const TrashRecord& r, RecordTrash& out, const TrashSys& sys) {
  const auto other = [](std::string text) { return TrashEntryFailure{TrashFailureKind::Other, std::move(text)}; };
  std::string unreachable;
  out.trash = Fd(open_record_trash_folder(r, sys, &unreachable));
  if (!out.trash.ok()) {
    if (!unreachable.empty())
      return TrashEntryFailure{TrashFailureKind::NotAnswering, "cannot open " + r.trash_dir + ": " + unreachable};
    return other("cannot open " + r.trash_dir + ": " + os_error_text(errno));
  }
  out.files = Fd(sys.openat(out.trash.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!out.files.ok()) return other("cannot open " + join_path(r.trash_dir, "files") + ": " + os_error_text(errno));
  out.info = Fd(sys.openat(out.trash.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!out.info.ok() && errno != ENOENT)
    return other("cannot open " + join_path(r.trash_dir, "info") + ": " + os_error_text(errno));
  return std::nullopt;
}

EntryOutcome delete_entry_for_good(const TrashRecord& record, const RecordTrash& trash, bool check_record,
                                   const TrashSys& sys) {
  TakenOut item(record, trash, sys);
  EntryOutcome taken = item.take(check_record);
  // No room on the volume for a slot: the item is taken out of reach by
  // renames alone, which need none; where that road cannot be taken,
  // nothing moved, and the failure says the disk is full.
  if (item.no_room()) {
    auto renamed = delete_by_renames(record, trash, check_record, sys);
    if (!renamed) return taken;
    taken = *renamed;
    if (taken.status != EntryOutcome::Status::Gone) return taken;
  }
  if (taken.status == EntryOutcome::Status::Gone && check_record) {
    // Gone with its record too: put back by another program, not deleted.
    if (!record_origin_unchanged_at(record, trash.info.get(), sys)) return outcome(EntryOutcome::Status::Changed);
    // Its record describes nothing any more. It goes as every record goes,
    // checked once out of reach: another program that trashes an item
    // under the same name writes its record first, and may have just now.
    remove_listed_info_file(record, trash, sys);
  }
  if (taken.status != EntryOutcome::Status::Done) return taken;
  EntryOutcome committed = item.commit(check_record);
  if (committed.status != EntryOutcome::Status::Done) return committed;
  return item.remove();
}

EntryOutcome put_entry_back(const TrashRecord& record, const RecordTrash& trash, int to_folder, const std::string& name,
                            const TrashSys& sys) {
  TakenOut item(record, trash, sys);
  EntryOutcome taken = item.take(true);
  if (taken.status == EntryOutcome::Status::Failed && is_disk_full(taken.error) && !taken.taking_out.empty())
    return put_back_directly(record, trash, to_folder, name, sys);
  if (taken.status == EntryOutcome::Status::Gone)
    return record_origin_unchanged_at(record, trash.info.get(), sys) ? failed(ENOENT)
                                                                     : outcome(EntryOutcome::Status::Changed);
  if (taken.status != EntryOutcome::Status::Done) return taken;
  EntryOutcome with_record = item.take_record_along();
  if (with_record.status != EntryOutcome::Status::Done) return with_record;
  return item.move_to(to_folder, name);
}

namespace {

// Each folder on a thread of its own, so that a volume that stops
// answering midway holds none of the others, nor the caller.
void settle_taken_out_items(const TrashSys& sys, TrashFolderScope scope, bool deletions) {
  for_each_trash_folder(sys, scope, [deletions](const TrashFolderToRead& trash, const TrashSys& calls) {
    settle_private_place(trash.fd.get(), deletions, calls);
  });
}

}  // namespace

void finish_taken_out_items(const TrashSys& sys, TrashFolderScope scope) { settle_taken_out_items(sys, scope, true); }

void bring_back_taken_out_items(const TrashSys& sys, TrashFolderScope scope) {
  settle_taken_out_items(sys, scope, false);
}

void keep_spare_slots(const TrashSys& sys, TrashFolderScope scope) {
  for_each_trash_folder(sys, scope, [](const TrashFolderToRead& trash, const TrashSys& calls) {
    keep_spare_slot(trash.fd.get(), calls);
  });
}

void keep_spare_slots_of(const std::vector<TrashRecord>& records, const TrashSys& sys) {
  std::set<std::string> done;
  for (const auto& r : records) {
    if (!done.insert(r.trash_dir).second) continue;
    Fd trash(open_record_trash_folder(r, sys));
    if (trash.ok()) keep_spare_slot(trash.get(), sys);
  }
}

}  // namespace clarn
