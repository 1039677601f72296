#include "trash/slots.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "trash/locations.h"
#include "trash/lone_item.h"
#include "trash/remove_tree.h"
#include "trash/rename_only.h"
#include "trash/slot_owner.h"
#include "trash/trash_dirs.h"

namespace clarn {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr int kMaxSlotAttempts = 100;
constexpr int kMaxNameAttempts = 1000;
// Spares kept at most in one private place; more come only from copies of
// the program working side by side.
constexpr size_t kMaxSpares = 2;

// The names of the slot states, one for each, in the order of the states.
struct StateName {
  SlotState state;
  std::string_view prefix;
};
constexpr std::array<StateName, static_cast<size_t>(SlotState::Count)> kStateNames{{
    {SlotState::Spare, "spare-"},
    {SlotState::Taking, "taking-"},
    {SlotState::Restoring, "restoring-"},
    {SlotState::Deleting, "deleting-"},
    {SlotState::LoneTaking, "lone-taking-"},
    {SlotState::LoneDeleting, "lone-deleting-"},
}};
constexpr bool each_state_named_in_its_place() {
  for (size_t i = 0; i < kStateNames.size(); ++i)
    if (static_cast<size_t>(kStateNames[i].state) != i || kStateNames[i].prefix.empty()) return false;
  return true;
}
static_assert(each_state_named_in_its_place(), "every slot state needs its name, in the order of the states");

// A name no other slot has: the process that named it (slot_owner.h) and
// how many it named before.
std::string fresh_id() {
  static std::atomic<uint64_t> count{0};
  return owner_text(this_process_owner()) + "-" + std::to_string(++count);
}

// The slots this process works in, for the file systems that give no
// locks: a settling on another thread leaves them alone.
std::mutex held_mutex;
std::set<std::pair<dev_t, ino_t>>& held_slots() {
  static std::set<std::pair<dev_t, ino_t>> held;
  return held;
}

bool try_hold(dev_t device, ino_t inode) {
  std::lock_guard lock(held_mutex);
  return held_slots().insert({device, inode}).second;
}

void let_go(dev_t device, ino_t inode) {
  std::lock_guard lock(held_mutex);
  held_slots().erase({device, inode});
}

}  // namespace

namespace {

// What a lock taken without waiting (`rc`, with errno) says.
LockResult lock_result(int rc) {
  if (rc == 0) return LockResult::Locked;
  switch (errno) {
    case ENOLCK:
    case EOPNOTSUPP:
    case ENOSYS:
    case EINVAL: return LockResult::Unsupported;
    default: return LockResult::Busy;
  }
}

}  // namespace

LockResult try_lock(int fd, const TrashSys& sys) { return lock_result(sys.flock(fd, LOCK_EX | LOCK_NB)); }

std::vector<std::string> names_in(int fd) {
  std::vector<std::string> names;
  FolderStream listing = FolderStream::copy_of(fd);
  while (const dirent* e = listing.next())
    if (is_ordinary_name(e->d_name)) names.emplace_back(e->d_name);
  return names;
}

