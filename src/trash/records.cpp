// Reading the Trash: its entries and one entry's metadata.
#include "trash/records.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/small_file.h"
#include "base/system_calls.h"
#include "disk/bounded_work.h"
#include "disk/mount_probe.h"
#include "trash/info_file.h"
#include "trash/locations.h"
#include "trash/slots.h"
#include "trash/trash_dirs.h"

namespace clarn {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr size_t kMaxInfoBytes = 64 * 1024;

// "N.trashinfo" with N one ordinary name: "..trashinfo" and "...trashinfo"
// would name "." and ".." inside `files`, which are no entries.
bool is_info_file_name(std::string_view file) {
  return file.ends_with(kInfoSuffix) && is_ordinary_name(file.substr(0, file.size() - kInfoSuffix.size()));
}

// The `info` and `files` folders of one Trash folder, opened without
// following links.
struct OpenTrashDir {
  Fd info;
  Fd files;
  bool no_files = false;  // `files` does not exist: no item has arrived
};

// From an open Trash folder: an error text when `info` or `files` exists
// but cannot be opened as a folder. One that does not exist holds nothing.
std::variant<OpenTrashDir, std::string> open_trash_parts(int trash_fd, const std::string& trash_dir,
                                                         const TrashSys& sys) {
  OpenTrashDir out;
  out.info = Fd(sys.openat(trash_fd, "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!out.info.ok() && errno != ENOENT) return join_path(trash_dir, "info") + ": " + os_error_text(errno);
  out.files = Fd(sys.openat(trash_fd, "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  out.no_files = !out.files.ok() && errno == ENOENT;
  return out;
}

// The entries of a Trash folder as the stems of their names: every info
// file's and every item's of `files` that has no info file, in info-file
// name order. An error text when `info` cannot be read.
std::variant<std::vector<std::string>, std::string> entry_stems(const OpenTrashDir& dir) {
  std::vector<std::string> stems;
  if (dir.info.ok()) {
    FolderStream listing = FolderStream::copy_of(dir.info.get());
    if (!listing.ok()) return os_error_text(listing.error());
    while (const dirent* e = listing.next()) {
      std::string_view n = e->d_name;
      if (is_info_file_name(n)) stems.emplace_back(n.substr(0, n.size() - kInfoSuffix.size()));
    }
    if (listing.error()) return os_error_text(listing.error());
  }
  if (dir.files.ok()) {
    const std::unordered_set<std::string> recorded(stems.begin(), stems.end());
    FolderStream listing = FolderStream::copy_of(dir.files.get());
    while (const dirent* e = listing.next())
      if (is_ordinary_name(e->d_name) && !recorded.count(e->d_name)) stems.emplace_back(e->d_name);
  }
  for (auto& s : stems) s += kInfoSuffix;
  std::sort(stems.begin(), stems.end());
  for (auto& s : stems) s.resize(s.size() - kInfoSuffix.size());
  return stems;
}

enum class ItemState { Missing, Known, Unexaminable };

// The item `stem` in `files`. Only "no such file" says it is missing: an
// item that cannot be looked for (a `files` that is a link, a permission
// error) counts as there, its identity unknown.
ItemState examine_item(int files_fd, bool no_files, const std::string& stem, TrashRecord& r, const TrashSys& sys,
                       struct stat& st) {
  r.item_known = false;
  if (no_files) return ItemState::Missing;
  if (files_fd < 0) return ItemState::Unexaminable;
  if (sys.fstatat(files_fd, stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? ItemState::Missing : ItemState::Unexaminable;
  r.item_known = true;
  r.item_device = st.st_dev;
  r.item_inode = st.st_ino;
  return ItemState::Known;
}

// The path an info file gives, made absolute: a relative one is relative to
// the folder that holds the Trash (the volume's top folder, or the data
// folder that holds the home Trash).
std::optional<std::string> original_path_of(const TrashRecord& r, const TrashInfo& info) {
  if (info.path[0] == '/') return info.path;
  const std::string base = r.topdir.empty() ? folder_of(r.trash_dir) : r.topdir;
  if (base.empty() || base[0] != '/') return std::nullopt;
  return join_path(base, info.path);
}

// The text of the info file of `stem`, and the stamp of the very file
// read; nothing when there is no text to read (the record's origin then
// says whether there is no info file or one that cannot be read). `file`,
// when given, is the name the info file has in `info_fd` in place of its
// own (a record on its way out).
std::optional<std::string> read_origin_text(TrashRecord& r, int info_fd, const std::string& stem,
                                            const TrashSys& sys, const std::string& file = {}) {
  r.origin = TrashOrigin::NoRecord;
  r.name = stem;
  r.former_folder.clear();
  r.deletion_time = 0;
  r.info_stamp = {};
  if (info_fd < 0) return std::nullopt;
  // Opened as the small-file reader opens a file, so that the text read and
  // the stamp taken are of one file.
  const std::string name = file.empty() ? stem + std::string(kInfoSuffix) : file;
  Fd file_fd(sys.openat(info_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!file_fd.ok()) {
    // A name too long for its info file can have none.
    if (errno != ENOENT && errno != ENAMETOOLONG) r.origin = TrashOrigin::Unreadable;
    return std::nullopt;
  }
  // One examination serves the stamp and the reader's check.
  mode_t mode = 0;
  const std::optional<FileStamp> stamp = stamp_of_open_file(file_fd.get(), sys, &mode);
  r.info_stamp = stamp.value_or(FileStamp{});
  r.origin = TrashOrigin::Unreadable;
  SmallFileRead read = stamp ? read_small_file_from(file_fd.get(), kMaxInfoBytes, {S_ISREG(mode), stamp->size})
                             : read_small_file_from(file_fd.get(), kMaxInfoBytes);
  if (auto* text = std::get_if<std::string>(&read)) return std::move(*text);
  return std::nullopt;
}

// What the text of its info file says of where the entry came from.
void take_origin(TrashRecord& r, std::string_view text) {
  const auto parsed = parse_trash_info(text);
  if (!parsed) return;
  const auto original = original_path_of(r, *parsed);
  if (!original) return;
  const auto parts = path_components(*original);
  if (parts.empty()) return;
  r.origin = TrashOrigin::Recorded;
  r.name = parts.back();
  r.former_folder = folder_of(*original);
  r.deletion_time = parsed->deletion_time;
}

// What the info file of `stem` says of where the entry came from, and the
// stamp of the very file read.
void read_origin(TrashRecord& r, int info_fd, const std::string& stem, const TrashSys& sys,
                 const std::string& file = {}) {
  if (auto text = read_origin_text(r, info_fd, stem, sys, file)) take_origin(r, *text);
}

// One entry as it was read: its record, the one examination of its item in
// `files` (nothing when it could not be examined), and the text of its info
// file, which is yet to be taken into the record.
struct EntryRead {
  TrashRecord record;
  std::optional<struct stat> item;
  std::optional<std::string> info_text;
};

// The entry `stem` of an open Trash folder; nothing when its item is not in
// `files` (an info file whose item never arrived is no entry: there is
// nothing to show, put back or free).
std::optional<EntryRead> read_entry(const OpenTrashDir& dir, const std::string& trash_dir, const std::string& topdir,
                                    const std::string& stem, const TrashSys& sys) {
  EntryRead read;
  TrashRecord& r = read.record;
  r.identifier = join_path(join_path(trash_dir, "info"), stem + std::string(kInfoSuffix));
  r.trash_dir = trash_dir;
  r.topdir = topdir;
  struct stat st {};
  const ItemState item = examine_item(dir.files.get(), dir.no_files, stem, r, sys, st);
  if (item == ItemState::Missing) return std::nullopt;
  read.info_text = read_origin_text(r, dir.info.get(), stem, sys);
  if (item == ItemState::Known) read.item = st;
  return read;
}

// From this many entries on, a Trash folder's entries are read on the
// pool's threads: each is a few system calls of its own, which a large
// Trash makes thousands of. Their texts are taken in afterwards, on one
// thread: the C library turns a local date into a time under one lock.
constexpr std::size_t kReadInParallelFrom = 512;

using EntrySink = std::function<void(TrashRecord record, const TrashItemSeen& seen)>;

// Hands over the entries of one open Trash folder, in their order.
std::optional<std::string> read_trash_dir(int trash_fd, const std::string& trash_dir, const std::string& topdir,
                                          const EntrySink& sink, const TrashSys& sys) {
  auto opened = open_trash_parts(trash_fd, trash_dir, sys);
  if (auto* err = std::get_if<std::string>(&opened)) return *err;
  const auto& dir = std::get<OpenTrashDir>(opened);
  auto stems = entry_stems(dir);
  if (auto* err = std::get_if<std::string>(&stems)) return join_path(trash_dir, "info") + ": " + *err;
  const auto& names = std::get<std::vector<std::string>>(stems);
  std::vector<std::optional<EntryRead>> read(names.size());
  const auto read_from_to = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) read[i] = read_entry(dir, trash_dir, topdir, names[i], sys);
  };
  if (names.size() < kReadInParallelFrom) {
    read_from_to(0, names.size());
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& range) { read_from_to(range.begin(), range.end()); });
  }
  for (auto& entry : read) {
    if (!entry) continue;
    if (entry->info_text) take_origin(entry->record, *entry->info_text);
    sink(std::move(entry->record), TrashItemSeen{dir.files.get(), entry->item});
  }
  return std::nullopt;
}

// Whether the folder open as `fd` holds a name that `wanted` accepts;
// nothing when it cannot be read.
std::optional<bool> holds_name(int fd, bool (*wanted)(std::string_view)) {
  FolderStream listing = FolderStream::copy_of(fd);
  if (!listing.ok()) return std::nullopt;
  while (const dirent* e = listing.next())
    if (wanted(e->d_name)) return true;
  if (listing.error()) return std::nullopt;
  return false;
}

// Whether one open Trash folder holds an entry of the listing; nothing
// when its folders cannot be read.
std::optional<bool> holds_entry(const OpenTrashDir& dir) {
  // An item of `files` is an entry, with a record or without.
  if (dir.files.ok()) return holds_name(dir.files.get(), is_ordinary_name);
  // A `files` that cannot be looked into: each record's item counts as
  // there, as the listing counts it.
  if (dir.no_files || !dir.info.ok()) return false;
  return holds_name(dir.info.get(), is_info_file_name);
}

// One place the Trash folders are found at: the home Trash, or the top
// folder of a volume, which holds two of them.
struct TrashPlace {
  std::string dir;  // the home Trash, or the volume's mount point
  bool home = false;
  // The Trash folders there, by path: what the work on them needs to
  // answer.
  std::vector<std::string> folders;
};

// What working on one place gave: each folder opened there, by its device
// and inode, with the work's outcome (none for a folder only opened to be
// told apart); the home Trash's failure to open; the mount found not
// answering on the way to it.
template <typename R>
struct PlaceOutcome {
  std::vector<std::pair<std::pair<dev_t, ino_t>, std::optional<R>>> folders;
  std::optional<std::string> error;
  std::string silent;
};

// Opens the Trash folders of `place` and runs `work` on each, after a
// look at the mounts at or below them. The home Trash is only opened (to
// be told apart from the volumes' folders) when `work_on_home` is false.
template <typename R>
PlaceOutcome<R> work_on_place(const TrashPlace& place, const std::vector<MountEntry>& table, bool work_on_home,
                              const std::function<R(const TrashFolderToRead&, const TrashSys&)>& work,
                              const TrashSys& sys, WorkProgress& progress) {
  PlaceOutcome<R> out;
  MountWatch mounts(table);
  const auto take = [&](std::string dir, std::string topdir, Fd fd, bool worked) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return;
    TrashFolderToRead folder{std::move(dir), std::move(topdir), std::move(fd)};
    std::optional<R> result;
    if (worked) result.emplace(work(folder, sys));
    out.folders.emplace_back(std::make_pair(st.st_dev, st.st_ino), std::move(result));
  };
  if (place.home) {
    // The home Trash (or a folder on its way) may be a link onto another
    // mount, which is looked at before the link is followed.
    if (!mounts.resolve(place.dir, &out.silent)) {
      out.error = "cannot open the Trash " + place.dir + ": " + not_answering_reason(out.silent);
      return out;
    }
    mounts.look_at_trees({place.dir});
    progress.looked();
    TrashFolder home = open_home_trash_folder(place.dir, false, sys);
    if (home.ok()) take(place.dir, "", std::move(home.fd), work_on_home);
    else if (home.error != ENOENT) out.error = home.why;
    return out;
  }
  mounts.look_at_trees(place.folders);
  progress.looked();
  Fd top(sys.openat(AT_FDCWD, place.dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (!top.ok()) return out;
  for (VolumeTrash which : {VolumeTrash::Shared, VolumeTrash::Own}) {
    Fd fd(open_volume_trash_folder(top.get(), which, false, sys));
    if (fd.ok()) take(volume_trash_path(place.dir, which), place.dir, std::move(fd), true);
  }
  return out;
}

// The Trash folders of `scope` that the listing reads, `work` run on each
// (see for_each_trash_folder): the outcomes in the listing's order, home
// first, or the home Trash's failure to open.
template <typename R>
std::variant<std::vector<R>, std::string> on_each_trash_folder(
    const TrashSys& sys, TrashFolderScope scope, std::vector<std::string>* not_answering,
    std::function<R(const TrashFolderToRead&, const TrashSys&)> work) {
  const std::string home = home_trash_dir();
  const std::vector<MountEntry> table = sys.mount_points();
  MountWatch mounts(table);
  std::vector<std::string> wanted = {home};
  if (scope != TrashFolderScope::Home)
    for (const auto& m : table)
      if (!is_pseudo_filesystem(m.fs_type)) wanted.push_back(m.mount_point);
  mounts.look_at_paths(wanted);
  // The home Trash first, always: a volume's mount that reaches the same
  // folder does not give it again.
  std::vector<TrashPlace> places = {{home, true, {home}}};
  if (scope != TrashFolderScope::Home)
    for (const auto& m : table)
      if (!is_pseudo_filesystem(m.fs_type) && mounts.reachable(m.mount_point))
        places.push_back({m.mount_point, false,
                          {volume_trash_path(m.mount_point, VolumeTrash::Shared),
                           volume_trash_path(m.mount_point, VolumeTrash::Own)}});
  // All at once, each on a thread of its own; waited for in order.
  const bool work_on_home = scope != TrashFolderScope::Volumes;
  std::vector<BoundedWork<PlaceOutcome<R>>> works;
  works.reserve(places.size());
  for (const auto& place : places)
    works.emplace_back(WorkMounts{place.folders, [table] { return table; }},
                       [place, table, work_on_home, work, sys](const std::shared_ptr<WorkProgress>& progress) {
                         return work_on_place<R>(place, table, work_on_home, work, counted_trash_sys(sys, progress),
                                                 *progress);
                       });
  std::vector<std::string> silent = mounts.not_answering();
  const auto named = [&](const std::string& point) {
    if (!point.empty() && std::find(silent.begin(), silent.end(), point) == silent.end()) silent.push_back(point);
  };
  std::vector<R> out;
  std::set<std::pair<dev_t, ino_t>> seen;
  std::optional<std::string> home_error;
  for (size_t i = 0; i < works.size(); ++i) {
    std::string gone;
    auto outcome = works[i].wait(&gone);
    if (!outcome) {
      // Stopped answering midway: left to itself, and named.
      named(gone);
      if (places[i].home && work_on_home)
        home_error = "cannot open the Trash " + home + ": " + not_answering_reason(gone);
      continue;
    }
    named(outcome->silent);
    if (outcome->error && places[i].home && work_on_home) home_error = outcome->error;
    for (auto& [id, result] : outcome->folders)
      if (seen.insert(id).second && result) out.push_back(std::move(*result));
    if (places[i].home && home_error) break;
  }
  if (not_answering) *not_answering = silent;
  if (home_error) return *home_error;
  return out;
}

}  // namespace

std::optional<FileStamp> stamp_of_open_file(int fd, const TrashSys& sys, mode_t* mode) {
  return stamp_of_open_file(fd, sys.statx, mode);
}

std::optional<FileStamp> stamp_of_open_file(int fd, const decltype(TrashSys::statx)& statx, mode_t* mode) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  if (mode != nullptr) *mode = sx.stx_mode;
  FileStamp s;
  s.known = true;
  s.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  s.inode = sx.stx_ino;
  if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0)) {
    s.birth_known = true;
    s.birth_sec = sx.stx_btime.tv_sec;
    s.birth_nsec = sx.stx_btime.tv_nsec;
  }
  s.modified_sec = sx.stx_mtime.tv_sec;
  s.modified_nsec = sx.stx_mtime.tv_nsec;
  s.size = sx.stx_size;
  // The file system's count of the inode's lives, where it keeps one (the
  // kernel writes it as an int).
  long generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) s.generation = static_cast<uint32_t>(generation);
  return s;
}

