#pragma once
// Acting on a Trash entry only once it is out of every other program's
// reach. Deleting it for good or putting it back first moves the item, never
// replacing, from `files` into a folder of our own beside `files` and `info`
// (`clarn-expunged`, which other tools neither list nor restore from), and
// checks there, through that folder's descriptor, that what arrived is the
// listed item; anything else goes straight back under its name. A file
// manager's Put back, `trash-restore` or `gio trash` acting at the same
// moment finds the name empty, or has its own newer item left alone.
//
// Each item taken out waits in a folder of its own (a slot) whose name says
// how far it got, so that a cut at any point is put right by the next Trash
// action or listing (finish_taken_out_items):
//   taking-{id}    the item (and maybe its info file) on its way out and
//                  not yet checked: it goes back to `files` (and `info`)
//                  under its name, and the entry is as it was listed;
//   restoring-{id} the checked item with its checked info file, being put
//                  back: while the item is there, the same; once it left
//                  for its former place, the info file goes;
//   deleting-{id}  the checked item with its info file: the user asked for
//                  it to be deleted, and the deletion is finished.
// Whatever goes back to the Trash and finds its name taken meanwhile
// (another program trashed something under it) takes the first free name,
// its info file renamed to match, so that it is listed again.
// A slot is locked while a program works in it, so that no other copy of
// the program settles it meanwhile.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/system_calls.h"
#include "trash/records.h"
#include "trash/syscalls.h"

namespace clarn {

// The folder of our own in each Trash folder.
inline constexpr const char* kTakenOutFolder = "clarn-expunged";

// The Trash folder of a record, opened as the listing opens it, with its
// `files` and `info` (`info` holds nothing when the Trash has none).
struct RecordTrash {
  Fd trash;
  Fd files;
  Fd info;
};
// Nothing, or the text of the failure.
std::optional<std::string> open_record_trash(const TrashRecord& record, RecordTrash& out,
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
  int error = 0;       // failed: the errno value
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
// not looked at nor touched.
EntryOutcome delete_entry_for_good(const TrashRecord& record, const RecordTrash& trash, bool check_record,
                                   const TrashSys& sys = system_trash_sys());

// Puts the entry of `record` back as `name` in the folder open as
// `to_folder`, never replacing: its item taken out of reach and checked
// first, as above, with its info file taken along and checked as for a
// deletion, and moved from there; then that info file is removed (one
// written since under its name, by another program, is left alone).
EntryOutcome put_entry_back(const TrashRecord& record, const RecordTrash& trash, int to_folder, const std::string& name,
                            const TrashSys& sys = system_trash_sys());

// Settles every slot that no program works in any more, in the Trash
// folders of `scope` that the listing reads: one on its way out goes back
// to `files`, one being deleted is deleted. Never touches anything else in
// those folders.
void finish_taken_out_items(const TrashSys& sys = system_trash_sys(),
                            TrashFolderScope scope = TrashFolderScope::All);

// Only the first half of that: every item on its way out goes back to
// `files`, and a deletion cut short is left for later. Bringing an item back
// takes a few renames; finishing a deletion may take as long as the folder
// is large.
void bring_back_taken_out_items(const TrashSys& sys = system_trash_sys(),
                                TrashFolderScope scope = TrashFolderScope::All);

}  // namespace clarn
