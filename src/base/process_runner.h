#pragma once
// Running external programs: with a time limit and a cap on what is read,
// or detached. Everything here may be called from any thread.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/tool_grace.h"

namespace clarn {

struct CommandOutput {
  std::string stdout_text;  // invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;
  std::optional<int> code;  // absent when a signal ended the program
};

// Either the output or an error text: "empty command", "{}: {}",
// "{}: timed out after {}s", "{}: output larger than 16 MiB", "{}: stopped".
using CommandResult = std::variant<CommandOutput, std::string>;

// The most kept of one output stream. The listings the runner reads are far
// smaller; a program that writes more is broken or hostile, and keeping it
// all would let it fill the memory of the whole program. Tests lower it.
inline constexpr std::size_t kRunOutputCap = std::size_t{16} << 20;

// Runs argv (program first, looked up with find_program) with stdin from
// /dev/null, GIT_OPTIONAL_LOCKS=0 and GIT_TERMINAL_PROMPT=0 plus the
// `extra_env` entries ("NAME=value") in its environment, in its own
// process group; the whole group is killed at the limit. The child starts
// with default signal dispositions, an empty signal mask and no descriptor
// of ours beyond its three standard ones and the `inherit` descriptors,
// which it gets as 3, 4, ... in order (so "/dev/fd/3" names the first).
// It is killed when the program ends, also when the program is killed.
// Once the program has ended, its pipes are drained for a short bounded
// time only, so a background child that kept them open cannot hold the
// caller. At most `output_cap` bytes of each output stream are kept: a
// program that writes more is killed with its group and the run fails,
// also when the bytes beyond come while the pipes are drained after its
// end ("output larger than 16 MiB", or the number of bytes for a cap that
// is no whole number of MiB). With `stdout_sink`, standard output is handed
// to it as it arrives instead, none of it kept and no cap on it: for a
// program whose output is long by nature and read as it comes.
//
// With `stop`, the program may be ended before its limit: once the flag is
// set, it has `grace` more to end by itself, is then interrupted as Ctrl+C
// in a terminal would (SIGINT to its process group), and `kill_after` later
// killed with its group ("stopped"). A program that ends by itself after
// the interrupt is answered as any program that ended. With `board`, the
// runner tells it when the grace began and ends, and when the program was
// interrupted; a hurry asked there ends the grace at once.
struct RunStop {
  const std::atomic<bool>* flag = nullptr;
  std::chrono::nanoseconds grace{0};
  std::chrono::nanoseconds kill_after{std::chrono::seconds(5)};
  ToolGrace* board = nullptr;
};
using OutputSink = std::function<void(std::string_view)>;
CommandResult run_with_timeout(const std::vector<std::string>& argv, std::chrono::nanoseconds limit,
                               const std::optional<std::filesystem::path>& cwd = std::nullopt,
                               const std::vector<std::string>& extra_env = {},
                               const std::vector<int>& inherit = {},
                               std::size_t output_cap = kRunOutputCap, const OutputSink& stdout_sink = {},
                               const RunStop& stop = {});

// A program started with its standard output and standard error on pipes.
struct StartedChild {
  pid_t pid = -1;
  int out_fd = -1;  // read ends, close-on-exec; the caller closes them
  int err_fd = -1;
};

// Starts argv as given (argv[0] is the program's path: no PATH lookup) the
// way run_with_timeout does: stdin from /dev/null, its own process group,
// default signal dispositions, nothing of ours inherited but the two pipes
// and the `inherit` descriptors (as 3, 4, ...), and the inherited
// environment with `extra_env` entries ("NAME=value") replacing those of
// the same name. The child gets SIGKILL when the calling thread ends, so
// it never outlives the program, even one killed outright; the caller
// waits for it on the thread that started it (kill_child_group,
// reap_child) and closes both descriptors. The error is the errno of the
// failed start.
std::variant<StartedChild, int> start_child(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& extra_env,
                                            const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                            const std::vector<int>& inherit = {});

// Kills a started child with its whole process group (the helpers it
// started) and waits for the child.
void kill_child_group(pid_t pid);
// Waits for a started child to end.
void reap_child(pid_t pid);

// Starts argv (program looked up with find_program) without waiting for it:
// no shell, standard streams on /dev/null, its own process group, and a
// reaper so it never lingers as a zombie. Nothing when it started, else the
// error text "{}: {}" (argv[0] as passed, the system's error) or
// "empty command".
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

// Arguments holding white space wrapped in double quotes, joined by spaces.
std::string display_command_line(const std::vector<std::string>& argv);

}  // namespace clarn
