// The Trash move opens the folder holding the path without following a link
// in its last component. A folder higher up may still have been swapped for
// a link between the check and the move; comparing where the opened folder
// really lies with where the check found it closes that gap, since all the
// move does afterwards works from that descriptor.
#include "clean/checked_move.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "protect.h"
#include "trash/locations.h"

namespace clarn {

namespace {

std::string folder_of(std::string_view path) {
  const auto parts = path_components(path);
  std::string folder = "/";
  for (size_t i = 0; i + 1 < parts.size(); ++i) folder = join_path(folder, parts[i]);
  return folder;
}

}  // namespace

std::variant<TrashedItem, std::string> move_checked_path(const std::string& written, const std::string& checked,
                                                         const TrashSys& sys) {
  const std::string written_folder = folder_of(written);
  const std::string checked_folder = folder_of(checked);
  if (path_components(written).empty() || path_components(checked).empty() ||
      path_components(written).back() != path_components(checked).back())
    return "cannot move " + written + ": it is not the entry that was checked";

  TrashSys guarded = sys;
  auto first = std::make_shared<bool>(true);
  guarded.openat = [base = sys.openat, first, written_folder, checked_folder](int dirfd, const char* path, int flags,
                                                                             mode_t mode) {
    const bool is_parent = *first && dirfd == AT_FDCWD && same_path(path, written_folder);
    const int fd = base(dirfd, path, flags, mode);
    if (!is_parent || fd < 0) return fd;
    *first = false;
    if (same_path(fd_path(fd), checked_folder)) return fd;
    ::close(fd);
    errno = ELOOP;  // only a link swapped in on the way can lead elsewhere
    return -1;
  };
  return trash_move(written, guarded);
}

}  // namespace clarn
