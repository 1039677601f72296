// Looks at mounts in short-lived child processes, each waited for a short
// time only.
#include "disk/mount_probe.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/path_text.h"
#include "base/system_calls.h"
#include "disk/look_child.h"
#include "disk/path_compare.h"

namespace clarn {

namespace {

using Clock = std::chrono::steady_clock;

// One look at one mount, shared by everyone who asks while it runs. Once
// someone has waited for it in vain (`late`), it says "not answering" to
// everyone, even should it come back a moment later: a piece of work and
// the one beside it then agree.
struct Look {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  bool late = false;
  Clock::time_point deadline;
  Clock::time_point finished;
  // The child process that looks (the system's looks), until it is reaped.
  LookChild child;
};

// The looks of one source, under way or lately done, by mount point.
struct Looks {
  MountSource source;
  std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<Look>> by_point;
};

// Never destroyed: a look stuck in the kernel may outlive every other
// object of the program, up to its very exit.
const std::shared_ptr<Looks>& system_looks() {
  static const auto* looks = new std::shared_ptr<Looks>([] {
    auto made = std::make_shared<Looks>();
    made->source = MountSource{read_mount_table, {}};
    return made;
  }());
  return *looks;
}

std::mutex g_source_lock;
std::shared_ptr<Looks> g_test_looks;

std::shared_ptr<Looks> current_looks() {
  std::lock_guard hold(g_source_lock);
  return g_test_looks ? g_test_looks : system_looks();
}

// Set while a LooksOnThisThread lives: the start's one thread makes and
// waits for each look itself.
std::atomic<bool> g_on_this_thread{false};

// A mount found not answering, with what a walk from descriptors needs to
// tell its mount point: the folder holding it (device and inode) and its
// name there.
struct NotAnswering {
  std::string point;
  // The mount point itself where `point` is another way to it, through a
  // link on the way to a tree looked at (a home reached through a link);
  // "" otherwise.
  std::string through;
  std::string name;
  bool holder_known = false;
  dev_t holder_device = 0;
  ino_t holder_inode = 0;
};

// The mounts found not answering, process wide. Never destroyed, as the
// looks are not: a look that comes back while the program exits still
// takes its mount off the list.
struct Found {
  std::mutex lock;
  std::vector<NotAnswering> mounts;
  std::atomic<bool> any{false};
};
Found& found() {
  static auto* const list = new Found;
  return *list;
}

void found_answering(const std::string& point) {
  Found& f = found();
  std::lock_guard hold(f.lock);
  std::erase_if(f.mounts, [&](const NotAnswering& n) { return n.point == point || n.through == point; });
  f.any.store(!f.mounts.empty());
}

// The way `alias` to the mount point `point`, which a walk of a tree
// reached through a link names so: unless the look at `point` came back
// meanwhile.
void found_not_answering_through(const std::string& alias, const std::string& point) {
  Found& f = found();
  std::lock_guard hold(f.lock);
  if (std::none_of(f.mounts.begin(), f.mounts.end(), [&](const NotAnswering& n) { return n.point == point; })) return;
  std::erase_if(f.mounts, [&](const NotAnswering& n) { return n.point == alias; });
  f.mounts.push_back({alias, point, std::string(final_name(alias))});
  f.any.store(true);
}

// Unless its look came back meanwhile: it then answers after all.
void found_not_answering(NotAnswering not_answering, Look& look) {
  Found& f = found();
  std::lock_guard hold(f.lock);
  {
    std::lock_guard hold_look(look.lock);
    if (look.done) return;
  }
  std::erase_if(f.mounts, [&](const NotAnswering& n) { return n.point == not_answering.point; });
  f.mounts.push_back(std::move(not_answering));
  f.any.store(true);
}

// The look has come back: it answers everyone still waiting, and a mount
// found not answering before answers again (its next look tells).
void finish(Look& look, const std::string& point) {
  {
    std::lock_guard hold_look(look.lock);
    look.done = true;
    look.finished = Clock::now();
  }
  look.ended.notify_all();
  found_answering(point);
}

// The one thread that starts the system's looks and waits for their
// children, process wide and never ended: each child dies with the thread
// that made it (so with the program), and only this thread lives as long.
// It waits in `poll` only, which the program's exit never waits for. A
// child still stuck when the program ends dies as soon as the kernel lets
// it go, and the system reaps it.
class Looker {
 public:
  static Looker& instance() {
    static auto* const looker = new Looker;
    return *looker;
  }

