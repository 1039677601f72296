#include "disk/size.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "disk/folder_walk.h"
#include "disk/mount_probe.h"

namespace clarn {

namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool cancelled(const MeasureContext& ctx) { return ctx.cancel.load(); }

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
// subfolder's own blocks included) and the names of its subfolders. An
// entry on another file system than `device` (a mount point) is left out
// whole, as cleaning the tree would free none of it; the mount point of a
// mount that does not answer is left out before it is examined, which
// would wait for good. A listing that fails part-way keeps what was read
// before.
uint64_t list_folder(MeasureContext& ctx, int fd, dev_t device, FolderNames& subfolders) {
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
      if ((entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) && left_out_entry(fd, name)) continue;
      struct stat meta;
      if (::fstatat(fd, name, &meta, AT_SYMLINK_NOFOLLOW) != 0 || meta.st_dev != device) continue;
      if (S_ISDIR(meta.st_mode)) {
        sum += static_cast<uint64_t>(meta.st_blocks) * 512;
        subfolders.add(name);
      } else {
        sum += allocated_size(ctx, meta);
      }
    }
  }
  return sum;
}

// How many measurements may run nested on one thread: measuring the
// subfolders of a folder in parallel can start another on the same thread.
// Past that depth a measurement goes on one folder at a time, on the walk's
// own stack, so no thread runs out of stack on a deep tree.
constexpr int kMaxNesting = 128;
thread_local int t_nesting = 0;

uint64_t measure_tree(MeasureContext& ctx, HeldFolder folder, dev_t device);

uint64_t measure_subfolder(MeasureContext& ctx, int parent, const char* name, dev_t device) {
  if (cancelled(ctx)) return 0;
  HeldFolder fd(::openat(parent, name, kDirOpenFlags));
  if (!fd.ok()) return 0;
  return measure_tree(ctx, std::move(fd), device);
}

// Sums a tree. A folder's files are summed on the thread that lists it; two
// or more subfolders are measured in parallel on the pool while the folders
// held stay within the budget, and a chain of single subfolders is followed
// on the calling thread.
struct SizeVisitor {
  static constexpr bool kLeaves = false;
  MeasureContext& ctx;
  dev_t device;
  uint64_t total = 0;

  void enter(WalkLevel& level) {
    total += list_folder(ctx, level.folder.get(), device, level.subfolders);
    const FolderNames& subfolders = level.subfolders;
    if (subfolders.count() < 2 || t_nesting >= kMaxNesting || folder_budget_exceeded()) return;
    const int parent = level.folder.get();
    total += tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, subfolders.count()), uint64_t{0},
        [&](const tbb::blocked_range<size_t>& range, uint64_t sum) {
          for (size_t i = range.begin(); i != range.end(); ++i)
            sum += measure_subfolder(ctx, parent, subfolders.name(i), device);
          return sum;
        },
        std::plus<uint64_t>());
    level.subfolders.clear();
  }
  HeldFolder open(int parent, const char* name) {
    return cancelled(ctx) ? HeldFolder() : HeldFolder(::openat(parent, name, kDirOpenFlags));
  }
  void leave(int, const char*) {}
  bool stop() const { return cancelled(ctx); }
  // The tree moved while it was measured: what was summed stands.
  void lost() {}
};

uint64_t measure_tree(MeasureContext& ctx, HeldFolder folder, dev_t device) {
  struct Nesting {
    Nesting() { ++t_nesting; }
    ~Nesting() { --t_nesting; }
  } nesting;
  SizeVisitor visitor{ctx, device};
  walk_folder_tree(std::move(folder), visitor);
  return visitor.total;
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
  if (cancelled(ctx) || left_out(folder.native())) return 0;
  HeldFolder fd(::open(folder.c_str(), kDirOpenFlags));
  struct stat meta;
  if (!fd.ok() || ::fstat(fd.get(), &meta) != 0) return 0;
  return measure_tree(ctx, std::move(fd), meta.st_dev);
}

uint64_t path_size(const std::filesystem::path& path, const std::atomic<bool>& cancel) {
  struct stat meta;
  if (left_out(path.native()) || ::lstat(path.c_str(), &meta) != 0) return 0;
  return entry_size(AT_FDCWD, path.c_str(), meta, cancel);
}

uint64_t entry_size(int dir_fd, const char* name, const struct stat& examined, const std::atomic<bool>& cancel) {
  MeasureContext ctx(cancel);
  if (!S_ISDIR(examined.st_mode)) return allocated_size(ctx, examined);
  const uint64_t own = static_cast<uint64_t>(examined.st_blocks) * 512;
  if (cancelled(ctx)) return own;
  HeldFolder fd(::openat(dir_fd, name, kDirOpenFlags));
  struct stat meta;
  if (!fd.ok() || ::fstat(fd.get(), &meta) != 0) return own;
  return own + measure_tree(ctx, std::move(fd), meta.st_dev);
}

uint64_t contents_size(const std::filesystem::path& path, const std::atomic<bool>& cancel) {
  struct stat meta;
  if (left_out(path.native()) || ::lstat(path.c_str(), &meta) != 0 || !S_ISDIR(meta.st_mode)) return 0;
  MeasureContext ctx(cancel);
  return dir_size(ctx, path);
}

const std::atomic<bool>& never_cancelled() {
  static const std::atomic<bool> flag{false};
  return flag;
}

}  // namespace clarn
