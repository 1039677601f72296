#pragma once
// Opening a Trash folder: creating what is missing, refusing symbolic links
// (but the home Trash's link to a folder of the user's own) and folders
// that belong to someone else. Moving into the Trash, listing it and acting
// on its entries all open their Trash folders here, so that no side reads
// or writes a folder that another side would refuse.
#include <optional>
#include <string>
#include <string_view>

#include "base/system_calls.h"
#include "trash/syscalls.h"

namespace clarn {

struct OpenTrash {
  std::string dir;  // the Trash folder's path
  Fd trash;         // the Trash folder itself
  Fd files;
  Fd info;
};

// A Trash folder opened, or why not: `error` is the errno value (ENOENT
// when the folder does not exist) and `why` the text to show.
struct TrashFolder {
  Fd fd;
  int error = 0;
  std::string why;
  bool ok() const { return fd.ok(); }
};

// Opens (creating it when missing) the folder `name` inside `dirfd`,
// refusing a symbolic link. On failure gives -1 with errno set.
int open_or_make_dir(int dirfd, const char* name, mode_t mode, bool create, const TrashSys& sys);

// The home Trash folder at `dir` (created with its parents when missing and
// `create`; a parent that could not be made gives its own error): a real
// folder, or a symbolic link to a folder of the user's own. The freedesktop rules forbid a link only for a volume's shared
// .Trash; a link to another user's folder would hand them what the user
// deletes, and is refused.
TrashFolder open_home_trash_folder(const std::string& dir, bool create, const TrashSys& sys);

// The two Trash folders a volume may hold for the user.
enum class VolumeTrash {
  Shared,  // $topdir/.Trash/$uid, only when $topdir/.Trash is a real folder with the sticky bit
  Own,     // $topdir/.Trash-$uid
};
// That folder of the volume whose top folder is open as `top_fd` (created
// when missing and `create`), refusing a symbolic link at every step and a
// folder that is not the user's own. -1 with errno on failure.
int open_volume_trash_folder(int top_fd, VolumeTrash which, bool create, const TrashSys& sys);
// Its path under `topdir`.
std::string volume_trash_path(std::string_view topdir, VolumeTrash which);

// Why a Trash could not be opened: the errno value of the call that
// failed, and the text to show.
struct TrashOpenFailure {
  int error = 0;
  std::string why;
};
// The home Trash, created when missing (with the folders on its way), with
// its `files` and `info`. Nothing, or the failure: a folder on the way that
// could not be made says why (ENOSPC or EDQUOT on a full volume), never
// that the Trash folder's parent is missing.
std::optional<TrashOpenFailure> open_home_trash(OpenTrash& out, const TrashSys& sys);
// The Trash of the volume whose top folder is `topdir`, created when
// missing. Gives 0 or an errno value.
int open_volume_trash(std::string_view topdir, OpenTrash& out, const TrashSys& sys);

}  // namespace clarn
