#include "mount_fixtures.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>

namespace clarn::test {

FuseMount::FuseMount(const fs::path& at) : at_(at) {
  fs::create_directories(at_);
  // A negative descriptor means the mount failed: why_not_ is passed to take the reason, and
  // mounted_ stays false so the destructor does not detach anything.
  fd_ = mount_fuse(at_, "clarn-test", 0, "", why_not_);
  if (fd_ < 0) return;
  mounted_ = true;
}

FuseMount::~FuseMount() {
  // The connection is aborted before the detach so that calls still waiting fail first; MNT_DETACH
  // unmounts lazily even while something still uses the mount.
  abort();
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

void FuseMount::abort() {
  if (fd_ >= 0) ::close(fd_);
  // Setting -1 makes a second call do nothing, as when unblock() ran before the destructor.
  fd_ = -1;
}

TmpfsMount::TmpfsMount(const fs::path& at) : at_(at) {
  fs::create_directories(at_);
  // Only a successful mount sets mounted_, and only then does the destructor detach; size=64m caps
  // the tmpfs.
  mounted_ = ::mount("clarn-test", at_.c_str(), "tmpfs", 0, "size=64m") == 0;
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

StandInMounts::StandInMounts(std::vector<fs::path> silent, std::vector<fs::path> answering)
    : shared_(std::make_shared<Shared>()) {
  // Starts from the real table and appends every silent and answering folder as a fuse.sshfs
  // entry.
  shared_->table = read_mount_table();
  for (const auto& group : {silent, answering})
    for (const auto& p : group) {
      fs::create_directories(p);
      shared_->table.push_back({p.string(), "fuse.sshfs"});
    }
  for (const auto& p : silent) shared_->silent.push_back(p.string());
  // The looks hold the shared state, never this object: a look still
  // waiting when the test ends outlives it.
  source_.emplace(MountSource{[shared = shared_] { return shared->table; },
                              [shared = shared_](const std::string& point) {
                                // Every look is recorded before it is sorted: answering points
                                // return at once, and silent ones wait until released is set,
                                // which the predicate also catches when release() ran before the
                                // look.
                                std::unique_lock hold(shared->lock);
                                shared->looked.push_back(point);
                                if (std::find(shared->silent.begin(), shared->silent.end(), point) ==
                                    shared->silent.end())
                                  return;
                                shared->released_cv.wait(hold, [&] { return shared->released; });
                              }});
}

StandInMounts::~StandInMounts() {
  // Waiting looks are let go before the source is dropped.
  release();
  source_.reset();
}

std::vector<MountEntry> StandInMounts::table() const { return shared_->table; }

int StandInMounts::looks_at(const fs::path& point) const {
  std::lock_guard hold(shared_->lock);
  return static_cast<int>(std::count(shared_->looked.begin(), shared_->looked.end(), point.string()));
}

void StandInMounts::release() {
  {
    std::lock_guard hold(shared_->lock);
    // The flag is set under the lock so a waiter cannot test it and then miss the notify.
    shared_->released = true;
  }
  shared_->released_cv.notify_all();
}

DeadMounts::DeadMounts(DeadMountKind kind, std::vector<fs::path> silent, std::vector<fs::path> answering) {
  if (kind == DeadMountKind::StandIn) {
    stand_ins_.emplace(std::move(silent), std::move(answering));
    return;
  }
  for (const auto& at : silent) {
    fuse_.push_back(std::make_unique<FuseMount>(at));
    // Only the first failure is kept; the remaining mounts are still attempted.
    if (why_not_.empty()) why_not_ = fuse_.back()->why_not();
  }
  for (const auto& at : answering) {
    tmpfs_.push_back(std::make_unique<TmpfsMount>(at));
    if (why_not_.empty() && !tmpfs_.back()->ok()) why_not_ = "cannot mount a tmpfs here";
  }
}

std::vector<MountEntry> DeadMounts::table() const {
  return stand_ins_ ? stand_ins_->table() : read_mount_table();
}

void DeadMounts::unblock() {
  for (auto& m : fuse_) m->abort();
  if (stand_ins_) stand_ins_->release();
}

bool goes_on_here(DeadMountKind kind) {
  if (kind == DeadMountKind::StandIn || in_test_child()) return true;
  rerun_in_private_mount_namespace();
  return false;
}

const char* dead_mount_kind_name(DeadMountKind kind) {
  return kind == DeadMountKind::Fuse ? "a FUSE mount whose server never reads" : "a folder standing in for a mount";
}

}  // namespace clarn::test
