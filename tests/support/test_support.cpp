/*
 * Supplies the helpers the tests share. It covers temporary folders and a temporary home, and
 * environment changes that are refrozen into the program's start-up copy. It makes files,
 * allocated files and traps, and reads and resets peak memory. It runs child processes with
 * captured output, a timeout and an optional other user, the last through copies kept in a folder
 * every user can enter. It also reruns the current test in a child, for instance inside a private
 * mount namespace.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/environment.h"

// Read to copy the current environment, and swapped in the child so execvp uses the merged one.
extern char** environ;

namespace clarn::test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "clarn-test-XXXXXX").string();
  // mkdtemp fills the XXXXXX in place, which is why it writes through data().
  if (!mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again first, so tests that removed permissions
  // do not leave debris behind.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Only real folders get 0700 so remove_all can enter and empty them; symlinks are skipped so
    // chmod never reaches what they point to.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      ::chmod(it->path().c_str(), 0700);
  }
  // Errors land in ec, so the destructor never throws.
  fs::remove_all(path_, ec);
}

static std::optional<std::string> getenv_opt(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // nullopt tells an unset variable apart from one set to "".
  if (!v) return std::nullopt;
  return std::string(v);
}

static void setenv_opt(const std::string& name, const std::optional<std::string>& v) {
  if (v) ::setenv(name.c_str(), v->c_str(), 1);
  else ::unsetenv(name.c_str());
}

// The program reads its environment from the copy frozen at start-up: a
// test's change counts once it is frozen again, as the program's own
// start-up does after its changes.
static void refreeze() { clarn::freeze_environment(); }

// HOME and the XDG folders all point inside the temporary folder; previous values, unset ones
// included, are saved for the destructor.
TempHome::TempHome() {
  home_ = dir_.path() / "home";
  fs::create_directories(home_);
  const std::map<std::string, fs::path> vars = {
      {"HOME", home_},
      {"XDG_CACHE_HOME", home_ / ".cache"},
      {"XDG_CONFIG_HOME", home_ / ".config"},
      {"XDG_DATA_HOME", home_ / ".local/share"},
      {"XDG_RUNTIME_DIR", dir_.path() / "run"},
  };
  // The runtime folder is created because XDG_RUNTIME_DIR names a folder that exists.
  fs::create_directories(dir_.path() / "run");
  for (const auto& [k, v] : vars) {
    saved_[k] = getenv_opt(k);
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  refreeze();
}

TempHome::~TempHome() {
  for (const auto& [k, v] : saved_) setenv_opt(k, v);
  refreeze();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(getenv_opt(name_)) {
  setenv_opt(name_, value);
  refreeze();
}
ScopedEnv::~ScopedEnv() {
  setenv_opt(name_, old_);
  refreeze();
}

fs::path write_file(const fs::path& p, const std::string& content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream is checked after the write, so a failed open or write both throw.
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p;
}

fs::path write_script(const fs::path& p, const std::string& body) {
  write_file(p, body);
  fs::permissions(p, fs::perms(0755));
  return p;
}

fs::path make_allocated_file(const fs::path& p, uint64_t bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + p.string());
  // posix_fallocate returns its error number instead of setting errno, and a length of 0 is
  // skipped because it is rejected; the descriptor is closed before any throw.
  int rc = bytes ? ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) : 0;
  ::close(fd);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "fallocate " + p.string());
  return p;
}

void set_mtime(const fs::path& p, int64_t secs) {
  struct timespec ts[2];
  // Access and modification times both become secs; AT_SYMLINK_NOFOLLOW changes a symlink itself.
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(secs);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::system_error(errno, std::generic_category(), "utimensat " + p.string());
}

uint64_t peak_resident_bytes() {
  const std::string status = read_file("/proc/self/status");
  const auto at = status.find("VmHWM:");
  if (at == std::string::npos) throw std::runtime_error("no VmHWM in /proc/self/status");
  // stoull skips the spaces and stops at " kB": "VmHWM:   2048 kB" gives 2048 * 1024 = 2097152.
  return std::stoull(status.substr(at + 6)) * 1024;  // the kernel counts in kB
}

bool reset_peak_resident() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  // False when clear_refs cannot be opened or written.
  if (fd < 0) return false;
  const bool done = ::write(fd, "5", 1) == 1;  // 5: reset the peak to the current use
  ::close(fd);
  return done;
}

void plant_small_file_trap(const fs::path& p, SmallFileTrap trap) {
  fs::create_directories(p.parent_path());
  if (trap == SmallFileTrap::Fifo) {
    // Opening a FIFO for reading blocks with no writer, and reading /dev/zero never reaches an
    // end.
    if (::mkfifo(p.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
  } else {
    fs::create_symlink("/dev/zero", p);
  }
}

std::vector<fs::path> plant_small_file_traps(const fs::path& home, SmallFileTrap trap) {
  // The traps sit at the paths listed below, inside folders laid out as the tools that own them
  // lay them out; 2 << 20 is 2 MiB of allocated space.
  fs::create_directories(home / ".nvm/versions/node/v18.0.0");
  fs::create_directories(home / ".nvm/versions/node/v20.0.0");
  fs::create_directories(home / ".android/avd/pixel.avd");
  write_file(home / ".android/avd/pixel.ini", "path=" + (home / ".android/avd/pixel.avd").string() + "\n");
  make_allocated_file(home / "Android/Sdk/system-images/android-34/google_apis/x86_64/system.img", 2 << 20);
  const fs::path backup = home / "Library/Application Support/MobileSync/Backup/00008030-AAAA";
  make_allocated_file(backup / "Manifest.db", 2 << 20);
  const std::vector<fs::path> traps = {home / ".config/user-dirs.dirs", home / ".nvm/alias/default",
                                       home / ".android/avd/pixel.avd/config.ini", backup / "Info.plist"};
  for (const fs::path& p : traps) plant_small_file_trap(p, trap);
  return traps;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

// Programs that run as another user are run from copies in a folder every
// user can enter, made once per program and test process.
class ProgramCopies {
 public:
  const fs::path& folder() {
    std::lock_guard lock(mutex_);
    return dir().path();
  }

  fs::path reachable(const fs::path& program) {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty path for a new program, and empty means not yet copied.
    auto& copy = copies_[program];
    if (copy.empty()) {
      // Each copy gets its own numbered subfolder, the map size after insertion, so programs with
      // the same file name do not collide: the first copy goes into "1", the second into "2".
      const fs::path place = dir() / std::to_string(copies_.size());
      fs::create_directory(place);
      // 0755 on folder and copy lets the other user enter and run it.
      fs::permissions(place, fs::perms(0755));
      copy = place / program.filename();
      fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
      fs::permissions(copy, fs::perms(0755));
    }
    return copy;
  }

 private:
  TempDir& dir() {
    if (!dir_) {
      dir_.emplace();
      // mkdtemp makes the folder 0700, which other users cannot enter.
      fs::permissions(dir_->path(), fs::perms(0755));
    }
    return *dir_;
  }

  std::mutex mutex_;
  std::optional<TempDir> dir_;
  std::map<fs::path, fs::path> copies_;
};

ProgramCopies& program_copies() {
  // Made once per process with thread-safe start-up; its TempDir is removed at exit.
  static ProgramCopies copies;
  return copies;
}

std::pair<uint32_t, uint32_t> nobody() {
  struct passwd* pw = ::getpwnam("nobody");
  // Falls back to 65534 when no nobody entry exists.
  if (!pw) return std::make_pair(65534u, 65534u);
  return std::make_pair(static_cast<uint32_t>(pw->pw_uid), static_cast<uint32_t>(pw->pw_gid));
}

// Whether `user` can enter `folder`, asked as that user in a child.
bool user_can_enter(const fs::path& folder, std::pair<uint32_t, uint32_t> user) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Groups are dropped and the gid set while still root, since after setuid they would fail;
    // access then checks search permission as the new user, and the exit status carries the
    // answer.
    const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(user.second) == 0 && ::setuid(user.first) == 0 &&
                    ::access(folder.c_str(), X_OK) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  if (argv.empty()) throw std::invalid_argument("run_process: empty argv");
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // O_CLOEXEC keeps the unused ends out of the program; dup2 clears the flag on 0, 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) || ::pipe2(in_pipe, O_CLOEXEC))
    throw std::system_error(errno, std::generic_category(), "pipe2");

  // Build the environment before forking.
  std::map<std::string, std::string> env;
  // Current environment first, then opts.env: a value sets the variable, nullopt removes it;
  // everything is built before fork.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : opts.env) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  // A path with a slash is run from a copy the other user can reach; a bare name is left for
  // execvp to find on PATH.
  if (opts.as_user && argv_copy[0].find('/') != std::string::npos)
    argv_copy[0] = program_copies().reachable(argv_copy[0]).string();
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in_pipe[0], 0);
    if (opts.stdout_file) {
      int fd = ::open(opts.stdout_file->c_str(), O_WRONLY);
      // 126 marks a set-up failure and 127 a failed exec; stdout_file is opened without O_CREAT,
      // so it must exist.
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
    } else {
      ::dup2(out_pipe[1], 1);
    }
    ::dup2(err_pipe[1], 2);
    if (opts.cwd && ::chdir(opts.cwd->c_str()) != 0) ::_exit(126);
    // With no cwd given, another user starts in /, since the current folder may not be enterable.
    if (!opts.cwd && opts.as_user && ::chdir("/") != 0) ::_exit(126);
    if (opts.as_user) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(opts.as_user->second) != 0 ||
          ::setuid(opts.as_user->first) != 0)
        ::_exit(126);
    }
    // After the swap, both the PATH search and the new program use the merged environment.
    environ = envp.data();
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  if (opts.stdin_text) {
    const std::string& s = *opts.stdin_text;
    size_t off = 0;
    ::signal(SIGPIPE, SIG_IGN);
    while (off < s.size()) {
      ssize_t w = ::write(in_pipe[1], s.data() + off, s.size() - off);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
  }
  ::close(in_pipe[1]);

  ProcessResult r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_secs);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  bool timed_out = false;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // Each wait lasts at most one second or the time left, so the deadline is checked again.
    int n = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Closed pipes are marked -1; POLLHUP and POLLERR are read too, so end of file closes the
      // pipe and lowers open_count.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // The group is killed before waitpid, so the wait cannot hang on a stuck child.
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    // Leftover children of the process group are killed too.
    ::kill(-pid, SIGKILL);
    throw std::runtime_error("run_process: " + argv[0] + " did not finish in time");
  }
  // exit_code and signal are set only as the status says; the other keeps its default.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("BackgroundProcess: empty argv");
  std::vector<std::string> argv_copy = argv;
  std::vector<char*> args;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    // All three standard descriptors go to /dev/null.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // Set the group from this side too, so a kill of the group right after
  // the constructor cannot miss the child.
  ::setpgid(pid, pid);
  pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

void BackgroundProcess::stop() {
  // pid_ becomes -1 after a stop, so a later stop or the destructor does nothing.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Read the clock first: a test that was descheduled past the deadline
    // still gets one look at the condition after it.
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (ready()) return true;
    if (late) return false;
    // The condition is checked every 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

fs::path desktop_binary() { return CLARN_DESKTOP_PATH; }
fs::path source_dir() { return CLARN_SOURCE_DIR; }

std::string why_no_unprivileged_user() {
  // Computed once per process; an empty string means another user can be used.
  static const std::string why = [] {
    if (::geteuid() != 0) return std::string("needs root to run a program as another user");
    const fs::path folder = program_copies().folder();
    if (!user_can_enter(folder, nobody()))
      return "uid " + std::to_string(nobody().first) + " cannot enter the temporary folder " + folder.string() +
             ", where programs it runs are copied: point TMPDIR at a folder every user can enter";
    return std::string();
  }();
  return why;
}

std::string param_test_name(std::string name) {
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  return name;
}

void chown_tree(const fs::path& root, std::pair<uint32_t, uint32_t> user) {
  // lchown changes symlinks themselves; a failed ASSERT returns from this function at the first
  // failure.
  ASSERT_EQ(::lchown(root.c_str(), user.first, user.second), 0) << root;
  for (const auto& e : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(e.path().c_str(), user.first, user.second), 0) << e.path();
}

std::optional<std::pair<uint32_t, uint32_t>> unprivileged_user() {
  if (!why_no_unprivileged_user().empty()) return std::nullopt;
  return nobody();
}

ProcessResult rerun_test_in_child(const std::vector<std::string>& wrapper, ProcessOptions opts) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) throw std::logic_error("rerun_test_in_child: no test is running");
  std::vector<std::string> argv = wrapper;
  // The child runs this same test binary, filtered to the current test, after the wrapper's
  // arguments; opts is a copy, so the caller's is unchanged.
  argv.push_back(fs::read_symlink("/proc/self/exe").string());
  argv.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
  // in_test_child() checks this variable.
  opts.env["CLARN_TEST_CHILD"] = "1";
  return run_process(argv, opts);
}

bool in_test_child() { return std::getenv("CLARN_TEST_CHILD") != nullptr; }

bool child_test_passed(const ProcessResult& r) {
  // Passing needs exit code 0, the pass line for exactly one test, and no skip.
  return r.exit_code == 0 && r.out.find("[  PASSED  ] 1 test.") != std::string::npos &&
         r.out.find("[  SKIPPED ]") == std::string::npos;
}

bool child_test_skipped(const ProcessResult& r) { return r.out.find("[  SKIPPED ]") != std::string::npos; }

void rerun_in_private_mount_namespace() {
  // The child's mounts are private, so they stay out of the parent's namespace and end with the
  // child.
  const auto r = rerun_test_in_child({"unshare", "--mount", "--propagation", "private", "--"});
  if (child_test_skipped(r)) GTEST_SKIP() << r.out;
  // A failure with empty output means the test binary never ran, because unshare itself failed.
  if (r.exit_code != 0 && r.out.empty())
    GTEST_SKIP() << "cannot make a private mount namespace here (needs root): " << r.err;
  EXPECT_TRUE(child_test_passed(r)) << r.out << r.err;
}

void make_deep_tree(const fs::path& root, int levels, size_t name_length) {
  fs::create_directories(root);
  // Each level holds a side folder with a file f of 1000 + i bytes and a next folder to go down
  // into; for levels 2 and name_length 3 this gives root/sss/f (1000), root/nnn/sss/f (1001) and
  // an empty root/nnn/nnn.
  const std::string next(name_length, 'n'), side(name_length, 's');
  auto check = [](int rc, const char* what) {
    if (rc < 0) throw std::system_error(errno, std::generic_category(), what);
    return rc;
  };
  // Every step works relative to the current level's descriptor, so the depth is never limited by
  // path length.
  int dir = check(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "open");
  for (int i = 0; i < levels; ++i) {
    check(::mkdirat(dir, side.c_str(), 0755), "mkdirat");
    check(::mkdirat(dir, next.c_str(), 0755), "mkdirat");
    const int side_fd = check(::openat(dir, side.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "openat");
    const int file = check(::openat(side_fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644), "openat");
    const std::string text(static_cast<size_t>(1000 + i), 'x');
    const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(file);
    ::close(side_fd);
    if (!written) throw std::runtime_error("make_deep_tree: short write");
    const int below = check(::openat(dir, next.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "openat");
    ::close(dir);
    dir = below;
  }
  ::close(dir);
}

}  // namespace clarn::test
