/*
 * Reads and parses the per-process files of /proc. Free functions parse stat, status and cmdline
 * text, derive a display name and a start time, and list the numeric entries of the folder. PidDir
 * holds an O_DIRECTORY descriptor on one process folder and reads every file and link relative to
 * it through read_small_file_at and readlinkat, so its methods only reach the folder it opened. It
 * is move-only: a moved-from object holds -1, so the descriptor is closed once, by whichever
 * object holds it last.
 */
#include "system/proc_pid.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include "base/small_file.h"
#include "system/proc_text.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// An argument vector is bounded by the kernel's limit on arguments and
// environment together; this leaves room for the largest real one.
constexpr std::size_t kCmdlineCap = std::size_t{8} << 20;

// A path component is at most this long on the file systems Linux mounts;
// a longer "name" is not one.
constexpr std::size_t kNameMax = 255;

// The last path component of `path`, when it is a usable name.
std::optional<std::string_view> last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path ending in '/' leaves an empty name, which is refused like one over 255 bytes.
  if (name.empty() || name.size() > kNameMax) return std::nullopt;
  return name;
}

// The first word of a command line. A program that rewrote its title into
// one argument holding spaces ("/usr/lib/app/app --type=renderer") is
// read up to its first blank; otherwise the first argument is the word,
// spaces and all, since a program's path may hold them.
std::string_view first_word(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string_view first = args.front();
  // With more than one argument, the first is taken whole, spaces included.
  if (args.size() > 1) return first;
  // With no blank, find_first_of gives npos and substr keeps the whole argument.
  return first.substr(0, first.find_first_of(" \t"));
}

// The kernel marks the target of an executable that was removed or
// replaced on disk.
std::string_view without_deleted_mark(std::string_view target) {
  constexpr std::string_view kMark = " (deleted)";
  if (target.ends_with(kMark)) target.remove_suffix(kMark.size());
  return target;
}

}  // namespace

std::optional<PidStat> parse_pid_stat(std::string_view text) {
  const auto open = text.find('(');
  // Searching from the end for ')' lets the name hold one itself: in "12 (a) b) S 1 …" the name is
  // "a) b".
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  PidStat stat;
  const auto pid = parse_decimal<uint32_t>(trim_ascii(text.substr(0, open)));
  if (!pid) return std::nullopt;
  stat.pid = *pid;
  stat.comm = std::string(text.substr(open + 1, close - open - 1));

  // Fields from the state on (field 3 of the kernel's numbering is [0]).
  const auto fields = split_ascii_words(text.substr(close + 1));
  // Index 21 (rss) is the highest read, so 22 fields are needed; the state must be one character.
  if (fields.size() < 22 || fields[0].size() != 1) return std::nullopt;
  stat.state = fields[0][0];
  const auto ppid = parse_decimal<int64_t>(fields[1]);
  // fields[i] is the kernel's field i + 3: utime 14, stime 15, num_threads 20, starttime 22 and
  // rss 24.
  const auto utime = parse_decimal<uint64_t>(fields[11]);
  const auto stime = parse_decimal<uint64_t>(fields[12]);
  const auto threads = parse_decimal<int64_t>(fields[17]);
  const auto start = parse_decimal<uint64_t>(fields[19]);
  const auto rss = parse_decimal<int64_t>(fields[21]);
  // One field that is not a number drops the whole line rather than leaving zeros in the result.
  if (!ppid || !utime || !stime || !threads || !start || !rss) return std::nullopt;
  stat.ppid = *ppid;
  stat.utime_ticks = *utime;
  stat.stime_ticks = *stime;
  stat.num_threads = *threads;
  stat.start_ticks = *start;
  stat.rss_pages = *rss;
  return stat;
}

PidStatus parse_pid_status(std::string_view text) {
  PidStatus status;
  for_each_key_line(text, [&](std::string_view key, std::string_view value) {
    if (key == "Name") {
      // The value follows one tab; the name itself may begin with spaces.
      std::string_view name = value;
      // Only the single separating tab is removed, so spaces that begin the name stay.
      if (!name.empty() && name.front() == '\t') name.remove_prefix(1);
      status.name = std::string(name);
    } else if (key == "Tgid") {
      status.tgid = parse_decimal<uint32_t>(trim_ascii(value));
    } else if (key == "Pid") {
      status.pid = parse_decimal<uint32_t>(trim_ascii(value));
    } else if (key == "PPid") {
      status.ppid = parse_decimal<uint32_t>(trim_ascii(value));
    } else if (key == "Uid") {
      const auto words = split_ascii_words(value);
      // Fewer than four ids, or one that is not a number, leaves uids absent rather than half
      // filled.
      if (words.size() < 4) return;
      std::array<uint32_t, 4> uids{};
      for (std::size_t i = 0; i < 4; ++i) {
        const auto uid = parse_decimal<uint32_t>(words[i]);
        if (!uid) return;
        uids[i] = *uid;
      }
      status.uids = uids;
    } else if (key == "VmRSS") {
      status.vm_rss_bytes = parse_kib(value);
    } else if (key == "Threads") {
      status.threads = parse_decimal<uint64_t>(trim_ascii(value));
    }
  });
  return status;
}

std::vector<std::string> parse_pid_cmdline(std::string_view raw) {
  std::vector<std::string> args;
  if (raw.empty()) return args;
  // Dropping the closing NUL first keeps it from adding an empty argument: "a\0b\0" gives ["a",
  // "b"], "a\0\0" gives ["a", ""], and a lone NUL gives [""].
  if (raw.back() == '\0') raw.remove_suffix(1);
  for (;;) {
    const auto nul = raw.find('\0');
    args.emplace_back(raw.substr(0, nul));
    if (nul == std::string_view::npos) break;
    raw.remove_prefix(nul + 1);
  }
  return args;
}

