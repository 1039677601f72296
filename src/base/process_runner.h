#pragma once
// Running external programs: with a time limit and a cap on what is read,
// or detached. Everything here may be called from any thread.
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
// "{}: timed out after {}s".
using CommandResult = std::variant<CommandOutput, std::string>;

// Runs argv (program first, looked up with find_program) with stdin from
// /dev/null, GIT_OPTIONAL_LOCKS=0 and GIT_TERMINAL_PROMPT=0, in its own
// process group; the whole group is killed at the limit. The child starts
// with default signal dispositions, an empty signal mask and no descriptor
// of ours beyond its three standard ones. Once the program has ended, its
// pipes are drained for a short bounded time only, so a background child
// that kept them open cannot hold the caller.
CommandResult run_with_timeout(const std::vector<std::string>& argv, std::chrono::nanoseconds limit,
                               const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Reads a descriptor until end of file, a read error or the deadline (none:
// no deadline), then closes it. What was read before an error is kept.
std::string read_pipe_to_end(int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Starts argv (program looked up with find_program) without waiting for it:
// no shell, standard streams on /dev/null, its own process group, and a
// reaper so it never lingers as a zombie. Nothing when it started, else the
// error text "{}: {}" (argv[0] as passed, the system's error) or
// "empty command".
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

// Arguments holding white space wrapped in double quotes, joined by spaces.
std::string display_command_line(const std::vector<std::string>& argv);

}  // namespace clarn
