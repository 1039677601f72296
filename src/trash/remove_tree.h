#pragma once
// Removing a file or a whole folder from descriptors, never following a
// symbolic link: a link found anywhere is removed itself.
#include "trash/sys.h"

namespace clarn {

// Removes `name` inside `dirfd` and, for a folder, everything below it.
// Goes on after a failure inside a folder (what could be removed stays
// removed). Gives 0, or the errno value of the first failure.
int remove_tree_at(int dirfd, const char* name, const TrashSys& sys);

}  // namespace clarn
