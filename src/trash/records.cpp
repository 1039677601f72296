// Reading the Trash: its entries and one entry's metadata.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "trash/facility.h"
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

bool read_small_file(int dirfd, const char* name, std::string& out, const TrashSys& sys) {
  Fd fd(sys.openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
  if (!fd.ok()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char buf[4096];
  while (out.size() < kMaxInfoBytes) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Info file names of a Trash folder's `info`, sorted; an error text when
// the folder exists but cannot be read.
std::variant<std::vector<std::string>, std::string> info_names(int info_fd) {
  std::vector<std::string> names;
  int dup_fd = ::fcntl(info_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
  if (!dir) {
    int err = errno;
    if (dup_fd >= 0) ::close(dup_fd);
    return os_error_text(err);
  }
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (is_info_file_name(n)) names.emplace_back(n);
  }
  ::closedir(dir);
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

// Appends the entries of one Trash folder. A Trash folder that does not
// exist has no entries; one that exists but cannot be read is an error.
std::optional<std::string> read_trash_dir(const std::string& trash_dir, const std::string& topdir,
                                          std::vector<TrashRecord>& out, const TrashSys& sys) {
  Fd trash(sys.openat(AT_FDCWD, trash_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!trash.ok()) {
    if (errno == ENOENT) return std::nullopt;
    return trash_dir + ": " + os_error_text(errno);
  }
  Fd info(sys.openat(trash.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!info.ok()) {
    if (errno == ENOENT) return std::nullopt;
    return join_path(trash_dir, "info") + ": " + os_error_text(errno);
  }
  auto names = info_names(info.get());
  if (auto* err = std::get_if<std::string>(&names)) return join_path(trash_dir, "info") + ": " + *err;
  for (const auto& n : std::get<std::vector<std::string>>(names)) {
    std::string text;
    if (!read_small_file(info.get(), n.c_str(), text, sys)) continue;
    auto parsed = parse_trash_info(text);
    if (!parsed) continue;
    if (auto rec = make_record(trash_dir, topdir, n, *parsed)) out.push_back(std::move(*rec));
  }
  return std::nullopt;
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
  if (auto err = read_trash_dir(home_trash_dir(), "", out, sys)) return *err;

  // Volume Trash folders; one seen twice (the same folder through two
  // mounts) is read once.
  std::set<std::pair<dev_t, ino_t>> seen;
  struct stat st {};
  if (::stat(home_trash_dir().c_str(), &st) == 0) seen.insert({st.st_dev, st.st_ino});
  for (const auto& m : sys.mount_points()) {
    if (is_pseudo_filesystem(m.fs_type)) continue;
    for (const auto& dir : existing_volume_trash_dirs(m.mount_point, sys)) {
      if (::stat(dir.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) continue;
      // A volume Trash that cannot be read leaves out its own entries only.
      read_trash_dir(dir, m.mount_point, out, sys);
    }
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
  Fd dir(sys.openat(files.get(), stem.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  DIR* d = dir.ok() ? ::fdopendir(dir.get()) : nullptr;
  if (!d) return stem + ": " + os_error_text(errno);
  dir.release();
  uint64_t count = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") ++count;
  }
  ::closedir(d);
  return TrashMetadata{true, count};
}

}  // namespace clarn
