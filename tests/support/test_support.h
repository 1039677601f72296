#pragma once
// Shared helpers for the tests: throwaway folders and homes, file fixtures,
// running a real child process with its output captured, and waiting for
// what a child or another thread brings about.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace clarn::test {

namespace fs = std::filesystem;

// Whether this build runs under the address sanitizer (-DCLARN_SANITIZE=address).
// Its runtime maps terabytes of shadow memory, so a program of this build
// cannot start under a limit on its data (prlimit --data): the tests that
// set one skip, saying why.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif
inline constexpr const char* kNoDataLimitUnderAsan =
    "the address sanitizer's shadow memory does not fit under a limit on the program's data";

// A fresh folder under the system temp folder, removed (recursively,
// without following links) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// A temporary home folder. While it lives, HOME and the XDG_* variables
// point into it (XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_RUNTIME_DIR), and the variables it changed are put back afterwards.
// Each change is frozen (base/environment.h), so the program's reads see
// it; so are ScopedEnv's.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const fs::path& home() const { return home_; }
  const fs::path& root() const { return dir_.path(); }
  fs::path operator/(const fs::path& rel) const { return home_ / rel; }

 private:
  TempDir dir_;
  fs::path home_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A case's name as a GoogleTest parameter name: every character other than
// an ASCII letter or digit becomes '_'.
std::string param_test_name(std::string name);
// The same, for INSTANTIATE_TEST_SUITE_P: names each case by its `name`.
struct ParamNameOf {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return param_test_name(info.param.name);
  }
};

// Writes a file (creating parent folders) and returns its path.
fs::path write_file(const fs::path& p, const std::string& content);
// Writes an executable script (mode 0755).
fs::path write_script(const fs::path& p, const std::string& body);
// Allocates `bytes` real blocks with fallocate(2).
fs::path make_allocated_file(const fs::path& p, uint64_t bytes);
// Sets a path's modification time (and access time) to `secs` since the
// epoch, without following a final symbolic link.
void set_mtime(const fs::path& p, int64_t secs);
std::string read_file(const fs::path& p);

// The peak resident memory of this process so far (VmHWM), in bytes.
uint64_t peak_resident_bytes();
// Lowers that peak to what the process holds now, so that a later
// peak_resident_bytes() tells what one step took at most. False when the
// kernel refuses.
bool reset_peak_resident();

// What can sit where a program expects a small file and is none.
enum class SmallFileTrap {
  Fifo,     // a FIFO nobody writes to: opening it for reading waits for good
  DevZero,  // a link to /dev/zero: reading it never ends
};
// Puts the trap at `p`, creating its folder.
void plant_small_file_trap(const fs::path& p, SmallFileTrap trap);
// Puts the trap at every small file the scanners read in `home`: the
// download folder setting, nvm's default alias, an emulator's config.ini
// and a device backup's Info.plist, with what each scanner needs to get
// that far (two node versions, a system image, a 2 MiB backup folder).
// Returns the trapped paths.
std::vector<fs::path> plant_small_file_traps(const fs::path& home, SmallFileTrap trap);

struct ProcessResult {
  int exit_code = -1;   // -1 when a signal ended it
  int signal = 0;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Variables to set (value) or remove (nullopt) in the child's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<fs::path> cwd;
  std::optional<std::string> stdin_text;
  // Where the child's stdout goes instead of a pipe (e.g. "/dev/full").
  std::optional<fs::path> stdout_file;
  // Run as this uid/gid (root only); used for permission cases. A program
  // given by path runs from a copy that user can reach, and the child
  // starts in "/" unless `cwd` says otherwise: the checkout and the build
  // folder may lie where only root can enter (/root is mode 0700).
  std::optional<std::pair<uint32_t, uint32_t>> as_user;
  int timeout_secs = 120;
};

// Runs argv[0] (looked up in PATH) and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// A child left running while the test looks at it: started in a process
// group of its own with standard streams on /dev/null, and killed (the
// whole group) and reaped when the object goes away.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  int pid() const { return pid_; }
  // Kills and reaps it now; later calls do nothing.
  void stop();

 private:
  int pid_ = -1;
};

// How long a test waits for what a child process or another thread brings
// about (a process started or ended, a file written, a request received)
// before it calls the test hung. The suite runs in parallel on machines busy
// with other work, where the slowest honest case takes seconds: only a fault
// makes a test wait this long, so the figure measures nothing.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

// The one poll loop of the tests: calls `ready` until it holds and answers
// true, or false once `limit` has passed and a last call after it still
// says no. A limit other than kPatience belongs only where the limit itself
// is what a case is about, never to make a test quicker.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = kPatience);

// Path to the built clarn-desktop.
fs::path desktop_binary();
fs::path source_dir();

// An unprivileged uid/gid for permission cases when running as root
// ("nobody"), or nullopt when such cases cannot run here.
std::optional<std::pair<uint32_t, uint32_t>> unprivileged_user();
// Why unprivileged_user() has none, for the skip message; empty when it has.
std::string why_no_unprivileged_user();
// Gives `root` and everything below it (links themselves, never their
// targets) to `user`; a failure fails the test.
void chown_tree(const fs::path& root, std::pair<uint32_t, uint32_t> user);

// Runs the test now running again, alone, in a child process of this test
// program, started through `wrapper` (e.g. {"prlimit", "--nofile=1024",
// "--"}) and with CLARN_TEST_CHILD set, so that the test can do its work
// under a limit or in a namespace of its own.
ProcessResult rerun_test_in_child(const std::vector<std::string>& wrapper, ProcessOptions opts = {});
// True in the child started by rerun_test_in_child.
bool in_test_child();
// What the child's run of the test came to.
bool child_test_passed(const ProcessResult& r);
bool child_test_skipped(const ProcessResult& r);
// Runs the test now running again in a child of its own inside a private
// mount namespace (so that what it mounts goes with it) and takes the
// child's outcome, or a skip where no such namespace can be made. The
// caller returns right after.
void rerun_in_private_mount_namespace();

// Builds below `root` a chain of `levels` folders named by `name_length`
// copies of 'n', each level also holding a side folder (named by as many
// 's') with one small file of its own length. Works from descriptors, so
// the paths may grow far past the 4096 bytes that one system call takes.
void make_deep_tree(const fs::path& root, int levels, size_t name_length);

}  // namespace clarn::test
