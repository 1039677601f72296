#include "trash/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse_number.h"
#include "disk/folder_walk.h"
#include "disk/mount_probe.h"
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

// One folder of the tree, moved up into the holder (the item itself is
// there already).
struct Node {
  enum class State {
    Waiting,  // being emptied
    Kept,     // still in the holder: something in it, or itself, could not be removed
    Removed,
    Away,  // no longer in the holder (moved away by someone, or gone): left alone
  };
  std::string token;  // its name in the holder (taken_up_name)
  int parent = -1;    // the node whose folder held it; -1 for the item itself
  std::string name;   // its name there
  dev_t device = 0;   // what it is, so that its name in the holder can be checked
  ino_t inode = 0;
  State state = State::Waiting;
  bool keep = false;   // something of it could not be removed: it stays
  uint64_t bytes = 0;  // its own blocks, as examined when it was met
};

// A folder being emptied: the names it held when it was opened, and the
// next one to take. Only the deepest is open, so that no depth runs out of
// descriptors.
struct Frame {
  int node = -1;
  FolderNames names;
  size_t listed = 0;  // how many of `names` the folder held when read; the rest were put off
  size_t next = 0;
  Fd fd;
};

class Remover {
 public:
  Remover(int holder, const TrashSys& sys) : holder_(holder), sys_(sys), measure_(never_cancelled()) {}

  // The holder's identity; false with errno set.
  bool start() {
    struct stat st {};
    if (::fstat(holder_, &st) != 0) return false;
    device_ = st.st_dev;
    holder_inode_ = st.st_ino;
    return true;
  }

  // Removes the folder `name`, examined as `st`. The folders are emptied
  // one at a time, deepest first, those holding folders of their own last,
  // so that the holder holds no more of them at once than the tree is deep;
  // and when it has no room for one more (make_room), those that hold
  // nothing any more go, so that it holds only the folders still waiting
  // for another subfolder of theirs: none more along a chain of any depth.
  // The holder never has to grow, which a full volume could not give it.
  int run(const char* name, const struct stat& st) {
    nodes_.clear();
    first_ = 0;
    nodes_.push_back({name, -1, name, st.st_dev, st.st_ino});
    nodes_[0].bytes = counted(st);
    enter(0);
    while (!frames_.empty()) {
      const size_t top = frames_.size() - 1;
      const int i = frames_[top].node;
      if (nodes_[i].state != Node::State::Waiting || frames_[top].next == frames_[top].names.count()) {
        frames_.pop_back();
        finish(i);
        continue;
      }
      if (!frames_[top].fd.ok() && !reopen(top)) continue;
      const std::string entry = frames_[top].names.name(frames_[top].next++);
      step(top, entry);
    }
    if (first_) put_back();
    return first_;
  }

