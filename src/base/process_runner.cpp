// Starting external programs: the timed runner whose output callers read,
// and the detached start used for programs the user looks at on their own.
#include "base/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "base/environment.h"
#include "base/program_lookup.h"
#include "base/system_calls.h"
#include "base/utf8.h"

namespace clarn {

namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes are still read once the program has ended. Output
// already written is in the pipe buffer and comes at once; only a
// background child that inherited the pipes keeps them open longer.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(250);
constexpr auto kPollInterval = std::chrono::milliseconds(25);

// "{name}: output larger than 16 MiB".
std::string overflow_text(const std::string& name, size_t cap) {
  const std::string amount =
      cap % (size_t{1} << 20) == 0 ? std::to_string(cap >> 20) + " MiB" : std::to_string(cap) + " bytes";
  return name + ": output larger than " + amount;
}

std::string failure(std::string_view name, int err) {
  return std::string(name) + ": " + system_error_text(err);
}

// NUL-terminated copies of strings with the pointer table exec wants.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> items) : items_(std::move(items)) {
    for (auto& s : items_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  char* const* get() { return ptrs_.data(); }

 private:
  std::vector<std::string> items_;
  std::vector<char*> ptrs_;
};

// The frozen environment (base/environment.h) with `extra` entries
// replacing the ones of the same name. It is never read from the process's
// own table here: a child may be started on any thread.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  const std::shared_ptr<const EnvSnapshot> frozen = environment();
  std::vector<std::string> env;
  for (const std::string& entry : frozen->entries()) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The attributes and file actions of one start, released in all cases.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Own process group, default dispositions, nothing blocked, stdin empty.
  int prepare(int out_fd, int err_fd, const std::optional<std::filesystem::path>& cwd) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    int rc = posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (!rc) rc = posix_spawnattr_setpgroup(&attr_, 0);
    if (!rc) rc = posix_spawnattr_setsigdefault(&attr_, &all);
    if (!rc) rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (!rc) rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (!rc) rc = route(1, out_fd);
    if (!rc) rc = route(2, err_fd);
    if (!rc && cwd) rc = posix_spawn_file_actions_addchdir_np(&actions_, cwd->c_str());
    // Descriptors another library opened without close-on-exec stay ours.
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return rc;
  }

  int spawn(pid_t* pid, const std::string& program, CStrings& argv, char* const* envp) {
    return posix_spawn(pid, program.c_str(), &actions_, &attr_, argv.get(), envp);
  }

 private:
  int route(int target, int fd) {
    if (fd < 0) return posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_WRONLY, 0);
    return posix_spawn_file_actions_adddup2(&actions_, fd, target);
  }

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// What the child does between its creation and the exec, all prepared by
// the parent: the child shares the parent's memory until it execs, so it
// only makes system calls, on a stack of its own, and reports a failure
// through `error`.
struct TiedChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // Sources for the descriptors 0, 1, 2, 3, ... of the child, in order;
  // each is numbered at or above `count`, so no move covers another.
  const int* sources = nullptr;
  int count = 0;
  const char* cwd = nullptr;
  pid_t parent = -1;
  int error = 0;
};

int fail_in_child(TiedChildPlan* plan) {
  plan->error = errno ? errno : EINVAL;
  ::_exit(127);
}

int tied_child_main(void* arg) {
  auto* plan = static_cast<TiedChildPlan*>(arg);
  // Every handler back to the default, also what we ignore (SIGPIPE): no
  // handler of ours may run here, and the program starts clean.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  if (::setpgid(0, 0) != 0) return fail_in_child(plan);
  // The child is killed when the thread that started it ends, and so when
  // the program ends, however it ends. Every caller of start_child waits
  // for its child on the thread that started it, so the thread never ends
  // first.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return fail_in_child(plan);
  // The program may have died before the signal was asked for.
  if (::getppid() != plan->parent) {
    errno = ESRCH;
    return fail_in_child(plan);
  }
  for (int target = 0; target < plan->count; ++target)
    if (::dup2(plan->sources[target], target) < 0) return fail_in_child(plan);
  // Descriptors another library opened without close-on-exec stay ours.
  ::closefrom(plan->count);
  if (plan->cwd != nullptr && ::chdir(plan->cwd) != 0) return fail_in_child(plan);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan->program, plan->argv, plan->envp);
  return fail_in_child(plan);
}

