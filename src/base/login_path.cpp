// The start-up PATH: a desktop session often lacks the folders the user's
// login shell adds (version managers, ~/.local/bin), so ask that shell.
#include "base/login_path.h"

#include <cstdlib>
#include <string>
#include <unordered_set>

#include "base/ascii_text.h"
#include "base/environment.h"
#include "base/process_runner.h"

namespace clarn {

namespace {

constexpr std::string_view kMarker = "__CLARN_PATH__";

std::vector<std::string> split_colons(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    parts.emplace_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

// The folders the login shell prints between the two markers; none when it
// could not run or printed no complete marked part.
std::vector<std::string> login_shell_folders(std::chrono::nanoseconds limit) {
  const std::string shell = env_text("SHELL").value_or("/bin/zsh");
  const std::string script = "printf '" + std::string(kMarker) + "%s" + std::string(kMarker) + "' \"$PATH\"";
  const auto result = run_with_timeout({shell, "-ilc", script}, limit);
  const auto* out = std::get_if<CommandOutput>(&result);
  if (!out) return {};
  const std::string& text = out->stdout_text;
  const size_t first = text.find(kMarker);
  if (first == std::string::npos) return {};
  const size_t begin = first + kMarker.size();
  const size_t second = text.find(kMarker, begin);
  if (second == std::string::npos) return {};
  return split_colons(trim_ascii(std::string_view(text).substr(begin, second - begin)));
}

}  // namespace

void import_login_shell_path(std::chrono::nanoseconds shell_limit) {
  std::vector<std::string> entries = login_shell_folders(shell_limit);
  if (const auto inherited = env_text("PATH")) {
    for (auto& part : split_colons(*inherited)) entries.push_back(std::move(part));
  }
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"})
    entries.emplace_back(fixed);
  const std::filesystem::path home = home_dir().value_or("/");
  entries.push_back((home / ".cargo/bin").string());
  entries.push_back((home / ".local/bin").string());

  std::unordered_set<std::string> seen;
  std::string path;
  for (const auto& entry : entries) {
    if (entry.empty() || !seen.insert(entry).second) continue;
    if (!path.empty()) path += ':';
    path += entry;
  }
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace clarn
