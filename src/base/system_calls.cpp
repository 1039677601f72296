/*
 * Wraps the raw calls the program needs in small helpers that turn a failure into an errno value,
 * an empty text or a fallback value. Fd and FolderStream hand a descriptor's ownership between
 * them: once the listing is made, the DIR owns the descriptor and closedir closes it.
 */
#include "base/system_calls.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace clarn {

std::string system_error_text(int err) {
  char buffer[256];
  // The GNU form of strerror_r, which returns a pointer to the text; that pointer need not be
  // `buffer`.
  return ::strerror_r(err, buffer, sizeof buffer);
}

std::string os_error_text(int err) { return system_error_text(err) + " (os error " + std::to_string(err) + ")"; }

FolderStream::FolderStream(Fd folder) {
  if (!folder.ok()) {
    // A descriptor that is not ok carries no error of its own, so this keeps errno from the open
    // that produced it.
    error_ = errno;
    return;
  }
  dir_ = ::fdopendir(folder.get());
  // On success the DIR owns the descriptor, so Fd must not close it too; on failure Fd closes it
  // when it goes out of scope.
  if (dir_) folder.release();
  else error_ = errno;
}

FolderStream FolderStream::copy_of(int fd) {
  Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  FolderStream listing(std::move(copy));
  // The copy shares its position with `fd`: a folder listed before through
  // the same descriptor would otherwise list nothing the second time.
  if (listing.dir_) ::rewinddir(listing.dir_);
  return listing;
}

FolderStream::~FolderStream() {
  if (dir_) ::closedir(dir_);
}

int FolderStream::fd() const { return dir_ ? ::dirfd(dir_) : -1; }

const dirent* FolderStream::next() {
  if (!dir_) return nullptr;
  for (;;) {
    // readdir returns nullptr both at the end and on failure, and only errno tells them apart;
    // clearing errno first makes the end read as error_ 0.
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (!entry) {
      error_ = errno;
      return nullptr;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return entry;
  }
}

std::variant<std::string, int> real_path(std::string_view path) {
  const std::string text(path);
  // c_str() would cut the text at the NUL, and realpath would then resolve a different path.
  if (text.find('\0') != std::string::npos) return EINVAL;
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
  // realpath sets errno on failure, and nothing has changed it before it is read here.
  if (!resolved) return errno;
  return std::string(resolved.get());
}

std::string fd_path(int fd) {
  char buffer[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink does not add a NUL, so the length it returns bounds the text.
  const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

bool write_all(int fd, std::string_view text, ssize_t (*write)(int, const void*, size_t)) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    // An interrupted write is simply retried with the same text.
    if (n < 0 && errno == EINTR) continue;
    // Stopping on a return of 0 keeps the loop from spinning forever; a short write, such as 4 of
    // 10 bytes, drops those 4 and writes the remaining 6.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int openat_cloexec(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags | O_CLOEXEC, mode);
}

int open_pidfd(std::uint32_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

std::uint64_t page_size() {
  const long size = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when the value is unknown.
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

double unix_now() {
  const double secs = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? secs : 0;
}

}  // namespace clarn
