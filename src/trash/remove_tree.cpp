#include "trash/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/folder_walk.h"
#include "disk/size.h"
#include "trash/locations.h"

namespace clarn {

namespace {

// All the names inside an open folder, read before anything in it changes;
// gives an errno value when the listing fails.
int read_names(int fd, FolderNames& names) {
  FolderStream listing = FolderStream::copy_of(fd);
  while (const dirent* e = listing.next())
    if (is_ordinary_name(e->d_name)) names.add(e->d_name);
  return listing.error();
}

// How many taken names in a row a fresh name may meet before the removal
// gives up on finding one.
constexpr int kMaxNameAttempts = 1000;

// One file or folder of the tree that was moved up into the holder.
struct Node {
  enum class State {
    Waiting,  // a folder not emptied yet
    Kept,     // still in the holder: something in it, or itself, could not be removed
    Removed,
    Away,  // no longer in the holder (moved away by someone, or gone): left alone
  };
  std::string token;  // its name in the holder
  int parent = -1;    // the node whose folder held it; -1 for the item itself
  std::string name;   // its name there
  State state = State::Waiting;
  size_t pending = 0;  // subfolders moved up and not done with yet
  bool keep = false;   // something of it could not be removed: it stays
  uint64_t bytes = 0;  // its own blocks, as examined when it was moved up
};

class Remover {
 public:
  Remover(int holder, const TrashSys& sys) : holder_(holder), sys_(sys), measure_(never_cancelled()) {}

  // The holder's identity; false with errno set.
  bool start() {
    struct stat st {};
    if (::fstat(holder_, &st) != 0) return false;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
  }

  // Removes the folder `name`, examined as `st`.
  int run(const char* name, const struct stat& st) {
    nodes_.push_back({name, -1, name});
    nodes_[0].bytes = counted(st);
    std::vector<int> todo{0};
    while (!todo.empty()) {
      const int i = todo.back();
      todo.pop_back();
      empty_folder(i, todo);
    }
    if (first_) put_back();
    return first_;
  }

  bool whole() const { return whole_; }
  uint64_t freed() const { return freed_; }

 private:
  // Something removed by someone else meanwhile is no failure.
  void note(int err) {
    if (err && err != ENOENT && !first_) first_ = err;
  }

  // What removing an entry examined as `st` frees, as a measurement of the
  // tree counts it. A file with several links is counted when its first
  // link is met; by the time a later one is, the links removed since have
  // made it look like a file of one link, and the measurement's record of
  // the files it counted says it was counted already.
  uint64_t counted(const struct stat& st) {
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && !measure_.seen.empty() &&
        measure_.seen.count({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}))
      return 0;
    return allocated_size(measure_, st);
  }

  // Whether the open folder `fd` still lies directly in the holder.
  bool in_holder(int fd) const {
    struct stat up {};
    return sys_.fstatat(fd, "..", &up, 0) == 0 && up.st_dev == device_ && up.st_ino == inode_;
  }