  // Starts a child for `look` on the looker's thread; false when no child
  // can be started (the look is then answered as late by its waiters).
  bool look(std::shared_ptr<Look> look, std::string point) {
    std::lock_guard hold(lock_);
    if (!start_thread()) return false;
    queued_.push_back({std::move(look), std::move(point)});
    wake();
    return true;
  }

  // Watches a child another copy of the program started until it ends.
  bool watch(std::shared_ptr<Look> look, std::string point) {
    std::lock_guard hold(lock_);
    if (!start_thread()) return false;
    adopted_.push_back({std::move(look), std::move(point)});
    wake();
    return true;
  }

 private:
  struct Child {
    std::shared_ptr<Look> look;
    std::string point;
  };

  Looker() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  bool start_thread() {
    if (started_) return true;
    if (!wake_.ok()) return false;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
    return true;
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

  void run() {
    // Signals are for the program's other threads; the children it forks
    // start with this mask, which the SIGKILL they die by ignores.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::vector<Child> running;
    for (;;) {
      try {
        step(running);
      } catch (...) {
        // Nothing here throws but memory running out; the next round
        // tries again.
      }
    }
  }

  void step(std::vector<Child>& running) {
    std::vector<pollfd> fds = {{wake_.get(), POLLIN, 0}};
    bool without_pidfd = false;
    for (const auto& c : running) {
      std::lock_guard hold_look(c.look->lock);
      if (c.look->child.pidfd.ok()) fds.push_back({c.look->child.pidfd.get(), POLLIN, 0});
      else without_pidfd = true;
    }
    // A kernel without pidfds: the children are asked after every so often.
    ::poll(fds.data(), fds.size(), without_pidfd ? 200 : -1);
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
    std::vector<Child> fresh, adopted;
    {
      std::lock_guard hold(lock_);
      fresh.swap(queued_);
      adopted.swap(adopted_);
    }
    for (auto& c : fresh) {
      LookChild child = start_look_child(c.point);
      if (child.pid < 0) {
        // No child to look with: the mount cannot be looked at safely now,
        // and counts as not answering until a later question.
        {
          std::lock_guard hold_look(c.look->lock);
          c.look->late = true;
          c.look->deadline = Clock::now();
        }
        c.look->ended.notify_all();
        continue;
      }
      {
        std::lock_guard hold_look(c.look->lock);
        c.look->child = std::move(child);
      }
      running.push_back(std::move(c));
    }
    for (auto& c : adopted) running.push_back(std::move(c));
    std::erase_if(running, [](const Child& c) {
      {
        std::lock_guard hold_look(c.look->lock);
        if (!reap_look_child(c.look->child)) return false;
      }
      finish(*c.look, c.point);
      return true;
    });
  }

  std::mutex lock_;
  Fd wake_;
  bool started_ = false;
  std::vector<Child> queued_;
  std::vector<Child> adopted_;
};

// A look on the start's one thread: its child is started here, and
// waited for by `wait_for`.
void look_on_this_thread(Look& look, const std::string& point) {
  LookChild child = start_look_child(point);
  std::lock_guard hold_look(look.lock);
  if (child.pid < 0) {
    look.late = true;
    look.deadline = Clock::now();
    return;
  }
  look.child = std::move(child);
}

// A test's look, on a thread of its own that nobody joins. It holds only
// shared state (the source and the look) and copies, so that it may stay
// stuck as long as the stand-in says.
bool look_on_a_thread(const std::shared_ptr<Looks>& looks, const std::shared_ptr<Look>& look,
                      const std::string& point) {
  try {
    std::thread([looks, look, point] {
      try {
        looks->source.look(point);
      } catch (...) {
        // A look that fails at once has answered all the same.
      }
      finish(*look, point);
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::shared_ptr<Look> start_look(const std::shared_ptr<Looks>& looks, const std::string& point) {
  const auto now = Clock::now();
  std::lock_guard hold(looks->lock);
  std::shared_ptr<Look>& slot = looks->by_point[point];
  if (slot) {
    std::lock_guard hold_look(slot->lock);
    // Still under way, stuck or not: shared, never a second child.
    if (!slot->done) return slot;
    if (!slot->late && now - slot->finished < kMountAnswerTrust) return slot;
  }
  auto look = std::make_shared<Look>();
  look->deadline = now + kMountAnswerTime;
  bool started = true;
  if (looks->source.look) started = look_on_a_thread(looks, look, point);
  else if (g_on_this_thread.load()) look_on_this_thread(*look, point);
  else started = Looker::instance().look(look, point);
  if (!started) {
    // Nothing to look with: the mount cannot be looked at safely now, and
    // counts as not answering until a later question.
    look->late = true;
    look->deadline = now;
    return look;
  }
  slot = look;
  return look;
}

// On the start's one thread: waits for the look's child itself, up to the
// look's bound, and reaps it when it ended.
void wait_on_this_thread(Look& look, const std::string& point) {
  for (;;) {
    int pidfd;
    Clock::time_point deadline;
    {
      std::lock_guard hold_look(look.lock);
      if (look.done || look.child.pid < 0) return;
      if (reap_look_child(look.child)) break;
      pidfd = look.child.pidfd.get();
      deadline = look.deadline;
    }
    const auto now = Clock::now();
    if (now >= deadline) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd p{pidfd, POLLIN, 0};
    ::poll(&p, pidfd >= 0 ? 1 : 0,
           static_cast<int>(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(50)).count()));
  }
  finish(look, point);
}

bool wait_for(Look& look, const std::string& point) {
  if (g_on_this_thread.load()) wait_on_this_thread(look, point);
  std::unique_lock hold(look.lock);
  look.ended.wait_until(hold, look.deadline, [&] { return look.done; });
  // The child is left to end by itself: one the kernel holds in a wait
  // for a server that read its request cannot be killed anyway, and while
  // it runs it is what tells every later question at once that its mount
  // is still away. It dies with the program at the latest.
  if (!look.done) look.late = true;
  return look.done && !look.late;
}

}  // namespace

ScopedMountSource::ScopedMountSource(MountSource source) {
  auto looks = std::make_shared<Looks>();
  looks->source = std::move(source);
  std::lock_guard hold(g_source_lock);
  g_test_looks = std::move(looks);
}

ScopedMountSource::~ScopedMountSource() {
  std::lock_guard hold(g_source_lock);
  g_test_looks.reset();
}

MountWatch::MountWatch() : MountWatch(current_looks()->source.table()) {}

MountWatch::MountWatch(std::vector<MountEntry> table) : table_(std::move(table)) {}

std::vector<std::string> MountWatch::points_where(const std::function<bool(const std::string&)>& wanted) const {
  std::vector<std::string> points;
  for (const auto& m : table_)
    if (wanted(m.mount_point) && std::find(points.begin(), points.end(), m.mount_point) == points.end())
      points.push_back(m.mount_point);
  return points;
}

void MountWatch::look_at_paths(const std::vector<std::string>& paths) {
  look_at(points_where([&](const std::string& point) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return path_is_under(p, point); });
  }));
}

void MountWatch::look_at_entries(const std::vector<std::string>& folders) {
  look_at(points_where([&](const std::string& point) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
      return path_is_under(f, point) || (point != "/" && same_path(folder_of(point), f));
    });
  }));
}

