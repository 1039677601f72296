#include "compress/work_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/environment.h"
#include "base/small_file.h"
#include "base/utf8.h"
#include "compress/engine.h"
#include "disk/mount_probe.h"
#include "disk/path_safety.h"
#include "trash/facility.h"
#include "trash/locations.h"
#include "trash/records.h"

namespace clarn {

namespace {

constexpr std::string_view kTemporaryMark = ".clarn";
constexpr std::string_view kSetAsideMark = ".clarn-old";
// The longest mark of ours with its dots and the longest choice number a
// name may carry ("-100"): a stem leaves room for them.
constexpr size_t kLongestMarkAndExtension = 1 + kSetAsideMark.size() + 4 + 1 + 3;

std::string own_name(std::string_view stem, std::string_view mark, std::string_view extension, int n) {
  const std::string choice = n > 1 ? "-" + std::to_string(n) : "";
  return "." + shortened_stem(stem, kNameMax - kLongestMarkAndExtension) + std::string(mark) + choice + "." +
         std::string(extension);
}

// How the file without a name is reached for a link: through its entry in
// /proc; without /proc, by the descriptor itself (which needs the right to
// reach any file by its descriptor).
int link_unnamed(int fd, int dir, const std::string& to, const CompressSys& sys) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (sys.linkat(AT_FDCWD, proc.c_str(), dir, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  struct stat st {};
  if (err != ENOENT || ::stat("/proc/self/fd", &st) == 0) return err;
  return sys.linkat(fd, "", dir, to.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Whether the file system can make a file without a name: these are the
// answers of one that cannot (or of a kernel that does not know how).
bool no_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

constexpr int kNameChoices = 100;

// What a cleaner does with one record: it is handled (or stale) and
// leaves the journal, or it stays for a later cleaner.
enum class Fate { Drop, Keep };

// Whether two marks of one device and inode are of the same folder: each
// of the generation and the birth time that both know must agree (Other
// when one differs), and Unknown when neither is known to both (a record
// written before folders were marked, a file system that keeps neither).
enum class Likeness { Same, Other, Unknown };
Likeness likeness(const FolderMark& a, const FolderMark& b) {
  bool agreed = false;
  if (a.generation != 0 && b.generation != 0) {
    if (a.generation != b.generation) return Likeness::Other;
    agreed = true;
  }
  const BirthTime a_born{a.born_seconds, a.born_nanoseconds}, b_born{b.born_seconds, b.born_nanoseconds};
  if (known(a_born) && known(b_born)) {
    if (a_born != b_born) return Likeness::Other;
    agreed = true;
  }
  return agreed ? Likeness::Same : Likeness::Unknown;
}

// The mark a file's stamp gives. A generation of 0 is taken for none: a
// file system that answers without keeping one answers 0.
FolderMark mark_from(const FileStamp& stamp) {
  FolderMark mark;
  mark.generation = stamp.generation.value_or(0);
  if (stamp.birth_known) {
    mark.born_seconds = stamp.birth_sec;
    mark.born_nanoseconds = stamp.birth_nsec;
  }
  return mark;
}

// The stamp of the open folder `fd`: its device and inode, with its mark
// where the file system gives one. Where statx cannot be used (an older
// kernel, a sandbox that refuses it), its own status, without a mark.
std::optional<FileStamp> folder_stamp(int fd, const CompressSys& sys) {
  if (auto stamp = stamp_of_open_file(fd, sys.statx)) return stamp;
  struct stat st {};
  if (sys.fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.known = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  return stamp;
}

// Which folder records name: its device and inode, and its mark.
struct FolderKey {
  dev_t device = 0;
  ino_t inode = 0;
  FolderMark mark;
  bool operator==(const FolderKey&) const = default;
};
FolderKey key_of(const WorkRecord& r) { return {r.folder_device, r.folder_inode, r.folder_mark}; }

// Whether the record `r` is of the folder `key`. Marks that cannot tell
// keep the records of one device and inode together, so a record whose
// folder's mark could not be read still goes with its companions.
bool of_folder(const WorkRecord& r, const FolderKey& key) {
  return r.folder_device == key.device && r.folder_inode == key.inode &&
         likeness(r.folder_mark, key.mark) != Likeness::Other;
}

// Whether `o` records a source set aside in the folder of `r`.
bool set_aside_in_folder_of(const WorkRecord& o, const WorkRecord& r) {
  return o.kind == WorkKind::SetAside && of_folder(o, key_of(r));
}

// The source recorded as set aside under the same hidden name as `r` (a
// new file that was to change places with its source records both), if
// any.
const WorkRecord* companion_source(const WorkRecord& r, const std::vector<WorkRecord>& records) {
  for (const auto& o : records)
    if (set_aside_in_folder_of(o, r) && o.name == r.name && !o.original.empty()) return &o;
  return nullptr;
}

// A visible name for a new file kept beside a file that took its source's
// name: "{stem} (compressed).{ext}", then "(compressed 2)" and on.
std::string kept_name(std::string_view original, int n) {
  std::string_view stem = original, ext;
  if (const size_t dot = original.rfind('.'); dot != std::string_view::npos && dot > 0) {
    stem = original.substr(0, dot);
    ext = original.substr(dot);
  }
  const std::string mark = n > 1 ? " (compressed " + std::to_string(n) + ")" : " (compressed)";
  return shortened_stem(stem, kNameMax - mark.size() - std::min<size_t>(ext.size(), 16)) + mark +
         std::string(ext.size() <= 16 ? ext : std::string_view{});
}

// A record's folder, opened, and where it lies now. `sure` once its mark
// said so, or, where the mark cannot tell, once it was seen to hold a
// recorded file.
struct FoundFolder {
  Fd fd;
  std::string path;
  bool sure = false;
};

// A recorded folder on a mount that does not answer: nothing of it can be
// looked at now.
struct MountSilent {
  std::string mount_point;
};

// What the look for a record's folder gave: the folder; the errno of a
// recorded path that could not be examined; nothing, found nowhere; or a
// mount on its way that does not answer.
using FolderLook = std::variant<FoundFolder, int, std::monostate, MountSilent>;

// Whether the folder of the stamp `stamp` is the folder `key`: nothing
// when it is another (another device or inode, or a mark that tells it
// from the recorded one: a folder that took the number of a recorded one
// once that was gone), else whether its mark says it is that very folder.
std::optional<bool> sure_it_is(const FileStamp& stamp, const FolderKey& key) {
  if (stamp.device != key.device || stamp.inode != key.inode) return std::nullopt;
  const Likeness like = likeness(key.mark, mark_from(stamp));
  if (like == Likeness::Other) return std::nullopt;
  return like == Likeness::Same;
}

// The entry `entry` of the open folder `place`, opened, when it is the
// folder `key`.
std::optional<FoundFolder> open_if_same(int place, const char* entry, const FolderKey& key, const CompressSys& sys) {
  Fd fd(sys.openat(place, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!fd.ok()) return std::nullopt;
  const auto stamp = folder_stamp(fd.get(), sys);
  const auto sure = stamp ? sure_it_is(*stamp, key) : std::nullopt;
  if (!sure) return std::nullopt;
  std::string path = fd_path(fd.get());
  if (path.empty() || path[0] != '/') return std::nullopt;
  return FoundFolder{std::move(fd), std::move(path), *sure};
}

// The folder `key` among the folder `place` and the folders in it, leaving
// out what lies on a mount that does not answer.
std::optional<FoundFolder> look_in(const std::string& place, const FolderKey& key, const CompressSys& sys,
                                   MountWatch& mounts) {
  if (!mounts.resolve(place)) return std::nullopt;
  FolderStream listing(Fd(sys.openat(AT_FDCWD, place.c_str(), O_RDONLY | O_DIRECTORY, 0)));
  if (!listing.ok()) return std::nullopt;
  if (auto self = open_if_same(listing.fd(), ".", key, sys)) return self;
  while (const dirent* e = listing.next()) {
    if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
    if (!mounts.reachable(join_path(place, e->d_name))) continue;
    struct stat st {};
    if (sys.fstatat(listing.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != key.device || st.st_ino != key.inode)
      continue;
    if (auto found = open_if_same(listing.fd(), e->d_name, key, sys)) return found;
  }
  return std::nullopt;
}

// The places a folder the user renamed or moved is looked for, cheaply:
// beside its recorded path, in the home folder, in the media folders the
// compress view lists (those that answer), and where a search found
// recorded folders.
std::vector<std::string> places_to_look(const std::string& recorded, MountWatch& mounts,
                                        const std::vector<std::string>& found = {}) {
  std::vector<std::string> places;
  const auto add = [&](const std::string& place) {
    if (!place.empty() && std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  };
  add(std::filesystem::path(recorded).parent_path().native());
  if (const auto home = home_dir()) {
    add(home->native());
    for (const auto& root : compress_roots(*home, mounts)) add(root.native());
  }
  for (const auto& place : found) add(place);
  return places;
}

// What a walk of the home folder's folders gave: the folders found, each
// opened, and whether the walk looked everywhere a folder not found could
// lie (it did not stop at its count or its time, and left out no folder
// it could not read and no mount that does not answer). Only then is a
// folder not found surely in none of the home's folders.
struct HomeSearch {
  std::vector<std::pair<FolderKey, FoundFolder>> found;
  bool everywhere = false;
};

// The folders `wanted` looked for by a walk of the home folder's folders
// (see `FolderSearch`).
HomeSearch search_home(std::vector<FolderKey> wanted, const FolderSearch& search, const CompressSys& sys,
                       MountWatch& mounts) {
  HomeSearch result;
  auto& found = result.found;
  const auto home = home_dir();
  if (!home) return result;
  if (wanted.empty()) {
    result.everywhere = true;
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + search.max_time;
  // Every mount in the home first, all together: the walk never steps
  // into one that does not answer (examining its mount point would wait
  // for good), and never waits past its bound for the look.
  mounts.look_at_trees({home->native(), home_trash_dir()});
  // The walk starts where the home really lies: a home reached through a
  // link (the home itself one, or a folder on its way) is the home, and
  // the walk follows no link of its own.
  const auto real_home = mounts.resolve(home->native());
  struct stat st {};
  if (!real_home || ::stat(real_home->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return result;
  // The home's file system, and the recorded folders' own (a volume
  // mounted inside the home).
  std::vector<dev_t> devices = {st.st_dev};
  for (const auto& w : wanted)
    if (std::find(devices.begin(), devices.end(), w.device) == devices.end()) devices.push_back(w.device);
  // What the user deleted is not looked in.
  struct stat trash {};
  const bool trash_known = mounts.resolve(home_trash_dir()) && ::stat(home_trash_dir().c_str(), &trash) == 0;
  std::deque<std::string> plain = {*real_home}, hidden;
  std::size_t read = 0;
  // Whether a folder was left out that a folder not found may lie in.
  bool left_out = false;
  while (!wanted.empty() && (!plain.empty() || !hidden.empty())) {
    if (++read > search.max_folders || std::chrono::steady_clock::now() >= deadline) return result;
    std::deque<std::string>& queue = plain.empty() ? hidden : plain;
    const std::string folder = std::move(queue.front());
    queue.pop_front();
    FolderStream listing(Fd(sys.openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0)));
    // A folder gone since it was listed (or a link now) holds nothing.
    if (!listing.ok() && listing.error() != ENOENT && listing.error() != ENOTDIR && listing.error() != ELOOP)
      left_out = true;
    if (!listing.ok()) continue;
    while (const dirent* e = listing.next()) {
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
      if (left_out_entry(listing.fd(), name)) {
        left_out = true;
        continue;
      }
      if (sys.fstatat(listing.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      for (auto w = wanted.begin(); w != wanted.end();) {
        auto opened = w->device == st.st_dev && w->inode == st.st_ino
                          ? open_if_same(listing.fd(), e->d_name, *w, sys)
                          : std::nullopt;
        if (!opened) {
          ++w;
          continue;
        }
        found.emplace_back(*w, std::move(*opened));
        w = wanted.erase(w);
      }
      if (std::find(devices.begin(), devices.end(), st.st_dev) == devices.end()) continue;
      if (trash_known && st.st_dev == trash.st_dev && st.st_ino == trash.st_ino) continue;
      (name[0] == '.' ? hidden : plain).push_back(folder + "/" + std::string(name));
    }
    if (listing.error() != 0) left_out = true;
  }
  result.everywhere = !left_out;
  return result;
}

// The record's folder: at its recorded path while that is still the very
// folder (device, inode and mark), else wherever the user put it among
// the places looked in (and in `found`). A recorded path on a mount that
// does not answer is not looked at, nor looked for elsewhere: the folder is
// most likely still there, out of reach for now.
FolderLook open_recorded_folder(const WorkRecord& r, const CompressSys& sys, MountWatch& mounts,
                                const std::vector<std::string>& found = {}) {
  // A folder on the way may have become a link onto another mount since.
  std::string silent;
  if (!mounts.resolve(r.folder, &silent)) return MountSilent{silent};
  Fd fd(sys.openat(AT_FDCWD, r.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (fd.ok()) {
    const auto stamp = folder_stamp(fd.get(), sys);
    if (!stamp) return errno;
    if (const auto sure = sure_it_is(*stamp, key_of(r))) return FoundFolder{std::move(fd), r.folder, *sure};
  } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
    return errno;
  }
  // Gone from its path, a link there now, or another folder there.
  for (const auto& place : places_to_look(r.folder, mounts, found))
    if (auto here = look_in(place, key_of(r), sys, mounts)) return std::move(*here);
  return std::monostate{};
}

// Whether the open folder `folder` holds the very file of one of the
// records of the folder `key` (its device and inode, and its birth time
// where both the record and the file system know it: a copy of the folder
// put back may take the old numbers too), under its recorded name or, for
// a source, under its own (a run cut before it was set aside).
bool holds_a_recorded_file(int folder, const FolderKey& key, const std::vector<WorkRecord>& records,
                           const CompressSys& sys) {
  const auto holds = [&](const WorkRecord& r, const std::string& name) {
    struct stat st {};
    if (name.empty() || sys.fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_dev != r.device || st.st_ino != r.inode)
      return false;
    const BirthTime recorded{r.born_seconds, r.born_nanoseconds};
    struct statx stx {};
    if (!known(recorded) || sys.statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0 ||
        (stx.stx_mask & STATX_BTIME) == 0)
      return true;
    return BirthTime{stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec} == recorded;
  };
  return std::any_of(records.begin(), records.end(), [&](const WorkRecord& r) {
    return r.kind != WorkKind::TrashInfo && of_folder(r, key) &&
           (holds(r, r.name) || (r.kind == WorkKind::SetAside && holds(r, r.original)));
  });
}

// The look `look` for the folder `key`, kept only where it is surely the
// recorded folder: its mark said so, or, where the mark cannot tell (a
// record written before folders were marked, a file system that keeps
// neither a generation nor a birth time), it holds one of the files
// recorded in it. A folder that only took the inode number of the
// recorded one once that was gone (a folder made after the user copied
// the recorded one away and removed it) is found nowhere: what the
// recorded one held is not in it, and that is no reason to drop a record.
FolderLook surely(FolderLook look, const FolderKey& key, const std::vector<WorkRecord>& records,
                  const CompressSys& sys) {
  auto* found = std::get_if<FoundFolder>(&look);
  if (!found || found->sure) return look;
  if (!holds_a_recorded_file(found->fd.get(), key, records, sys)) return std::monostate{};
  found->sure = true;
  return look;
}

// The folder of the record `r`, one of `records`, looked for in the cheap
// places.
FolderLook look_for_folder(const WorkRecord& r, const std::vector<WorkRecord>& records, const CompressSys& sys,
                           MountWatch& mounts, const std::vector<std::string>& found = {}) {
  return surely(open_recorded_folder(r, sys, mounts, found), key_of(r), records, sys);
}

// Where the folder of a record lies, looked for before the record is
// cleared: one look for each folder the records name.
struct LookedFolder {
  std::string folder;
  FolderKey key;
  FolderLook look;
  bool of(const WorkRecord& r) const { return folder == r.folder && key == key_of(r); }
};

// Puts right what the record `r` names, in its folder as it was looked for
// (`look`).
Fate clear_recorded(const WorkRecord& r, const FolderLook& look, const std::vector<WorkRecord>& records,
                    const ProtectedFolders& folders, const WorkJournal& journal, const CompressSys& sys,
                    std::vector<WorkNote>& notes) {
  const WorkRecord* source = r.kind == WorkKind::Temporary ? companion_source(r, records) : nullptr;
  // The name the recorded file belongs under: a set-aside source's own, a
  // new file's source's.
  const std::string belongs = r.kind == WorkKind::SetAside ? r.original : source ? source->original : std::string();
  std::string where = r.folder;
  // The file stays as it is, recorded, and the user is told why.
  const auto failed = [&](const std::string& why) {
    notes.push_back({r.kind == WorkKind::SetAside ? WorkNoteKind::HiddenOriginal : WorkNoteKind::Leftover, where,
                     r.name, belongs, why});
    return Fate::Keep;
  };
  if (const int* err = std::get_if<int>(&look)) return failed(os_error_text(*err));
  if (const auto* silent = std::get_if<MountSilent>(&look)) {
    // Kept as it is for the next start; only a user's original is worth
    // the user's attention, as below.
    if (r.kind == WorkKind::SetAside)
      notes.push_back({WorkNoteKind::FolderNotAnswering, r.folder, r.name, r.original, silent->mount_point});
    return Fate::Keep;
  }
  if (std::holds_alternative<std::monostate>(look)) {
    // Renamed or moved where it is not looked for, on a volume not mounted
    // now, or deleted: the next start looks again. Only a user's original
    // is worth the user's attention. While the new file's record of the
    // same hidden name stands too, the run may have been cut before the
    // two changed places, and either may stand under it.
    if (r.kind == WorkKind::SetAside) {
      const bool either = std::any_of(records.begin(), records.end(), [&](const WorkRecord& o) {
        return o.kind == WorkKind::Temporary && o.name == r.name && of_folder(o, key_of(r));
      });
      notes.push_back(
          {either ? WorkNoteKind::FolderMissingPair : WorkNoteKind::FolderMissing, r.folder, r.name, r.original, ""});
    }
    return Fate::Keep;
  }
  const FoundFolder& found = std::get<FoundFolder>(look);
  const Fd& folder = found.fd;
  where = found.path;
  const std::string path = where + "/" + r.name;
  // Only a regular file of this user can be ours, or in use by a
  // compression of ours. A source set aside is the user's picture, which
  // may belong to another user (copied in as root): its device and inode
  // tell it.
  const auto candidate = [&](const struct stat& s) {
    return S_ISREG(s.st_mode) && (r.kind == WorkKind::SetAside || s.st_uid == ::geteuid());
  };
  const auto recorded = [&](const struct stat& s) {
    return candidate(s) && s.st_dev == r.device && s.st_ino == r.inode;
  };
  struct stat st {};
  if (sys.fstatat(folder.get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Fate::Drop : failed(os_error_text(errno));
  if (!candidate(st)) return Fate::Drop;
  Fd fd(sys.openat(folder.get(), r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
  if (!fd.ok()) return errno == ENOENT || errno == ELOOP ? Fate::Drop : failed(os_error_text(errno));
  if (::fstat(fd.get(), &st) != 0) return failed(os_error_text(errno));
  if (!candidate(st)) return Fate::Drop;
  // A running compression and its encoder hold a shared lock on their
  // files: a name holding a file in use keeps its records, whichever of
  // them it holds now. A file system without locks cannot tell, so its
  // file is left as it is, recorded.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Fate::Keep;
    return failed("cannot tell whether a compression still uses it: " + os_error_text(errno));
  }
  if (!recorded(st)) return Fate::Drop;
  // The inode number of a file that is gone may have gone to a new one:
  // only the birth time tells, where the file system keeps one.
  const BirthTime born = birth_of(fd.get(), sys);
  const BirthTime recorded_birth{r.born_seconds, r.born_nanoseconds};
  if (known(recorded_birth) && known(born) && born != recorded_birth) return Fate::Drop;
  const bool confirmed = known(recorded_birth) && known(born);
  // Taken while it still stands under its name.
  if (sys.fstatat(folder.get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !recorded(st)) return Fate::Drop;
  // Where the file system cannot rename without replacing, a file takes a
  // name by a link and then the removal of its former name; cut between
  // the two, the very file stands under the name it belongs under and
  // under ours. Only our name goes (the file keeps its other one): moved
  // on, it would stand twice in the folder, or in the Trash as well.
  if (!belongs.empty()) {
    struct stat at {}, now {};
    if (sys.fstatat(folder.get(), belongs.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_dev == r.device &&
        at.st_ino == r.inode && ::fstat(fd.get(), &now) == 0 && now.st_nlink > 1) {
      if (sys.unlinkat(folder.get(), r.name.c_str(), 0) != 0 && errno != ENOENT) return failed(os_error_text(errno));
      return Fate::Drop;
    }
  }
  // To the Trash as `as` of the folder, never deleted.
  const auto to_trash = [&](const std::string& as) {
    const SafetyResult safety = check_path_safety(folders, path);
    if (const auto* refusal = std::get_if<Refusal>(&safety)) return failed(std::string(refusal_text(*refusal)));
    auto moved = trash_recorded(journal, folder.get(), r.name, as, sys);
    if (const auto* error = std::get_if<std::string>(&moved)) return failed(*error);
    return Fate::Drop;
  };
  if (r.kind == WorkKind::Temporary) {
    // A new file that was to take its source's name, left under our
    // hidden name after its source left that name (a run killed between
    // the source's move to the Trash and the new file's naming): it is
    // the folder's only copy of the picture, so it takes the free name, or
    // when another file took that name, stays beside it under a name of
    // its own. While the recorded source still stands under its name, the
    // new file is only a leftover.
    if (source) {
      struct stat at {};
      const bool free = sys.fstatat(folder.get(), source->original.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 &&
                        errno == ENOENT;
      const auto holds_source = [&](const std::string& name) {
        struct stat s {};
        return sys.fstatat(folder.get(), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && s.st_dev == source->device &&
               s.st_ino == source->inode;
      };
      bool source_there = !free && at.st_dev == source->device && at.st_ino == source->inode;
      // Set aside under another hidden name of ours, where its own record
      // brings it back.
      for (const auto& o : records)
        if (!source_there && set_aside_in_folder_of(o, r) && o.name != r.name && o.device == source->device &&
            o.inode == source->inode)
          source_there = holds_source(o.name);
      if (!source_there) {
        int err = free ? rename_no_replace(folder.get(), r.name, source->original, sys) : EEXIST;
        std::string kept;
        for (int n = 1; err == EEXIST && n <= kNameChoices; ++n) {
          kept = kept_name(source->original, n);
          err = rename_no_replace(folder.get(), r.name, kept, sys);
        }
        if (err != 0) return failed(os_error_text(err));
        if (!kept.empty()) notes.push_back({WorkNoteKind::KeptAs, where, kept, source->original, ""});
        return Fate::Drop;
      }
    }
    // Without a birth time the file under our name may be one saved there
    // since, which got the inode number of ours: the Trash keeps it.
    if (!confirmed) return to_trash(r.name);
    if (sys.unlinkat(folder.get(), r.name.c_str(), 0) != 0 && errno != ENOENT) return failed(os_error_text(errno));
    return Fate::Drop;
  }
  // The user's source: back under its own name, never over anything; the
  // name taken (by the new file that replaced it, or a file saved there
  // since), to the Trash as that name.
  const int err = rename_no_replace(folder.get(), r.name, r.original, sys);
  if (err == 0) return Fate::Drop;
  if (err != EEXIST) return failed(os_error_text(err));
  return to_trash(r.original);
}

// Puts right a recorded information file of the Trash: removed while it
// is the very file a move of ours made (the same file where it was known
// to the record, a regular file of this user, and the recorded text or
// the start of it: a move cut between making the file and writing it
// leaves it empty or partly written, and the name is ours, made never over
// anything), it holds no item of its name in `files` and no move holds it;
// otherwise only its record goes. A Trash folder that is not there (a
// volume not mounted now), on a mount that does not answer, or a step
// that fails keeps the record.
Fate clear_trash_info(const WorkRecord& r, const CompressSys& sys, MountWatch& mounts) {
  if (!mounts.resolve(r.folder)) return Fate::Keep;
  Fd info_dir(sys.openat(AT_FDCWD, r.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!info_dir.ok()) return errno == ENOTDIR || errno == ELOOP ? Fate::Drop : Fate::Keep;
  struct stat st {};
  if (::fstat(info_dir.get(), &st) != 0) return Fate::Keep;
  if (st.st_dev != r.folder_device || st.st_ino != r.folder_inode) return Fate::Drop;
  Fd info(sys.openat(info_dir.get(), r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
  if (!info.ok()) return errno == ENOENT || errno == ELOOP ? Fate::Drop : Fate::Keep;
  if (::fstat(info.get(), &st) != 0) return Fate::Keep;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Fate::Drop;
  if (r.inode != 0 && (st.st_dev != r.device || st.st_ino != r.inode)) return Fate::Drop;
  const struct stat made = st;
  // A move of ours holds the file it made until its item follows it.
  if (::flock(info.get(), LOCK_EX | LOCK_NB) != 0) return Fate::Keep;
  const SmallFileRead text = read_small_file_from(info.get(), r.text.size() + 1);
  if (const int* err = std::get_if<int>(&text)) return *err == EFBIG ? Fate::Drop : Fate::Keep;
  if (!r.text.starts_with(std::get<std::string>(text))) return Fate::Drop;
  // The item went in after all (a cut after its move): the file is its
  // record, and stays.
  Fd files(sys.openat(info_dir.get(), "../files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (files.ok()) {
    if (sys.fstatat(files.get(), r.original.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Fate::Drop;
    if (errno != ENOENT) return Fate::Keep;
  } else if (errno != ENOENT) {
    return Fate::Keep;
  }
  // Still that very file under its name, the instant before it goes.
  if (sys.fstatat(info_dir.get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fate::Drop;
  if (st.st_dev != made.st_dev || st.st_ino != made.st_ino) return Fate::Drop;
  if (sys.unlinkat(info_dir.get(), r.name.c_str(), 0) != 0 && errno != ENOENT) return Fate::Keep;
  return Fate::Drop;
}

// Whether the user has done what the note of the set-aside original `r`
// says, in the folder that stands at its folder's recorded path now,
// which is not the recorded folder (that one was found nowhere): a copy of
// it that the user put back, say, whose numbers and mark are its own. The
// note told the user to keep one of the two files under the name the
// original belongs under and to move the other to the Trash, so the
// hidden name is gone from that folder and a regular file stands under
// the original's name. A folder that merely took the path (an empty one,
// one that holds neither name) is not taken for it, and nothing in it is
// touched either way.
bool done_in_its_place(const WorkRecord& r, const CompressSys& sys, MountWatch& mounts) {
  if (r.kind != WorkKind::SetAside || r.original.empty() || !mounts.resolve(r.folder)) return false;
  Fd folder(sys.openat(AT_FDCWD, r.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!folder.ok()) return false;
  struct stat st {};
  if (sys.fstatat(folder.get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
  return sys.fstatat(folder.get(), r.original.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Whether the set-aside original `r` is the one the note `note` names, by
// the texts the page was given (two folders whose names read the same as
// text are told apart by the recovery having found one of them).
bool named_by(const ForgottenNote& note, const WorkRecord& r) {
  return (note.kind == WorkNoteKind::FolderMissing || note.kind == WorkNoteKind::FolderMissingPair) &&
         r.kind == WorkKind::SetAside && lossy_utf8(r.folder) == note.folder && lossy_utf8(r.name) == note.file &&
         lossy_utf8(r.original) == note.name;
}

// Whether the user has put right an original a broken journal named: its
// folder is there and the hidden name is gone from it.
bool named_original_settled(const NamedOriginal& n, MountWatch& mounts) {
  if (n.folder.empty() || n.folder[0] != '/' || !mounts.resolve(n.folder)) return false;
  struct stat st {};
  if (::stat(n.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::lstat((n.folder + "/" + n.file).c_str(), &st) != 0 && errno == ENOENT;
}

// What the user is told of a journal that cannot be used.
WorkNote journal_note(const JournalProblem& problem) {
  const std::filesystem::path path(problem.path);
  return {problem.kind == JournalTrouble::Busy ? WorkNoteKind::JournalBusy : WorkNoteKind::JournalUnusable,
          path.parent_path().native(), path.filename().native(), "", problem.what};
}

}  // namespace

const CompressSys& system_compress_sys() {
  static const CompressSys sys{openat_cloexec, ::renameat2, ::linkat, ::unlinkat, ::fstatat, ::fsync, ::statx,
                               system_trash_sys(), {}};
  return sys;
}

FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

BirthTime birth_of(int fd, const CompressSys& sys) {
  struct statx stx {};
  if (sys.statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || (stx.stx_mask & STATX_BTIME) == 0) return {0, 0};
  return {stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
}

std::string shortened_stem(std::string_view stem, size_t room) {
  if (stem.size() <= room) return std::string(stem);
  size_t keep = room;
  // Never end halfway through a UTF-8 character (a name that is no UTF-8
  // is cut where it must be).
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  if (keep == 0) keep = room;
  return std::string(stem.substr(0, keep));
}

std::string temporary_name(std::string_view stem, std::string_view extension, int n) {
  return own_name(stem, kTemporaryMark, extension, n);
}

std::string set_aside_name(std::string_view stem, std::string_view extension, int n) {
  return own_name(stem, kSetAsideMark, extension, n);
}

int rename_no_replace(int dir, const std::string& from, const std::string& to, const CompressSys& sys) {
  return rename_no_replace(dir, from, dir, to, sys);
}

int rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to,
                      const CompressSys& sys) {
  if (sys.renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A second name never replaces anything; the first then goes. Left with
  // both names the file would stay behind under the hidden one while the
  // result says it moved, so a failed removal takes the link back.
  if (sys.linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return errno;
  if (sys.unlinkat(from_dir, from.c_str(), 0) != 0) {
    const int err = errno;
    sys.unlinkat(to_dir, to.c_str(), 0);
    return err;
  }
  return 0;
}

FolderMark folder_mark_of(int fd, const CompressSys& sys) {
  const auto stamp = folder_stamp(fd, sys);
  return stamp ? mark_from(*stamp) : FolderMark{};
}

WorkRecord WorkFolder::record(WorkKind kind, const std::string& name, int fd, const std::string& original) const {
  struct stat st {};
  ::fstat(fd, &st);
  const auto [born_seconds, born_nanoseconds] = birth_of(fd, *sys);
  return {kind, real, device, inode, name, st.st_dev, st.st_ino, original, born_seconds, born_nanoseconds, {}, mark};
}

namespace {

// clear_work_leftovers, telling in `forgot` whether a note the user asked
// to forget was forgotten.
std::vector<WorkNote> clear_leftovers(const WorkJournal& journal, const CompressSys& sys, const FolderSearch& search,
                                      bool& forgot) {
  std::vector<WorkNote> notes;
  MountWatch mounts;
  // A note is forgotten only once the folder was looked for where the
  // start looks.
  const bool whole_home = search.whole_home || search.forget.has_value();
  // The folders are looked for without the journal's lock: a folder the
  // user moved is searched for in several folders, and a compression of
  // this copy or another would wait meanwhile. Only the records seen then
  // are acted on; one written since belongs to a compression at work now,
  // and stays for the next recovery.
  std::vector<WorkRecord> seen;
  std::vector<LookedFolder> looked;
  // Whether the search of the whole home looked everywhere.
  bool looked_everywhere = false;
  const auto problem = journal.sweep(
      [&](const std::vector<WorkRecord>& records) {
        seen = records;
        // The mounts on the way to each recorded folder and in each place
        // looked in, all together first: one that does not answer holds the
        // start up for one short bound at most, however many records name
        // it.
        std::vector<std::string> folders;
        for (const auto& r : records) {
          folders.push_back(r.folder);
          if (r.kind != WorkKind::TrashInfo)
            for (auto& place : places_to_look(r.folder, mounts, search.places)) folders.push_back(std::move(place));
        }
        mounts.look_at_entries(folders);
        for (const auto& r : records) {
          if (r.kind == WorkKind::TrashInfo) continue;
          const bool known = std::any_of(looked.begin(), looked.end(), [&](const auto& l) { return l.of(r); });
          if (!known) looked.push_back({r.folder, key_of(r), look_for_folder(r, records, sys, mounts, search.places)});
        }
        if (!whole_home) return;
        // The folders found in none of the cheap places, looked for once
        // through the whole home folder.
        std::vector<FolderKey> wanted;
        for (const auto& l : looked)
          if (std::holds_alternative<std::monostate>(l.look) &&
              std::find(wanted.begin(), wanted.end(), l.key) == wanted.end())
            wanted.push_back(l.key);
        HomeSearch home = search_home(wanted, search, sys, mounts);
        looked_everywhere = home.everywhere;
        for (auto& [key, found] : home.found)
          for (auto& l : looked)
            if (std::holds_alternative<std::monostate>(l.look) && l.key == key)
              l.look = surely(FoundFolder{Fd(::fcntl(found.fd.get(), F_DUPFD_CLOEXEC, 0)), found.path, found.sure},
                              key, records, sys);
      },
      [&](const std::vector<WorkRecord>& records) {
        const ProtectedFolders folders = protected_folders_from_home();
        const auto was_seen = [&](const WorkRecord& r) { return std::find(seen.begin(), seen.end(), r) != seen.end(); };
        const auto look_of = [&](const WorkRecord& r) {
          const auto l = std::find_if(looked.begin(), looked.end(), [&](const auto& f) { return f.of(r); });
          return l == looked.end() ? nullptr : &l->look;
        };
        // The originals of folders found nowhere, even through the whole
        // home, whose notes end now: the user did what the note says in
        // the folder at its recorded path, or asked to forget the note.
        // Their records go, and so do the new files' records of the same
        // hidden names (those names are the user's to settle now); no file
        // is touched.
        std::vector<WorkRecord> ended;
        if (whole_home)
          for (const auto& r : records) {
            const FolderLook* look = r.kind == WorkKind::SetAside && was_seen(r) ? look_of(r) : nullptr;
            if (!look || !std::holds_alternative<std::monostate>(*look)) continue;
            const bool asked = search.forget && named_by(*search.forget, r);
            // A copy at the recorded path ends the note only when the
            // recorded folder is surely nowhere in the home: a search cut
            // short may have stopped just before the folder that still
            // holds the original under its hidden name.
            if ((looked_everywhere && done_in_its_place(r, sys, mounts)) || asked) ended.push_back(r);
            forgot = forgot || asked;
          }
        const auto ends = [&](const WorkRecord& r) {
          return was_seen(r) && std::any_of(ended.begin(), ended.end(), [&](const WorkRecord& e) {
                   return e == r || (r.kind == WorkKind::Temporary && r.name == e.name && of_folder(r, key_of(e)));
                 });
        };
        std::vector<WorkRecord> kept;
        // The Trash's information files first: an original that goes to
        // the Trash below then finds its own name free there.
        for (const auto& r : records)
          if (r.kind == WorkKind::TrashInfo && (!was_seen(r) || clear_trash_info(r, sys, mounts) == Fate::Keep))
            kept.push_back(r);
        for (const auto& r : records) {
          if (r.kind == WorkKind::TrashInfo || ends(r)) continue;
          const FolderLook* look = look_of(r);
          if (!was_seen(r) || !look || clear_recorded(r, *look, records, folders, journal, sys, notes) == Fate::Keep)
            kept.push_back(r);
        }
        // A new file that stays recorded under a hidden name keeps the
        // record of the source that name was set aside for: without it, the
        // next recovery would take the folder's only copy of the picture
        // for a leftover of ours rather than give it its source's name.
        for (const auto& r : records)
          if (r.kind == WorkKind::SetAside && std::find(kept.begin(), kept.end(), r) == kept.end() &&
              std::any_of(kept.begin(), kept.end(), [&](const WorkRecord& t) {
                return t.kind == WorkKind::Temporary && set_aside_in_folder_of(r, t) && r.name == t.name;
              }))
            kept.push_back(r);
        return kept;
      });
  if (problem) notes.push_back(journal_note(*problem));
  // What a journal that is no journal names, also once it is moved away;
  // while another copy holds the journal, its next recovery tells.
  if (problem && problem->kind == JournalTrouble::Busy) return notes;
  const auto settled = [&](const NamedOriginal& n) { return named_original_settled(n, mounts); };
  for (const auto& n : journal.named_originals(settled))
    notes.push_back({WorkNoteKind::JournalNamed, n.folder, n.file, n.name, ""});
  return notes;
}

}  // namespace

std::vector<WorkNote> clear_work_leftovers(const WorkJournal& journal, const CompressSys& sys,
                                           const FolderSearch& search) {
  bool forgot = false;
  return clear_leftovers(journal, sys, search, forgot);
}

std::vector<WorkNote> recover_work_files(const CompressSys& sys, const FolderSearch& search) {
  return clear_work_leftovers(WorkJournal::of_user(sys.journal_rename), sys, search);
}

std::variant<TrashedItem, std::string> trash_recorded(const WorkJournal& journal, int folder, const std::string& entry,
                                                      const std::string& as, const CompressSys& sys) {
  // The records of the information files told of, as the journal holds
  // them now; none once recording failed.
  std::vector<WorkRecord> told;
  bool recording = true;
  // The file made, held in use until its item follows it.
  Fd in_use;
  TrashInfoWatch watch;
  watch.before = [&](int info_dir, const std::string& info_name, const std::string& item, const std::string& text) {
    struct stat st {};
    if (!recording || ::fstat(info_dir, &st) != 0) return;
    WorkRecord r{WorkKind::TrashInfo, fd_path(info_dir), st.st_dev, st.st_ino, info_name, 0, 0, item, 0, 0, text};
    if (!r.folder.empty() && r.folder[0] == '/' && journal.change_then({r}, {}).ok()) told.push_back(std::move(r));
    else recording = false;
  };
  watch.made = [&](int info_dir, const std::string& info_name, int fd) {
    if (!recording || told.empty() || told.back().name != info_name) return;
    in_use = Fd(openat_cloexec(info_dir, info_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
    if (in_use.ok()) ::flock(in_use.get(), LOCK_SH | LOCK_NB);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    WorkRecord made = told.back();
    made.device = st.st_dev;
    made.inode = st.st_ino;
    if (journal.change_then({made}, {told.back()}).ok()) told.back() = std::move(made);
  };
  std::variant<TrashedItem, std::string> moved = std::string();
  // Under the journal's lock: a recovery beside it (in this copy or
  // another) never finds the information file made and its item not yet
  // in the Trash.
  const auto out = journal.change_then({}, {}, [&] {
    moved = trash_move_at_as(folder, entry, as, sys.trash, watch);
    return 0;
  });
  // A journal that cannot be used: the move goes on unrecorded.
  if (!out.journal.empty()) moved = trash_move_at_as(folder, entry, as, sys.trash);
  in_use = Fd();
  if (!told.empty()) journal.change_then({}, told);
  return moved;
}

bool forget_work_note(const WorkJournal& journal, const ForgottenNote& note, const CompressSys& sys,
                      FolderSearch search) {
  if (note.kind == WorkNoteKind::JournalNamed) {
    bool forgot = false;
    MountWatch mounts;
    journal.named_originals([&](const NamedOriginal& n) {
      const bool named = lossy_utf8(n.folder) == note.folder && lossy_utf8(n.file) == note.file &&
                         lossy_utf8(n.name) == note.name;
      forgot = forgot || named;
      return named || named_original_settled(n, mounts);
    });
    return forgot;
  }
  if (note.kind != WorkNoteKind::FolderMissing && note.kind != WorkNoteKind::FolderMissingPair) return false;
  // A recovery that looks through the whole home first and forgets the
  // note's records only where their folder is found nowhere.
  search.forget = note;
  bool forgot = false;
  clear_leftovers(journal, sys, search, forgot);
  return forgot;
}

std::variant<OwnFile, std::string> OwnFile::create(const WorkFolder& folder, std::string_view stem,
                                                   std::string_view extension, const WorkJournal& journal,
                                                   const CompressSys& sys) {
  const auto failed = [](int err) { return "temporary file: " + os_error_text(err); };
  Fd fd(sys.openat(folder.fd, ".", O_RDWR | O_TMPFILE, 0666));
  std::string name;
  if (!fd.ok()) {
    if (!no_unnamed_files(errno)) return failed(errno);
    // A file system that cannot make a file without a name: a free hidden
    // name, never over anything and never through a link. It is recorded
    // only once it is locked, and nothing unrecorded is ever cleared, so a
    // cleaner never takes it from under the lock.
    for (int n = 1; n <= kNameChoices && !fd.ok(); ++n) {
      name = temporary_name(stem, extension, n);
      fd = Fd(sys.openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
      if (!fd.ok() && errno != EEXIST) return failed(errno);
    }
    if (!fd.ok()) return failed(EEXIST);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  OwnFile file(folder, std::move(name), std::move(fd), st, journal, sys);
  // Shared: the encoder's copy of the descriptor holds it too. A file
  // system without locks goes on without.
  ::flock(file.fd(), LOCK_SH | LOCK_NB);
  if (!file.name_.empty()) {
    const WorkRecord record = folder.record(WorkKind::Temporary, file.name_, file.fd());
    if (const auto out = journal.change_then({record}, {}); !out.ok()) return out.journal;
    file.records_ = {record};
  }
  return file;
}

OwnFile::OwnFile(const WorkFolder& folder, std::string name, Fd fd, const struct stat& st, const WorkJournal& journal,
                 const CompressSys& sys)
    : folder_(&folder),
      name_(std::move(name)),
      fd_(std::move(fd)),
      identity_(identity_of(st)),
      journal_(&journal),
      sys_(&sys) {}

OwnFile::OwnFile(OwnFile&& o) noexcept
    : folder_(o.folder_),
      name_(std::move(o.name_)),
      fd_(std::move(o.fd_)),
      identity_(o.identity_),
      journal_(o.journal_),
      sys_(o.sys_),
      records_(std::exchange(o.records_, {})),
      kept_(o.kept_) {
  o.kept_ = true;
}

OwnFile::~OwnFile() {
  if (!fd_.ok()) return;
  // Only this very file goes: whatever stands under its name now is left.
  if (!kept_ && !name_.empty() && is_at(name_) && sys_->unlinkat(folder_->fd, name_.c_str(), 0) != 0) {
    // It stays, and so does its record, for a later cleaner.
    return;
  }
  if (!records_.empty()) journal_->change_then({}, records_);
}

bool OwnFile::is_at(const std::string& name) const {
  struct stat st {};
  return sys_->fstatat(folder_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == identity_.device &&
         st.st_ino == identity_.inode;
}

WorkJournal::Outcome OwnFile::take_name(const std::string& to, bool work_name, const std::vector<WorkRecord>& also) {
  const auto step = [&] {
    return name_.empty() ? link_unnamed(fd_.get(), folder_->fd, to, *sys_)
                         : rename_no_replace(folder_->fd, name_, to, *sys_);
  };
  if (!work_name) {
    // The user's name: once the file stands there, its former name is
    // empty and its records would only be dropped.
    if (const int err = step()) return {"", err};
    name_ = to;
    if (auto former = std::exchange(records_, {}); !former.empty()) journal_->change_then({}, former);
    return {};
  }
  std::vector<WorkRecord> next = {folder_->record(WorkKind::Temporary, to, fd_.get())};
  next.insert(next.end(), also.begin(), also.end());
  const auto out = journal_->change_then(next, records_, step);
  if (out.ok()) {
    name_ = to;
    records_ = std::move(next);
  }
  return out;
}

}  // namespace clarn
