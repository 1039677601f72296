#include "trash/trash_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/system_calls.h"
#include "trash/locations.h"

namespace clarn {

int open_or_make_dir(int dirfd, const char* name, mode_t mode, bool create, const TrashSys& sys) {
  if (create && sys.mkdirat(dirfd, name, mode) != 0 && errno != EEXIST) return -1;
  return sys.openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
}

namespace {

// Opens `files` and `info` inside an open Trash folder.
int open_inner(Fd trash, OpenTrash& out, const TrashSys& sys) {
  Fd files(open_or_make_dir(trash.get(), "files", 0700, true, sys));
  if (!files.ok()) return errno;
  Fd info(open_or_make_dir(trash.get(), "info", 0700, true, sys));
  if (!info.ok()) return errno;
  out.files = std::move(files);
  out.info = std::move(info);
  return 0;
}

// A Trash folder that someone else owns could be read by them.
bool owned_by_me(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == ::getuid();
}

}  // namespace

int open_home_trash(OpenTrash& out, const TrashSys& sys) {
  const std::string dir = home_trash_dir();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
  Fd trash(open_or_make_dir(AT_FDCWD, dir.c_str(), 0700, true, sys));
  if (!trash.ok()) return errno;
  out.dir = dir;
  return open_inner(std::move(trash), out, sys);
}

int open_volume_trash(std::string_view topdir, OpenTrash& out, const TrashSys& sys) {
  const std::string top(topdir);
  Fd top_fd(sys.openat(AT_FDCWD, top.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (!top_fd.ok()) return errno;
  const std::string uid = std::to_string(::getuid());

  // The shared $topdir/.Trash counts only when it is a real folder with the
  // sticky bit, so that other users cannot swap our folder inside it.
  struct stat st {};
  if (sys.fstatat(top_fd.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      (st.st_mode & S_ISVTX)) {
    Fd shared(open_or_make_dir(top_fd.get(), ".Trash", 0, false, sys));
    if (shared.ok()) {
      Fd mine(open_or_make_dir(shared.get(), uid.c_str(), 0700, true, sys));
      if (mine.ok() && owned_by_me(mine.get())) {
        out.dir = join_path(join_path(top, ".Trash"), uid);
        if (open_inner(std::move(mine), out, sys) == 0) return 0;
      }
    }
  }
  const std::string own = ".Trash-" + uid;
  Fd trash(open_or_make_dir(top_fd.get(), own.c_str(), 0700, true, sys));
  if (!trash.ok()) return errno;
  if (!owned_by_me(trash.get())) return EPERM;
  out.dir = join_path(top, own);
  return open_inner(std::move(trash), out, sys);
}

}  // namespace clarn
