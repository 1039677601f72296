#pragma once
// The helpers every part of the program uses around system calls: the
// owner of a descriptor and of a folder listing, the real location of a
// path or of an open descriptor, the text of an errno, and the few calls
// the program makes in one form only.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace clarn {

// The system's text for an errno, e.g. "Permission denied".
std::string system_error_text(int err);
// The same with its number: "Permission denied (os error 13)".
std::string os_error_text(int err);

// An owned descriptor, closed when it goes away.
class Fd {
 public:
  Fd() = default;
  // Takes `fd` (holds nothing when it is negative).
  explicit Fd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor now, without looking at the outcome.
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Closes the descriptor now. False, with errno set, when the close
  // reports an error: for a file just written, its data may be lost.
  bool close() { return ok() && ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_ = -1;
};

// The entries of an open folder, read in the order the file system gives
// them; the listing and its descriptor are closed when it goes away.
class FolderStream {
 public:
  // Lists the folder open as `folder`, which it takes over (closed too
  // when the listing cannot be made).
  explicit FolderStream(Fd folder);
  // Lists the folder open as `fd` through a copy of the descriptor, which
  // stays the caller's and stays open.
  static FolderStream copy_of(int fd);
  ~FolderStream();
  FolderStream(FolderStream&& o) noexcept : dir_(std::exchange(o.dir_, nullptr)), error_(o.error_) {}
  FolderStream& operator=(FolderStream&&) = delete;
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;

  bool ok() const { return dir_ != nullptr; }
  // The folder's descriptor, owned by the listing.
  int fd() const;
  // The next entry, "." and ".." left out; nullptr at the end of the
  // listing and when it fails (error() tells them apart).
  const dirent* next();
  // The errno of the open or of the read that failed, 0 when none did.
  int error() const { return error_; }

 private:
  DIR* dir_ = nullptr;
  int error_ = 0;
};

// The path with every link, "." and ".." resolved (realpath), or the errno
// of the failure. A text holding a NUL byte names no file (EINVAL).
std::variant<std::string, int> real_path(std::string_view path);

// The path the kernel gives for an open descriptor (its real location);
// empty when it cannot be read.
std::string fd_path(int fd);

// Writes the whole text to `fd` through `write`, going on after a short
// write or an interruption. False when a write fails or writes nothing.
bool write_all(int fd, std::string_view text, ssize_t (*write)(int, const void*, size_t) = ::write);

// openat, always close-on-exec whatever the flags say.
int openat_cloexec(int dirfd, const char* path, int flags, mode_t mode);

// A pidfd for `pid` (close-on-exec), or -1 with errno set. glibc of this
// system has no wrapper for the call.
int open_pidfd(std::uint32_t pid);

// The size of a memory page in bytes (4096 when the system will not say).
std::uint64_t page_size();

// The time now in seconds since the Unix epoch, with its fraction; 0 for a
// clock set before the epoch.
double unix_now();

}  // namespace clarn
