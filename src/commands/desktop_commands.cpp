// The commands that start desktop programs for the user. They start them
// and leave them running: the program is never waited for, and the process
// utilities reap it when it ends.
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "base/process_runner.h"
#include "base/program_lookup.h"
#include "commands/handlers.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

InvokeAnswer answer_start(const std::vector<std::string>& argv) {
  if (auto error = spawn_detached(argv)) return InvokeAnswer::reject(*error);
  return answer_null();
}

// The folder to show for `path`: itself when it is a folder (following
// links), else the folder that holds it.
std::string reveal_target(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? path : parent.string();
}

}  // namespace

Start reveal_command(const CommandCall& call) {
  const std::string& path = call.args.text("path");
  if (path.empty() || path.front() != '/') return InvokeAnswer::reject("not found");
  // The path itself must exist; a dangling link counts and shows its folder.
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return InvokeAnswer::reject("not found");
  return answer_start({"xdg-open", reveal_target(path)});
}

Start open_settings_pane_command(const CommandCall&) {
  // This desktop has no settings page of ours to open.
  return InvokeAnswer::reject("unknown settings page");
}

Start open_activity_monitor_command(const CommandCall&) {
  static constexpr std::array<std::string_view, 5> kMonitors = {
      "gnome-system-monitor", "plasma-systemmonitor", "ksysguard", "xfce4-taskmanager", "mate-system-monitor"};
  for (const auto monitor : kMonitors)
    if (find_program(monitor)) return answer_start({std::string(monitor)});
  return InvokeAnswer::reject("no system monitor found");
}

}  // namespace clarn