std::string record_original_path(const TrashRecord& record) { return join_path(record.former_folder, record.name); }

std::string record_stem(const TrashRecord& record) {
  std::string_view id = record.identifier;
  size_t slash = id.rfind('/');
  std::string_view file = slash == std::string_view::npos ? id : id.substr(slash + 1);
  if (file.ends_with(kInfoSuffix)) file.remove_suffix(kInfoSuffix.size());
  return std::string(file);
}

std::optional<std::string> check_trash_record(const TrashRecord& record) {
  std::string_view id = record.identifier;
  const size_t slash = id.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? id : id.substr(slash + 1);
  if (is_info_file_name(file)) return std::nullopt;
  return "not an entry of the Trash: " + record.identifier;
}

std::optional<std::string> for_each_trash_folder(
    const TrashSys& sys, TrashFolderScope scope,
    const std::function<void(const TrashFolderToRead& folder, const TrashSys& sys)>& work,
    std::vector<std::string>* not_answering) {
  const auto done = on_each_trash_folder<bool>(
      sys, scope, not_answering, [work](const TrashFolderToRead& folder, const TrashSys& calls) {
        work(folder, calls);
        return true;
      });
  if (const auto* error = std::get_if<std::string>(&done)) return *error;
  return std::nullopt;
}

namespace {

// What reading one Trash folder gave: its entries' sink, the failure that
// left its entries out, and what it found set aside.
struct FolderEntries {
  std::shared_ptr<TrashFolderSink> sink;
  std::optional<std::string> error;
  bool home = false;
  std::vector<std::string> set_aside;
  std::vector<ItemHeldElsewhere> held_elsewhere;
};

class RecordSink final : public TrashFolderSink {
 public:
  void add(TrashRecord record, const TrashItemSeen&) override { records.push_back(std::move(record)); }
  std::vector<TrashRecord> records;
};

}  // namespace

