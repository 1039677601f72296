#pragma once
// Acting on a Trash entry only once it is out of every other program's
// reach. Deleting it for good or putting it back first moves the item, never
// replacing, from `files` into a slot of the Trash folder's private place
// (trash/slots.h), and checks there, through that slot's descriptor, that
// what arrived is the listed item; anything else goes straight back under
// its name. A file manager's Put back, `trash-restore` or `gio trash`
// acting at the same moment finds the name empty, or has its own newer item
// left alone. None of it needs room on the volume once a spare slot was
// made ahead: a full disk is when users clean. Where none was, a deletion
// takes its item out of reach by renames alone (trash/rename_only.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_calls.h"
#include "trash/facility.h"
#include "trash/records.h"
#include "trash/slots.h"
#include "trash/syscalls.h"

namespace clarn {

// The Trash folder of a record, opened as the listing opens it, with its
// `files` and `info` (`info` holds nothing when the Trash has none).
struct RecordTrash {
  Fd trash;
  Fd files;
  Fd info;
};
// Nothing, or the failure: NotAnswering when a mount on the way does not
// answer, else Other.
std::optional<TrashEntryFailure> open_record_trash(const TrashRecord& record, RecordTrash& out,
                                             const TrashSys& sys = system_trash_sys());

// What became of one entry.
struct EntryOutcome {
  enum class Status {
    Done,     // deleted for good, or put back
    Gone,     // its item was not in the Trash any more
    Changed,  // another item (or another record) stands under its name: nothing was done
    Failed,
  };
  Status status = Status::Failed;
  uint64_t bytes = 0;  // deleted: what the item held, measured once it was out of reach
  int error = 0;       // failed: the errno value (ENOSPC/EDQUOT: the volume is full)
  // Failed while taking the item out, said in full; empty when the
  // deletion or the final move itself failed (`error` says how).
  std::string taking_out;
};

// Deletes the entry of `record` for good: takes its item out of reach,
// checks it is the listed one (device and inode) and, with `check_record`,
// that its info file still says what was listed, takes the info file along
// and only then measures and deletes the item. A deletion that cannot be
// completed (a locked folder, a mount inside) puts what is left back as the
// entry, with its record. A gone item (with `check_record`, its record
// unchanged) loses its info file. Without `check_record` the info file is
// not looked at nor touched. A volume with no room for the private place or
// a slot (full before the program ever prepared this Trash folder) takes
// the item out of reach by renames alone (trash/rename_only.h).
EntryOutcome delete_entry_for_good(const TrashRecord& record, const RecordTrash& trash, bool check_record,
                                   const TrashSys& sys = system_trash_sys());

// Puts the entry of `record` back as `name` in the folder open as
// `to_folder`, never replacing: its item taken out of reach and checked
// first, as above, with its info file taken along and checked as for a
// deletion, and moved from there; then that info file is removed (one
// written since under its name, by another program, is left alone). On a
// volume with no room for the private place or a slot, the item moves
// home straight from `files` by a rename, which needs no room, is checked
// there to be the listed item (else it goes straight back), and then its
// info file is checked and removed (trash/record_removal.h).
EntryOutcome put_entry_back(const TrashRecord& record, const RecordTrash& trash, int to_folder, const std::string& name,
                            const TrashSys& sys = system_trash_sys());

// Settles every slot that no program works in any more, in the Trash
// folders of `scope` that the listing reads: one on its way out goes back
// to `files`, one being deleted is deleted, an empty one is a spare again.
// Never touches anything else in those folders.
void finish_taken_out_items(const TrashSys& sys = system_trash_sys(),
                            TrashFolderScope scope = TrashFolderScope::All);

// Only the first half of that: every item on its way out goes back to
// `files`, and a deletion cut short is left for later. Bringing an item back
// takes a few renames; finishing a deletion may take as long as the folder
// is large.
void bring_back_taken_out_items(const TrashSys& sys = system_trash_sys(),
                                TrashFolderScope scope = TrashFolderScope::All);

// Makes sure each Trash folder of `scope` that the listing reads has its
// private place and a spare slot (keep_spare_slot), so that the next
// deletion, Empty Trash or Put back there works on a full volume.
void keep_spare_slots(const TrashSys& sys = system_trash_sys(), TrashFolderScope scope = TrashFolderScope::All);
// The same for the Trash folder of each of `records`, each once.
void keep_spare_slots_of(const std::vector<TrashRecord>& records, const TrashSys& sys = system_trash_sys());

}  // namespace clarn