void MountWatch::look_at_trees(const std::vector<std::string>& roots) {
  // A root reached through a link (a home whose folder on the way is a
  // link to where it really lies) holds the mounts below where it really
  // lies, which the mount table names by that place only.
  std::vector<std::string> trees = roots;
  std::vector<std::pair<std::string, std::string>> through_links;  // as written, where it lies
  for (const auto& root : roots) {
    std::string silent;
    const auto real = resolve(root, &silent);
    if (!real) {
      if (!silent.empty() && !path_is_under(root, silent)) found_not_answering_through(normalize_path(root), silent);
    } else if (!same_path(*real, root)) {
      trees.push_back(*real);
      through_links.emplace_back(normalize_path(root), *real);
    }
  }
  look_at(points_where([&](const std::string& point) {
    return std::any_of(trees.begin(), trees.end(),
                       [&](const std::string& r) { return path_is_under(r, point) || path_is_under(point, r); });
  }));
  // A walk from the root as written then tells those mounts by that way
  // too.
  for (const auto& [root, real] : through_links)
    for (const auto& point : not_answering())
      if (path_is_under(point, real)) {
        std::string alias = root;
        const auto parts = path_components(point);
        for (size_t i = path_components(real).size(); i < parts.size(); ++i) alias = join_path(alias, parts[i]);
        found_not_answering_through(alias, point);
      }
}