  // Removes the entry `name` of the holder: a file, a link or anything but
  // a folder where it lies, a folder as run() removes it. 0 or the errno
  // value of the first failure. One removal may remove several entries of
  // its holder in turn: what they free is counted as one measurement
  // counts it (a file linked from two of them, once).
  int remove_entry(const char* name) {
    if (!is_ordinary_name(name)) return EINVAL;
    if (left_out_entry(holder_, name)) return EBUSY;
    struct stat st {};
    if (sys_.fstatat(holder_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return run(name, st);
    if (sys_.unlinkat(holder_, name, 0) != 0) return errno;
    freed_ += counted(st);
    return 0;
  }

  bool whole() const { return whole_; }
  uint64_t freed() const { return freed_; }
  // Counts the holder itself, examined as `st`, once it went.
  void count_removed(const struct stat& st) { freed_ += counted(st); }

 private:
  static bool is_full(int err) { return err == ENOSPC || err == EDQUOT; }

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

  // Whether node `i`'s name in the holder is still that very folder.
  bool in_place(int i) const {
    struct stat st {};
    return sys_.fstatat(holder_, nodes_[i].token.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_dev == nodes_[i].device && st.st_ino == nodes_[i].inode;
  }

  // Opens node `i` by its name in the holder, one name never followed if it
  // is a link, and only while that name is still the node's folder; -1 with
  // errno set (EAGAIN: the name is something else now).
  int open_node(int i) const {
    Fd fd(sys_.openat(holder_, nodes_[i].token.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!fd.ok()) return -1;
    if (!in_place(i)) {
      errno = EAGAIN;
      return -1;
    }
    return fd.release();
  }

  // Opens node `i` and reads what it holds, as the deepest frame.
  void enter(int i) {
    Frame frame;
    frame.node = i;
    frame.fd = Fd(open_node(i));
    if (!frame.fd.ok()) return not_opened(i, errno);
    if (int err = read_names(frame.fd.get(), frame.names)) {
      note(err);
      nodes_[i].keep = true;
    }
    frame.listed = frame.names.count();
    // The frame above is closed while this one is worked on.
    if (!frames_.empty()) frames_.back().fd = Fd();
    frames_.push_back(std::move(frame));
  }

  // Opens again the folder of the frame `top`, back from a deeper one.
  bool reopen(size_t top) {
    const int i = frames_[top].node;
    frames_[top].fd = Fd(open_node(i));
    if (frames_[top].fd.ok()) return true;
    not_opened(i, errno);
    return false;
  }

  // Node `i` could not be opened, with `err`. Only a folder no longer in
  // the holder (gone, or its name now something else) is left where it is;
  // one still there that could not be opened for another reason (out of
  // descriptors for an instant, or not to be read) stays, and goes back
  // into its folder, so that the tree keeps its shape.
  void not_opened(int i, int err) {
    note(err);
    nodes_[i].state = err == ENOENT || err == EAGAIN ? Node::State::Away : Node::State::Kept;
    if (nodes_[i].state == Node::State::Kept && nodes_[i].parent >= 0) nodes_[nodes_[i].parent].keep = true;
  }

  // The folder of node `i` no longer lies in the holder: it is left alone
  // with everything in it.
  void away(int i) {
    note(EAGAIN);
    nodes_[i].state = Node::State::Away;
  }

  // An action on an entry of node `i` failed with `err`. An entry gone is
  // nothing to do, unless its folder went (it is then left alone); anything
  // else keeps the entry, and so its folder.
  void failed(int i, int err) {
    if (err == ENOENT || err == ENOTDIR) {
      if (!in_place(i)) away(i);
      return;
    }
    note(err);
    nodes_[i].keep = true;
  }

  // Takes one entry of the folder of the frame `top`. The entry is
  // examined, and a file, a link or anything but a folder unlinked, through
  // the descriptor of its folder, never by a path that someone could make
  // cross a link, and each action only while that folder is still node
  // `i`'s in the holder: one moved out, or swapped for a link, is left
  // alone. A folder is moved up by its path from the holder
  // ("{token}/{entry}"), which the system walks at the moment of the move,
  // so that nothing of a folder already moved out is brought back into the
  // holder; what the move brought is checked to be the folder examined, and
  // sent back where it came from when it is not.
  void step(size_t top, const std::string& entry) {
    const int i = frames_[top].node;
    const int folder = frames_[top].fd.get();
    // A mount found not answering is never examined (a look at it would
    // wait for good): it stays, as any file system mounted inside does.
    if (left_out_entry(folder, entry)) return failed(i, EBUSY);
    struct stat st {};
    if (sys_.fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(i, errno);
    // Something of another file system (mounted inside) stays, whole.
    if (st.st_dev != device_) return failed(i, EBUSY);
    if (!in_place(i)) return away(i);
    // A folder that holds folders of its own is put off until the rest of
    // its folder went: its folder then holds nothing once it is moved up,
    // and can go should the holder need the room (make_room).
    if (Frame& frame = frames_[top];
        S_ISDIR(st.st_mode) && st.st_nlink > 2 && frame.next <= frame.listed && frame.next < frame.names.count()) {
      frame.names.add(entry.c_str());
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      // A file, a link or anything but a folder is removed where it lies.
      if (sys_.unlinkat(folder, entry.c_str(), 0) != 0) return failed(i, errno);
      freed_ += counted(st);
      return;
    }
    // A folder is moved up into the holder under a name of its own, so that
    // what it holds lies one level below the holder again.
    const std::string path = nodes_[i].token + "/" + entry;
    std::string token;
    int err = take(path, st.st_ino, token);
    if (is_full(err) && make_room()) err = take(path, st.st_ino, token);
    if (err) {
      if ((err == EACCES || err == EPERM) && remove_in_place(i, folder, entry)) return;
      // A mount point cannot be moved (EBUSY).
      return failed(i, err);
    }
    struct stat moved {};
    if (sys_.fstatat(holder_, token.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
      note(errno);
      nodes_[i].keep = true;
      return;
    }
    const bool examined = moved.st_dev == st.st_dev && moved.st_ino == st.st_ino;
    if (!in_place(i)) {
      // The folder was moved out, or swapped for a link, around the move:
      // what arrived goes straight back where it came from, the entry
      // examined into its folder, anything else by the path it came by,
      // and neither is touched again. What cannot go back stays under a
      // name that says it is not the folder examined (came_from_elsewhere).
      const bool back = examined
                            ? sys_.renameat2(holder_, token.c_str(), folder, entry.c_str(), RENAME_NOREPLACE) == 0
                            : sys_.renameat2(holder_, token.c_str(), holder_, path.c_str(), RENAME_NOREPLACE) == 0;
      if (!back) whole_ = false;
      away(i);
      return;
    }
    // Not the folder examined, while the folder it was taken from still
    // holds an entry of its name: the path crossed a link put in place of
    // that folder for that instant and taken away again, and brought
    // something from elsewhere. It stays under its name, which says it is
    // not the folder examined (came_from_elsewhere), and is never deleted.
    struct stat left {};
    if (!examined && sys_.fstatat(folder, entry.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
      note(EAGAIN);
      whole_ = false;
      nodes_[i].keep = true;
      return;
    }
    // What arrived came from the folder, and is examined again: a folder
    // swapped for a link in that instant, in the folder, arrives as the
    // link, which is removed itself, never followed.
    if (!S_ISDIR(moved.st_mode)) {
      if (sys_.unlinkat(holder_, token.c_str(), 0) == 0) {
        freed_ += counted(moved);
        return;
      }
      note(errno);
      nodes_[i].keep = true;
      nodes_.push_back({token, i, entry, moved.st_dev, moved.st_ino, Node::State::Kept});
      return;
    }
    nodes_.push_back({token, i, entry, moved.st_dev, moved.st_ino});
    nodes_.back().bytes = counted(moved);
    enter(static_cast<int>(nodes_.size()) - 1);
  }

  // The holder has no room for one more name (a full volume cannot give
  // it another block). A folder whose last entry was moved up holds
  // nothing: it waits in the holder only so that what it held has its place
  // to go back to. Each such folder goes now, and what it held takes its
  // place (in the folder above, under its name) should any of it have to
  // go back. True when any went, so that the holder has room again.
  bool make_room() {
    bool made = false;
    for (size_t k = 0; k + 1 < frames_.size();) {
      const int n = frames_[k].node;
      Node& node = nodes_[n];
      if (frames_[k].next < frames_[k].names.count() || node.keep || node.state != Node::State::Waiting ||
          sys_.unlinkat(holder_, node.token.c_str(), AT_REMOVEDIR) != 0) {
        ++k;
        continue;
      }
      node.state = Node::State::Removed;
      freed_ += node.bytes;
      Node& below = nodes_[frames_[k + 1].node];
      below.parent = node.parent;
      below.name = node.name;
      frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(k));
      made = true;
    }
    return made;
  }

  // Moves the entry at `path` from the holder, a folder of inode number
  // `inode` when examined, up into the holder under a name of its own that
  // says that number (taken_up_name): 0 and the name, or the errno value.
  int take(const std::string& path, ino_t inode, std::string& token) {
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      token = taken_up_name(holder_inode_, inode, attempt);
      if (sys_.renameat2(holder_, path.c_str(), holder_, token.c_str(), RENAME_NOREPLACE) == 0) return 0;
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Moving a folder to another parent needs the right to write in it (its
  // ".." changes); an empty one needs only the right to write in its
  // parent, node `i`, open as `folder`, to be removed where it is, and only
  // while node `i`'s name in the holder is still that folder. What remains
  // is a move of that folder out of the holder between the check and the
  // removal.
  bool remove_in_place(int i, int folder, const std::string& entry) {
    struct stat st {};
    const bool examined = sys_.fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!in_place(i)) return false;
    if (sys_.unlinkat(folder, entry.c_str(), AT_REMOVEDIR) != 0) return false;
    if (examined) freed_ += counted(st);
    return true;
  }

  // Node `i` has been worked on: removed when nothing of it had to stay,
  // else kept as it is (or left where someone moved it).
  void finish(int i) {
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
    if (n.state == Node::State::Kept && n.parent >= 0) nodes_[n.parent].keep = true;
  }

  // Puts what was kept back into the folder it came from, the deepest
  // first, so that each one's folder is still in the holder when it goes
  // back. One whose folder went once it was moved up goes back in that
  // folder's place: in the folder above, under that folder's name, or, in
  // place of the item itself, under the item's name in the holder.
  void put_back() {
    for (size_t j = nodes_.size(); j-- > 1;) {
      const Node& n = nodes_[j];
      if (n.state != Node::State::Kept) continue;
      if (n.parent < 0) {
        if (sys_.renameat2(holder_, n.token.c_str(), holder_, n.name.c_str(), RENAME_NOREPLACE) != 0) whole_ = false;
        continue;
      }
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
  ino_t holder_inode_ = 0;  // says in each name taken up that it is this removal's
  std::vector<Node> nodes_;
  std::vector<Frame> frames_;
  int first_ = 0;  // the first failure
  bool whole_ = true;
  MeasureContext measure_;
  uint64_t freed_ = 0;
};

// The inode number a name taken up in the holder of inode number
// `holder` says: "~{holder}~{inode}" or "~{holder}~{inode}~{n}"; nothing
// for any other name.
std::optional<ino_t> inode_in_name(std::string_view name, ino_t holder) {
  const std::string own = "~" + std::to_string(holder) + "~";
  if (!name.starts_with(own)) return std::nullopt;
  name.remove_prefix(own.size());
  const size_t tilde = name.find('~');
  if (tilde != std::string_view::npos && !parse_whole_number<uint64_t>(name.substr(tilde + 1))) return std::nullopt;
  return parse_whole_number<ino_t>(name.substr(0, tilde));
}

// The same for the names that earlier versions gave, which said no holder:
// "~{inode}" or "~{inode}.{n}".
std::optional<ino_t> inode_in_older_name(std::string_view name) {
  if (!name.starts_with('~')) return std::nullopt;
  name.remove_prefix(1);
  const size_t dot = name.find('.');
  if (dot != std::string_view::npos && !parse_whole_number<uint64_t>(name.substr(dot + 1))) return std::nullopt;
  return parse_whole_number<ino_t>(name.substr(0, dot));
}

}  // namespace

std::string taken_up_name(ino_t holder, ino_t inode, int attempt) {
  std::string name = "~" + std::to_string(holder) + "~" + std::to_string(inode);
  if (attempt > 0) name += "~" + std::to_string(attempt);
  return name;
}

namespace {

// The inode number that `name`, a name the removal gives in the open
// folder `holder` (as `names` says), says; nothing for any other name.
std::optional<ino_t> taken_up_inode(int holder, const char* name, TakenUpNames names) {
  struct stat in {};
  if (::fstat(holder, &in) != 0) return std::nullopt;
  auto inode = inode_in_name(name, in.st_ino);
  if (!inode && names == TakenUpNames::OwnAndOlder) inode = inode_in_older_name(name);
  return inode;
}

}  // namespace

bool is_taken_up_name(int holder, const char* name, TakenUpNames names) {
  return taken_up_inode(holder, name, names).has_value();
}

bool came_from_elsewhere(int holder, const char* name, const TrashSys& sys, TakenUpNames names) {
  const auto inode = taken_up_inode(holder, name, names);
  struct stat st {};
  if (!inode || sys.fstatat(holder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return !S_ISDIR(st.st_mode) || st.st_ino != *inode;
}

int remove_tree_at(int holder, const char* name, const TrashSys& sys, bool* kept_whole, uint64_t* freed) {
  if (kept_whole) *kept_whole = true;
  if (freed) *freed = 0;
  if (!is_ordinary_name(name)) return EINVAL;
  Remover remover(holder, sys);
  if (!remover.start()) return errno;
  const int err = remover.remove_entry(name);
  if (kept_whole) *kept_whole = remover.whole();
  if (freed) *freed = remover.freed();
  return err;
}

int remove_folder_from_within(int parent, const char* name, const TrashSys& sys, bool* kept_whole, uint64_t* freed,
                              const SetAsideEntry* set_aside, TakenUpNames names) {
  if (kept_whole) *kept_whole = true;
  if (freed) *freed = 0;
  if (!is_ordinary_name(name)) return EINVAL;
  if (left_out_entry(parent, name)) return EBUSY;
  Fd folder(sys.openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  struct stat st {};
  if (!folder.ok() || ::fstat(folder.get(), &st) != 0) return errno;
  FolderNames entries;
  if (int err = read_names(folder.get(), entries)) return err;
  Remover remover(folder.get(), sys);
  if (!remover.start()) return errno;
  int first = 0;
  bool aside_whole = true;
  for (size_t k = 0; k < entries.count(); ++k) {
    const char* entry = entries.name(k);
    if (set_aside && came_from_elsewhere(folder.get(), entry, sys, names)) {
      if (!(*set_aside)(folder.get(), entry)) {
        aside_whole = false;
        if (!first) first = EAGAIN;
      }
      continue;
    }
    const int err = remover.remove_entry(entry);
    if (err && err != ENOENT && !first) first = err;
  }
  if (kept_whole) *kept_whole = aside_whole && remover.whole();
  if (!first && sys.unlinkat(parent, name, AT_REMOVEDIR) != 0) first = errno;
  if (!first) remover.count_removed(st);
  if (freed) *freed = remover.freed();
  return first;
}

}  // namespace clarn
