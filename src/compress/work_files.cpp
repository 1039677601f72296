#include "compress/work_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "trash/facility.h"

namespace clarn {

namespace {

constexpr std::string_view kTemporaryMark = ".clarn";
constexpr std::string_view kSetAsideMark = ".clarn-old";
constexpr std::array<std::string_view, 2> kOutputExtensions = {"mp4", "jpg"};

int sys_openat(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags | O_CLOEXEC, mode);
}
int sys_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}
int sys_linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  return ::linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}
int sys_unlinkat(int dirfd, const char* path, int flags) { return ::unlinkat(dirfd, path, flags); }
int sys_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
int sys_fsync(int fd) { return ::fsync(fd); }

// The name less ".mp4" or ".jpg" when it ends so.
std::optional<std::string_view> without_output_extension(std::string_view name) {
  for (const auto ext : kOutputExtensions)
    if (name.size() > ext.size() + 1 && name.substr(name.size() - ext.size()) == ext &&
        name[name.size() - ext.size() - 1] == '.')
      return name.substr(0, name.size() - ext.size() - 1);
  return std::nullopt;
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The longest mark of ours, with its dots: a stem leaves room for it.
constexpr size_t kLongestMarkAndExtension = 1 + kSetAsideMark.size() + 1 + 3;

std::string own_name(std::string_view stem, std::string_view mark, std::string_view extension) {
  return "." + shortened_stem(stem, kNameMax - kLongestMarkAndExtension) + std::string(mark) + "." +
         std::string(extension);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

const CompressSys& system_compress_sys() {
  static const CompressSys sys{sys_openat,   sys_renameat2, sys_linkat,         sys_unlinkat,
                               sys_fstatat,  sys_fsync,     system_trash_sys()};
  return sys;
}

FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

std::string shortened_stem(std::string_view stem, size_t room) {
  if (stem.size() <= room) return std::string(stem);
  size_t keep = room;
  // Never end halfway through a UTF-8 character (a name that is no UTF-8
  // is cut where it must be).
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  if (keep == 0) keep = room;
  return std::string(stem.substr(0, keep));
}

std::string temporary_name(std::string_view stem, std::string_view extension) {
  return own_name(stem, kTemporaryMark, extension);
}

std::string set_aside_name(std::string_view stem, std::string_view extension) {
  return own_name(stem, kSetAsideMark, extension);
}

OwnName own_name_kind(std::string_view name) {
  if (name.empty() || name.front() != '.') return OwnName::None;
  const auto base = without_output_extension(name);
  if (!base) return OwnName::None;
  // The leading dot stands before the stem, which may be empty.
  if (base->size() > kSetAsideMark.size() && ends_with(*base, kSetAsideMark)) return OwnName::SetAside;
  if (base->size() > kTemporaryMark.size() && ends_with(*base, kTemporaryMark)) return OwnName::Temporary;
  // Earlier versions named the temporary ".{stem}.clarn-{process id}.{ext}".
  const size_t dash = base->rfind('-');
  if (dash == std::string_view::npos || dash + 1 == base->size()) return OwnName::None;
  for (const char c : base->substr(dash + 1))
    if (c < '0' || c > '9') return OwnName::None;
  const std::string_view before = base->substr(0, dash);
  return before.size() > kTemporaryMark.size() && ends_with(before, kTemporaryMark) ? OwnName::Temporary
                                                                                     : OwnName::None;
}

std::string name_before_set_aside(std::string_view name) {
  const std::string_view base = *without_output_extension(name);
  const std::string_view extension = name.substr(base.size() + 1);
  return std::string(base.substr(1, base.size() - 1 - kSetAsideMark.size())) + "." + std::string(extension);
}

std::optional<std::string> clear_leftover(int dir, const std::string& name, const CompressSys& sys) {
  const OwnName kind = own_name_kind(name);
  if (kind == OwnName::None) return std::nullopt;
  Fd fd(sys.openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
  if (!fd.ok()) {
    // Gone already, or a link: nothing of ours.
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    return name + ": " + os_error_text(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return name + ": " + os_error_text(errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // A running compression and its encoder hold a shared lock on their
  // files; only a file nobody holds is a leftover. A file system without
  // locks cannot tell, so its files are left.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  struct stat now {};
  if (sys.fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, now)) return std::nullopt;
  if (kind == OwnName::Temporary) {
    if (sys.unlinkat(dir, name.c_str(), 0) != 0) return name + ": " + os_error_text(errno);
    return std::nullopt;
  }
  auto moved = trash_move_at_as(dir, name, name_before_set_aside(name), sys.trash);
  if (const auto* error = std::get_if<std::string>(&moved)) return *error;
  return std::nullopt;
}

int rename_no_replace(int dir, const std::string& from, const std::string& to, const CompressSys& sys) {
  if (sys.renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A second name never replaces anything; the first then goes. Left with
  // both names the file would stay behind under the hidden one while the
  // result says it moved, so a failed removal takes the link back.
  if (sys.linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  if (sys.unlinkat(dir, from.c_str(), 0) != 0) {
    const int err = errno;
    sys.unlinkat(dir, to.c_str(), 0);
    return err;
  }
  return 0;
}

std::variant<OwnFile, int> OwnFile::create(int dir, std::string name, const CompressSys& sys) {
  clear_leftover(dir, name, sys);
  Fd fd(sys.openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (!fd.ok()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  OwnFile file(dir, std::move(name), std::move(fd), st, sys);
  // A sweep that took the file between its creation and this lock has
  // removed it: the name no longer holds it.
  if (::flock(file.fd(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EBUSY;
  if (!file.is_at(file.name())) {
    file.keep();
    return ENOENT;
  }
  return file;
}

OwnFile::OwnFile(int dir, std::string name, Fd fd, const struct stat& st, const CompressSys& sys)
    : dir_(dir), name_(std::move(name)), fd_(std::move(fd)), device_(st.st_dev), inode_(st.st_ino), sys_(&sys) {}

OwnFile::OwnFile(OwnFile&& o) noexcept
    : dir_(o.dir_),
      name_(std::move(o.name_)),
      fd_(std::move(o.fd_)),
      device_(o.device_),
      inode_(o.inode_),
      sys_(o.sys_),
      kept_(o.kept_) {
  o.kept_ = true;
}

OwnFile::~OwnFile() {
  if (!kept_ && fd_.ok() && is_at(name_)) sys_->unlinkat(dir_, name_.c_str(), 0);
}

bool OwnFile::is_at(const std::string& name) const {
  struct stat st {};
  return sys_->fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
         st.st_ino == inode_;
}

}  // namespace clarn