std::variant<std::vector<TrashRecord>, std::string> list_trash_records(const TrashSys& sys,
                                                                       std::vector<std::string>* not_answering,
                                                                       std::vector<std::string>* set_aside) {
  auto read = read_trash_records([](const TrashSys&) { return std::make_shared<RecordSink>(); }, sys, not_answering,
                                 set_aside);
  if (auto* error = std::get_if<std::string>(&read)) return *error;
  std::vector<TrashRecord> out;
  for (const auto& sink : std::get<std::vector<std::shared_ptr<TrashFolderSink>>>(read))
    for (auto& r : static_cast<RecordSink&>(*sink).records) out.push_back(std::move(r));
  return out;
}

std::variant<std::vector<std::shared_ptr<TrashFolderSink>>, std::string> read_trash_records(
    const TrashSinkMaker& make, const TrashSys& sys, std::vector<std::string>* not_answering,
    std::vector<std::string>* set_aside, std::vector<ItemHeldElsewhere>* held_elsewhere) {
  const bool wants_set_aside = set_aside != nullptr;
  const bool wants_held_elsewhere = held_elsewhere != nullptr;
  auto read = on_each_trash_folder<FolderEntries>(
      sys, TrashFolderScope::All, not_answering,
      [make, wants_set_aside, wants_held_elsewhere](const TrashFolderToRead& folder, const TrashSys& calls) {
        FolderEntries out;
        out.home = folder.topdir.empty();
        out.sink = make(calls);
        out.error = read_trash_dir(
            folder.fd.get(), folder.dir, folder.topdir,
            [&](TrashRecord record, const TrashItemSeen& seen) { out.sink->add(std::move(record), seen); }, calls);
        const std::string place = join_path(folder.dir, kTakenOutFolder);
        if (wants_set_aside)
          for (const auto& name : set_aside_in_private_place(folder.fd.get(), calls))
            out.set_aside.push_back(join_path(place, name));
        if (wants_held_elsewhere)
          for (auto& held : items_held_elsewhere(folder.fd.get(), calls))
            out.held_elsewhere.push_back({held.item, join_path(join_path(place, held.slot), held.item)});
        return out;
      });
  if (auto* error = std::get_if<std::string>(&read)) return *error;
  std::vector<std::shared_ptr<TrashFolderSink>> sinks;
  for (auto& folder : std::get<std::vector<FolderEntries>>(read)) {
    // A volume Trash that cannot be read leaves out its own entries only.
    if (folder.error && folder.home) return *folder.error;
    if (set_aside) set_aside->insert(set_aside->end(), folder.set_aside.begin(), folder.set_aside.end());
    if (held_elsewhere)
      held_elsewhere->insert(held_elsewhere->end(), folder.held_elsewhere.begin(), folder.held_elsewhere.end());
    if (!folder.error) sinks.push_back(std::move(folder.sink));
  }
  return sinks;
}