// Starts `program` in its own process group with standard input from the
// null device, `out_fd` and `err_fd` as its standard output and error (the
// null device for -1), `inherit` as its descriptors 3, 4, ..., nothing
// else of ours, default signal handling and an empty mask, tied to the
// calling thread's life. The errno of a failed start, else 0.
int spawn_tied(pid_t* pid, const std::string& program, CStrings& argv, char* const* envp, int out_fd, int err_fd,
               const std::vector<int>& inherit, const std::optional<std::filesystem::path>& cwd) {
  const Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in.ok()) return errno;
  Fd null_out;
  if (out_fd < 0 || err_fd < 0) {
    null_out = Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_out.ok()) return errno;
  }
  std::vector<int> wanted = {null_in.get(), out_fd >= 0 ? out_fd : null_out.get(),
                             err_fd >= 0 ? err_fd : null_out.get()};
  wanted.insert(wanted.end(), inherit.begin(), inherit.end());
  const int count = static_cast<int>(wanted.size());
  // Copies above every target number: moving one into place never
  // overwrites another that is still to be moved.
  std::vector<Fd> copies;
  std::vector<int> sources;
  for (const int fd : wanted) {
    copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, count));
    if (!copies.back().ok()) return errno;
    sources.push_back(copies.back().get());
  }
  const std::string folder = cwd ? cwd->string() : std::string();
  TiedChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.get();
  plan.envp = envp;
  plan.sources = sources.data();
  plan.count = count;
  plan.cwd = cwd ? folder.c_str() : nullptr;
  plan.parent = ::getpid();

  constexpr size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;
  // No signal handler of ours may run on the child's stack before it has
  // set them all back to the default; the parent waits (CLONE_VFORK) until
  // the child has exec'd or ended.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = ::clone(tied_child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &plan);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStack);
  if (child < 0) return clone_error;
  if (plan.error != 0) {
    reap_child(child);
    return plan.error;
  }
  *pid = child;
  return 0;
}

struct Pipe {
  Fd read;
  Fd write;
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = Fd(fds[0]);
    write = Fd(fds[1]);
    return 0;
  }
};

// Reads several descriptors at once until each reaches its end; each is
// closed as it ends and at the latest when the reader goes away. A stream
// that brings more than the cap is closed at once and marks the drain as
// overflowed; what it brought up to then is kept. The first stream goes to
// `first_sink` instead, when there is one, and knows no cap.
class Drain {
 public:
  Drain(std::vector<int> fds, size_t cap, const OutputSink& first_sink = {}) : cap_(cap), first_sink_(first_sink) {
    for (int fd : fds) streams_.push_back({Fd(fd), {}});
  }

  bool open() const {
    for (const auto& s : streams_)
      if (s.fd.ok()) return true;
    return false;
  }

  // Waits up to `wait` for data (or for `wake` to become readable), reading
  // whatever is ready.
  void step(std::chrono::milliseconds wait, int wake = -1) {
    std::vector<pollfd> fds;
    for (const auto& s : streams_)
      if (s.fd.ok()) fds.push_back({s.fd.get(), POLLIN, 0});
    if (wake >= 0) fds.push_back({wake, POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (n <= 0) return;
    for (const auto& p : fds)
      if (p.fd != wake && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) read_once(p.fd);
  }

  void until(Clock::time_point deadline) {
    while (open()) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      step(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(1000)));
    }
  }

  std::string take(size_t i) {
    streams_[i].fd.reset();
    return std::move(streams_[i].data);
  }

  bool overflowed() const { return overflowed_; }
  size_t cap() const { return cap_; }

 private:
  struct Stream {
    Fd fd;
    std::string data;
  };

  void read_once(int fd) {
    for (auto& s : streams_) {
      if (s.fd.get() != fd) continue;
      char buf[65536];
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0 && &s == &streams_.front() && first_sink_) {
        first_sink_(std::string_view(buf, static_cast<size_t>(got)));
      } else if (got > 0) {
        const size_t room = cap_ - s.data.size();
        s.data.append(buf, std::min(room, static_cast<size_t>(got)));
        if (static_cast<size_t>(got) > room) {
          overflowed_ = true;
          s.fd.reset();
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        s.fd.reset();
      }
    }
  }

  size_t cap_;
  const OutputSink& first_sink_;
  bool overflowed_ = false;
  std::vector<Stream> streams_;
};

CommandResult finished_output(Drain& drain, int status, const std::string& name) {
  drain.until(Clock::now() + kDrainAfterExit);
  // A helper left behind that still writes meets closed pipes and ends.
  if (drain.overflowed()) return overflow_text(name, drain.cap());
  CommandOutput out;
  out.stdout_text = lossy_utf8(drain.take(0));
  out.stderr_text = lossy_utf8(drain.take(1));
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  return out;
}

// Where a stop request stands for one program: not asked, asked (the
// program's grace runs), interrupted (the wait before the kill runs).
class StopWatch {
 public:
  explicit StopWatch(const RunStop& stop) : stop_(stop) {}
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;
  // However the program ended, no one waits for it any more.
  ~StopWatch() {
    if (stop_.board != nullptr && state_ != State::NotAsked) stop_.board->ended();
  }

  // Acts on the request at `now`; true when the program must be killed.
  bool due(pid_t pid, Clock::time_point now) {
    if (stop_.flag == nullptr || !stop_.flag->load()) return false;
    if (state_ == State::NotAsked) {
      state_ = State::Asked;
      since_ = now;
      if (stop_.board != nullptr) stop_.board->waiting(now + stop_.grace);
    }
    const bool hurried = stop_.board != nullptr && stop_.board->hurried();
    if (state_ == State::Asked && (hurried || now - since_ >= stop_.grace)) {
      // The whole group, as a terminal's Ctrl+C: the helpers the program
      // started are told too, and can end their part cleanly.
      ::kill(-pid, SIGINT);
      state_ = State::Interrupted;
      since_ = now;
      if (stop_.board != nullptr) stop_.board->interrupted();
    }
    return state_ == State::Interrupted && now - since_ >= stop_.kill_after;
  }

