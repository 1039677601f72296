#pragma once
// The files a compression makes beside its source, all handled inside the
// source's folder as it was opened: the hidden file the encoder writes,
// the never-replacing rename, the identity that tells whether the source
// is still the file that was probed, and the removal of our own files left
// by a run that did not end (a crash, a kill).
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "trash/syscalls.h"

namespace clarn {

// The system calls of a compression's file steps, so that a test can swap
// one and stage a race or a failure at that very step. Each behaves like
// the call it is named after: -1 and errno on failure.
struct CompressSys {
  std::function<int(int dirfd, const char* path, int flags, mode_t mode)> openat;
  std::function<int(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags)>
      renameat2;
  std::function<int(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)> linkat;
  std::function<int(int dirfd, const char* path, int flags)> unlinkat;
  std::function<int(int dirfd, const char* path, struct stat* st, int flags)> fstatat;
  std::function<int(int fd)> fsync;
  // The calls of the Trash move that takes the source away.
  TrashSys trash;
};

// The real calls.
const CompressSys& system_compress_sys();

// What tells one file from another and a file from its changed self.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};
FileIdentity identity_of(const struct stat& st);

// The longest name a folder entry may have.
inline constexpr size_t kNameMax = 255;

// `stem` cut, on a character boundary where it is UTF-8, to at most
// `room` bytes.
std::string shortened_stem(std::string_view stem, size_t room);

// The hidden name the encoder writes to: "." + the stem + ".clarn." + the
// extension, the stem shortened so that every name of ours stays within
// the limit of a name.
std::string temporary_name(std::string_view stem, std::string_view extension);
// The hidden name a source that gives its name to its new file stands
// under for a moment, before it goes to the Trash as its own name.
std::string set_aside_name(std::string_view stem, std::string_view extension);

enum class OwnName { None, Temporary, SetAside };
// Whether a name is one of ours: a temporary (also the names earlier
// versions gave them, which carried a process id) or a set-aside source.
OwnName own_name_kind(std::string_view name);
// The name a set-aside source had: its stem with the extension.
std::string name_before_set_aside(std::string_view name);

// Clears a leftover of a run that did not end: the entry `name` of the
// open folder `dir`, when it has one of our names, is a regular file, and
// no running compression holds it (one that does holds a lock on it until
// it and its encoder end). A temporary is removed; a set-aside source,
// which may be the only copy of the user's original, goes to the Trash
// under its name. Nothing when it was cleared or left, else why it could
// not be cleared.
std::optional<std::string> clear_leftover(int dir, const std::string& name, const CompressSys& sys);

// Renames `from` to `to` inside `dir`, never over an existing entry. A
// file system that cannot refuse to replace gets a hard link and the
// removal of the old name instead; when that removal fails the link is
// taken back. 0 on success, else the errno.
int rename_no_replace(int dir, const std::string& from, const std::string& to, const CompressSys& sys);

// A file this program created in an open folder, removed (by its name, in
// that folder, and only while the name still holds that very file) when
// it goes away, unless it was kept.
class OwnFile {
 public:
  // Creates `name` in `dir`, never over anything and never through a link,
  // and holds a shared lock on it that tells a sweep it is in use. A
  // leftover of ours under that name is cleared first. The errno on
  // failure.
  static std::variant<OwnFile, int> create(int dir, std::string name, const CompressSys& sys);

  OwnFile(OwnFile&& o) noexcept;
  OwnFile& operator=(OwnFile&&) = delete;
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;
  ~OwnFile();

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // Whether the entry `name` of the folder is this very file.
  bool is_at(const std::string& name) const;
  // The file now stands under `name`.
  void renamed(std::string name) { name_ = std::move(name); }
  // The file stays where it is when this goes away.
  void keep() { kept_ = true; }

 private:
  OwnFile(int dir, std::string name, Fd fd, const struct stat& st, const CompressSys& sys);

  int dir_;
  std::string name_;
  Fd fd_;
  dev_t device_;
  ino_t inode_;
  const CompressSys* sys_;
  bool kept_ = false;
};

}  // namespace clarn
