#pragma once
// A folder of the Trash held by one action or settling at a time: locked
// where the file system gives locks, and held within this process too, as
// a lock taken through another descriptor keeps other threads out but not
// where the file system makes a lock the whole process's own (NFS).
//
// An item that waits beside `files` and `info` (trash/rename_only.h) is
// worked on, and settled, only by whoever holds its Trash folder; so is a
// lone item that an earlier version left in the private place
// (trash/lone_item.h).
#include <sys/types.h>

#include <utility>

#include "trash/syscalls.h"

namespace clarn {

class FolderHold {
 public:
  // For the folder open as `fd`, which must stay open while held.
  FolderHold(int fd, const TrashSys& sys) : fd_(fd), sys_(sys) {}
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;
  ~FolderHold();

  // One try; false when another thread or program holds the folder.
  bool try_take();
  // Tries for a few seconds, for an action that must wait its turn.
  bool take_waiting();
  // Whether the hold is a lock (false where the file system gives none:
  // then only this process's own threads are kept out).
  bool locks() const { return locks_; }

 private:
  int fd_;
  const TrashSys& sys_;
  std::pair<dev_t, ino_t> identity_{};
  bool held_ = false;
  bool locks_ = false;
};

}  // namespace clarn
