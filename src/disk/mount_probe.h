#pragma once
// Whether a mounted file system answers, asked without ever waiting for
// good. A network share whose server went away (NFS, CIFS, sshfs) or a FUSE
// file system whose program no longer reads its requests makes every call
// that reaches it wait as long as it stays away: opening the mount point,
// `stat` of it, a walk that lists the folder holding it and examines its
// entries. So a look at a mount runs on a side thread of its own and is
// waited for a short time only; a mount whose look has not come back by
// then does not answer, and what lies on it is left out and named. A look
// still stuck is shared by everyone who asks later, so a mount that does
// not answer costs one thread, never one per question. The mount table
// itself comes from /proc, which never waits: it tells which mounts a path
// crosses before any of them is touched.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/mount_table.h"

namespace clarn {

// How long a look at one mount may take before the mount counts as not
// answering: a server that answers at all answers a `statfs` far sooner.
inline constexpr std::chrono::milliseconds kMountAnswerTime{2000};

// Where the mount table comes from and how one mount is looked at: the
// kernel's table, and `statfs` of the mount point, which a network or FUSE
// file system answers from its server. `look` returns once the mount
// answered (or refused at once) and may never return.
struct MountSource {
  std::function<std::vector<MountEntry>()> table;
  std::function<void(const std::string& mount_point)> look;
};

// Puts a source of a test's own (a table that lists a folder as a mount,
// and a look that never returns for it) in the system's place for the
// whole process while it lives.
class ScopedMountSource {
 public:
  explicit ScopedMountSource(MountSource source);
  ~ScopedMountSource();
  ScopedMountSource(const ScopedMountSource&) = delete;
  ScopedMountSource& operator=(const ScopedMountSource&) = delete;
};

// What one piece of work (a scan, a Trash listing, a search) learns of the
// mounts it needs: each mount looked at once, all those of one question
// together, and the mounts found not answering kept for the work to name.
// Shared by the threads of that work.
class MountWatch {
 public:
  // Reads the mount table now (the source's, or `table`); looks at nothing
  // yet.
  MountWatch();
  explicit MountWatch(std::vector<MountEntry> table);
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;

  // Before examining `paths`: looks at every mount that holds one of them,
  // all together (those this watch has not looked at yet).
  void look_at_paths(const std::vector<std::string>& paths);
  // Before examining the entries of `folders`: also every mount whose
  // mount point is one of those entries.
  void look_at_entries(const std::vector<std::string>& folders);
  // Before walking the trees at `roots`: also every mount at or below one
  // of them, so that the walk can leave out those that do not answer
  // (`left_out`).
  void look_at_trees(const std::vector<std::string>& roots);
  // Whether every mount that holds `path` answers (looked at now when this
  // watch has not yet): only then may `path` be examined.
  bool reachable(std::string_view path);
  // `path` (absolute) with every link on its way followed, as the kernel
  // would follow them, each step examined only once every mount holding it
  // answers: a link may lead onto a mount that no textual look at `path`
  // names. Nothing when a mount on the way does not answer (it is then
  // among `not_answering()`, and in `silent`). From the first step that
  // does not exist (or cannot be examined) on, the rest is kept as written.
  std::optional<std::string> resolve(std::string_view path, std::string* silent = nullptr);

  // The mount points found not answering, in the table's order.
  std::vector<std::string> not_answering() const;
  // The mount point found not answering that holds `path`; "" when none.
  std::string not_answering_at(std::string_view path) const;
  const std::vector<MountEntry>& table() const { return table_; }

 private:
  // The mount points of the table for which `wanted` holds, each once.
  std::vector<std::string> points_where(const std::function<bool(const std::string&)>& wanted) const;
  void look_at(const std::vector<std::string>& mount_points);

  std::vector<MountEntry> table_;
  mutable std::mutex lock_;
  std::map<std::string, bool> answered_;  // by mount point
};

// Whether `path` lies at or under a mount that the latest look at it (by
// any watch of the process) found not answering. Makes no look, and costs
// one atomic load while no mount was found so.
bool left_out(std::string_view path);
// The same for the entry `name` of the open folder `dir`, for a walk that
// works from descriptors and knows no paths: whether that entry is the
// mount point of such a mount. To be asked before the entry is examined.
bool left_out_entry(int dir, std::string_view name);

// One question on a watch of its own: whether every mount that holds
// `path` answers.
bool path_reachable(std::string_view path);

// The line a report gives a mount left out: "{mount point}: not
// answering; left out".
std::string not_answering_line(std::string_view mount_point);
// Why an action on something of such a mount was not taken: "{mount
// point} does not answer (a network share or a disk that went away); try
// again once it is back".
std::string not_answering_reason(std::string_view mount_point);

}  // namespace clarn
