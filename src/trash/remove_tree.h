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
// Nothing is deleted anywhere but directly in `holder`: every entry of a
// folder is first moved up into `holder` under a fresh name (never
// replacing), and only then unlinked there or, for a folder, emptied the
// same way and removed. After each move, the folder it came from is checked
// to still lie in `holder`: an entry pulled in from a folder that someone
// moved out meanwhile goes straight back, and that folder is left alone
// with everything in it (EAGAIN). As a move never crosses file systems, a
// file system mounted inside is left whole (EBUSY), and nothing of another
// file system is ever deleted.
//
// An empty folder that may not be written in cannot be moved (its ".."
// would change); it is removed where it is, through its folder's name in
// `holder` walked by the system at that moment, and only while that name is
// still the folder emptied: a folder moved out meanwhile is never reached.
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
