#pragma once
// A value shared between the command tasks and their jobs, kept behind its
// own mutex. It is only ever replaced whole: an edit works on a copy and the
// copy is moved in at the end, so a job that throws halfway leaves the
// stored value exactly as it was and no later command finds it half-done.
// Each change is counted, so a reader can tell whether what it derived from
// the value earlier still holds.
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

namespace clarn {

template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // A copy taken under the lock.
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // A copy and the count of changes it follows, taken together.
  std::pair<T, uint64_t> copy_counted() const {
    std::lock_guard lock(mutex_);
    return {value_, changes_};
  }

  // How many times the value was replaced or edited.
  uint64_t changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  // Puts `value` in place of what was stored and returns the new count of
  // changes. The old value is dropped after the lock is released.
  uint64_t replace(T value) {
    uint64_t count = 0;
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
      count = ++changes_;
    }
    return count;
  }

  // Runs `edit` on a copy of the stored value and stores the copy when
  // `edit` returns; when it throws, nothing changes. Returns what `edit`
  // returns.
  template <typename F>
  auto update(F&& edit) {
    std::lock_guard lock(mutex_);
    T draft = value_;
    if constexpr (std::is_void_v<decltype(edit(draft))>) {
      edit(draft);
      value_ = std::move(draft);
      ++changes_;
    } else {
      auto result = edit(draft);
      value_ = std::move(draft);
      ++changes_;
      return result;
    }
  }

  // Runs `reader` on the stored value under the lock, for readers that need
  // less than a full copy.
  template <typename F>
  auto read(F&& reader) const {
    std::lock_guard lock(mutex_);
    return reader(static_cast<const T&>(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  uint64_t changes_ = 0;
};

}  // namespace clarn
