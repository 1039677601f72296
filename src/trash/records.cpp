// Reading the Trash: its entries and one entry's metadata.
#include "trash/records.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/small_file.h"
#include "base/system_calls.h"
#include "trash/info_file.h"
#include "trash/locations.h"

namespace clarn {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr size_t kMaxInfoBytes = 64 * 1024;

// "N.trashinfo" with N one ordinary name: "..trashinfo" and "...trashinfo"
// would name "." and ".." inside `files`, which are no entries.
bool is_info_file_name(std::string_view file) {
  return file.ends_with(kInfoSuffix) && is_ordinary_name(file.substr(0, file.size() - kInfoSuffix.size()));
}

// Info file names of a Trash folder's `info`, sorted; an error text when
// the folder exists but cannot be read.
std::variant<std::vector<std::string>, std::string> info_names(int info_fd) {
  std::vector<std::string> names;
  FolderStream listing = FolderStream::copy_of(info_fd);
  if (!listing.ok()) return os_error_text(listing.error());
  while (const dirent* e = listing.next()) {
    std::string_view n = e->d_name;
    if (is_info_file_name(n)) names.emplace_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A record from one info file; nothing when its Path cannot be used.
std::optional<TrashRecord> make_record(const std::string& trash_dir, const std::string& topdir,
                                       const std::string& info_name, const TrashInfo& info) {
  std::string original = info.path;
  if (original[0] != '/') {
    if (topdir.empty()) return std::nullopt;  // the home Trash keeps absolute paths only
    original = join_path(topdir, original);
  }
  const auto parts = path_components(original);
  if (parts.empty()) return std::nullopt;
  TrashRecord r;
  r.identifier = join_path(join_path(trash_dir, "info"), info_name);
  r.name = parts.back();
  r.former_folder = folder_of(original);
  r.deletion_time = info.deletion_time;
  r.trash_dir = trash_dir;
  r.topdir = topdir;
  return r;
}

// The `info` and `files` folders of one Trash folder, opened without
// following links.
struct OpenTrashDir {
  Fd info;
  Fd files;
  bool no_files = false;  // `files` does not exist: no item has arrived
};

// Nothing when the Trash folder or its `info` does not exist (no entries);
// an error text when one exists but cannot be opened.
std::variant<OpenTrashDir, std::string, std::monostate> open_trash_dir(const std::string& trash_dir,
                                                                        const TrashSys& sys) {
  Fd trash(sys.openat(AT_FDCWD, trash_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!trash.ok()) {
    if (errno == ENOENT) return std::monostate{};
    return trash_dir + ": " + os_error_text(errno);
  }
  OpenTrashDir out;
  out.info = Fd(sys.openat(trash.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!out.info.ok()) {
    if (errno == ENOENT) return std::monostate{};
    return join_path(trash_dir, "info") + ": " + os_error_text(errno);
  }
  out.files = Fd(sys.openat(trash.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  out.no_files = !out.files.ok() && errno == ENOENT;
  return out;
}

// Whether the item of info file `info_name` is missing from `files`. Only
// "no such file" says so: an item that cannot be looked for (a `files`
// that is a link, a permission error) counts as there.
bool item_missing(const OpenTrashDir& dir, std::string_view info_name, const TrashSys& sys) {
  if (dir.no_files) return true;
  if (!dir.files.ok()) return false;
  const std::string stem(info_name.substr(0, info_name.size() - kInfoSuffix.size()));
  struct stat st {};
  if (sys.fstatat(dir.files.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// Appends the entries of one Trash folder. A Trash folder that does not
// exist has no entries; one that exists but cannot be read is an error.
std::optional<std::string> read_trash_dir(const std::string& trash_dir, const std::string& topdir,
                                          std::vector<TrashRecord>& out, const TrashSys& sys) {
  auto opened = open_trash_dir(trash_dir, sys);
  if (auto* err = std::get_if<std::string>(&opened)) return *err;
  if (std::holds_alternative<std::monostate>(opened)) return std::nullopt;
  const auto& dir = std::get<OpenTrashDir>(opened);
  auto names = info_names(dir.info.get());
  if (auto* err = std::get_if<std::string>(&names)) return join_path(trash_dir, "info") + ": " + *err;
  for (const auto& n : std::get<std::vector<std::string>>(names)) {
    // An info file whose item never arrived is no entry: there is nothing
    // to show, put back or free.
    if (item_missing(dir, n, sys)) continue;
    auto read = read_small_file_at(dir.info.get(), n, {.cap = kMaxInfoBytes, .no_follow = true});
    const auto* text = std::get_if<std::string>(&read);
    if (!text) continue;
    auto parsed = parse_trash_info(*text);
    if (!parsed) continue;
    if (auto rec = make_record(trash_dir, topdir, n, *parsed)) out.push_back(std::move(*rec));
  }
  return std::nullopt;
}

// The Trash folders the listing reads, with the top folder of each
// volume's (empty for the home Trash): the home Trash first, then each
// volume's, a folder reached through two mounts once.
std::vector<std::pair<std::string, std::string>> trash_dirs_to_read(const TrashSys& sys) {
  std::vector<std::pair<std::string, std::string>> dirs{{home_trash_dir(), ""}};
  std::set<std::pair<dev_t, ino_t>> seen;
  struct stat st {};
  if (::stat(home_trash_dir().c_str(), &st) == 0) seen.insert({st.st_dev, st.st_ino});
  for (const auto& m : sys.mount_points()) {
    if (is_pseudo_filesystem(m.fs_type)) continue;
    for (const auto& dir : existing_volume_trash_dirs(m.mount_point, sys)) {
      if (::stat(dir.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) continue;
      dirs.emplace_back(dir, m.mount_point);
    }
  }
  return dirs;
}

}  // namespace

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

std::variant<std::vector<TrashRecord>, std::string> list_trash_records(const TrashSys& sys) {
  std::vector<TrashRecord> out;
  const auto dirs = trash_dirs_to_read(sys);
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const auto error = read_trash_dir(dirs[i].first, dirs[i].second, out, sys);
    // A volume Trash that cannot be read leaves out its own entries only.
    if (error && i == 0) return *error;
  }
  return out;
}

std::variant<TrashMetadata, std::string> trash_record_metadata(const TrashRecord& record, const TrashSys& sys) {
  if (auto refusal = check_trash_record(record)) return *refusal;
  Fd trash(sys.openat(AT_FDCWD, record.trash_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!trash.ok()) return record.trash_dir + ": " + os_error_text(errno);
  Fd files(sys.openat(trash.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!files.ok()) return join_path(record.trash_dir, "files") + ": " + os_error_text(errno);
  const std::string stem = record_stem(record);
  struct stat st {};
  if (sys.fstatat(files.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return stem + ": " + os_error_text(errno);
  if (!S_ISDIR(st.st_mode)) return TrashMetadata{false, static_cast<uint64_t>(st.st_size)};
  FolderStream listing(Fd(sys.openat(files.get(), stem.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0)));
  if (!listing.ok()) return stem + ": " + os_error_text(listing.error());
  uint64_t count = 0;
  while (listing.next()) ++count;
  return TrashMetadata{true, count};
}

}  // namespace clarn
