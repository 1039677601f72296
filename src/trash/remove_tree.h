#pragma once
// Removing a file or a whole folder that lies in a folder of our own (the
// private place of a Trash folder), from descriptors, never following a
// symbolic link (a link found anywhere is removed itself), never leaving
// the file system of that folder, and never deleting anything that no
// longer lies in it, at any depth and under any limit of open files.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "trash/syscalls.h"

namespace clarn {

// Removes `name` inside `holder` and, for a folder, everything below it.
//
// Nothing is deleted anywhere but in `holder` or in a folder lying
// directly in it, and no deletion crosses a link: each folder is opened by
// its one name in `holder` (never followed if it is a link), and its
// entries are examined and unlinked through that descriptor, each only
// while the folder's name in `holder` is still that very folder; a folder
// someone moved out of `holder` meanwhile, or swapped for a link, is left
// alone with everything in it (EAGAIN). A file, a link or anything but a
// folder is unlinked where it lies; a folder is first moved up into
// `holder` by its path from `holder` ("{folder's name}/{entry}"), which the
// system walks at the moment of the move, so that nothing of a folder
// already moved out is brought in. It takes a name of this removal's own,
// which says the holder and the inode number of the folder examined
// (taken_up_name); what arrives is checked to be that folder, in a folder
// still in `holder`, and anything else is never taken for it: an entry
// taken from a folder moved out in that instant goes straight back into
// that folder; something brought through a link swapped in for the folder
// goes back by the same path, or stays under its name (came_from_elsewhere);
// only a link swapped in for the entry itself, which lay in the folder, is
// removed, itself. Then the folder examined is emptied the same way and
// removed.
//
// `holder` never has to grow (a full volume could not give it a block):
// folders are emptied one at a time, deepest first; the subfolders that
// hold folders of their own are taken last, and a folder whose last entry
// was moved up is empty and is removed at once. So `holder` holds at any
// time only the folders still waiting for another subfolder of theirs to
// be deleted: along a chain of any depth, none but the one being emptied.
// As a move never crosses file systems, and nothing of another device is
// unlinked, a file system mounted inside is left whole (EBUSY); one whose
// mount was found not answering is not even examined
// (disk/mount_probe.h: left_out_entry).
//
// An empty folder that may not be written in cannot be moved (its ".."
// would change); it is removed where it is, through its folder's
// descriptor, and only while that folder's name in `holder` is still the
// folder emptied.
//
// Goes on after a failure (what could be removed stays removed). What could
// not be removed is put back where it was, so that the tree keeps its shape
// below `name` but for the folders that went once their last entry was
// moved up: what they held goes back in their place, under their name (the
// item's own name for the item). `kept_whole`, when given, tells whether
// that worked for all of it (false when a part stays in `holder` under a
// name of its own). `freed`, when given, gets the allocated bytes of what
// was removed, counted as the sizes on disk count them (disk/size.h: each
// file's and folder's blocks, a file of several links once), from the
// examination each entry gets on its way anyway: removing a whole tree
// measures it too. Gives 0, or the errno value of the first failure; EINVAL
// for a name that is not one ordinary name.
int remove_tree_at(int holder, const char* name, const TrashSys& sys, bool* kept_whole = nullptr,
                   uint64_t* freed = nullptr);

// The name a folder of inode number `inode` takes when it is moved up into
// the holder of inode number `holder`: "~{holder}~{inode}", or
// "~{holder}~{inode}~{attempt}" when that is taken. A name of the removal's
// own for that holder: an entry of the user's named "~7" or "~12" is no
// name of it, and is deleted as the rest of the item is.
std::string taken_up_name(ino_t holder, ino_t inode, int attempt = 0);

// Which names a settling takes for names the removal gave.
enum class TakenUpNames {
  Own,          // only taken_up_name's, for `holder`
  OwnAndOlder,  // also "~{inode}" and "~{inode}.{n}", which earlier versions gave in slots
};

// Whether `name` is of the form of a name the removal gives in `holder`
// (as `names` says), whatever now lies under it.
bool is_taken_up_name(int holder, const char* name, TakenUpNames names = TakenUpNames::Own);

// Whether `name` in `holder` is a name the removal gives there (as
// `names` says) that is not the folder it says: something that came from
// elsewhere through a link swapped in for one of the item's folders, in
// the instant it was moved, and that a cut kept from going back. It is no
// part of the item, and is never to be deleted with it.
bool came_from_elsewhere(int holder, const char* name, const TrashSys& sys,
                         TakenUpNames names = TakenUpNames::Own);

// Takes an entry that came from elsewhere out of the folder open as
// `folder`, never deleting it; true once it is out.
using SetAsideEntry = std::function<bool(int folder, const std::string& entry)>;

// Deletes the folder `name` of the folder open as `parent` from within: each
// entry in it as remove_tree_at deletes an item, with that folder itself as
// the holder their subfolders are moved up into, and then the folder, so
// that nothing of it ever lies anywhere but in it. A fresh deletion
// (`set_aside` null) takes every entry for the user's, whatever its name.
// Finishing one that a cut left (`set_aside` given), an entry that
// came_from_elsewhere (as `names` says) goes to `set_aside` instead, never
// deleted. 0, or the errno value of the first failure (the folder then
// stays, with what it still holds in its shape where `kept_whole` says so);
// `kept_whole` and `freed` as for remove_tree_at.
int remove_folder_from_within(int parent, const char* name, const TrashSys& sys, bool* kept_whole = nullptr,
                              uint64_t* freed = nullptr, const SetAsideEntry* set_aside = nullptr,
                              TakenUpNames names = TakenUpNames::Own);

}  // namespace clarn
