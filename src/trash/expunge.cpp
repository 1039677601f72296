#include "trash/expunge.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

#include "trash/locations.h"
#include "trash/remove_tree.h"
#include "trash/trash_dirs.h"

namespace clarn {

namespace {

constexpr std::string_view kTaking = "taking-";
constexpr std::string_view kRestoring = "restoring-";
constexpr std::string_view kDeleting = "deleting-";
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr int kMaxSlotAttempts = 100;
constexpr int kMaxNameAttempts = 1000;

// Our folder in the open Trash folder `trash_fd` (made when missing and
// `create`): a real folder of the user's own, open to nobody else, like the
// Trash folders themselves. -1 with errno set.
int open_taken_out_folder(int trash_fd, bool create, const TrashSys& sys) {
  Fd fd(open_or_make_dir(trash_fd, kTakenOutFolder, 0700, create, sys));
  if (!fd.ok()) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (st.st_uid != ::getuid()) {
    errno = EPERM;
    return -1;
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return -1;
  return fd.release();
}

// A name no other slot has: this process, a count, and the time.
std::string fresh_id() {
  static std::atomic<uint64_t> count{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::to_string(::getpid()) + "-" + std::to_string(++count) + "-" +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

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

// The names in an open folder, "." and ".." left out.
std::vector<std::string> names_in(int fd) {
  std::vector<std::string> names;
  FolderStream listing = FolderStream::copy_of(fd);
  while (const dirent* e = listing.next())
    if (is_ordinary_name(e->d_name)) names.emplace_back(e->d_name);
  return names;
}

// Puts `item` of the slot `slot`, with `record` (its info file) when not
// empty, back into the Trash whose `files` and `info` are open, never
// replacing anything: under its own name, or, when another program took
// that name meanwhile (it trashed something under it), under the first
// name free in both `files` and `info`, the info file renamed to match, so
// that the item is listed again and seen by the user. The info file goes
// first: a cut between the two leaves an info file without an item, which
// no listing shows, and the item in the slot, which the next settling puts
// back. An item without an info file never takes a new name that an info
// file claims (it would be listed as that file's item). False when
// anything stays in the slot.
bool return_to_trash(int slot, const std::string& item, const std::string& record, int files, int info,
                     const TrashSys& sys) {
  if (files < 0 || (!record.empty() && info < 0)) return false;
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    const std::string name = trash_candidate_name(item, n);
    const std::string info_name = name + std::string(kInfoSuffix);
    struct stat st {};
    if (n > 1) {
      if (sys.fstatat(files, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (errno != ENOENT) return false;
      if (record.empty() && info >= 0 && sys.fstatat(info, info_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    }
    if (!record.empty() && sys.renameat2(slot, record.c_str(), info, info_name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (sys.renameat2(slot, item.c_str(), files, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int err = errno;
    if (!record.empty() && sys.renameat2(info, info_name.c_str(), slot, record.c_str(), RENAME_NOREPLACE) != 0)
      return false;
    if (err != EEXIST) return false;
  }
  return false;
}

// One item taken out of `files` into a slot of our folder, and what the
// check found of its info file.
class TakenOut {
 public:
  TakenOut(const TrashRecord& record, const RecordTrash& trash, const TrashSys& sys)
      : record_(record), trash_(trash), sys_(sys), stem_(record_stem(record)), info_name_(stem_ + std::string(kInfoSuffix)) {}
  TakenOut(const TakenOut&) = delete;
  TakenOut& operator=(const TakenOut&) = delete;

  // Moves the item into a new slot and checks it there: Done when it is
  // the listed one, else nothing of it stays taken out.
  EntryOutcome take(bool check_record) {
    // Refused at once, before anything moves, when it has already changed.
    if (check_record && !record_unchanged_at(record_, trash_.files.get(), trash_.info.get(), sys_))
      return outcome(EntryOutcome::Status::Changed);
    folder_ = Fd(open_taken_out_folder(trash_.trash.get(), true, sys_));
    if (!folder_.ok())
      return failed(errno, "cannot open " + join_path(record_.trash_dir, kTakenOutFolder) + ": " + os_error_text(errno));
    if (int err = make_slot())
      return failed(err, "cannot make a folder in " + join_path(record_.trash_dir, kTakenOutFolder) + ": " +
                             os_error_text(err));
    if (sys_.renameat2(trash_.files.get(), stem_.c_str(), slot_.get(), stem_.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      remove_slot();
      return err == ENOENT ? outcome(EntryOutcome::Status::Gone) : failed(err);
    }
    // What arrived, examined through our own folder: only the listed item
    // goes on.
    const Identity item = identity_at(slot_.get(), stem_, sys_);
    bool same = item.exists && record_.item_known && item.device == record_.item_device &&
                item.inode == record_.item_inode;
    if (check_record && same) {
      // Only the info file found here is later taken along.
      info_ = identity_at(trash_.info.get(), info_name_, sys_);
      same = record_origin_unchanged_at(record_, trash_.info.get());
    }
    if (!same) {
      send_back();
      return outcome(EntryOutcome::Status::Changed);
    }
    return outcome(EntryOutcome::Status::Done);
  }

  // Takes the info file checked by take() along into the slot (when the
  // entry had one) and checks it there: the same file, still saying what
  // was listed (a record written since may have been given the freed
  // file's inode). The item was checked while its info file said what was
  // listed; an info file that went or was replaced since belongs to another
  // program's action on the freed name, and is left where it is. Done,
  // with `info_taken_` telling whether it came; Changed when it was another
  // one that could not go back (everything then stays on its way out for
  // the next Trash action to bring back).
  EntryOutcome take_record_along() {
    if (!info_.exists) return outcome(EntryOutcome::Status::Done);
    if (sys_.renameat2(trash_.info.get(), info_name_.c_str(), slot_.get(), info_name_.c_str(), RENAME_NOREPLACE) !=
        0) {
      if (errno == ENOENT) return outcome(EntryOutcome::Status::Done);
      const int err = errno;
      send_back();
      return failed(err, "cannot take the information file of " + record_.name + " along: " + os_error_text(err));
    }
    info_taken_ = true;
    if (identity_at(slot_.get(), info_name_, sys_) == info_ && record_origin_unchanged_at(record_, slot_.get()))
      return outcome(EntryOutcome::Status::Done);
    // Not ours: it goes back, or, when its name was taken yet again,
    // everything stays on its way out.
    if (sys_.renameat2(slot_.get(), info_name_.c_str(), trash_.info.get(), info_name_.c_str(), RENAME_NOREPLACE) != 0)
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
    if (int err = rename_slot(kDeleting)) {
      send_back();
      return failed(err, "cannot mark " + record_.name + " for deletion: " + os_error_text(err));
    }
    return outcome(EntryOutcome::Status::Done);
  }

  // Measures and deletes the committed item there; the slot goes once
  // everything in it went.
  EntryOutcome remove() {
    uint64_t bytes = 0;
    bool whole = true;
    if (int err = remove_tree_at(slot_.get(), stem_.c_str(), sys_, &whole, &bytes)) {
      // What is left goes back to the Trash as the entry it was, with its
      // record; a part that could not be put back in its place stays here
      // to be deleted by the next Trash action.
      if (whole) give_back_remains();
      return failed(err);
    }
    if (info_taken_) remove_tree_at(slot_.get(), info_name_.c_str(), sys_);
    remove_slot();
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
      if (int err = rename_slot(kRestoring)) {
        send_back();
        return failed(err);
      }
    }
    if (sys_.renameat2(slot_.get(), stem_.c_str(), to_folder, name.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      // Marked as on its way out again, or, failing that, settled as such
      // all the same: a slot being restored that still holds its item is
      // brought back.
      if (info_taken_) rename_slot(kTaking);
      send_back();
      return failed(err);
    }
    if (info_taken_) sys_.unlinkat(slot_.get(), info_name_.c_str(), 0);
    remove_slot();
    return outcome(EntryOutcome::Status::Done);
  }

 private:
  // A new slot "taking-{id}", made, opened and locked; 0 or an errno value.
  int make_slot() {
    for (int attempt = 0; attempt < kMaxSlotAttempts; ++attempt) {
      const std::string name = std::string(kTaking) + fresh_id();
      if (sys_.mkdirat(folder_.get(), name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return errno;
      }
      Fd slot(sys_.openat(folder_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
      if (!slot.ok()) {
        if (errno == ENOENT) continue;
        return errno;
      }
      // Another copy settling the folder may have found it empty and
      // removed it before it was locked: then a new one is made.
      struct stat st {};
      if (sys_.flock(slot.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(slot.get(), &st) != 0 || st.st_nlink == 0) continue;
      slot_ = std::move(slot);
      slot_name_ = name;
      return 0;
    }
    return EEXIST;
  }

  int rename_slot(std::string_view prefix) {
    const std::string name = std::string(prefix) + slot_name_.substr(slot_name_.find('-') + 1);
    if (sys_.renameat2(folder_.get(), slot_name_.c_str(), folder_.get(), name.c_str(), RENAME_NOREPLACE) != 0)
      return errno;
    slot_name_ = name;
    return 0;
  }

  void remove_slot() { sys_.unlinkat(folder_.get(), slot_name_.c_str(), AT_REMOVEDIR); }

  // Puts the item, with its info file when it was taken along, back into
  // the Trash (under a free name when its own was taken meanwhile) and
  // drops the slot. Whatever cannot go back stays in the slot, which the
  // next Trash action settles.
  void send_back() {
    if (!return_to_trash(slot_.get(), stem_, info_taken_ ? info_name_ : std::string(), trash_.files.get(),
                         trash_.info.get(), sys_))
      return;
    info_taken_ = false;
    remove_slot();
  }

  // After a deletion that could not be completed: the slot is marked as on
  // its way out again first, so that a cut from here on brings the entry
  // back; then the entry goes back with its record. An item removed whole
  // meanwhile has no entry left to bring back, and its record goes.
  void give_back_remains() {
    if (!identity_at(slot_.get(), stem_, sys_).exists) {
      if (info_taken_) remove_tree_at(slot_.get(), info_name_.c_str(), sys_);
      remove_slot();
      return;
    }
    if (rename_slot(kTaking) != 0) return;
    send_back();
  }

  const TrashRecord& record_;
  const RecordTrash& trash_;
  const TrashSys& sys_;
  const std::string stem_;
  const std::string info_name_;
  Fd folder_;
  Fd slot_;
  std::string slot_name_;
  Identity info_;  // the info file as checked
  bool info_taken_ = false;
};

// The info file of an entry whose item is gone, its record unchanged: it
// describes nothing any more.
void remove_record_of_gone_item(const TrashRecord& r, const RecordTrash& trash, const TrashSys& sys) {
  if (r.origin == TrashOrigin::NoRecord || !trash.info.ok()) return;
  sys.unlinkat(trash.info.get(), (record_stem(r) + std::string(kInfoSuffix)).c_str(), 0);
}

// A slot that no program works in any more, locked for settling; nothing
// held when another program holds it or it is gone.
Fd lock_abandoned_slot(int folder, const std::string& name, const TrashSys& sys) {
  Fd slot(sys.openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  struct stat st {};
  if (!slot.ok() || sys.flock(slot.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(slot.get(), &st) != 0 ||
      st.st_nlink == 0)
    return {};
  return slot;
}

// An item cut on its way out goes back where it came from, with its info
// file when it was taken along (return_to_trash). A slot cut while being
// restored that still holds its item is brought back the same way; one
// that holds only the info file had its item put back already, and the
// info file, checked when it was taken along, goes. A slot holding
// anything else is not ours to judge, and stays.
void settle_taking(int folder, const std::string& name, int files, int info, bool restoring, const TrashSys& sys) {
  Fd slot = lock_abandoned_slot(folder, name, sys);
  if (!slot.ok()) return;
  const auto names = names_in(slot.get());
  std::string item, record;
  if (names.size() == 1) {
    if (restoring && names[0].ends_with(kInfoSuffix)) {
      if (sys.unlinkat(slot.get(), names[0].c_str(), 0) != 0 && errno != ENOENT) return;
    } else {
      item = names[0];
    }
  } else if (names.size() == 2) {
    for (size_t k = 0; k < 2; ++k)
      if (names[k] == names[1 - k] + std::string(kInfoSuffix)) {
        record = names[k];
        item = names[1 - k];
      }
    if (item.empty()) return;
  } else if (!names.empty()) {
    return;
  }
  if (!item.empty() && !return_to_trash(slot.get(), item, record, files, info, sys)) return;
  sys.unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// A deletion cut short is finished: everything in its slot was checked and
// given up by the user.
void settle_deleting(int folder, const std::string& name, const TrashSys& sys) {
  Fd slot = lock_abandoned_slot(folder, name, sys);
  if (!slot.ok()) return;
  bool all = true;
  for (const auto& entry : names_in(slot.get()))
    if (int err = remove_tree_at(slot.get(), entry.c_str(), sys); err && err != ENOENT) all = false;
  if (all) sys.unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

std::optional<std::string> open_record_trash(const TrashRecord& r, RecordTrash& out, const TrashSys& sys) {
  out.trash = Fd(open_record_trash_folder(r, sys));
  if (!out.trash.ok()) return "cannot open " + r.trash_dir + ": " + os_error_text(errno);
  out.files = Fd(sys.openat(out.trash.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!out.files.ok()) return "cannot open " + join_path(r.trash_dir, "files") + ": " + os_error_text(errno);
  out.info = Fd(sys.openat(out.trash.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!out.info.ok() && errno != ENOENT)
    return "cannot open " + join_path(r.trash_dir, "info") + ": " + os_error_text(errno);
  return std::nullopt;
}

EntryOutcome delete_entry_for_good(const TrashRecord& record, const RecordTrash& trash, bool check_record,
                                   const TrashSys& sys) {
  TakenOut item(record, trash, sys);
  EntryOutcome taken = item.take(check_record);
  if (taken.status == EntryOutcome::Status::Gone && check_record) {
    // Gone with its record too: put back by another program, not deleted.
    if (!record_origin_unchanged_at(record, trash.info.get())) return outcome(EntryOutcome::Status::Changed);
    remove_record_of_gone_item(record, trash, sys);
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
  if (taken.status == EntryOutcome::Status::Gone)
    return record_origin_unchanged_at(record, trash.info.get()) ? failed(ENOENT) : outcome(EntryOutcome::Status::Changed);
  if (taken.status != EntryOutcome::Status::Done) return taken;
  EntryOutcome with_record = item.take_record_along();
  if (with_record.status != EntryOutcome::Status::Done) return with_record;
  return item.move_to(to_folder, name);
}

namespace {

void settle_taken_out_items(const TrashSys& sys, TrashFolderScope scope, bool deletions) {
  auto folders = trash_folders_to_read(sys, scope);
  if (!std::holds_alternative<std::vector<TrashFolderToRead>>(folders)) return;
  for (const auto& trash : std::get<std::vector<TrashFolderToRead>>(folders)) {
    Fd folder(open_taken_out_folder(trash.fd.get(), false, sys));
    if (!folder.ok()) continue;
    Fd files(sys.openat(trash.fd.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    Fd info(sys.openat(trash.fd.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    for (const auto& name : names_in(folder.get())) {
      if (name.starts_with(kTaking)) settle_taking(folder.get(), name, files.get(), info.get(), false, sys);
      else if (name.starts_with(kRestoring)) settle_taking(folder.get(), name, files.get(), info.get(), true, sys);
      else if (deletions && name.starts_with(kDeleting)) settle_deleting(folder.get(), name, sys);
    }
  }
}

}  // namespace

void finish_taken_out_items(const TrashSys& sys, TrashFolderScope scope) { settle_taken_out_items(sys, scope, true); }

void bring_back_taken_out_items(const TrashSys& sys, TrashFolderScope scope) {
  settle_taken_out_items(sys, scope, false);
}

}  // namespace clarn
