#pragma once
// Reading what the kernel tells about one process under /proc: its stat and
// status lines, its argument vector, the targets of its exe and cwd links,
// and the machine's boot time that turns a start tick into a wall-clock
// time. Parsers take the text; readers take the /proc folder as an
// argument, so tests can point them at a fake tree.
//
// A process may end between any two reads: every reader answers nothing
// then, and callers drop the process rather than fail.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clarn {

// The fields of /proc/<pid>/stat that the program uses.
struct PidStat {
  uint32_t pid = 0;
  // The command name as the kernel keeps it (at most 15 bytes, any bytes,
  // spaces and parentheses included).
  std::string comm;
  char state = '?';
  int64_t ppid = 0;
  uint64_t utime_ticks = 0;  // user time, in clock ticks
  uint64_t stime_ticks = 0;  // system time, in clock ticks
  int64_t num_threads = 0;
  uint64_t start_ticks = 0;  // start time, in clock ticks after boot
  int64_t rss_pages = 0;     // resident set, in pages

  uint64_t cpu_ticks() const { return utime_ticks + stime_ticks; }
};

// Parses one stat line. The command name may hold ")" itself, so it ends at
// the LAST ")"; the numbered fields follow it. Nothing when the line is cut
// short or a field is not a number.
std::optional<PidStat> parse_pid_stat(std::string_view text);

// The fields of /proc/<pid>/status that the program uses; each is absent
// when its line is missing or unreadable.
struct PidStatus {
  std::optional<std::string> name;  // as the kernel wrote it (escaped)
  std::optional<uint32_t> tgid;
  std::optional<uint32_t> pid;
  std::optional<uint32_t> ppid;
  // Real, effective, saved and file-system user ids.
  std::optional<std::array<uint32_t, 4>> uids;
  std::optional<uint64_t> vm_rss_bytes;
  std::optional<uint64_t> threads;

  std::optional<uint32_t> real_uid() const { return uids ? std::optional((*uids)[0]) : std::nullopt; }
};

PidStatus parse_pid_status(std::string_view text);

// /proc/<pid>/cmdline as an argument vector: the arguments end at NUL
// bytes, the last NUL closes the last argument, empty arguments are kept
// ("a\0\0" is ["a", ""]). A process that rewrote its title without NULs
// gives one argument. The bytes are kept as they are (not made valid
// UTF-8). An empty text (a kernel thread or a zombie) gives no arguments.
std::vector<std::string> parse_pid_cmdline(std::string_view raw);

// The most bytes of a command name the kernel keeps (its buffer holds 16
// with the closing NUL).
inline constexpr std::size_t kCommBytes = 15;

// The name to show for a process, from its kernel command name, its
// argument vector and its executable link. A command name that fills all
// 15 bytes was most likely cut short ("WebKitWebProces"), so the full name
// is taken from where the program named itself: the last path component of
// the first word of its command line, else the file name of its executable,
// the first of the two that begins with the command name. Otherwise, and
// for every shorter command name, the command name itself. The bytes are
// kept as they are (a cut name may end inside a UTF-8 sequence; the full
// name then mends it).
std::string shown_process_name(std::string_view comm, const std::vector<std::string>& args,
                               const std::optional<std::filesystem::path>& exe);

// The boot time in seconds since the epoch: the "btime" line of /proc/stat.
std::optional<uint64_t> parse_boot_time(std::string_view proc_stat_text);

// Clock ticks per second of the counters in /proc/<pid>/stat.
uint64_t clock_ticks_per_second();

// Seconds since the epoch at which a process started, from its start tick;
// 0 when the ticks per second are 0.
uint64_t start_time_secs(uint64_t start_ticks, uint64_t boot_time_secs, uint64_t ticks_per_second);

// The process ids under `proc_root` (its entries named by decimal digits),
// in ascending order. The real /proc lists processes there, not threads.
std::vector<uint32_t> list_pids(const std::filesystem::path& proc_root);

// One process's stat line, read by its full path: cheaper than opening its
// folder first when nothing else of the process is read.
std::optional<PidStat> read_pid_stat(const std::filesystem::path& proc_root, uint32_t pid);

// The boot time from `proc_root`/stat.
std::optional<uint64_t> read_boot_time(const std::filesystem::path& proc_root);

// One process's folder, held open so that every read refers to the same
// process: once it ends, the reads fail instead of reaching a newcomer that
// was given the same id.
class PidDir {
 public:
  // Nothing when the folder cannot be opened (the process has ended).
  static std::optional<PidDir> open(const std::filesystem::path& proc_root, uint32_t pid);

  PidDir(PidDir&& other) noexcept;
  PidDir& operator=(PidDir&& other) noexcept;
  PidDir(const PidDir&) = delete;
  PidDir& operator=(const PidDir&) = delete;
  ~PidDir();

  uint32_t pid() const { return pid_; }

  std::optional<PidStat> stat() const;
  std::optional<PidStatus> status() const;
  // Nothing when the file cannot be read; an empty vector for a process
  // without arguments.
  std::optional<std::vector<std::string>> cmdline() const;
  // The targets of the exe and cwd links, as the kernel gives them (an
  // executable replaced on disk ends in " (deleted)"). Nothing when the link
  // cannot be read, as for a kernel thread or another user's process.
  std::optional<std::filesystem::path> exe() const;
  std::optional<std::filesystem::path> cwd() const;

  // Any other entry of the folder, read through the small-file reader.
  std::optional<std::string> read(const std::string& name, std::size_t cap = std::size_t{1} << 20) const;

 private:
  PidDir(int fd, uint32_t pid) : fd_(fd), pid_(pid) {}
  std::optional<std::filesystem::path> link_target(const char* name) const;

  int fd_ = -1;
  uint32_t pid_ = 0;
};

}  // namespace clarn
