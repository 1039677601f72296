#pragma once
// What an earlier version left of an item that waited alone in the private
// place (trash/slots.h) when a cut came: on a volume that was full before
// the program ever prepared its Trash folder, it gave up the records of the
// items asked for to make room for that place, and the one item of the
// action then waited in the place itself, under its own name in `files`
// behind a prefix that says its state:
//   lone-taking-{name}   on its way out and not yet checked: it goes back
//                        to `files` as {name};
//   lone-deleting-{name} the checked folder, being emptied with itself as
//                        the folder its subfolders were moved up into: the
//                        deletion is finished.
// No item waits there any more (a full volume is now worked on by renames
// alone, trash/rename_only.h); these are only settled, under the hold of
// the private place (trash/folder_hold.h).

namespace clarn {

struct TrashSys;

// Settles the lone items of the private place open as `place` once no
// program works there: an item on its way out goes back to `files` (with
// `info` open as `info`, so that it never takes a name an info file
// claims), and a folder being deleted is deleted when `deletions`; what
// came into it from elsewhere is set aside in the place, never deleted,
// and what cannot be deleted goes back to `files`, listed again.
void settle_lone_items(int place, int files, int info, bool deletions, const TrashSys& sys);

}  // namespace clarn
