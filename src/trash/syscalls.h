#pragma once
// The system calls the Trash code makes, gathered in one struct so that a
// test can swap one of them and inject a single failure (EXDEV, EACCES,
// EEXIST, ...). Each behaves like the call it is named after: -1 and errno
// on failure.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
};

// The real calls and the real mount table.
const TrashSys& system_trash_sys();

// "<system text> (os error N)", e.g. "Permission denied (os error 13)".
std::string os_error_text(int err);

// An owned descriptor, closed when it goes away.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

// The path the kernel gives for an open descriptor (its real location).
std::string fd_path(int fd);

}  // namespace clarn
