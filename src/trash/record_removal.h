#pragma once
// Removing an info file of a Trash folder, and settling one that a cut left
// on its way out.
//
// An info file is removed only once it is out of every other program's
// reach and checked there. It is opened and locked first, then moved from
// `info` into the Trash folder itself, beside `files` and `info`, under a
// name of ours that says it is a record on its way out ("clarn-rec.{name}"
// for the info file of the item {name}): a place that no Trash program
// lists or writes in, and a name that no file of the user's has. There it
// is checked, through that name, to be the one wanted; only then is it
// removed. Anything else goes back to `info`. This is how putting back an
// item by a plain rename ends, and how Empty Trash clears the records whose
// item is long gone. A record that waits there for its item to be deleted
// (trash/rename_only.h) carries the same name.
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "trash/syscalls.h"

namespace clarn {

// "clarn-rec.{stem}", the name of the info file of the item {stem} on its
// way out. It always fits: an info file's own name is longer.
std::string record_on_its_way(std::string_view stem);
// The stem such a name says; nothing for any other name.
std::optional<std::string> stem_of_record_on_its_way(std::string_view name);

// Asked with the open Trash folder once the info file lies there under its
// name of ours (`name`): whether it is the one to remove, by its stamp
// (records.h) and anything else that matters, so that a file put under its
// name since it was opened is never taken for it.
using InfoFileCheck = std::function<bool(int trash_fd, const std::string& name)>;

// Removes the info file of the item `stem` from the `info` folder open as
// `info_fd` of the Trash folder open as `trash_fd`, as above: only a
// regular file of the user's own that no other program holds locked, and
// only once `is_it` says it is the one. True once removed; else false with
// errno set (ESTALE: it was not the one, and it went back to `info`).
bool remove_info_file(int trash_fd, int info_fd, const std::string& stem, const InfoFileCheck& is_it,
                      const TrashSys& sys);

// Settles each record that a cut left on its way out in the open Trash
// folder `trash_fd` (whose `files` and `info` are open; -1 when missing),
// unless a program at work holds it, or its item waits beside it (its stem
// is in `waiting`: it is settled with that item). While its item is in
// `files`, it goes back to `info` (the entry is as it was), unless an info
// file of that name is there again (which the entry then has, and this one
// goes); once its item is known to be gone from `files` (deleted or put
// back), it goes. An item that cannot be examined keeps its record.
//
// An earlier version moved a record on its way out beside `files` and
// `info` under its own name ("{name}.trashinfo"). Such a file is no name of
// ours, and may be the user's: it goes back to `info` only when it is
// certainly a record left there, that is a regular file of the user's own
// that reads as a Trash info file, while its item is in `files` with no
// record in `info`. Anything else is left as it is, and no such file is
// ever removed.
void settle_records_on_their_way_out(int trash_fd, int files_fd, int info_fd, const std::set<std::string>& waiting,
                                     const TrashSys& sys);

// Removes each info file of the open Trash folder `trash_fd` whose item is
// not in `files` and that came into `info` at least `min_age` ago: a
// record of nothing, which no listing shows but other Trash programs do.
// A younger one is left, as a move under way writes the info file before
// its item arrives. Only a regular file of the user's own named as an info
// file, and only while it is the very file examined and its item is still
// missing (checked once it is out of reach, as above); an item that cannot
// be examined is not missing.
void remove_old_info_files_without_item(int trash_fd, std::chrono::seconds min_age, const TrashSys& sys);

}  // namespace clarn
