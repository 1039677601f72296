#pragma once
// A process held by a pidfd, for signalling it safely: it is opened by pid
// together with the start time it had when it was listed, so a pid that the
// system has since given to another process is never signalled, and the
// signal and the wait both refer to the one process that was checked.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <variant>

#include "system/proc_pid.h"

namespace clarn {

// Opens a pidfd for a pid: the descriptor, or -1 with errno set. The
// system call in the program; tests put a stand-in around it to change the
// processes at that very moment.
using PidfdOpen = std::function<int(std::uint32_t pid)>;
int system_pidfd_open(std::uint32_t pid);

class ProcessHandle {
 public:
  // The process `pid` when it still started at `start_ticks` (clock ticks
  // after boot). Otherwise an errno: ESRCH when it has ended or the pid now
  // names another process, or the error of pidfd_open.
  static std::variant<ProcessHandle, int> open(std::uint32_t pid, std::uint64_t start_ticks,
                                               const std::filesystem::path& proc_root = "/proc",
                                               const PidfdOpen& pidfd_open = system_pidfd_open);

  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  // Sends `signal` to this process alone: 0, or the errno of the failure.
  int send(int signal) const;

  // True once the process has ended: it is gone, a zombie, or its folder
  // now belongs to another start.
  bool ended() const;

  // Waits up to `timeout` for the process to exit, waking as it exits.
  // True when it has exited (it may still be a zombie).
  bool wait_for_exit(std::chrono::milliseconds timeout) const;

 private:
  ProcessHandle(int pidfd, PidDir dir, std::uint64_t start_ticks)
      : pidfd_(pidfd), dir_(std::move(dir)), start_ticks_(start_ticks) {}

  int pidfd_ = -1;
  PidDir dir_;
  std::uint64_t start_ticks_ = 0;
};

}  // namespace clarn