  // Moves the entry `entry` of the folder `fd` up into the holder under a
  // fresh name: 0 and the name, or the errno value.
  int take(int fd, const char* entry, std::string& token) {
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      token = "~" + std::to_string(++counter_);
      if (sys_.renameat2(fd, entry, holder_, token.c_str(), RENAME_NOREPLACE) == 0) return 0;
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Empties the folder of node `i` and removes it when nothing is left in
  // it; its subfolders, moved up into the holder, go on `todo`.
  void empty_folder(int i, std::vector<int>& todo) {
    Fd fd(sys_.openat(holder_, nodes_[i].token.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!fd.ok()) {
      const int err = errno;
      note(err);
      return stop(i, err == ENOENT ? Node::State::Away : Node::State::Kept);
    }
    FolderNames names;
    if (int err = read_names(fd.get(), names)) {
      note(err);
      nodes_[i].keep = true;
    }
    for (size_t k = 0; k < names.count(); ++k) {
      const char* entry = names.name(k);
      std::string token;
      if (int err = take(fd.get(), entry, token)) {
        if (err == ENOENT) continue;
        if ((err == EACCES || err == EPERM) && remove_in_place(i, fd.get(), entry)) continue;
        // A mount point cannot be moved (EBUSY), nor anything of another
        // file system (EXDEV): it stays, with everything on it.
        note(err);
        nodes_[i].keep = true;
        continue;
      }
      if (!in_holder(fd.get())) {
        // The folder was moved out while its entry was being taken: the
        // entry goes back with it, and neither is touched again.
        if (sys_.renameat2(holder_, token.c_str(), fd.get(), entry, RENAME_NOREPLACE) != 0) whole_ = false;
        note(EAGAIN);
        return stop(i, Node::State::Away);
      }
      struct stat st {};
      const bool examined = sys_.fstatat(holder_, token.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (examined && S_ISDIR(st.st_mode)) {
        ++nodes_[i].pending;
        nodes_.push_back({token, i, entry});
        nodes_.back().bytes = counted(st);
        todo.push_back(static_cast<int>(nodes_.size()) - 1);
        continue;
      }
      if (sys_.unlinkat(holder_, token.c_str(), 0) == 0) {
        if (examined) freed_ += counted(st);
        continue;
      }
      const int err = errno;
      if (err == ENOENT) continue;
      note(err);
      nodes_[i].keep = true;
      nodes_.push_back({token, i, entry, Node::State::Kept});
    }
    stop(i, Node::State::Waiting);
  }

  // Moving a folder to another parent needs the right to write in it (its
  // ".." changes); an empty one needs only the right to write in its
  // parent, node `i` open as `fd`, to be removed where it is. It is removed
  // by the path "{node's name}/{entry}" from the holder, which the system
  // walks at the moment of the removal, and only while that name in the
  // holder is the very folder that was emptied (never a link): a folder
  // that someone moved out of the holder is not found there, and nothing
  // where it now lies is removed. What remains is a move of that folder out
  // of the holder, with a link put under its name in its place, both
  // between the check and the removal, or a move racing the removal's own
  // system call.
  bool remove_in_place(int i, int fd, const char* entry) {
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 ||
        sys_.fstatat(holder_, nodes_[i].token.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(named.st_mode) || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
      return false;
    const std::string path = nodes_[i].token + "/" + entry;
    struct stat st {};
    const bool examined = sys_.fstatat(holder_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (sys_.unlinkat(holder_, path.c_str(), AT_REMOVEDIR) != 0) return false;
    if (examined) freed_ += counted(st);
    return true;
  }

  // Node `i` has been worked on; `state` is Waiting when it was emptied as
  // far as it could be, else what it is left as. It is done with once its
  // subfolders are.
  void stop(int i, Node::State state) {
    nodes_[i].state = state;
    if (nodes_[i].pending == 0) finish(i);
  }

  // Node `i` is done with: removed when nothing of it had to stay, else
  // kept as it is (or left where someone moved it). Its parent may be done
  // with in turn.
  void finish(int i) {
    for (;;) {
      Node& n = nodes_[i];
      if (n.state == Node::State::Waiting) {
        n.state = Node::State::Kept;
        if (!n.keep) {
          if (sys_.unlinkat(holder_, n.token.c_str(), AT_REMOVEDIR) == 0) {
            n.state = Node::State::Removed;
            freed_ += n.bytes;
          } else if (errno == ENOENT) {
            n.state = Node::State::Removed;
          } else {
            note(errno);
          }
        }
      }
      if (n.parent < 0) return;
      Node& parent = nodes_[n.parent];
      if (n.state == Node::State::Kept) parent.keep = true;
      if (--parent.pending > 0) return;
      i = n.parent;
    }
  }

  // Puts what was kept back into the folder it came from, the deepest
  // first, so that each one's folder is still in the holder when it goes
  // back.
  void put_back() {
    for (size_t j = nodes_.size(); j-- > 1;) {
      const Node& n = nodes_[j];
      if (n.state != Node::State::Kept) continue;
      const Node& parent = nodes_[n.parent];
      Fd into;
      if (parent.state == Node::State::Kept)
        into = Fd(sys_.openat(holder_, parent.token.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
      if (!into.ok() ||
          sys_.renameat2(holder_, n.token.c_str(), into.get(), n.name.c_str(), RENAME_NOREPLACE) != 0)
        whole_ = false;
    }
  }

  int holder_;
  const TrashSys& sys_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::vector<Node> nodes_;
  uint64_t counter_ = 0;
  int first_ = 0;  // the first failure
  bool whole_ = true;
  MeasureContext measure_;
  uint64_t freed_ = 0;
};

}  // namespace

int remove_tree_at(int holder, const char* name, const TrashSys& sys, bool* kept_whole, uint64_t* freed) {
  if (kept_whole) *kept_whole = true;
  if (freed) *freed = 0;
  if (!is_ordinary_name(name)) return EINVAL;
  struct stat st {};
  if (sys.fstatat(holder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (sys.unlinkat(holder, name, 0) != 0) return errno;
    if (freed) {
      MeasureContext measure(never_cancelled());
      *freed = allocated_size(measure, st);
    }
    return 0;
  }
  Remover remover(holder, sys);
  if (!remover.start()) return errno;
  const int err = remover.run(name, st);
  if (kept_whole) *kept_whole = remover.whole();
  if (freed) *freed = remover.freed();
  return err;
}

}  // namespace clarn
