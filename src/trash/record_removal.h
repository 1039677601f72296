#pragma once
// Removing an info file of a Trash folder, and settling one that a cut left
// on its way out.
//
// An info file is removed only once it is out of every other program's
// reach and checked there. It is opened and locked first, then moved from
// `info` into the Trash folder itself, beside `files` and `info`, under its
// own name: a place that no Trash program lists or writes in. There it is
// checked, through that name, to be the one wanted; only then is it
// removed. Anything else goes back to
// `info`. Removing info files is how an action on a full volume that the
// program never prepared wins the room it needs (each gives back a block
// and an inode), how putting back an item by a plain rename ends, and how
// Empty Trash clears the records whose item is long gone.
#include <chrono>
#include <functional>
#include <string>

#include "trash/syscalls.h"

namespace clarn {

// Asked with the open Trash folder once the info file lies there under its
// own name: whether it is the one to remove, by its stamp (records.h) and
// anything else that matters, so that a file put under its name since it
// was opened is never taken for it.
using InfoFileCheck = std::function<bool(int trash_fd)>;

// Removes the info file `info_name` of the `info` folder open as `info_fd`
// of the Trash folder open as `trash_fd`, as above: only a regular file of
// the user's own that no other program holds locked, and only once
// `is_it` says it is the one. True once removed; else false with errno
// set (ESTALE: it was not the one, and it went back to `info`).
bool remove_info_file(int trash_fd, int info_fd, const std::string& info_name, const InfoFileCheck& is_it,
                      const TrashSys& sys);

// Settles each info file that a cut left on its way out in the open Trash
// folder `trash_fd` (whose `files` and `info` are open; -1 when missing),
// unless a program at work holds it: while the item of its name is in
// `files`, it goes back to `info` (the entry is as it was), unless an info
// file of that name is there again (which the entry then has, and this one
// goes); else its item was deleted or put back, and it goes.
void settle_info_files_on_their_way_out(int trash_fd, int files_fd, int info_fd, const TrashSys& sys);

// Removes each info file of the open Trash folder `trash_fd` whose item is
// not in `files` and that came into `info` at least `min_age` ago: a
// record of nothing, which no listing shows but other Trash programs do.
// A younger one is left, as a move under way writes the info file before
// its item arrives. Only a regular file of the user's own named as an info
// file, and only while it is the very file examined and its item is still
// missing (checked once it is out of reach, as above).
void remove_old_info_files_without_item(int trash_fd, std::chrono::seconds min_age, const TrashSys& sys);

}  // namespace clarn
