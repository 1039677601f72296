#include "trash/syscalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace clarn {

const TrashSys& system_trash_sys() {
  static const TrashSys sys{openat_cloexec, ::renameat2, ::unlinkat, ::mkdirat, ::fstatat, read_mount_table};
  return sys;
}

}  // namespace clarn
