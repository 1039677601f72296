#pragma once
// The busy gate that keeps the commands which change the user's files
// apart: at most one of them has a job running at any time.
#include <atomic>
#include <memory>
#include <optional>

namespace clarn {

// Holds the gate while it lives and frees it when dropped.
class BusyGuard {
 public:
  // One compare-exchange of `flag` from false to true; nothing when the gate
  // is already taken.
  static std::optional<BusyGuard> try_take(std::shared_ptr<std::atomic<bool>> flag) {
    bool expected = false;
    if (!flag->compare_exchange_strong(expected, true)) return std::nullopt;
    return BusyGuard(std::move(flag));
  }

  BusyGuard(BusyGuard&& other) noexcept = default;
  BusyGuard& operator=(BusyGuard&&) = delete;
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() {
    if (flag_) flag_->store(false);
  }

 private:
  explicit BusyGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace clarn
