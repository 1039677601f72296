#pragma once
// The system calls the Trash code makes, gathered in one struct so that a
// test can swap one of them and inject a single failure (EXDEV, EACCES,
// EEXIST, ...). Each behaves like the call it is named after: -1 and errno
// on failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/system_calls.h"
#include "disk/bounded_work.h"
#include "disk/mount_table.h"

namespace clarn {

struct TrashSys {
  std::function<int(int dirfd, const char* path, int flags, mode_t mode)> openat;
  std::function<int(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags)>
      renameat2;
  std::function<int(int dirfd, const char* path, int flags)> unlinkat;
  std::function<int(int dirfd, const char* path, mode_t mode)> mkdirat;
  std::function<int(int dirfd, const char* path, struct stat* st, int flags)> fstatat;
  // The mounted file systems, used to find the top folder of a volume.
  std::function<std::vector<MountEntry>()> mount_points;
  std::function<int(int fd, int operation)> flock;
  // Also what fstatat cannot tell: a file's birth time.
  std::function<int(int dirfd, const char* path, int flags, unsigned mask, struct statx* st)> statx;
};

// The real calls and the real mount table.
const TrashSys& system_trash_sys();

// The calls of `sys`, each counted as a step of `progress` once it has
// returned, so that the wait for a work on a mount that may stop
// answering (disk/bounded_work.h) sees it go on. They hold `progress`:
// a work left to itself may make them long after its caller went on.
TrashSys counted_trash_sys(const TrashSys& sys, std::shared_ptr<WorkProgress> progress);

}  // namespace clarn
