#include "trash/record_removal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/system_calls.h"
#include "trash/locations.h"
#include "trash/records.h"
#include "trash/slots.h"

namespace clarn {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

// An info file opened and locked (where the file system gives locks), so
// that no other copy of the program settles it while it is worked on.
struct HeldInfoFile {
  Fd fd;
  struct stat st {};
};

// Opens `name` in the folder `dirfd` when it is a regular file of the
// user's own that no other program holds: false with errno set (EBUSY when
// another program holds it).
bool hold(int dirfd, const std::string& name, HeldInfoFile& out, const TrashSys& sys) {
  out.fd = Fd(sys.openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  if (!out.fd.ok() || ::fstat(out.fd.get(), &out.st) != 0) return false;
  if (!S_ISREG(out.st.st_mode) || out.st.st_uid != ::getuid()) {
    errno = EPERM;
    return false;
  }
  if (try_lock(out.fd.get(), sys) == LockResult::Busy) {
    errno = EBUSY;
    return false;
  }
  return true;
}

}  // namespace

bool remove_info_file(int trash_fd, int info_fd, const std::string& info_name, const InfoFileCheck& is_it,
                      const TrashSys& sys) {
  HeldInfoFile held;
  if (!hold(info_fd, info_name, held, sys)) return false;
  if (sys.renameat2(info_fd, info_name.c_str(), trash_fd, info_name.c_str(), RENAME_NOREPLACE) != 0) return false;
  // What moved is the one wanted (which the check tells by the file's
  // stamp, so that one put under its name since the file was opened is
  // not); anything else goes back (when its name was taken again
  // meanwhile, it stays for the next settling, which gives it back or
  // drops it beside the entry's own).
  if (!is_it(trash_fd)) {
    sys.renameat2(trash_fd, info_name.c_str(), info_fd, info_name.c_str(), RENAME_NOREPLACE);
    errno = ESTALE;
    return false;
  }
  // Gone meanwhile: a settling of another thread that took it for a cut's
  // leftover gave it back or removed it; either way not this removal's.
  return sys.unlinkat(trash_fd, info_name.c_str(), 0) == 0;
}

void settle_info_files_on_their_way_out(int trash_fd, int files_fd, int info_fd, const TrashSys& sys) {
  for (const auto& name : names_in(trash_fd)) {
    if (!name.ends_with(kInfoSuffix)) continue;
    const std::string stem = name.substr(0, name.size() - kInfoSuffix.size());
    if (!is_ordinary_name(stem)) continue;
    HeldInfoFile held;
    if (!hold(trash_fd, name, held, sys)) continue;
    struct stat st {};
    if (files_fd < 0) continue;
    if (sys.fstatat(files_fd, stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // Its item is listed again with it, or with the info file that
      // took its name meanwhile.
      if (info_fd < 0) continue;
      if (sys.renameat2(trash_fd, name.c_str(), info_fd, name.c_str(), RENAME_NOREPLACE) == 0 || errno != EEXIST)
        continue;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      continue;
    }
    sys.unlinkat(trash_fd, name.c_str(), 0);
  }
}

void remove_old_info_files_without_item(int trash_fd, std::chrono::seconds min_age, const TrashSys& sys) {
  Fd info(sys.openat(trash_fd, "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!info.ok()) return;
  Fd files(sys.openat(trash_fd, "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  const bool no_files = !files.ok() && errno == ENOENT;
  if (!files.ok() && !no_files) return;
  // Only "no such file" says the item is missing; and an item waiting in
  // the private place (another copy's, cut short while moving it) is not.
  auto item_missing = [&](const std::string& stem) {
    struct stat st {};
    const bool not_in_files = no_files || (sys.fstatat(files.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                                           (errno == ENOENT || errno == ENOTDIR));
    return not_in_files && !item_waits_in_a_slot(trash_fd, stem, sys);
  };
  const auto now = std::chrono::system_clock::now();
  for (const auto& name : names_in(info.get())) {
    if (!name.ends_with(kInfoSuffix)) continue;
    const std::string stem = name.substr(0, name.size() - kInfoSuffix.size());
    if (!is_ordinary_name(stem) || !item_missing(stem)) continue;
    // When it came into `info`: its change time, which no program sets
    // back (a copy keeping the times of a backup keeps its modification
    // time only).
    struct statx sx {};
    if (sys.statx(info.get(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME, &sx) != 0) continue;
    const auto arrived = std::chrono::system_clock::time_point(std::chrono::seconds(sx.stx_ctime.tv_sec));
    if (now - arrived < min_age) continue;
    Fd examined(sys.openat(info.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    const auto stamp = examined.ok() ? stamp_of_open_file(examined.get(), sys) : std::nullopt;
    if (!stamp) continue;
    remove_info_file(
        trash_fd, info.get(), name,
        [&](int trash) {
          Fd moved(sys.openat(trash, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
          return moved.ok() && stamp_of_open_file(moved.get(), sys) == stamp && item_missing(stem);
        },
        sys);
  }
}

}  // namespace clarn