 private:
  enum class State { NotAsked, Asked, Interrupted };
  const RunStop& stop_;
  State state_ = State::NotAsked;
  Clock::time_point since_{};  // when the state began
};

// Waits for a started program, reading its two pipes as it runs.
CommandResult supervise(pid_t pid, const std::string& name, Drain& drain, std::chrono::nanoseconds limit,
                        const RunStop& stop = {}) {
  // A pidfd lets the wait wake at the exit instead of at the next tick.
  // Without one (an older kernel) the ticks remain.
  const Fd pidfd(open_pidfd(static_cast<std::uint32_t>(pid)));
  const auto start = Clock::now();
  StopWatch stopping(stop);
  CommandResult result;
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      result = failure(name, errno);
      break;
    }
    if (w == pid) {
      result = finished_output(drain, status, name);
      break;
    }
    if (drain.overflowed()) {
      kill_child_group(pid);
      result = overflow_text(name, drain.cap());
      break;
    }
    const auto now = Clock::now();
    if (stopping.due(pid, now)) {
      kill_child_group(pid);
      result = name + ": stopped";
      break;
    }
    const auto spent = now - start;
    if (spent > limit) {
      // The whole group: helpers the program started die with it.
      kill_child_group(pid);
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      result = name + ": timed out after " + std::to_string(secs) + "s";
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - spent);
    drain.step(std::min<std::chrono::milliseconds>(left, kPollInterval), pidfd.get());
  }
  return result;
}

// The UTF-8 forms of the Unicode White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool has_white_space(std::string_view s) {
  if (s.find_first_of(" \t\n\v\f\r") != std::string_view::npos) return true;
  return std::any_of(kWideSpaces.begin(), kWideSpaces.end(),
                     [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

}  // namespace

std::variant<StartedChild, int> start_child(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& extra_env,
                                            const std::optional<std::filesystem::path>& cwd,
                                            const std::vector<int>& inherit) {
  if (argv.empty()) return EINVAL;
  const std::string program = argv[0];
  CStrings cargs(argv);
  CStrings cenv(child_environment(extra_env));

  Pipe out, err;
  if (int e = out.open()) return e;
  if (int e = err.open()) return e;
  pid_t pid = -1;
  const int rc = spawn_tied(&pid, program, cargs, cenv.get(), out.write.get(), err.write.get(), inherit, cwd);
  out.write.reset();
  err.write.reset();
  if (rc) return rc;
  // The caller owns the read ends now.
  return StartedChild{pid, out.read.release(), err.read.release()};
}

void kill_child_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  reap_child(pid);
}

void reap_child(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

CommandResult run_with_timeout(const std::vector<std::string>& argv, std::chrono::nanoseconds limit,
                               const std::optional<std::filesystem::path>& cwd,
                               const std::vector<std::string>& extra_env, const std::vector<int>& inherit,
                               size_t output_cap, const OutputSink& stdout_sink, const RunStop& stop) {
  if (argv.empty()) return std::string("empty command");
  const std::string& name = argv[0];
  std::vector<std::string> args = argv;
  args[0] = find_program(name).value_or(name);
  std::vector<std::string> env{"GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  auto started = start_child(args, env, cwd, inherit);
  if (const int* error = std::get_if<int>(&started)) return failure(name, *error);
  const auto child = std::get<StartedChild>(started);
  Drain drain({child.out_fd, child.err_fd}, output_cap, stdout_sink);
  return supervise(child.pid, name, drain, limit, stop);
}

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string("empty command");
  const std::string& name = argv[0];
  const std::string program = find_program(name).value_or(name);
  std::vector<std::string> args = argv;
  args[0] = program;
  CStrings cargs(std::move(args));
  CStrings cenv(child_environment({}));

  // The reaper exists before the program does, so a program that started
  // always has someone to wait for it.
  std::promise<pid_t> started;
  std::thread reaper;
  try {
    reaper = std::thread([ended = started.get_future()]() mutable {
      const pid_t pid = ended.get();
      if (pid > 0) reap_child(pid);
    });
  } catch (const std::system_error& e) {
    return name + ": " + e.what();
  }
  SpawnSetup setup;
  pid_t pid = -1;
  int rc = setup.prepare(-1, -1, std::nullopt);
  if (!rc) rc = setup.spawn(&pid, program, cargs, cenv.get());
  started.set_value(rc ? -1 : pid);
  reaper.detach();
  if (rc) return failure(name, rc);
  return std::nullopt;
}

std::string display_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    if (has_white_space(arg)) line += '"' + arg + '"';
    else line += arg;
  }
  return line;
}

}  // namespace clarn