std::string shown_process_name(std::string_view comm, const std::vector<std::string>& args,
                               const std::optional<fs::path>& exe) {
  // Only a 15-byte name can have been cut short; shorter names are returned as they are.
  if (comm.size() == kCommBytes) {
    auto full_name = [&](std::string_view path) -> std::optional<std::string> {
      const auto name = last_component(path);
      // The candidate must extend the cut name: comm "WebKitWebProces" accepts "WebKitWebProcess"
      // but not "bash".
      if (name && name->starts_with(comm)) return std::string(*name);
      return std::nullopt;
    };
    if (auto name = full_name(first_word(args))) return *name;
    // first_word cut this single argument at its first blank; trying it whole covers a program
    // path that holds a space.
    if (args.size() == 1 && !args.front().empty()) {
      // A one-argument command line whose path holds a space.
      if (auto name = full_name(args.front())) return *name;
    }
    if (exe) {
      // The kernel's " (deleted)" mark is stripped first so the executable's file name itself is
      // compared.
      if (auto name = full_name(without_deleted_mark(exe->native()))) return *name;
    }
  }
  return std::string(comm);
}

std::optional<uint64_t> parse_boot_time(std::string_view proc_stat_text) {
  std::optional<uint64_t> boot;
  for_each_line(proc_stat_text, [&](std::string_view line) {
    // The first btime line wins; later lines are skipped once it is found.
    if (boot) return;
    const auto words = split_ascii_words(line);
    if (words.size() == 2 && words[0] == "btime") boot = parse_decimal<uint64_t>(words[1]);
  });
  return boot;
}

uint64_t clock_ticks_per_second() {
  const long ticks = sysconf(_SC_CLK_TCK);
  // sysconf returns -1 when it cannot answer; 100 is used then.
  return ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
}

uint64_t start_time_secs(uint64_t start_ticks, uint64_t boot_time_secs, uint64_t ticks_per_second) {
  if (ticks_per_second == 0) return 0;
  // Integer division drops the part of a second: 250050 ticks at 100 per second after a boot at
  // 1000 give 3500.
  return boot_time_secs + start_ticks / ticks_per_second;
}

std::vector<uint32_t> list_pids(const fs::path& proc_root) {
  std::vector<uint32_t> pids;
  DIR* dir = opendir(proc_root.c_str());
  // A root that cannot be opened gives an empty list.
  if (dir == nullptr) return pids;
  while (const dirent* entry = readdir(dir)) {
    // ".", ".." and other names that do not parse as a number are skipped.
    if (const auto pid = parse_decimal<uint32_t>(entry->d_name)) pids.push_back(*pid);
  }
  closedir(dir);
  // readdir gives no order, so the ids are sorted here.
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<PidStat> read_pid_stat(const fs::path& proc_root, uint32_t pid) {
  const auto text = read_small_file(proc_root / std::to_string(pid) / "stat");
  // Any read result other than the text (a failure) gives nothing, as when the process has ended.
  if (const auto* bytes = std::get_if<std::string>(&text)) return parse_pid_stat(*bytes);
  return std::nullopt;
}

std::optional<uint64_t> read_boot_time(const fs::path& proc_root) {
  const auto text = read_small_file(proc_root / "stat");
  if (const auto* bytes = std::get_if<std::string>(&text)) return parse_boot_time(*bytes);
  return std::nullopt;
}

std::optional<PidDir> PidDir::open(const fs::path& proc_root, uint32_t pid) {
  const fs::path folder = proc_root / std::to_string(pid);
  int fd;
  do {
    // An open interrupted by a signal is retried; any other failure means no folder.
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  return PidDir(fd, pid);
}

PidDir::PidDir(PidDir&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(other.pid_) {}

PidDir& PidDir::operator=(PidDir&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the other's is taken; the self-move check keeps the
    // object from closing the descriptor it is about to keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pid_ = other.pid_;
  }
  return *this;
}

PidDir::~PidDir() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> PidDir::read(const std::string& name, std::size_t cap) const {
  auto result = read_small_file_at(fd_, name, SmallFileOptions{.cap = cap});
  if (auto* bytes = std::get_if<std::string>(&result)) return std::move(*bytes);
  return std::nullopt;
}

std::optional<PidStat> PidDir::stat() const {
  const auto text = read("stat");
  return text ? parse_pid_stat(*text) : std::nullopt;
}

std::optional<PidStatus> PidDir::status() const {
  const auto text = read("status");
  if (!text) return std::nullopt;
  return parse_pid_status(*text);
}

std::optional<std::vector<std::string>> PidDir::cmdline() const {
  // The argument vector gets the larger cap, not the default of 1 MiB.
  const auto raw = read("cmdline", kCmdlineCap);
  if (!raw) return std::nullopt;
  return parse_pid_cmdline(*raw);
}

std::optional<fs::path> PidDir::link_target(const char* name) const {
  std::string target(256, '\0');
  for (;;) {
    // readlinkat writes no closing NUL and returns at most the buffer's size, so a count equal to
    // the size may be a cut target.
    const ssize_t n = readlinkat(fd_, name, target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return fs::path(target);
    }
    // The target may have been cut off: try again with more room.
    if (target.size() >= (std::size_t{1} << 16)) return std::nullopt;
    target.resize(target.size() * 4);
  }
}

std::optional<fs::path> PidDir::exe() const { return link_target("exe"); }
std::optional<fs::path> PidDir::cwd() const { return link_target("cwd"); }

}  // namespace clarn
