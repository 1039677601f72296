#include "ports/process_handle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace clarn {

namespace {

// glibc of this system has no wrappers for these calls.
int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace

int system_pidfd_open(std::uint32_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

std::variant<ProcessHandle, int> ProcessHandle::open(std::uint32_t pid, std::uint64_t start_ticks,
                                                     const std::filesystem::path& proc_root,
                                                     const PidfdOpen& pidfd_open) {
  // The pidfd first, the check after: if the process seen by the check is
  // the listed one, it held the pid since before the pidfd was opened, so
  // the pidfd names it too.
  const int pidfd = pidfd_open(pid);
  if (pidfd < 0) return errno;
  auto dir = PidDir::open(proc_root, pid);
  const auto stat = dir ? dir->stat() : std::nullopt;
  if (!stat || stat->start_ticks != start_ticks) {
    ::close(pidfd);
    return ESRCH;
  }
  return ProcessHandle(pidfd, std::move(*dir), start_ticks);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pidfd_(std::exchange(other.pidfd_, -1)), dir_(std::move(other.dir_)), start_ticks_(other.start_ticks_) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = std::exchange(other.pidfd_, -1);
    dir_ = std::move(other.dir_);
    start_ticks_ = other.start_ticks_;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

int ProcessHandle::send(int signal) const { return pidfd_send_signal(pidfd_, signal) == 0 ? 0 : errno; }

bool ProcessHandle::ended() const {
  // The folder stays bound to this process: once it is reaped, reads fail.
  const auto stat = dir_.stat();
  return !stat || stat->state == 'Z' || stat->state == 'X' || stat->start_ticks != start_ticks_;
}

bool ProcessHandle::wait_for_exit(std::chrono::milliseconds timeout) const {
  pollfd p{pidfd_, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

}  // namespace clarn
