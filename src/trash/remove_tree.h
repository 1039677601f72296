#pragma once
// Removing a file or a whole folder that lies in a folder of our own (the
// private place of a Trash folder), from descriptors, never following a
// symbolic link (a link found anywhere is removed itself), never leaving
// the file system of that folder, and never deleting anything that no
// longer lies in it, at any depth and under any limit of open files.
#include <cstdint>

#include "trash/syscalls.h"

namespace clarn {

// Removes `name` inside `holder` and, for a folder, everything below it.
//
// Nothing is deleted anywhere but in `holder` or in a folder lying
// directly in it: every action on an entry of a folder goes by its path
// from `holder` ("{folder's name}/{entry}"), which the system walks at the
// moment of the action, so that a folder someone moved out of `holder`
// meanwhile is not found, and nothing where it now lies is touched (it is
// left alone with everything in it: EAGAIN). A file, a link or anything but
// a folder is unlinked where it lies; a folder is first moved up into
// `holder` under a fresh name (never replacing), and emptied the same way
// once the folder it came from is checked to still lie in `holder` (an
// entry taken from a folder moved out in that instant goes straight back),
// then removed. Folders are emptied one at a time, deepest first, so that
// `holder` never holds more of them than the tree is deep and never has to
// grow (a full volume could not give it a block). As a move never crosses
// file systems, and nothing of another device is unlinked, a file system
// mounted inside is left whole (EBUSY).
//
// An empty folder that may not be written in cannot be moved (its ".."
// would change); it is removed where it is, by its path from `holder`, and
// only while its folder's name there is still the folder emptied.
//
// Goes on after a failure (what could be removed stays removed). What could
// not be removed is put back where it was, so that the tree keeps its shape
// below `name`; `kept_whole`, when given, tells whether that worked for all
// of it (false when a part stays in `holder` under a name of its own).
// `freed`, when given, gets the allocated bytes of what was removed,
// counted as the sizes on disk count them (disk/size.h: each file's and
// folder's blocks, a file of several links once), from the examination each
// entry gets on its way anyway: removing a whole tree measures it too.
// Gives 0, or the errno value of the first failure; EINVAL for a name that
// is not one ordinary name.
int remove_tree_at(int holder, const char* name, const TrashSys& sys, bool* kept_whole = nullptr,
                   uint64_t* freed = nullptr);

}  // namespace clarn
