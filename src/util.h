#pragma once
// Running external programs and small path helpers shared by the scanners,
// cleaning and the commands. Everything here may be called from any thread.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace clarn {

struct CommandOutput {
  std::string stdout_text;  // invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;
  std::optional<int> code;  // absent when a signal ended the program
};

// Either the output or an error text: "empty command", "{}: {}",
// "{}: timed out after {}s", "{}: output larger than 16 MiB".
using CommandResult = std::variant<CommandOutput, std::string>;

// Runs argv (program first, looked up with find_program) with stdin from
// /dev/null, GIT_OPTIONAL_LOCKS=0 and GIT_TERMINAL_PROMPT=0 plus the
// `extra_env` entries ("NAME=value") in its environment, in its own
// process group; the whole group is killed at the limit. The child starts
// with default signal dispositions, an empty signal mask and no descriptor
// of ours beyond its three standard ones. Once the program has ended, its
// pipes are drained for a short bounded time only, so a background child
// that kept them open cannot hold the caller. At most 16 MiB of each
// output stream is kept: a program that writes more is killed with its
// group and the run fails.
CommandResult run_with_timeout(const std::vector<std::string>& argv, std::chrono::nanoseconds limit,
                               const std::optional<std::filesystem::path>& cwd = std::nullopt,
                               const std::vector<std::string>& extra_env = {});

// A program started with its standard output and standard error on pipes.
struct StartedChild {
  pid_t pid = -1;
  int out_fd = -1;  // read ends, close-on-exec; the caller closes them
  int err_fd = -1;
};

// Starts argv as given (argv[0] is the program's path: no PATH lookup) the
// way run_with_timeout does: stdin from /dev/null, its own process group,
// default signal dispositions, nothing of ours inherited but the two pipes,
// and the inherited environment with `extra_env` entries ("NAME=value")
// replacing those of the same name. The caller waits for the child and
// closes both descriptors. The error is the errno of the failed start.
std::variant<StartedChild, int> start_child(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& extra_env,
                                            const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Reads a descriptor until end of file, a read error, the deadline (none:
// no deadline) or 16 MiB, then closes it. What was read before an error is
// kept.
std::string read_pipe_to_end(int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Starts argv (program looked up with find_program) without waiting for it:
// no shell, standard streams on /dev/null, its own process group, and a
// reaper so it never lingers as a zombie. Nothing when it started, else the
// error text "{}: {}" (argv[0] as passed, the system's error) or
// "empty command".
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

// Rebuilds PATH from the login shell, the inherited PATH and fixed folders.
void import_login_shell_path();

// Full path of a program: an absolute regular file as given, else the first
// executable regular file along PATH.
std::optional<std::string> find_program(std::string_view name);

// Arguments holding white space wrapped in double quotes, joined by spaces.
std::string display_command_line(const std::vector<std::string>& argv);
// "~" for the home folder, "~/x" inside it, anything else unchanged.
std::string display_with_tilde(std::string_view path, const std::filesystem::path& home);
// "~" and "~/x" expanded against home; anything else unchanged.
std::string expand_tilde(const std::filesystem::path& home, std::string_view text);
// A folder's entries (without .DS_Store) sorted by path; empty when unreadable.
std::vector<std::filesystem::path> list_dir_sorted(const std::filesystem::path& folder);
// Last-modified time of the path itself (links not followed), Unix seconds.
std::optional<double> modified_secs(const std::filesystem::path& path);

// The user's home folder: HOME, else the password database; nothing when
// neither gives one.
std::optional<std::filesystem::path> home_dir();

}  // namespace clarn
