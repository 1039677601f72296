// The path safety check judged a path by its text; between the check and
// the move a folder on the way may have been swapped for a link. The move
// opens the folder holding the path without following a link in its last
// component, compares where that folder really lies with where the check
// found it, and then moves the entry of that open folder, so that what
// moves is what was checked.
#include "clean/checked_move.h"

#include <fcntl.h>

#include <cerrno>

#include "base/system_calls.h"
#include "disk/path_compare.h"
#include "trash/locations.h"

namespace clarn {

std::variant<TrashedItem, std::string> move_checked_path(const std::string& written, const std::string& checked,
                                                         const TrashSys& sys, TrashFailureKind* kind) {
  if (kind) *kind = TrashFailureKind::Other;
  const auto written_parts = path_components(written);
  const auto checked_parts = path_components(checked);
  if (written.empty() || written[0] != '/' || written_parts.empty() || checked_parts.empty() ||
      written_parts.back() != checked_parts.back())
    return "cannot move " + written + ": it is not the entry that was checked";
  if (has_dot_dot(written)) return "path contains '..': " + written;
  const std::string folder = folder_of(written);
  Fd parent(sys.openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!parent.ok()) return "cannot open the folder " + folder + ": " + os_error_text(errno);
  // Only a link swapped in on the way can lead elsewhere.
  if (!same_path(fd_path(parent.get()), folder_of(checked)))
    return "cannot open the folder " + folder + ": " + os_error_text(ELOOP);
  return trash_move_at(parent.get(), written_parts.back(), sys, kind);
}

}  // namespace clarn
