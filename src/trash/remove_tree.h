#pragma once
// Removing a file or a whole folder from descriptors, never following a
// symbolic link (a link found anywhere is removed itself) and never leaving
// the file system of the folder that holds it, at any depth and under any
// limit of open files.
#include "trash/sys.h"

namespace clarn {

// Removes `name` inside `dirfd` and, for a folder, everything below it.
// Goes on after a failure inside a folder (what could be removed stays
// removed). A file system mounted inside is left whole, and the removal
// fails with EBUSY. Gives 0, or the errno value of the first failure;
// EINVAL for a name that is not one ordinary name.
int remove_tree_at(int dirfd, const char* name, const TrashSys& sys);

}  // namespace clarn
