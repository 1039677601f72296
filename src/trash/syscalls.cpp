#include "trash/syscalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace clarn {

const TrashSys& system_trash_sys() {
  static const TrashSys sys{openat_cloexec, ::renameat2, ::unlinkat, ::mkdirat, ::fstatat, read_mount_table, ::flock, ::statx};
  return sys;
}

}  // namespace clarn
