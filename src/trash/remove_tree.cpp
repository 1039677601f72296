#include "trash/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "disk/folder_walk.h"
#include "trash/locations.h"

namespace clarn {

namespace {

// The file system a folder lies on: its device and, where the system tells
// it, the mount it is reached through. A folder bound from elsewhere on the
// same device shares the device but is a mount of its own.
struct FileSystemId {
  dev_t device = 0;
  uint64_t mount = 0;
  bool has_mount = false;
};

bool file_system_of(int fd, FileSystemId& out) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0) return false;
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.has_mount = (sx.stx_mask & STATX_MNT_ID) != 0;
  out.mount = sx.stx_mnt_id;
  return true;
}

bool same_file_system(int fd, const FileSystemId& home) {
  FileSystemId here;
  if (!file_system_of(fd, here) || here.device != home.device) return false;
  return !here.has_mount || !home.has_mount || here.mount == home.mount;
}

// All the names inside an open folder, read before anything in it changes;
// gives an errno value when the listing fails.
int read_names(int fd, FolderNames& names) {
  FolderStream listing = FolderStream::copy_of(fd);
  while (const dirent* e = listing.next())
    if (is_ordinary_name(e->d_name)) names.add(e->d_name);
  return listing.error();
}

// Empties every folder of the tree and removes it, never leaving the file
// system of the folder that holds the item: a mount point met inside is
// left alone, with everything on it, and reported as busy (the system's
// own answer to removing a mount point).
struct RemoveVisitor {
  static constexpr bool kLeaves = true;
  const TrashSys& sys;
  FileSystemId home;
  int first = 0;  // the first failure

  // Something removed by someone else meanwhile is no failure.
  void note(int err) {
    if (err && err != ENOENT && !first) first = err;
  }
  void enter(WalkLevel& level) {
    const int fd = level.folder.get();
    FolderNames names;
    note(read_names(fd, names));
    for (size_t i = 0; i < names.count(); ++i) {
      const char* name = names.name(i);
      struct stat st {};
      if (sys.fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) note(errno);
      else if (S_ISDIR(st.st_mode)) level.subfolders.add(name);
      else if (sys.unlinkat(fd, name, 0) != 0) note(errno);
    }
  }
  HeldFolder open(int parent, const char* name) {
    HeldFolder fd(sys.openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!fd.ok()) {
      note(errno);
      return {};
    }
    if (!same_file_system(fd.get(), home)) {
      note(EBUSY);
      return {};
    }
    return fd;
  }
  void leave(int parent, const char* name) {
    if (sys.unlinkat(parent, name, AT_REMOVEDIR) != 0) note(errno);
  }
  bool stop() const { return false; }
  // A folder moved away while its tree was being deleted: what is left of
  // it stays, and trying again deletes it.
  void lost() { note(EAGAIN); }
};

}  // namespace

int remove_tree_at(int dirfd, const char* name, const TrashSys& sys) {
  if (!is_ordinary_name(name)) return EINVAL;
  struct stat st {};
  if (sys.fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return sys.unlinkat(dirfd, name, 0) == 0 ? 0 : errno;

  RemoveVisitor visitor{sys, {}};
  if (!file_system_of(dirfd, visitor.home)) return errno;
  HeldFolder root(sys.openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!root.ok()) return errno;
  if (!same_file_system(root.get(), visitor.home)) return EBUSY;
  walk_folder_tree(std::move(root), visitor);
  if (visitor.first) return visitor.first;
  return sys.unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace clarn
