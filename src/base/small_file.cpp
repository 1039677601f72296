/*
 * Reads whole files up to a byte cap, returning either the bytes or an errno value. The path-based
 * entries open without blocking, with close-on-exec and optionally without following a final
 * symlink. fstat then rejects anything that is not a regular file and makes a first size check,
 * and the read loop enforces the cap again on the bytes that actually arrive.
 */
#include "base/small_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/system_calls.h"
#include "base/utf8.h"

namespace clarn {

namespace {

// Reads from an open descriptor. /proc and /sys files say size 0 and
// produce their text on read, so the size from fstat is only a first
// guess: the cap is enforced on what is actually read.
SmallFileRead read_examined_file(int fd, std::size_t cap, const ExaminedFile& examined) {
  if (!examined.regular) return EINVAL;
  if (examined.size > cap) return EFBIG;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    // The check comes before appending, so a file one byte over the cap fails with EFBIG instead
    // of being cut short.
    if (bytes.size() + static_cast<std::size_t>(n) > cap) return EFBIG;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

SmallFileRead read_open_file(int fd, std::size_t cap) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  // A negative size is clamped to 0 before the unsigned conversion.
  return read_examined_file(fd, cap, {S_ISREG(st.st_mode), static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))});
}

int open_flags(const SmallFileOptions& options) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then rejects.
  return O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (options.no_follow ? O_NOFOLLOW : 0);
}

}  // namespace

SmallFileRead read_small_file(const std::filesystem::path& path, const SmallFileOptions& options) {
  return read_small_file_at(AT_FDCWD, path.string(), options);
}

SmallFileRead read_small_file_at(int dir_fd, const std::string& name, const SmallFileOptions& options) {
  Fd fd;
  do {
    fd = Fd(openat(dir_fd, name.c_str(), open_flags(options)));
  } while (!fd.ok() && errno == EINTR);
  if (!fd.ok()) return errno;
  return read_open_file(fd.get(), options.cap);
}

SmallFileRead read_small_file_from(int fd, std::size_t cap) { return read_open_file(fd, cap); }

SmallFileRead read_small_file_from(int fd, std::size_t cap, const ExaminedFile& examined) {
  return read_examined_file(fd, cap, examined);
}

std::string read_small_file_or_empty(const std::filesystem::path& path, const SmallFileOptions& options) {
  auto result = read_small_file(path, options);
  if (auto* bytes = std::get_if<std::string>(&result)) return std::move(*bytes);
  // Any failure, an oversized or non-regular file included, reads as an empty file here.
  return {};
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto read = read_small_file(path);
  auto* text = std::get_if<std::string>(&read);
  // Bytes that are not valid UTF-8 give nothing, the same as a failed read.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace clarn
