#pragma once
// Mounts that do not answer, for the tests of everything that looks at a
// mount: a real FUSE file system whose server never reads a request, or
// one that answers and then reads every request and holds it
// (fuse_server.h), mounted in the test's private mount namespace
// (rerun_in_private_mount_namespace); and, where /dev/fuse cannot be used,
// folders standing in for mounts through the mount probe's seam.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/mount_probe.h"
#include "fuse_server.h"
#include "test_support.h"

namespace clarn::test {

// A FUSE file system mounted at `at` (made when missing) whose server
// never reads a request: every call that reaches the mount waits, as for a
// network share whose server went away. Going away closes the connection's
// descriptor, which aborts the connection (every call still waiting on it
// fails at once, so the threads it held end), and detaches the mount.
class FuseMount {
 public:
  explicit FuseMount(const fs::path& at);
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Why it could not be mounted; "" when it is.
  const std::string& why_not() const { return why_not_; }
  // Aborts the connection now (what going away does first).
  void abort();

 private:
  fs::path at_;
  int fd_ = -1;
  bool mounted_ = false;
  std::string why_not_;
};

// A tmpfs mounted at `at` (made when missing) for as long as it lives: a
// second disk that answers. `ok()` is false where mounting is refused.
class TmpfsMount {
 public:
  explicit TmpfsMount(const fs::path& at);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool ok() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Folders that stand in for mounts, for the whole process while it lives
// (disk/mount_probe.h's seam): the mount table is the real one with each
// of them added, and the look at a `silent` one never comes back until this
// goes away; an `answering` one answers.
class StandInMounts {
 public:
  StandInMounts(std::vector<fs::path> silent, std::vector<fs::path> answering = {});
  ~StandInMounts();
  StandInMounts(const StandInMounts&) = delete;
  StandInMounts& operator=(const StandInMounts&) = delete;

  // The mount table as the program now reads it.
  std::vector<MountEntry> table() const;
  // How many looks at `point` began.
  int looks_at(const fs::path& point) const;
  // Lets every look still waiting come back.
  void release();

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable released_cv;
    bool released = false;
    std::vector<std::string> silent;
    std::vector<MountEntry> table;
    std::vector<std::string> looked;
  };
  std::shared_ptr<Shared> shared_;
  std::optional<ScopedMountSource> source_;
};

// How a case makes its mounts that do not answer.
enum class DeadMountKind { Fuse, StandIn };
const char* dead_mount_kind_name(DeadMountKind kind);

// Whether a case whose mounts are made as `kind` says goes on here: FUSE
// mounts are made in a private mount namespace, so the case first runs
// again in a child inside one (and takes its outcome), and the caller
// returns when this says no.
bool goes_on_here(DeadMountKind kind);

// Mounts that do not answer at `silent`, and mounts that do at
// `answering`, made as `kind` says: FUSE mounts whose server never reads
// and tmpfs volumes (in the test's private mount namespace), or folders
// standing in for both.
class DeadMounts {
 public:
  DeadMounts(DeadMountKind kind, std::vector<fs::path> silent, std::vector<fs::path> answering = {});
  // Why they could not be made; "" when they are.
  const std::string& why_not() const { return why_not_; }
  // The mount table with them.
  std::vector<MountEntry> table() const;
  // Lets everything that waits on them end: the FUSE connections are
  // aborted, the stand-ins' looks come back.
  void unblock();

 private:
  std::vector<std::unique_ptr<FuseMount>> fuse_;
  std::vector<std::unique_ptr<TmpfsMount>> tmpfs_;
  std::optional<StandInMounts> stand_ins_;
  std::string why_not_;
};

// Runs `work` on a thread of its own and waits for it up to kPatience, so
// that work that waits on a mount for good fails the test instead of
// hanging it: `unblock` (which aborts the mounts) then lets it end, and the
// thread is joined. Its result, or nothing when it hung.
template <typename Work>
auto ends_within_patience(Work work, const std::function<void()>& unblock)
    -> std::optional<decltype(work())> {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(kPatience) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "still waiting after " << kPatience.count() << " ms for work that should have ended";
  unblock();
  done.wait();
  return std::nullopt;
}

}  // namespace clarn::test
