#include "trash/trash_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_calls.h"
#include "trash/locations.h"

namespace clarn {

int open_or_make_dir(int dirfd, const char* name, mode_t mode, bool create, const TrashSys& sys) {
  // Made only when missing: a full volume still opens what exists.
  const int fd = sys.openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd >= 0 || errno != ENOENT || !create) return fd;
  if (sys.mkdirat(dirfd, name, mode) != 0 && errno != EEXIST) return -1;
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
  out.trash = std::move(trash);
  return 0;
}

// A Trash folder that someone else owns could be read by them.
bool owned_by_me(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == ::getuid();
}

// Makes each missing folder on the way to `dir` (but `dir` itself), as a
// file manager would, following links; through the calls of `sys`, so
// that a full volume refuses them as it refuses the Trash folder. 0, or
// the errno value of the first that could not be made or looked at.
int make_parents(const std::string& dir, const TrashSys& sys) {
  const auto parts = path_components(dir);
  if (dir.empty() || dir[0] != '/') return 0;
  std::string at = "/";
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    at = join_path(at, parts[i]);
    struct stat st {};
    if (sys.fstatat(AT_FDCWD, at.c_str(), &st, 0) == 0) continue;
    if (errno != ENOENT) return errno;
    if (sys.mkdirat(AT_FDCWD, at.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

TrashFolder folder_failure(int err, std::string why) {
  TrashFolder out;
  out.error = err;
  out.why = std::move(why);
  return out;
}

}  // namespace

TrashFolder open_home_trash_folder(const std::string& dir, bool create, const TrashSys& sys) {
  const int parents = create ? make_parents(dir, sys) : 0;
  TrashFolder out;
  out.fd = Fd(open_or_make_dir(AT_FDCWD, dir.c_str(), 0700, create, sys));
  if (out.ok()) return out;
  int err = errno;
  // The folder finds no parent because one could not be made: that says
  // why (the volume is full), where "no such file" would hide it.
  if (err == ENOENT && parents != 0)
    return folder_failure(parents, "cannot open the Trash " + dir + ": " + os_error_text(parents));
  struct stat st {};
  // Opening without following fails on a link (ELOOP, or ENOTDIR with
  // O_DIRECTORY): only then is the link looked at and followed, and what
  // was opened through it is checked, whatever the link says by then.
  if ((err == ELOOP || err == ENOTDIR) && sys.fstatat(AT_FDCWD, dir.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    Fd target(sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
    if (!target.ok()) {
      err = errno;
    } else if (!owned_by_me(target.get())) {
      return folder_failure(EPERM, "the Trash folder " + dir +
                                       " is a symbolic link to a folder of another user; nothing is read from or "
                                       "moved into it: make it a folder of your own");
    } else {
      out.fd = std::move(target);
      return out;
    }
  }
  return folder_failure(err, "cannot open the Trash " + dir + ": " + os_error_text(err));
}

std::string volume_trash_path(std::string_view topdir, VolumeTrash which) {
  const std::string uid = std::to_string(::getuid());
  if (which == VolumeTrash::Shared) return join_path(join_path(topdir, ".Trash"), uid);
  return join_path(topdir, ".Trash-" + uid);
}

int open_volume_trash_folder(int top_fd, VolumeTrash which, bool create, const TrashSys& sys) {
  const std::string uid = std::to_string(::getuid());
  Fd trash;
  if (which == VolumeTrash::Shared) {
    // The shared $topdir/.Trash counts only when it is a real folder with
    // the sticky bit, so that other users cannot swap our folder inside it;
    // the folder checked is the one opened.
    Fd shared(open_or_make_dir(top_fd, ".Trash", 0, false, sys));
    if (!shared.ok()) return -1;
    struct stat st {};
    if (::fstat(shared.get(), &st) != 0) return -1;
    if (!(st.st_mode & S_ISVTX)) {
      errno = EPERM;
      return -1;
    }
    trash = Fd(open_or_make_dir(shared.get(), uid.c_str(), 0700, create, sys));
  } else {
    const std::string own = ".Trash-" + uid;
    trash = Fd(open_or_make_dir(top_fd, own.c_str(), 0700, create, sys));
  }
  if (!trash.ok()) return -1;
  if (!owned_by_me(trash.get())) {
    errno = EPERM;
    return -1;
  }
  return trash.release();
}

std::optional<TrashOpenFailure> open_home_trash(OpenTrash& out, const TrashSys& sys) {
  const std::string dir = home_trash_dir();
  TrashFolder trash = open_home_trash_folder(dir, true, sys);
  if (!trash.ok()) return TrashOpenFailure{trash.error, std::move(trash.why)};
  out.dir = dir;
  if (int err = open_inner(std::move(trash.fd), out, sys))
    return TrashOpenFailure{err, "cannot open the Trash " + dir + ": " + os_error_text(err)};
  return std::nullopt;
}

int open_volume_trash(std::string_view topdir, OpenTrash& out, const TrashSys& sys) {
  const std::string top(topdir);
  Fd top_fd(sys.openat(AT_FDCWD, top.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (!top_fd.ok()) return errno;
  Fd mine(open_volume_trash_folder(top_fd.get(), VolumeTrash::Shared, true, sys));
  if (mine.ok()) {
    out.dir = volume_trash_path(top, VolumeTrash::Shared);
    if (open_inner(std::move(mine), out, sys) == 0) return 0;
  }
  Fd trash(open_volume_trash_folder(top_fd.get(), VolumeTrash::Own, true, sys));
  if (!trash.ok()) return errno;
  out.dir = volume_trash_path(top, VolumeTrash::Own);
  return open_inner(std::move(trash), out, sys);
}

}  // namespace clarn
