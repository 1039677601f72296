#pragma once
// An item deleted for good on a volume that was full before the program
// ever prepared its Trash folder, when there is room for the private place
// but none for a slot in it.
//
// The records of the items the user asked to delete give back the room:
// one is enough for the private place, and a second for a slot. When the
// action has only one record to give, the item waits in the private place
// itself (trash/slots.h), under its own name in `files` behind a prefix
// that says its state: it is moved there from `files`, checked there to be
// the listed item (device and inode), and only then deleted. A file is
// removed at once; a folder is first renamed to say it is being deleted,
// and emptied with itself as the folder that its subfolders are moved up
// into, so that nothing but the item is ever in the private place.
//
// Lone items are worked on and settled only under the lock of the private
// place (and, within this process, its hold), so that no settling moves
// one while an action works on it. Where the file system gives no locks,
// no item waits alone.
#include <optional>

#include "trash/expunge.h"
#include "trash/records.h"

namespace clarn {

// Deletes the item of `record`, whose info file is gone already (given up
// for the room), through the private place open as `place` in the Trash
// whose `files` and `info` are open: Done with the bytes it held, Gone,
// Changed (another item stood under its name: it went back), or Failed
// (what is left went back to `files`, or, a part that could not go back,
// stays being deleted for the next settling). Nothing when the item cannot
// wait alone here (no locks, a name too long for its prefix, another
// program at work in the place).
std::optional<EntryOutcome> delete_alone(const TrashRecord& record, const RecordTrash& trash, int place,
                                         const TrashSys& sys = system_trash_sys());

// Settles the lone items of the private place open as `place` once no
// program works there: an item on its way out goes back to `files` (with
// `info` open as `info`, so that it never takes a name an info file
// claims), and a folder being deleted is deleted when `deletions`.
void settle_lone_items(int place, int files, int info, bool deletions, const TrashSys& sys);

}  // namespace clarn