std::optional<bool> trash_holds_items(const TrashSys& sys) {
  struct Holds {
    std::optional<bool> holds;
    bool home = false;
  };
  const auto read = on_each_trash_folder<Holds>(
      sys, TrashFolderScope::All, nullptr, [](const TrashFolderToRead& folder, const TrashSys& calls) {
        auto opened = open_trash_parts(folder.fd.get(), folder.dir, calls);
        const auto holds = std::holds_alternative<OpenTrashDir>(opened) ? holds_entry(std::get<OpenTrashDir>(opened))
                                                                        : std::nullopt;
        return Holds{holds, folder.topdir.empty()};
      });
  if (std::holds_alternative<std::string>(read)) return std::nullopt;
  for (const auto& folder : std::get<std::vector<Holds>>(read)) {
    if (folder.holds == true) return true;
    // As in the listing, a volume Trash that cannot be read leaves out its
    // own entries only.
    if (!folder.holds && folder.home) return std::nullopt;
  }
  return false;
}

int open_record_trash_folder(const TrashRecord& record, const TrashSys& sys, std::string* unreachable) {
  MountWatch mounts(sys.mount_points());
  const std::string& way = record.topdir.empty() ? record.trash_dir : record.topdir;
  std::string silent;
  if (!mounts.resolve(way, &silent)) {
    if (unreachable) *unreachable = not_answering_reason(silent);
    errno = ETIMEDOUT;
    return -1;
  }
  if (record.topdir.empty()) {
    TrashFolder home = open_home_trash_folder(record.trash_dir, false, sys);
    if (!home.ok()) errno = home.error;
    return home.fd.release();
  }
  for (VolumeTrash which : {VolumeTrash::Shared, VolumeTrash::Own}) {
    if (record.trash_dir != volume_trash_path(record.topdir, which)) continue;
    Fd top(sys.openat(AT_FDCWD, record.topdir.c_str(), O_RDONLY | O_DIRECTORY, 0));
    if (!top.ok()) return -1;
    return open_volume_trash_folder(top.get(), which, false, sys);
  }
  errno = ENOENT;  // no Trash folder of its volume
  return -1;
}

