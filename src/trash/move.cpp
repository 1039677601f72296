// Moving one path into the Trash.
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "base/system_calls.h"
#include "disk/mount_probe.h"
#include "disk/path_compare.h"
#include "trash/facility.h"
#include "trash/info_file.h"
#include "trash/locations.h"
#include "trash/slots.h"
#include "trash/trash_dirs.h"

namespace clarn {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr int kMaxAttempts = 10000;

std::string relative_to(std::string_view path, std::string_view top) {
  const auto parts = path_components(path);
  const size_t skip = path_components(top).size();
  std::string out;
  for (size_t i = skip; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

// Why a move failed: its text, and its kind as the error number told it,
// so that no one has to read the kind back out of the text.
struct MoveFailure {
  TrashFailureKind kind = TrashFailureKind::Other;
  std::string text;
};
using Moved = std::variant<TrashedItem, MoveFailure>;

MoveFailure other(std::string text) { return {TrashFailureKind::Other, std::move(text)}; }
MoveFailure not_answering(std::string text) { return {TrashFailureKind::NotAnswering, std::move(text)}; }
// A failure of the system call that gave `err`, with `text` to show.
MoveFailure failed_with(int err, std::string text) {
  return {is_disk_full(err) ? TrashFailureKind::DiskFull : TrashFailureKind::Other, std::move(text)};
}
MoveFailure fail(std::string_view what, std::string_view path, int err) {
  return failed_with(err, std::string(what) + " " + std::string(path) + ": " + os_error_text(err));
}

// The answer of the public calls: the failure's text, its kind told apart.
std::variant<TrashedItem, std::string> told(Moved moved, TrashFailureKind* kind) {
  if (auto* item = std::get_if<TrashedItem>(&moved)) return std::move(*item);
  auto& failure = std::get<MoveFailure>(moved);
  if (kind) *kind = failure.kind;
  return std::move(failure.text);
}

// Creates the info file under a name free in both `files` and `info`, then
// renames the item in. A name taken meanwhile moves on to the next one.
Moved move_into(OpenTrash& trash, int parent_fd, const std::string& name,
                                                 const std::string& shown_name, const std::string& info_path_field,
                                                 const TrashSys& sys, const TrashInfoWatch& watch) {
  const std::string info_text = format_trash_info(info_path_field, static_cast<int64_t>(std::time(nullptr)));
  for (int n = 1; n <= kMaxAttempts; ++n) {
    const std::string cand = trash_candidate_name(shown_name, n);
    const std::string info_name = cand + std::string(kInfoSuffix);
    struct stat st {};
    if (sys.fstatat(trash.files.get(), cand.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) return fail("cannot look into", join_path(trash.dir, "files"), errno);
    if (watch.before) watch.before(trash.info.get(), info_name, cand, info_text);
    Fd info(sys.openat(trash.info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!info.ok()) {
      if (errno == EEXIST) continue;
      return fail("cannot create the information file in", join_path(trash.dir, "info"), errno);
    }
    // Told before the text is written: a cut while it is written leaves a
    // file the watcher knows.
    if (watch.made) watch.made(trash.info.get(), info_name, info.get());
    errno = 0;
    if (!write_all(info.get(), info_text) || ::fsync(info.get()) != 0) {
      const int err = errno ? errno : EIO;
      sys.unlinkat(trash.info.get(), info_name.c_str(), 0);
      return fail("cannot write the information file in", join_path(trash.dir, "info"), err);
    }
    info = Fd();
    if (sys.renameat2(parent_fd, name.c_str(), trash.files.get(), cand.c_str(), RENAME_NOREPLACE) == 0)
      return TrashedItem{join_path(join_path(trash.dir, "files"), cand),
                         join_path(join_path(trash.dir, "info"), info_name)};
    const int err = errno;
    sys.unlinkat(trash.info.get(), info_name.c_str(), 0);
    if (err == EEXIST) continue;
    if (err == EXDEV)
      return other("cannot move " + shown_name + " into " + trash.dir +
                   " without copying it (another file system): " + os_error_text(err));
    return fail("cannot move " + shown_name + " into", trash.dir, err);
  }
  return other("no free name left for " + shown_name + " in " + trash.dir);
}

// trash_move_at_as, with its failure's kind.
Moved move_entry(int parent_fd, std::string_view entry, std::string_view original_name, const TrashSys& sys,
                 const TrashInfoWatch& watch) {
  const std::string name(entry);
  if (!is_ordinary_name(name)) return other("not a name inside a folder: " + name);
  const std::string recorded(original_name);
  if (!is_ordinary_name(recorded)) return other("not a name inside a folder: " + recorded);
  // Everything below works from this descriptor, so what moves is the entry
  // found in the folder that was opened, whatever happens to the path text.
  const std::string real_parent = fd_path(parent_fd);
  if (real_parent.empty() || real_parent[0] != '/') return other("cannot tell where " + name + " lies");
  const std::string original = join_path(real_parent, recorded);
  // The mount table first, which never waits: a mount point cannot move
  // into any Trash, and examining one that does not answer would wait for
  // good.
  MountWatch mounts(sys.mount_points());
  const std::string entry_path = join_path(real_parent, name);
  for (const auto& m : mounts.table())
    if (same_path(m.mount_point, entry_path))
      return other("cannot move " + entry_path + " into the Trash: another file system is mounted there");
  struct stat st {};
  if (sys.fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail("cannot examine", entry_path, errno);

  const std::string item_top = mount_top_of(original, mounts.table());
  // Which Trash the item goes to depends on where the home Trash really
  // lies: it is looked at only while every mount on its way answers. One
  // that does not leaves the choice unknown, and nothing moves.
  const std::string home_trash = home_trash_dir();
  std::string silent;
  const auto home_real = mounts.resolve(home_trash, &silent);
  if (!home_real) return not_answering("cannot open the Trash " + home_trash + ": " + not_answering_reason(silent));
  const bool to_home = mount_top_of(*home_real, mounts.table()) == item_top;

  OpenTrash trash;
  if (to_home) {
    if (auto failed = open_home_trash(trash, sys)) return failed_with(failed->error, std::move(failed->why));
  } else if (!mounts.reachable(item_top)) {
    return not_answering("cannot open the Trash of the volume " + item_top + ": " +
                         not_answering_reason(mounts.not_answering_at(item_top)));
  } else if (int err = open_volume_trash(item_top, trash, sys)) {
    return fail("cannot open the Trash of the volume", item_top, err);
  }
  auto moved = move_into(trash, parent_fd, name, recorded, to_home ? original : relative_to(original, item_top), sys,
                         watch);
  // While there is room, the Trash gets what deleting from it needs on a
  // full disk: the user fills the Trash, then the disk, then empties the
  // Trash.
  if (std::holds_alternative<TrashedItem>(moved)) keep_spare_slot(trash.trash.get(), sys);
  return moved;
}

}  // namespace

std::variant<TrashedItem, std::string> trash_move(std::string_view path, const TrashSys& sys,
                                                  TrashFailureKind* kind) {
  if (path.empty() || path[0] != '/') return told(other("not an absolute path: " + std::string(path)), kind);
  const auto parts = path_components(path);
  if (parts.empty()) return told(other("cannot move the root folder to the Trash"), kind);
  if (has_dot_dot(path)) return told(other("path contains '..': " + std::string(path)), kind);
  const std::string parent = folder_of(path);
  MountWatch mounts(sys.mount_points());
  std::string silent;
  if (!mounts.resolve(parent, &silent))
    return told(not_answering("cannot open the folder " + parent + ": " + not_answering_reason(silent)), kind);
  Fd parent_fd(sys.openat(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!parent_fd.ok()) return told(fail("cannot open the folder", parent, errno), kind);
  return trash_move_at(parent_fd.get(), parts.back(), sys, kind);
}

std::variant<TrashedItem, std::string> trash_move_at(int parent_fd, std::string_view entry, const TrashSys& sys,
                                                     TrashFailureKind* kind) {
  return told(move_entry(parent_fd, entry, entry, sys, TrashInfoWatch{}), kind);
}

std::variant<TrashedItem, std::string> trash_move_at_as(int parent_fd, std::string_view entry,
                                                        std::string_view original_name, const TrashSys& sys) {
  return trash_move_at_as(parent_fd, entry, original_name, sys, TrashInfoWatch{});
}

std::variant<TrashedItem, std::string> trash_move_at_as(int parent_fd, std::string_view entry,
                                                        std::string_view original_name, const TrashSys& sys,
                                                        const TrashInfoWatch& watch) {
  return told(move_entry(parent_fd, entry, original_name, sys, watch), nullptr);
}

}  // namespace clarn