bool set_aside(int from, const std::string& name, int place, const TrashSys& sys) {
  std::string aside = std::string(kSetAsidePrefix) + name;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    if (aside.size() <= NAME_MAX) {
      if (sys.renameat2(from, name.c_str(), place, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
      if (errno != EEXIST) return false;
    }
    aside = std::string(kSetAsidePrefix) + fresh_id();
  }
  return false;
}

namespace {

// Whether `name` in `place` is still the folder open as `fd`.
bool still_named(int place, const std::string& name, int fd, const TrashSys& sys) {
  struct stat named {}, opened {};
  return sys.fstatat(place, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         S_ISDIR(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Gives the open slot `fd` the mode a slot is made with, where the process's
// umask took some of it (a spare of another mode is not taken for ours).
bool has_slot_mode(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
}

// A slot that no program works in any more, held for settling: locked, or,
// where locks are not given, known to be nobody's at work; not open when
// another program holds it or it is gone.
class AbandonedSlot {
 public:
  AbandonedSlot(int place, const std::string& name, const ParsedSlotName& parsed, const TrashSys& sys)
      : place_(place), name_(name), id_(parsed.id), sys_(sys) {
    Fd slot(sys.openat(place, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    struct stat st {};
    if (!slot.ok() || ::fstat(slot.get(), &st) != 0 || st.st_nlink == 0 || st.st_uid != ::getuid()) return;
    if (!try_hold(st.st_dev, st.st_ino)) return;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    held_ = true;
    const LockResult lock = try_lock(slot.get(), sys);
    if (lock == LockResult::Busy) return;
    if (lock == LockResult::Unsupported) {
      const SlotOwnerState owner = judge_slot_owner(id_);
      if (owner == SlotOwnerState::MayBeAtWork) return;
      old_form_ = owner == SlotOwnerState::OldForm;
    }
    // Settled meanwhile by another copy and renamed (a spare again).
    if (!still_named(place, name, slot.get(), sys)) return;
    fd_ = std::move(slot);
  }
  AbandonedSlot(const AbandonedSlot&) = delete;
  AbandonedSlot& operator=(const AbandonedSlot&) = delete;
  ~AbandonedSlot() {
    if (held_) let_go(device_, inode_);
  }

  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  // Named in the oldest form, and no lock to tell whether its copy works in
  // it: only an empty one may go (remove_if_empty).
  bool old_form() const { return old_form_; }

  // Removes the slot when it is empty; the system refuses it otherwise, in
  // one step, so that nothing moved into it meanwhile is lost.
  void remove_if_empty() { sys_.unlinkat(place_, name_.c_str(), AT_REMOVEDIR); }

  // Says the slot is on its way back to the Trash; false when it could not.
  bool mark_taking() {
    const std::string name = slot_name(SlotState::Taking, id_);
    if (sys_.renameat2(place_, name_.c_str(), place_, name.c_str(), RENAME_NOREPLACE) != 0) return false;
    name_ = name;
    return true;
  }

  // The slot is empty: a spare again, of the mode a spare is made with,
  // or removed when that fails.
  void make_spare() {
    const std::string spare = slot_name(SlotState::Spare, id_);
    if (!has_slot_mode(fd_.get()) ||
        sys_.renameat2(place_, name_.c_str(), place_, spare.c_str(), RENAME_NOREPLACE) != 0)
      sys_.unlinkat(place_, name_.c_str(), AT_REMOVEDIR);
  }

 private:
  int place_;
  std::string name_;
  std::string id_;
  const TrashSys& sys_;
  Fd fd_;
  bool held_ = false;
  bool old_form_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// An item cut on its way out goes back where it came from, with its info
// file when it was taken along (return_to_trash). A slot cut while being
// restored that still holds its item is marked as on its way out first,
// so that a cut once its info file went back leaves a slot that brings the
// item back, never one that takes the item for an info file; one that
// holds only the info file had its item put back already, and the info
// file, checked when it was taken along, goes. A slot holding anything
// else is not ours to judge, and stays.
void settle_returning(int place, const std::string& name, const ParsedSlotName& parsed, int files, int info,
                      const TrashSys& sys) {
  AbandonedSlot slot(place, name, parsed, sys);
  if (!slot.ok()) return;
  if (slot.old_form()) return slot.remove_if_empty();
  const bool restoring = parsed.state == SlotState::Restoring;
  const auto names = names_in(slot.fd());
  std::string item, record;
  if (names.size() == 1) {
    // Alone in a slot being restored, an info file is what its item, put
    // back, left; an item whose own name ends like an info file is told
    // apart by its record, which went back to `info` before it.
    struct stat st {};
    const bool record_back = info >= 0 && sys.fstatat(info, (names[0] + std::string(kInfoSuffix)).c_str(), &st,
                                                      AT_SYMLINK_NOFOLLOW) == 0;
    if (restoring && names[0].ends_with(kInfoSuffix) && !record_back) {
      if (sys.unlinkat(slot.fd(), names[0].c_str(), 0) != 0 && errno != ENOENT) return;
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
  if (!item.empty()) {
    if (restoring && !slot.mark_taking()) return;
    if (!return_to_trash(slot.fd(), item, record, files, info, sys)) return;
  }
  slot.make_spare();
}

// The item of a slot being deleted and its info file, when it was taken
// along (named as the item, with the info suffix), told apart from the
// folders the removal moved up into the slot (`moved_up`): an item named
// like one of those ("~12") is told by its info file. Once the item's own
// folder went (its last entry moved up), its info file alone says its
// name. An empty `item` when the slot does not say it.
struct DeletedItem {
  std::string item;
  std::string record;
  std::vector<std::string> moved_up;
};

DeletedItem deleted_item_in(int slot, const std::vector<std::string>& names) {
  DeletedItem found;
  const std::set<std::string> all(names.begin(), names.end());
  std::vector<std::string> others;
  for (const auto& name : names) {
    if (!all.count(name + std::string(kInfoSuffix)) &&
        is_taken_up_name(slot, name.c_str(), TakenUpNames::OwnAndOlder))
      found.moved_up.push_back(name);
    else
      others.push_back(name);
  }
  if (others.size() == 2) {
    for (size_t k = 0; k < 2; ++k)
      if (others[k] == others[1 - k] + std::string(kInfoSuffix)) {
        found.record = others[k];
        found.item = others[1 - k];
      }
  } else if (others.size() == 1) {
    if (!found.moved_up.empty() && others[0].ends_with(kInfoSuffix)) {
      found.record = others[0];
      found.item = others[0].substr(0, others[0].size() - kInfoSuffix.size());
    } else {
      found.item = others[0];
    }
  }
  return found;
}

// What a deletion could not remove goes back to the Trash as the entry it
// was, with its info file, listed again: the folders moved up go into the
// item's folder (one of them takes the item's name when that folder went
// once its last entry was moved up). The slot is marked as on its way out
// first, so that a cut from here on brings the entry back. Anything that
// does not fit that shape stays being deleted, with the info file, for the
// next settling.
bool give_back_what_is_left(AbandonedSlot& slot, const DeletedItem& deleted, int files, int info,
                            const TrashSys& sys) {
  if (deleted.item.empty()) return false;
  std::vector<std::string> moved_up;
  bool item_there = false;
  for (const auto& name : names_in(slot.fd())) {
    if (name == deleted.item) item_there = true;
    else if (name != deleted.record) moved_up.push_back(name);
  }
  for (const auto& name : moved_up)
    if (!std::count(deleted.moved_up.begin(), deleted.moved_up.end(), name)) return false;
  if (!item_there) {
    if (moved_up.empty()) return false;
    if (sys.renameat2(slot.fd(), moved_up.back().c_str(), slot.fd(), deleted.item.c_str(), RENAME_NOREPLACE) != 0)
      return false;
    moved_up.pop_back();
  }
  if (!moved_up.empty()) {
    Fd folder(sys.openat(slot.fd(), deleted.item.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!folder.ok()) return false;
    for (const auto& name : moved_up)
      if (sys.renameat2(slot.fd(), name.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) != 0) return false;
  }
  return slot.mark_taking() && return_to_trash(slot.fd(), deleted.item, deleted.record, files, info, sys);
}

// A deletion cut short is finished: everything in its slot was checked and
// given up by the user, or moved up out of the item's own folders while
// they still lay in the slot. Its info file goes last, once nothing of the
// item is left; what cannot be removed goes back to the Trash with it.
void settle_deleting(int place, const std::string& name, const ParsedSlotName& parsed, int files, int info,
                     const TrashSys& sys) {
  AbandonedSlot slot(place, name, parsed, sys);
  if (!slot.ok()) return;
  if (slot.old_form()) return slot.remove_if_empty();
  bool all = true;
  const auto names = names_in(slot.fd());
  DeletedItem deleted = deleted_item_in(slot.fd(), names);
  for (const auto& entry : names) {
    if (entry == deleted.record) continue;
    // A folder the removal took up through a link swapped in for one of
    // the item's folders came from elsewhere, and is no part of the item.
    if (entry != deleted.item && came_from_elsewhere(slot.fd(), entry.c_str(), sys, TakenUpNames::OwnAndOlder)) {
      if (!set_aside(slot.fd(), entry, place, sys)) all = false;
      std::erase(deleted.moved_up, entry);
      continue;
    }
    if (int err = remove_tree_at(slot.fd(), entry.c_str(), sys); err && err != ENOENT) all = false;
  }
  if (!all) {
    if (give_back_what_is_left(slot, deleted, files, info, sys)) slot.make_spare();
    return;
  }
  if (!deleted.record.empty() && sys.unlinkat(slot.fd(), deleted.record.c_str(), 0) != 0 && errno != ENOENT) return;
  slot.make_spare();
}

enum class SpareCheck { Ours, NotOurs, Unsure };

// Whether `name` in `place` is a spare of ours: a real folder of this
// user's, of the mode a spare is made with, with nothing in it. Unsure when
// it cannot be told (gone meanwhile, claimed by a copy, out of descriptors).
SpareCheck check_spare(int place, const std::string& name, const TrashSys& sys) {
  struct stat st {};
  if (sys.fstatat(place, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return SpareCheck::Unsure;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700) return SpareCheck::NotOurs;
  Fd fd(sys.openat(place, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  struct stat opened {};
  if (!fd.ok() || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    return SpareCheck::Unsure;
  FolderStream listing = FolderStream::copy_of(fd.get());
  while (const dirent* e = listing.next())
    if (is_ordinary_name(e->d_name)) return SpareCheck::NotOurs;
  return listing.error() ? SpareCheck::Unsure : SpareCheck::Ours;
}

// The spares of a private place, in name order. Anything else named like a
// spare is set aside on the way, so that it is neither counted as one (no
// real spare would be made) nor claimed, trimmed or filled.
std::vector<std::string> spares_in(int place, const TrashSys& sys) {
  std::vector<std::string> spares;
  for (auto& name : names_in(place)) {
    const auto parsed = parse_slot_name(name);
    if (!parsed || parsed->state != SlotState::Spare) continue;
    switch (check_spare(place, name, sys)) {
      case SpareCheck::Ours: spares.push_back(std::move(name)); break;
      case SpareCheck::NotOurs: set_aside(place, name, place, sys); break;
      case SpareCheck::Unsure: break;
    }
  }
  std::sort(spares.begin(), spares.end());
  return spares;
}

// Removes the spares beyond the few kept. A spare is empty, and the system
// removes nothing else; one that a copy is claiming at that moment is
// renamed by it or gone for it, and the copy then takes another or makes
// one.
void trim_spares(int place, const std::vector<std::string>& spares, const TrashSys& sys) {
  for (size_t i = kMaxSpares; i < spares.size(); ++i) sys.unlinkat(place, spares[i].c_str(), AT_REMOVEDIR);
}

}  // namespace

std::string slot_name(SlotState state, std::string_view id) {
  const auto index = static_cast<size_t>(state);
  if (index >= kStateNames.size()) return std::string(id);
  return std::string(kStateNames[index].prefix) + std::string(id);
}

std::optional<ParsedSlotName> parse_slot_name(std::string_view name) {
  for (const auto& p : kStateNames)
    if (name.starts_with(p.prefix) && name.size() > p.prefix.size())
      return ParsedSlotName{p.state, std::string(name.substr(p.prefix.size()))};
  return std::nullopt;
}

bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

int open_private_place(int trash_fd, bool create, const TrashSys& sys) {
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

int open_private_place_to_look(int trash_fd, const TrashSys& sys) {
  Fd fd(sys.openat(trash_fd, kTakenOutFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return -1;
  if (st.st_uid != ::getuid()) {
    errno = EPERM;
    return -1;
  }
  return fd.release();
}

Slot::Slot(Slot&& o) noexcept { *this = std::move(o); }

Slot& Slot::operator=(Slot&& o) noexcept {
  if (this == &o) return *this;
  forget();
  place_ = std::exchange(o.place_, -1);
  sys_ = std::exchange(o.sys_, nullptr);
  fd_ = std::move(o.fd_);
  id_ = std::move(o.id_);
  name_ = std::move(o.name_);
  device_ = o.device_;
  inode_ = o.inode_;
  return *this;
}

Slot::~Slot() { forget(); }

void Slot::forget() {
  if (fd_.ok()) let_go(device_, inode_);
  fd_ = Fd();
}

int Slot::claim(int place, const TrashSys& sys) {
  forget();
  place_ = place;
  sys_ = &sys;
  // Takes the open folder `slot`, just named `name`, as this slot; false
  // when another thread of this process holds it.
  auto adopt = [&](Fd slot, const std::string& id, const std::string& name) {
    struct stat st {};
    if (::fstat(slot.get(), &st) != 0 || !try_hold(st.st_dev, st.st_ino)) return false;
    fd_ = std::move(slot);
    id_ = id;
    name_ = name;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
  };
  for (int attempt = 0; attempt < kMaxSlotAttempts; ++attempt) {
    // A spare made ahead, when one is free: renaming it claims it, as only
    // one of two copies that found it can rename it.
    for (const auto& spare : spares_in(place, sys)) {
      Fd slot(sys.openat(place, spare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
      struct stat st {};
      if (!slot.ok() || ::fstat(slot.get(), &st) != 0 || st.st_nlink == 0 || st.st_uid != ::getuid()) continue;
      if (try_lock(slot.get(), sys) == LockResult::Busy || !names_in(slot.get()).empty()) continue;
      const std::string id = fresh_id();
      const std::string name = slot_name(SlotState::Taking, id);
      if (sys.renameat2(place, spare.c_str(), place, name.c_str(), RENAME_NOREPLACE) != 0) continue;
      if (still_named(place, name, slot.get(), sys) && adopt(std::move(slot), id, name)) return 0;
      // Not the spare that was checked: it goes back as it was found.
      sys.renameat2(place, name.c_str(), place, spare.c_str(), RENAME_NOREPLACE);
    }
    // None free: a new one, which needs room on the volume.
    const std::string id = fresh_id();
    const std::string name = slot_name(SlotState::Taking, id);
    if (sys.mkdirat(place, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    Fd slot(sys.openat(place, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!slot.ok()) {
      const int err = errno;
      // Settled away before it was opened (ENOENT): another is made.
      if (err == ENOENT) continue;
      sys.unlinkat(place, name.c_str(), AT_REMOVEDIR);
      return err;
    }
    // A settling copy may have found it empty before it was locked: it
    // holds it and makes it a spare, which the next round takes. Where the
    // file system gives no locks, the folder is ours all the same: this
    // process just made it.
    if (try_lock(slot.get(), sys) == LockResult::Busy) continue;
    if (!still_named(place, name, slot.get(), sys)) continue;
    if (!has_slot_mode(slot.get())) {
      const int err = errno;
      sys.unlinkat(place, name.c_str(), AT_REMOVEDIR);
      return err;
    }
    if (adopt(std::move(slot), id, name)) return 0;
  }
  return EBUSY;
}

int Slot::mark(SlotState state) {
  const std::string name = slot_name(state, id_);
  if (sys_->renameat2(place_, name_.c_str(), place_, name.c_str(), RENAME_NOREPLACE) != 0) return errno;
  name_ = name;
  return 0;
}

void Slot::release() {
  if (!fd_.ok()) return;
  if (names_in(fd_.get()).empty()) {
    const std::string spare = slot_name(SlotState::Spare, id_);
    if (sys_->renameat2(place_, name_.c_str(), place_, spare.c_str(), RENAME_NOREPLACE) != 0)
      sys_->unlinkat(place_, name_.c_str(), AT_REMOVEDIR);
  }
  forget();
}

bool return_to_trash(int slot, const std::string& item, const std::string& record, int files, int info,
                     const TrashSys& sys, const std::string& as) {
  if (files < 0 || (!record.empty() && info < 0)) return false;
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    const std::string name = trash_candidate_name(as.empty() ? item : as, n);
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

void settle_private_place(int trash_fd, bool deletions, const TrashSys& sys) {
  Fd files(sys.openat(trash_fd, "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  Fd info(sys.openat(trash_fd, "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  settle_items_beside(trash_fd, files.get(), info.get(), deletions, sys);
  Fd place(open_private_place(trash_fd, false, sys));
  if (!place.ok()) return;
  bool lone = false;
  for (const auto& name : names_in(place.get())) {
    const auto parsed = parse_slot_name(name);
    if (!parsed) continue;
    switch (parsed->state) {
      case SlotState::Spare:
      case SlotState::Count: break;
      case SlotState::Taking:
      case SlotState::Restoring: settle_returning(place.get(), name, *parsed, files.get(), info.get(), sys); break;
      case SlotState::Deleting:
        if (deletions) settle_deleting(place.get(), name, *parsed, files.get(), info.get(), sys);
        break;
      case SlotState::LoneTaking:
      case SlotState::LoneDeleting: lone = true; break;
    }
  }
  if (lone) settle_lone_items(place.get(), files.get(), info.get(), deletions, sys);
  trim_spares(place.get(), spares_in(place.get(), sys), sys);
}

std::vector<std::string> set_aside_in_private_place(int trash_fd, const TrashSys& sys) {
  std::vector<std::string> aside;
  Fd place(open_private_place_to_look(trash_fd, sys));
  if (!place.ok()) return aside;
  for (auto& name : names_in(place.get()))
    if (name.starts_with(kSetAsidePrefix)) aside.push_back(std::move(name));
  std::sort(aside.begin(), aside.end());
  return aside;
}

void keep_spare_slot(int trash_fd, const TrashSys& sys) {
  Fd place(open_private_place(trash_fd, true, sys));
  if (!place.ok()) return;
  const auto spares = spares_in(place.get(), sys);
  if (!spares.empty()) return trim_spares(place.get(), spares, sys);
  const std::string name = slot_name(SlotState::Spare, fresh_id());
  if (sys.mkdirat(place.get(), name.c_str(), 0700) != 0) return;
  Fd spare(sys.openat(place.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (spare.ok() && !has_slot_mode(spare.get())) sys.unlinkat(place.get(), name.c_str(), AT_REMOVEDIR);
}

namespace {

// Whether the slot `name` of the private place `place` was left for good
// by a copy that no settling here will ever take for ended: where the file
// system gives locks, no slot is (one that no copy holds is settled by the
// next settling); without them, one named by a copy out of sight from here
// (slot_owner.h), or in the oldest form; this process's own never is. Only
// a real folder of the user's own counts, opened as `slot`.
bool left_for_good(int place, const std::string& name, const std::string& id, Fd& slot, const TrashSys& sys) {
  slot = Fd(sys.openat(place, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  struct stat st {};
  if (!slot.ok() || ::fstat(slot.get(), &st) != 0 || st.st_uid != ::getuid()) return false;
  // Shared, so that two listings never keep each other out, and let go at
  // once, so that a copy that comes to work in the slot finds it free.
  const LockResult lock = lock_result(sys.flock(slot.get(), LOCK_SH | LOCK_NB));
  if (lock == LockResult::Locked) sys.flock(slot.get(), LOCK_UN);
  if (lock != LockResult::Unsupported) return false;
  return slot_owner_out_of_sight(id) || judge_slot_owner(id) == SlotOwnerState::OldForm;
}

// The items in the open slot `slot`, told apart from the info files taken
// along with them; alone in a slot being restored, an info file whose item
// has no record in `info` is what its item, put back, left (as
// settle_returning tells it).
std::vector<std::string> items_in_slot(int slot, bool restoring, int info, const TrashSys& sys) {
  const auto names = names_in(slot);
  const std::set<std::string> all(names.begin(), names.end());
  std::vector<std::string> items;
  for (const auto& name : names) {
    if (name.ends_with(kInfoSuffix) && all.count(name.substr(0, name.size() - kInfoSuffix.size()))) continue;
    if (restoring && names.size() == 1 && name.ends_with(kInfoSuffix)) {
      struct stat st {};
      const std::string record = name + std::string(kInfoSuffix);
      if (info < 0 || sys.fstatat(info, record.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    }
    items.push_back(name);
  }
  return items;
}

// Whether a failure to look for something says that it is not there.
bool not_there(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

std::vector<ItemInSlot> items_held_elsewhere(int trash_fd, const TrashSys& sys) {
  std::vector<ItemInSlot> held;
  Fd place(open_private_place_to_look(trash_fd, sys));
  if (!place.ok()) return held;
  Fd info(sys.openat(trash_fd, "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  for (const auto& name : names_in(place.get())) {
    const auto parsed = parse_slot_name(name);
    if (!parsed || (parsed->state != SlotState::Taking && parsed->state != SlotState::Restoring)) continue;
    Fd slot;
    if (!left_for_good(place.get(), name, parsed->id, slot, sys)) continue;
    for (auto& item : items_in_slot(slot.get(), parsed->state == SlotState::Restoring, info.get(), sys))
      held.push_back({name, std::move(item)});
  }
  std::sort(held.begin(), held.end(), [](const ItemInSlot& a, const ItemInSlot& b) {
    return a.slot != b.slot ? a.slot < b.slot : a.item < b.item;
  });
  return held;
}

bool item_waits_in_a_slot(int trash_fd, const std::string& stem, const TrashSys& sys) {
  Fd place(open_private_place_to_look(trash_fd, sys));
  if (!place.ok()) return !not_there(errno);
  FolderStream listing = FolderStream::copy_of(place.get());
  while (const dirent* e = listing.next()) {
    const std::string name = e->d_name;
    const auto parsed = parse_slot_name(name);
    if (!parsed || parsed->state == SlotState::Spare) continue;
    // An item waiting alone is named by its own name.
    if (parsed->state == SlotState::LoneTaking || parsed->state == SlotState::LoneDeleting) {
      if (parsed->id == stem) return true;
      continue;
    }
    Fd slot(sys.openat(place.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    // Gone meanwhile, or no folder (no slot, and no item in it).
    if (!slot.ok()) {
      if (not_there(errno) || errno == ELOOP) continue;
      return true;
    }
    struct stat st {};
    if (sys.fstatat(slot.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || !not_there(errno)) return true;
  }
  return listing.error() != 0;
}

}  // namespace clarn
