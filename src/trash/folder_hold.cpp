#include "trash/folder_hold.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "trash/slots.h"

namespace clarn {

namespace {

// How long an action waits for another program to finish settling a
// folder before it gives up on working there.
constexpr auto kPatience = std::chrono::seconds(3);
constexpr auto kRetry = std::chrono::milliseconds(50);

// The folders a thread of this process holds.
std::mutex held_mutex;
std::set<std::pair<dev_t, ino_t>>& held_folders() {
  static std::set<std::pair<dev_t, ino_t>> held;
  return held;
}

}  // namespace

FolderHold::~FolderHold() {
  if (!held_) return;
  if (locks_) sys_.flock(fd_, LOCK_UN);
  std::lock_guard lock(held_mutex);
  held_folders().erase(identity_);
}

bool FolderHold::try_take() {
  if (held_) return true;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  identity_ = {st.st_dev, st.st_ino};
  {
    std::lock_guard lock(held_mutex);
    if (!held_folders().insert(identity_).second) return false;
  }
  const LockResult locked = try_lock(fd_, sys_);
  if (locked == LockResult::Busy) {
    std::lock_guard lock(held_mutex);
    held_folders().erase(identity_);
    return false;
  }
  locks_ = locked == LockResult::Locked;
  held_ = true;
  return true;
}

bool FolderHold::take_waiting() {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!try_take()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kRetry);
  }
  return true;
}

}  // namespace clarn