void MountWatch::look_at(const std::vector<std::string>& mount_points) {
  std::vector<std::string> fresh;
  {
    std::lock_guard hold(lock_);
    for (const auto& p : mount_points)
      if (!answered_.count(p) && std::find(fresh.begin(), fresh.end(), p) == fresh.end()) fresh.push_back(p);
  }
  if (fresh.empty()) return;
  // All looks first, then the waits: the mounts of one question are
  // looked at together, within one bound.
  const auto looks = current_looks();
  std::vector<std::shared_ptr<Look>> started;
  for (const auto& p : fresh) started.push_back(start_look(looks, p));
  std::vector<size_t> silent;
  for (size_t i = 0; i < fresh.size(); ++i) {
    const bool answered = wait_for(*started[i], fresh[i]);
    {
      std::lock_guard hold(lock_);
      answered_.emplace(fresh[i], answered);
    }
    if (!answered) silent.push_back(i);
  }
  // Each mount found silent is named to the walks of the process, with the
  // folder that holds it where that folder can be examined (its own mounts
  // answer): a walk from descriptors tells the mount point by it.
  for (const size_t i : silent) {
    const std::string& point = fresh[i];
    NotAnswering found{point, "", std::string(final_name(point))};
    const std::string holder = folder_of(point);
    struct stat st {};
    if (holder != point && !left_out(holder) && reachable(holder) && ::lstat(holder.c_str(), &st) == 0) {
      found.holder_known = true;
      found.holder_device = st.st_dev;
      found.holder_inode = st.st_ino;
    }
    found_not_answering(std::move(found), *started[i]);
  }
}

bool MountWatch::reachable(std::string_view path) {
  const auto holders = points_where([&](const std::string& point) { return path_is_under(path, point); });
  look_at(holders);
  std::lock_guard hold(lock_);
  return std::all_of(holders.begin(), holders.end(), [&](const std::string& p) {
    const auto it = answered_.find(p);
    return it != answered_.end() && it->second;
  });
}

