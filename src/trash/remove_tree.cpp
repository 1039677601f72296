#include "trash/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace clarn {

namespace {

// The names inside an open folder; gives an errno value on failure.
int read_names(int fd, std::vector<std::string>& names) {
  int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return errno;
  DIR* dir = ::fdopendir(dup_fd);
  if (!dir) {
    int err = errno;
    ::close(dup_fd);
    return err;
  }
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  return err;
}

}  // namespace

int remove_tree_at(int dirfd, const char* name, const TrashSys& sys) {
  struct stat st {};
  if (sys.fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return sys.unlinkat(dirfd, name, 0) == 0 ? 0 : errno;

  int first = 0;
  {
    Fd dir(sys.openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!dir.ok()) return errno;
    std::vector<std::string> names;
    first = read_names(dir.get(), names);
    for (const auto& n : names) {
      int err = remove_tree_at(dir.get(), n.c_str(), sys);
      if (err == ENOENT) err = 0;  // removed by someone else meanwhile
      if (err && !first) first = err;
    }
  }
  if (first) return first;
  return sys.unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace clarn
