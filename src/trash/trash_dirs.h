#pragma once
// Opening a Trash folder for writing: creating what is missing, refusing
// symbolic links and folders that belong to someone else.
#include <string>
#include <string_view>

#include "base/system_calls.h"
#include "trash/syscalls.h"

namespace clarn {

struct OpenTrash {
  std::string dir;  // the Trash folder's path
  Fd files;
  Fd info;
};

// Opens (creating it when missing) the folder `name` inside `dirfd`,
// refusing a symbolic link. On failure gives -1 with errno set.
int open_or_make_dir(int dirfd, const char* name, mode_t mode, bool create, const TrashSys& sys);

// The home Trash, created when missing. Gives 0 or an errno value.
int open_home_trash(OpenTrash& out, const TrashSys& sys);
// The Trash of the volume whose top folder is `topdir`, created when
// missing. Gives 0 or an errno value.
int open_volume_trash(std::string_view topdir, OpenTrash& out, const TrashSys& sys);

}  // namespace clarn
