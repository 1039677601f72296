#pragma once
// The one way the program reads a small file whole: settings, tool
// configurations, /proc and /sys entries, desktop entries. The file is
// opened non-blocking and close-on-exec, checked to be a regular file once
// it is open, and read up to a size cap, so a FIFO, a device or a link to
// /dev/zero planted where a small file is expected can neither hang the
// caller nor fill its memory.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace clarn {

// The cap for the kernel's own tables that grow with the machine: the
// mount table, a process's command line.
inline constexpr std::size_t kKernelTableCap = std::size_t{16} << 20;

struct SmallFileOptions {
  // Most bytes accepted; a longer file fails with EFBIG.
  std::size_t cap = std::size_t{1} << 20;
  // Refuse a final symbolic link (O_NOFOLLOW): the read fails with ELOOP.
  bool no_follow = false;
};

// The file's bytes, or the errno of what went wrong: the open's own error
// (ENOENT, EACCES, ELOOP, ...), EINVAL when the opened thing is not a
// regular file, EFBIG when it holds more than the cap, or the read's error.
using SmallFileRead = std::variant<std::string, int>;

SmallFileRead read_small_file(const std::filesystem::path& path, const SmallFileOptions& options = {});
// The same for `name` in the folder open as `dir_fd` (openat semantics).
SmallFileRead read_small_file_at(int dir_fd, const std::string& name, const SmallFileOptions& options = {});

// The same for a file the caller opened (and may have checked further):
// a regular file, read up to `cap` bytes.
SmallFileRead read_small_file_from(int fd, std::size_t cap);

// What a caller that examined the file it opened already knows of it.
struct ExaminedFile {
  bool regular = false;
  std::uint64_t size = 0;
};
// The same, from what the caller's examination found, without examining
// the file again.
SmallFileRead read_small_file_from(int fd, std::size_t cap, const ExaminedFile& examined);

// The bytes, or an empty text when the file could not be read (for callers
// to whom a missing or unreadable file means "nothing there").
std::string read_small_file_or_empty(const std::filesystem::path& path, const SmallFileOptions& options = {});

// A small file's text when it is valid UTF-8; nothing when it cannot be
// read or is not text.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace clarn
