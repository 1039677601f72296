#pragma once
// The private place of a Trash folder and the slots in it.
//
// Each Trash folder the program acts on holds a folder of its own beside
// `files` and `info` (`clarn-expunged`), which other tools neither list nor
// restore from. An item taken out of the Trash's reach waits there in a
// folder of its own, a slot, whose name says how far it got:
//   spare-{id}     an empty slot made ahead, so that an item can be taken
//                  out when the disk is full (a new folder needs a block and
//                  an inode that a full volume cannot give; a rename needs
//                  neither);
//   taking-{id}    the item (and maybe its info file) on its way out and
//                  not yet checked: it goes back to `files` (and `info`)
//                  under its name, and the entry is as it was listed;
//   restoring-{id} the checked item with its checked info file, being put
//                  back: while the item is there, the same; once it left
//                  for its former place, the info file goes;
//   deleting-{id}  the checked item with its info file: the user asked for
//                  it to be deleted, and the deletion is finished.
// An earlier version let the one item of an action on a volume full before
// the private place was ever made wait in the private place itself, named
// by its own name in `files` (trash/lone_item.h); such leftovers are still
// settled:
//   lone-taking-{name}   on its way out and not yet checked: it goes back
//                        to `files` as {name};
//   lone-deleting-{name} the checked folder, being emptied: the deletion is
//                        finished.
// Today such a volume is worked on by renames alone, beside `files` and
// `info` (trash/rename_only.h).
// A slot is used again once it is empty: it goes back to being a spare, so
// that a run of many items makes no folder at all.
//
// A slot is locked while a program works in it, so that no other copy of
// the program settles it meanwhile. Where the file system gives no locks
// (an NFS home without a lock service), a slot is known to be in use by the
// copy that made or claimed it while that copy runs: this process keeps a
// list of its own, and a slot's name says which process named it, started
// when, on which boot of which machine (trash/slot_owner.h), so that a slot
// of another copy is left alone while that very process may run.
//
// Only an empty folder of ours, made as a spare is made, is a spare.
// Anything else found under a spare's name (a file, a link, a folder with
// something in it, another user's folder) is no slot of ours: it is set
// aside under a name that no slot has ("set-aside-..."), never counted and
// never deleted, and the Trash listing names it for the user to look at.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_calls.h"
#include "trash/syscalls.h"

namespace clarn {

// The folder of our own in each Trash folder.
inline constexpr const char* kTakenOutFolder = "clarn-expunged";
// What a name of the private place that was set aside begins with.
inline constexpr std::string_view kSetAsidePrefix = "set-aside-";

// `Count` is no state: it is the number of states, so that the table that
// names them has one name for each (a state added without its name does not
// compile).
enum class SlotState { Spare, Taking, Restoring, Deleting, LoneTaking, LoneDeleting, Count };

// "spare-{id}", "taking-{id}", ...
std::string slot_name(SlotState state, std::string_view id);
struct ParsedSlotName {
  SlotState state;
  std::string id;
};
// Nothing for a name that is no slot of ours.
std::optional<ParsedSlotName> parse_slot_name(std::string_view name);

// The private place in the open Trash folder `trash_fd` (made when missing
// and `create`): a real folder of the user's own, open to nobody else, like
// the Trash folders themselves. -1 with errno set.
int open_private_place(int trash_fd, bool create, const TrashSys& sys);

// The same, only to look into: never made, and its mode left as it is
// (a listing changes no file). -1 with errno set.
int open_private_place_to_look(int trash_fd, const TrashSys& sys);

// Whether an errno value says the volume has no room left (no block, no
// inode, or the user's quota).
bool is_disk_full(int err);

enum class LockResult { Locked, Busy, Unsupported };
// Locks an open file or folder without waiting. A file system that gives
// no locks (ENOLCK from an NFS mount without its lock service) says so
// apart from a lock another program holds.
LockResult try_lock(int fd, const TrashSys& sys);

// The names in an open folder, "." and ".." left out.
std::vector<std::string> names_in(int fd);

// Sets `name` of the folder open as `from` aside in the private place
// `place`, under a name that no slot has: its own name after the prefix
// where that fits, else a fresh one. False when it stays where it is.
bool set_aside(int from, const std::string& name, int place, const TrashSys& sys);

// A slot claimed by this process, held (locked where the file system gives
// locks) until it is released or dropped.
class Slot {
 public:
  Slot() = default;
  Slot(Slot&&) noexcept;
  Slot& operator=(Slot&&) noexcept;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