bool record_origin_unchanged_at(const TrashRecord& record, int info_fd, const TrashSys& sys) {
  return record_origin_unchanged_in(record, info_fd, {}, sys);
}

bool record_origin_unchanged_in(const TrashRecord& record, int dir_fd, const std::string& file, const TrashSys& sys) {
  TrashRecord now;
  now.trash_dir = record.trash_dir;
  now.topdir = record.topdir;
  read_origin(now, dir_fd, record_stem(record), sys, file);
  // The very file that was read, when one was: a record written since
  // with the same text (another program's, for an item it trashed under
  // the same name in the same second) may have been given the freed inode
  // of the one read.
  if (record.info_stamp.known && !(now.info_stamp == record.info_stamp)) return false;
  // The same Path (read as name and folder) and the same deletion date, or
  // still no readable record at all.
  return now.origin == record.origin &&
         (record.origin != TrashOrigin::Recorded ||
          (now.name == record.name && now.former_folder == record.former_folder &&
           now.deletion_time == record.deletion_time));
}

bool record_unchanged_at(const TrashRecord& record, int files_fd, int info_fd, const TrashSys& sys) {
  TrashRecord now;
  struct stat st {};
  const ItemState item = examine_item(files_fd, false, record_stem(record), now, sys, st);
  // An item gone meanwhile is nothing to act on, and no other item; one
  // that cannot be examined now makes the action fail on its own.
  bool same_item = true;
  if (item == ItemState::Known)
    same_item = record.item_known && now.item_device == record.item_device && now.item_inode == record.item_inode;
  return same_item && record_origin_unchanged_at(record, info_fd, sys);
}

std::variant<TrashMetadata, std::string> trash_record_metadata(const TrashRecord& record, const TrashSys& sys) {
  if (auto refusal = check_trash_record(record)) return *refusal;
  Fd trash(open_record_trash_folder(record, sys));
  if (!trash.ok()) return record.trash_dir + ": " + os_error_text(errno);
  Fd files(sys.openat(trash.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!files.ok()) return join_path(record.trash_dir, "files") + ": " + os_error_text(errno);
  const std::string stem = record_stem(record);
  struct stat st {};
  if (sys.fstatat(files.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return stem + ": " + os_error_text(errno);
  return trash_item_metadata(files.get(), stem, st, sys);
}

std::variant<TrashMetadata, std::string> trash_item_metadata(int files_fd, const std::string& stem,
                                                             const struct stat& item, const TrashSys& sys) {
  if (!S_ISDIR(item.st_mode)) return TrashMetadata{false, static_cast<uint64_t>(item.st_size)};
  FolderStream listing(Fd(sys.openat(files_fd, stem.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0)));
  if (!listing.ok()) return stem + ": " + os_error_text(listing.error());
  uint64_t count = 0;
  while (listing.next()) ++count;
  return TrashMetadata{true, count};
}

}  // namespace clarn
