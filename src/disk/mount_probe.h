#pragma once
// Whether a mounted file system answers, asked without ever waiting for
// good. A network share whose server went away (NFS, CIFS, sshfs) or a FUSE
// file system whose program no longer answers makes every call that reaches
// it wait as long as it stays away: opening the mount point, `stat` of it,
// a walk that lists the folder holding it and examines its entries. Once
// the server has read a request and never answers it, that wait cannot
// even be killed: a thread of ours caught in it would keep the whole
// program from ending, its window on the screen. So a look at a mount runs
// in a short-lived child process of its own (`statfs` of the mount point,
// nothing else), waited for a short time only: a mount whose look has not
// come back by then does not answer, and what lies on it is left out and
// named. A look still stuck is shared by everyone who asks later, so a
// mount that does not answer costs one child, never one per question: it
// stays as long as its mount, telling every later question at once that the
// mount is still away, dies with the program, and is reaped as soon as it
// ends by a thread that only ever waits in `poll`, which never holds the
// program's exit (disk/look_child.h). An answer is trusted for a moment
// only: a mount that answered and then went away is found so by the next
// look after that moment. The mount table itself comes from /proc, which
// never waits: it tells which mounts a path crosses before any of them is
// touched.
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

// How long an answer is taken at its word without another look: a clean
// that moves a thousand files to the Trash asks of the same few mounts a
// thousand times, and a share that goes away is found so this soon after.
inline constexpr std::chrono::milliseconds kMountAnswerTrust{1000};

// Where the mount table comes from and how one mount is looked at: the
// kernel's table, and `statfs` of the mount point in a child process, which
// a network or FUSE file system answers from its server. A test that
// stands folders in for mounts gives a `look` of its own, run on a thread
// of ours, which returns once the mount answered and may never return.
struct MountSource {
  std::function<std::vector<MountEntry>()> table;
  // Empty: the system's look, in a child process.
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

// The mount points that the latest look at each (by any watch of the
// process) found not answering; makes no look.
std::vector<std::string> not_answering_now();
// The one of them that holds `path`; "" when none.
std::string not_answering_at_now(std::string_view path);

// One question on a watch of its own: whether every mount that holds
// `path` answers.
bool path_reachable(std::string_view path);

// A look at a mount still under way, in the child process `pid`, when the
// start handed the window over.
struct StuckLook {
  std::string mount_point;
  pid_t pid = -1;
};

// While one lives, the looks are made and waited for on the calling
// thread, and no thread is ever started for them: for the start, which
// looks at the user's folders before the environment is final and so
// before any other thread may run. A look still stuck when its bound has
// passed is kept, its child still running, for `take_stuck_looks`. One at
// a time, on the only thread of the process.
class LooksOnThisThread {
 public:
  LooksOnThisThread();
  ~LooksOnThisThread();
  LooksOnThisThread(const LooksOnThisThread&) = delete;
  LooksOnThisThread& operator=(const LooksOnThisThread&) = delete;
};
// The looks still stuck, each mount once, taken out of this copy of the
// program (whose looks are made anew from here on).
std::vector<StuckLook> take_stuck_looks();
// Takes over looks another copy of the program in this process started
// (the executable's, before it loaded the window): each mount counts as
// not answering until its child comes back, and that child is reaped here.
void adopt_stuck_looks(const std::vector<StuckLook>& looks);

// The line a report gives a mount left out: "{mount point}: not
// answering; left out".
std::string not_answering_line(std::string_view mount_point);
// Why an action on something of such a mount was not taken: "{mount
// point} does not answer (a network share or a disk that went away); try
// again once it is back".
std::string not_answering_reason(std::string_view mount_point);

}  // namespace clarn