std::optional<std::string> MountWatch::resolve(std::string_view path, std::string* silent) {
  // The kernel's own bound on the links one path may follow.
  constexpr int kMostLinks = 40;
  if (path.empty() || path.front() != '/') return std::string(path);
  std::deque<std::string> rest;
  for (auto& part : path_components(path)) rest.push_back(std::move(part));
  std::string done = "/";
  int links = 0;
  const auto as_written = [&] {
    for (const auto& part : rest) done = join_path(done, part);
    return done;
  };
  while (!rest.empty()) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    // `done` holds no link, so its parent is the one the kernel goes to.
    if (part == "..") {
      done = folder_of(done);
      continue;
    }
    const std::string step = join_path(done, part);
    if (!reachable(step)) {
      if (silent) *silent = not_answering_at(step);
      return std::nullopt;
    }
    struct stat st {};
    if (::lstat(step.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      done = step;
      if (!S_ISDIR(st.st_mode) && !rest.empty()) return as_written();
      continue;
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    const ssize_t got = ::readlink(step.c_str(), target.data(), target.size());
    if (got <= 0 || static_cast<size_t>(got) >= target.size() || ++links > kMostLinks) {
      done = step;
      return as_written();
    }
    target.resize(static_cast<size_t>(got));
    if (target.front() == '/') done = std::string(1, '/');
    auto parts = path_components(target);
    rest.insert(rest.begin(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
  }
  return done;
}

std::vector<std::string> MountWatch::not_answering() const {
  std::lock_guard hold(lock_);
  std::vector<std::string> out;
  for (const auto& m : table_) {
    const auto it = answered_.find(m.mount_point);
    if (it != answered_.end() && !it->second && std::find(out.begin(), out.end(), m.mount_point) == out.end())
      out.push_back(m.mount_point);
  }
  return out;
}

std::string MountWatch::not_answering_at(std::string_view path) const {
  for (const auto& point : not_answering())
    if (path_is_under(path, point)) return point;
  return {};
}

bool left_out(std::string_view path) {
  Found& f = found();
  if (!f.any.load()) return false;
  std::lock_guard hold(f.lock);
  return std::any_of(f.mounts.begin(), f.mounts.end(),
                     [&](const NotAnswering& n) { return path_is_under(path, n.point); });
}

bool left_out_entry(int dir, std::string_view name) {
  Found& f = found();
  if (!f.any.load()) return false;
  // The name first: the folder is examined only for an entry named as
  // such a mount point is, so that a walk pays no system call per entry.
  std::vector<std::pair<dev_t, ino_t>> holders;
  {
    std::lock_guard hold(f.lock);
    for (const auto& n : f.mounts)
      if (n.holder_known && n.name == name) holders.emplace_back(n.holder_device, n.holder_inode);
  }
  if (holders.empty()) return false;
  struct stat st {};
  if (::fstat(dir, &st) != 0) return false;
  return std::find(holders.begin(), holders.end(), std::pair{st.st_dev, st.st_ino}) != holders.end();
}

std::vector<std::string> not_answering_now() {
  Found& f = found();
  std::lock_guard hold(f.lock);
  std::vector<std::string> points;
  for (const auto& n : f.mounts) points.push_back(n.point);
  return points;
}

std::string not_answering_at_now(std::string_view path) {
  Found& f = found();
  std::lock_guard hold(f.lock);
  for (const auto& n : f.mounts)
    if (path_is_under(path, n.point)) return n.point;
  return {};
}

bool path_reachable(std::string_view path) {
  MountWatch watch;
  return watch.reachable(path);
}

LooksOnThisThread::LooksOnThisThread() { g_on_this_thread.store(true); }

LooksOnThisThread::~LooksOnThisThread() { g_on_this_thread.store(false); }

std::vector<StuckLook> take_stuck_looks() {
  const auto& looks = system_looks();
  std::vector<StuckLook> stuck;
  std::lock_guard hold(looks->lock);
  for (auto it = looks->by_point.begin(); it != looks->by_point.end();) {
    Look& look = *it->second;
    std::lock_guard hold_look(look.lock);
    if (look.done || look.child.pid < 0) {
      ++it;
      continue;
    }
    stuck.push_back({it->first, look.child.pid});
    // The child runs on, on memory it keeps: the window's copy of the
    // program reaps it, and what it runs on is never freed.
    look.child.memory = nullptr;
    look.child.pid = -1;
    it = looks->by_point.erase(it);
  }
  return stuck;
}

void adopt_stuck_looks(const std::vector<StuckLook>& looks) {
  const auto& system = system_looks();
  std::vector<std::string> points;
  for (const auto& s : looks) {
    if (s.pid <= 0) continue;
    auto look = std::make_shared<Look>();
    look->late = true;
    look->deadline = Clock::now();
    look->child.pid = s.pid;
    look->child.pidfd = Fd(open_pidfd(static_cast<std::uint32_t>(s.pid)));
    {
      std::lock_guard hold(system->lock);
      system->by_point[s.mount_point] = look;
    }
    if (!Looker::instance().watch(look, s.mount_point)) continue;
    points.push_back(s.mount_point);
  }
  // Each is named to the walks of the process as a look found it.
  if (!points.empty()) MountWatch(system->source.table()).look_at_paths(points);
}

std::string not_answering_line(std::string_view mount_point) {
  return std::string(mount_point) + ": not answering; left out";
}

std::string not_answering_reason(std::string_view mount_point) {
  return std::string(mount_point) +
         " does not answer (a network share or a disk that went away); try again once it is back";
}

}  // namespace clarn
