#pragma once
// Deleting a Trash entry for good when its volume has no room for the
// private place or a slot in it (trash/slots.h): full before the program
// ever prepared this Trash folder, for this user at least (the blocks a
// volume keeps for the administrator, a quota, a full btrfs).
//
// Renames need no room. The item is taken out of every other program's
// reach by a rename into the Trash folder itself, beside `files` and
// `info`, under a name of ours that says its state, and checked there to
// be the listed item (device and inode); its record follows it there under
// its own name of ours (trash/record_removal.h: "clarn-rec.{name}") and is
// checked to be the very file listed (its stamp, and what it says). Then
// the item is deleted through descriptors, and its record goes last:
//   clarn-out.{name}  the item on its way out, not yet checked: it goes
//                     back to `files` as {name}, with its record;
//   clarn-del.{name}  the checked item being deleted: the deletion is
//                     finished, and what cannot be deleted goes back to
//                     `files` with its record.
// No record is ever removed while its item may still be in the Trash. A
// folder is emptied with itself as the holder its subfolders are moved up
// into (trash/remove_tree.h: remove_folder_from_within), so that nothing
// but the item and its record ever lies beside `files` and `info`. The
// deletion frees room: the private place and a spare slot are made once it
// did (trash/expunge.h: keep_spare_slots_of).
//
// An item waits there, and is settled, only while its Trash folder is held
// (trash/folder_hold.h). Where the file system gives no locks, no copy
// could tell that another works on an item there, so none ever waits
// there; nor does one whose name of ours would be too long for a name.
// The action then fails, telling that the disk is full, and nothing moves.
#include <optional>
#include <string>

#include "trash/expunge.h"
#include "trash/records.h"

namespace clarn {

// Deletes the entry of `record` by renames alone, as above, in the Trash
// whose folders are open as `trash`; with `check_record`, only while its
// info file still says what was listed, and that info file goes with it.
// Done with the bytes it held, Gone (its item is no longer in `files`),
// Changed (another item or record stands under its name: it went back), or
// Failed (what is left went back to `files` with its record, or, a part
// that could not go back in its place, stays being deleted for the next
// settling; or, another action at work in the Trash folder for long, failed
// saying so, nothing moved). Nothing when this road cannot be taken (no
// locks, a name too long).
std::optional<EntryOutcome> delete_by_renames(const TrashRecord& record, const RecordTrash& trash, bool check_record,
                                              const TrashSys& sys = system_trash_sys());

// Settles what a cut left beside `files` and `info` in the open Trash
// folder `trash_fd` (whose `files` and `info` are open as `files` and
// `info`, -1 when missing), unless a program at work holds that folder:
// an item on its way out goes back to `files` with its record; one being
// deleted is deleted when `deletions` (what came into it from elsewhere is
// set aside in the private place, never deleted), and what cannot be goes
// back to `files` with its record; then the records on their way out
// (trash/record_removal.h).
// Whether an item of the name `stem` in `files` waits beside `files` and
// `info` of the open Trash folder `trash_fd` (on its way out or being
// deleted), or that cannot be told: its record is then no record of
// nothing.
bool item_waits_beside(int trash_fd, const std::string& stem, const TrashSys& sys = system_trash_sys());

void settle_items_beside(int trash_fd, int files, int info, bool deletions, const TrashSys& sys = system_trash_sys());

}  // namespace clarn
