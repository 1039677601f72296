#pragma once
// Walking a whole folder tree from descriptors, depth first, at any depth
// and under any limit of open files: the walk shared by measuring sizes and
// by deleting Trash items for good.
//
// Each folder is opened relative to the open folder above it, never by a
// full path (which stops working past 4096 bytes) and never through a link.
// A folder stays open while the walk works below it, within one budget of
// held folders for the whole process (a quarter of the open-files limit);
// past it, the walk gives a folder's descriptor back when it goes down and
// climbs back to it through ".." of the folder below, after checking that it
// is the very folder it left (device and inode). The walk keeps its own
// stack, so a deep tree costs no thread stack either.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/system_calls.h"

namespace clarn {

// An open folder descriptor, counted against the budget while it is held
// and closed when it goes away.
class HeldFolder {
 public:
  HeldFolder() = default;
  // Takes `fd` (holds nothing when it is negative).
  explicit HeldFolder(int fd);
  ~HeldFolder() { reset(); }
  // The moved-from folder holds nothing, so only one of the two counts.
  HeldFolder(HeldFolder&& o) noexcept = default;
  HeldFolder& operator=(HeldFolder&& o) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  int get() const { return fd_.get(); }
  bool ok() const { return fd_.ok(); }
  // Closes the folder now.
  void reset();

 private:
  Fd fd_;
};

// True when the walks of the process hold more folders than the budget.
bool folder_budget_exceeded();

// Subfolder names found in one folder, packed in one buffer so that a
// folder costs no allocation per name.
class FolderNames {
 public:
  void add(const char* name) {
    starts_.push_back(static_cast<uint32_t>(names_.size()));
    names_.append(name, std::strlen(name) + 1);
  }
  size_t count() const { return starts_.size(); }
  const char* name(size_t i) const { return names_.data() + starts_[i]; }
  void clear() {
    names_.clear();
    starts_.clear();
  }

 private:
  std::string names_;  // each name followed by '\0'
  std::vector<uint32_t> starts_;
};

// One folder on the walk's stack.
struct WalkLevel {
  HeldFolder folder;  // open, or given back past the budget
  dev_t device = 0;   // what the folder was when given back, checked on the climb
  ino_t inode = 0;
  FolderNames subfolders;  // those the walk goes down into, in order
  size_t next = 0;         // the next one to go down into
  // Folders between this one and the one below it on the stack, done with
  // and dropped on the way down; a climb passes through them.
  int skipped = 0;
};

// The descriptor of the folder `levels` above the open folder `fd`, when it
// is the folder `level` that was given back (same device and inode); else
// nothing held.
HeldFolder climb_back(int fd, int levels, const WalkLevel& level);
// Gives back `level`'s descriptor, remembering what the folder is.
void give_back(WalkLevel& level);

// Walks the tree below the open folder `root`. The visitor decides what
// happens at each folder:
//   void enter(WalkLevel&)  lists the open folder, acts on its entries and
//                           fills `subfolders` with those to go down into;
//   HeldFolder open(int parent, const char* name)
//                           opens one of them (nothing held: it is passed
//                           over; the visitor records why);
//   void leave(int parent, const char* name)
//                           after the whole tree of that subfolder (only
//                           called when kLeaves is true);
//   bool stop()             ends the walk early (cancelled);
//   void lost()             the walk could not climb back to a folder it
//                           gave back (the tree was moved meanwhile); the
//                           walk ends.
template <typename Visitor>
void walk_folder_tree(HeldFolder root, Visitor& visitor) {
  WalkLevel first;
  first.folder = std::move(root);
  visitor.enter(first);
  if (first.subfolders.count() == 0) return;  // most folders: no stack needed
  std::vector<WalkLevel> stack;
  stack.push_back(std::move(first));
  while (!stack.empty() && !visitor.stop()) {
    WalkLevel& top = stack.back();
    if (top.next == top.subfolders.count()) {
      // Done with this folder (the folder on top of the stack is always
      // open): back to the one above, climbing to it when it was given back.
      HeldFolder done = std::move(top.folder);
      const int levels = top.skipped + 1;
      stack.pop_back();
      if (stack.empty()) break;
      WalkLevel& up = stack.back();
      if (!up.folder.ok()) {
        up.folder = climb_back(done.get(), levels, up);
        if (!up.folder.ok()) {
          visitor.lost();
          return;
        }
      }
      if constexpr (Visitor::kLeaves) visitor.leave(up.folder.get(), up.subfolders.name(up.next - 1));
      continue;
    }
    const char* name = top.subfolders.name(top.next++);
    HeldFolder child = visitor.open(top.folder.get(), name);
    if (!child.ok()) continue;
    WalkLevel level;
    level.folder = std::move(child);
    visitor.enter(level);
    if (level.subfolders.count() == 0) {
      level.folder.reset();
      if constexpr (Visitor::kLeaves) visitor.leave(top.folder.get(), name);
      continue;
    }
    if (!Visitor::kLeaves && top.next == top.subfolders.count()) {
      // Nothing is left to do in `top`: it leaves the stack now, so that a
      // chain of single folders holds one descriptor, not one per folder.
      level.skipped = top.skipped + 1;
      stack.pop_back();
    } else if (folder_budget_exceeded()) {
      give_back(top);
    }
    stack.push_back(std::move(level));
  }
}

}  // namespace clarn