  // Claims a slot in the private place open as `place`, named as taking an
  // item out: a spare made ahead when there is one, else a new folder.
  // 0, or an errno value (ENOSPC or EDQUOT when the volume is full and no
  // spare was made ahead).
  int claim(int place, const TrashSys& sys);

  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

  // Renames the slot to say it is now in `state`; 0 or an errno value.
  int mark(SlotState state);
  // Lets the slot go: an empty one becomes a spare again (or is removed
  // when that fails); one that still holds something is left as it is
  // named, for the next settling.
  void release();

 private:
  void forget();

  int place_ = -1;
  const TrashSys* sys_ = nullptr;
  Fd fd_;
  std::string id_;
  std::string name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Puts `item` of the slot open as `slot`, with `record` (its info file) when
// not empty, back into the Trash whose `files` and `info` are open, never
// replacing anything: under its own name, or, when another program took
// that name meanwhile (it trashed something under it), under the first
// name free in both `files` and `info`, the info file renamed to match, so
// that the item is listed again and seen by the user. The info file goes
// first: a cut between the two leaves an info file without an item, which
// no listing shows, and the item in the slot, which the next settling puts
// back. An item without an info file never takes a new name that an info
// file claims (it would be listed as that file's item). `as`, when not
// empty, is the name the item goes back under in place of its name in the
// slot. False when anything stays in the slot.
bool return_to_trash(int slot, const std::string& item, const std::string& record, int files, int info,
                     const TrashSys& sys, const std::string& as = {});

// Settles every slot of the private place of the open Trash folder
// `trash_fd` that no program works in any more: one on its way out goes
// back to `files`, one being deleted is deleted when `deletions` (else it
// is left for later), and an empty one becomes a spare; a lone item is
// settled the same way. Before that, what a cut left beside `files` and
// `info` is settled (trash/rename_only.h: an item waiting there, a record
// on its way out). Never touches anything else in those places.
void settle_private_place(int trash_fd, bool deletions, const TrashSys& sys);

// The names of what was set aside in the private place of the open Trash
// folder `trash_fd`, for the listing to name; nothing is changed.
std::vector<std::string> set_aside_in_private_place(int trash_fd, const TrashSys& sys);

// An item that a slot of another copy of the program holds: the slot's
// name in the private place and the item's own name there (raw bytes).
struct ItemInSlot {
  std::string slot;
  std::string item;
  bool operator==(const ItemInSlot&) const = default;
};

// The items of the private place of the open Trash folder `trash_fd` that
// no copy here will ever bring back: each held by a slot on its way out or
// back (taking-, restoring-) that another copy left where the file system
// gives no locks, and whose copy is out of sight from here (another pid
// namespace, another machine, a name that does not say; or a name of the
// oldest form), so that the listing can name them for the user. An info
// file taken along with its item, or left behind by an item already put
// back, is no item. Nothing is changed: a slot is only locked for a moment,
// shared, to learn whether the file system gives locks (where it does, the
// next settling takes back any slot that no copy works in).
std::vector<ItemInSlot> items_held_elsewhere(int trash_fd, const TrashSys& sys);

// Whether an item named `stem` (its name in `files`) waits in the private
// place of the open Trash folder `trash_fd`: in a slot of any state, or
// alone there. Its record is then no record of nothing, whatever its age.
// True also when that cannot be told (a slot that cannot be looked into).
bool item_waits_in_a_slot(int trash_fd, const std::string& stem, const TrashSys& sys);

// Makes the private place of the open Trash folder `trash_fd` and one spare
// slot in it when there is none, so that the next deletion, Empty Trash or
// Put back works on a full volume; extra spares beyond two are removed. A
// full volume makes nothing, silently: the spare is made again once there
// is room.
void keep_spare_slot(int trash_fd, const TrashSys& sys);

}  // namespace clarn
