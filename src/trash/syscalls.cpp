/*
 * Gives the Trash code its sets of calls: the real calls, built once, and a copy of any set in
 * which openat, renameat2, unlinkat, mkdirat, fstatat and statx each count a step of a shared
 * progress once they return. The mount table and flock pass through unchanged.
 */
#include "trash/syscalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace clarn {

const TrashSys& system_trash_sys() {
  // This is aggregate initialization, so the calls must stay in the order of the fields of
  // TrashSys.
  static const TrashSys sys{openat_cloexec, ::renameat2, ::unlinkat, ::mkdirat, ::fstatat, read_mount_table, ::flock, ::statx};
  return sys;
}

TrashSys counted_trash_sys(const TrashSys& sys, std::shared_ptr<WorkProgress> progress) {
  TrashSys out = sys;
  // Each lambda captures this pointer by copy, so every wrapped call keeps the progress alive.
  const std::shared_ptr<WorkProgress>& p = progress;
  out.openat = [f = sys.openat, p](int dir, const char* path, int flags, mode_t mode) {
    // The inner call runs first, and its result is returned as it came.
    const int r = f(dir, path, flags, mode);
    p->step();
    return r;
  };
  out.renameat2 = [f = sys.renameat2, p](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    const int r = f(from_dir, from, to_dir, to, flags);
    p->step();
    return r;
  };
  out.unlinkat = [f = sys.unlinkat, p](int dir, const char* path, int flags) {
    const int r = f(dir, path, flags);
    p->step();
    return r;
  };
  out.mkdirat = [f = sys.mkdirat, p](int dir, const char* path, mode_t mode) {
    const int r = f(dir, path, mode);
    p->step();
    return r;
  };
  out.fstatat = [f = sys.fstatat, p](int dir, const char* path, struct stat* st, int flags) {
    const int r = f(dir, path, st, flags);
    p->step();
    return r;
  };
  out.statx = [f = sys.statx, p](int dir, const char* path, int flags, unsigned mask, struct statx* st) {
    const int r = f(dir, path, flags, mask, st);
    p->step();
    return r;
  };
  return out;
}

}  // namespace clarn
