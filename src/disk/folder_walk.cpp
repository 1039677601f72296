#include "disk/folder_walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "base/system_calls.h"

namespace clarn {

namespace {

std::atomic<int> g_held{0};

// A quarter of the soft limit on open files when the process first walks,
// between 4 and 4096.
int folder_budget() {
  static const int budget = [] {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1024;
    const auto quarter = static_cast<long long>(lim.rlim_cur / 4);
    return static_cast<int>(std::clamp<long long>(quarter, 4, 4096));
  }();
  return budget;
}

}  // namespace

HeldFolder::HeldFolder(int fd) : fd_(fd) {
  if (fd_.ok()) g_held.fetch_add(1, std::memory_order_relaxed);
}

HeldFolder& HeldFolder::operator=(HeldFolder&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::move(o.fd_);
  }
  return *this;
}

void HeldFolder::reset() {
  if (!fd_.ok()) return;
  fd_.reset();
  g_held.fetch_sub(1, std::memory_order_relaxed);
}

bool folder_budget_exceeded() { return g_held.load(std::memory_order_relaxed) > folder_budget(); }

void give_back(WalkLevel& level) {
  struct stat st;
  // A folder whose identity cannot be read is kept: the walk could not
  // tell it again on the climb.
  if (!level.folder.ok() || ::fstat(level.folder.get(), &st) != 0) return;
  level.device = st.st_dev;
  level.inode = st.st_ino;
  level.folder.reset();
}

HeldFolder climb_back(int fd, int levels, const WalkLevel& level) {
  HeldFolder up;
  for (int i = 0; i < levels; ++i) {
    up = HeldFolder(::openat(i == 0 ? fd : up.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!up.ok()) return {};
  }
  struct stat st;
  if (::fstat(up.get(), &st) != 0 || st.st_dev != level.device || st.st_ino != level.inode) return {};
  return up;
}

}  // namespace clarn
