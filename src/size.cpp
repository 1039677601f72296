#include "size.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

namespace clarn {

namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Folders kept open across the whole process while their subfolders are
// measured. Past this many, a folder closes its descriptor after listing
// and its subfolders are opened by full path instead, so a deep and wide
// tree cannot exhaust the descriptor limit.
std::atomic<int> g_held_folders{0};

int held_folder_budget() {
  static const int budget = [] {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1024;
    const auto quarter = static_cast<long long>(lim.rlim_cur / 4);
    return static_cast<int>(std::clamp<long long>(quarter, 16, 4096));
  }();
  return budget;
}

bool cancelled(const MeasureContext& ctx) { return ctx.cancel.load(); }

// The subfolder names found while listing one folder, packed into one
// buffer so that a folder costs no allocation per name.
struct Subfolders {
  std::string names;  // each name followed by '\0'
  std::vector<uint32_t> starts;

  void add(const char* name, size_t len) {
    starts.push_back(static_cast<uint32_t>(names.size()));
    names.append(name, len + 1);
  }
  size_t count() const { return starts.size(); }
  const char* name(size_t i) const { return names.data() + starts[i]; }
};

// One listing buffer per thread: a listing never yields to the pool, so
// the buffer is free again before the thread measures anything else.
constexpr size_t kListingBufferSize = 64 * 1024;

char* listing_buffer() {
  alignas(alignof(struct dirent64)) static thread_local char buffer[kListingBufferSize];
  return buffer;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Lists the open folder `fd`: the allocated bytes of every entry (a
// subfolder's own blocks included) and the names of its subfolders. A
// listing that fails part-way keeps what was read before.
uint64_t list_folder(MeasureContext& ctx, int fd, Subfolders& subfolders) {
  uint64_t sum = 0;
  char* buffer = listing_buffer();
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, kListingBufferSize);
    if (got <= 0) break;
    for (ssize_t off = 0; off < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + off);
      off += entry->d_reclen;
      const char* name = entry->d_name;
      if (is_dot_or_dotdot(name)) continue;
      struct stat meta;
      if (::fstatat(fd, name, &meta, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(meta.st_mode)) {
        sum += static_cast<uint64_t>(meta.st_blocks) * 512;
        subfolders.add(name, std::strlen(name));
      } else {
        sum += allocated_size(ctx, meta);
      }
    }
  }
  return sum;
}

std::string join(const std::string& parent, const char* name) {
  std::string path;
  path.reserve(parent.size() + std::strlen(name) + 1);
  path = parent;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Opens a subfolder relative to its open parent, or by full path when the
// parent's descriptor was given back (`parent_fd` < 0).
int open_subfolder(int parent_fd, const std::string& parent_path, const char* name) {
  const int fd = parent_fd >= 0 ? ::openat(parent_fd, name, kDirOpenFlags)
                                : ::open(join(parent_path, name).c_str(), kDirOpenFlags);
  if (fd >= 0) g_held_folders.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

void close_folder(int fd) {
  if (fd < 0) return;
  ::close(fd);
  g_held_folders.fetch_sub(1, std::memory_order_relaxed);
}

uint64_t measure_open_folder(MeasureContext& ctx, int fd, std::string path);

uint64_t measure_subfolder(MeasureContext& ctx, int parent_fd, const std::string& parent_path,
                           const char* name) {
  if (cancelled(ctx)) return 0;
  const int fd = open_subfolder(parent_fd, parent_path, name);
  if (fd < 0) return 0;
  return measure_open_folder(ctx, fd, join(parent_path, name));
}

// Everything inside the open folder `fd` (which it closes). A chain of
// single subfolders is followed in this loop on the calling thread; two or
// more subfolders are measured in parallel on the pool.
uint64_t measure_open_folder(MeasureContext& ctx, int fd, std::string path) {
  uint64_t total = 0;
  for (;;) {
    Subfolders subfolders;
    total += list_folder(ctx, fd, subfolders);
    if (subfolders.count() == 0) {
      close_folder(fd);
      return total;
    }
    if (subfolders.count() == 1) {
      const int child = cancelled(ctx) ? -1 : open_subfolder(fd, path, subfolders.name(0));
      close_folder(fd);
      if (child < 0) return total;
      path = join(path, subfolders.name(0));
      fd = child;
      continue;
    }
    if (g_held_folders.load(std::memory_order_relaxed) > held_folder_budget()) {
      close_folder(fd);
      fd = -1;
    }
    total += tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, subfolders.count()), uint64_t{0},
        [&](const tbb::blocked_range<size_t>& range, uint64_t sum) {
          for (size_t i = range.begin(); i != range.end(); ++i)
            sum += measure_subfolder(ctx, fd, path, subfolders.name(i));
          return sum;
        },
        std::plus<uint64_t>());
    close_folder(fd);
    return total;
  }
}

}  // namespace

uint64_t allocated_size(MeasureContext& ctx, const struct stat& meta) {
  if (S_ISREG(meta.st_mode) && meta.st_nlink >= 2) {
    const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(meta.st_dev),
                                           static_cast<uint64_t>(meta.st_ino)};
    std::lock_guard lock(ctx.seen_mutex);
    if (!ctx.seen.insert(id).second) return 0;
  }
  return static_cast<uint64_t>(meta.st_blocks) * 512;
}

uint64_t dir_size(MeasureContext& ctx, const std::filesystem::path& folder) {
  if (cancelled(ctx)) return 0;
  const int fd = ::open(folder.c_str(), kDirOpenFlags);
  if (fd < 0) return 0;
  g_held_folders.fetch_add(1, std::memory_order_relaxed);
  return measure_open_folder(ctx, fd, folder.string());
}

uint64_t path_size(const std::filesystem::path& path, const std::atomic<bool>& cancel) {
  struct stat meta;
  if (::lstat(path.c_str(), &meta) != 0) return 0;
  MeasureContext ctx(cancel);
  if (S_ISDIR(meta.st_mode)) return static_cast<uint64_t>(meta.st_blocks) * 512 + dir_size(ctx, path);
  return allocated_size(ctx, meta);
}

const std::atomic<bool>& never_cancelled() {
  static const std::atomic<bool> flag{false};
  return flag;
}

}  // namespace clarn
