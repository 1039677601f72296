/*
 * Reads the process's command line and the test-only settings from the environment. Each test
 * setting counts only under automation, and automation needs both the "--automation" flag and a
 * non-empty inspector server variable.
 */
#include "page/launch_args.h"

#include "base/small_file.h"

#include "base/parse_number.h"

namespace clarn {

std::vector<std::string> process_arguments() {
  // The kernel separates arguments with NUL bytes and ends the last one with a NUL too.
  const std::string all = read_small_file_or_empty("/proc/self/cmdline", {.cap = kKernelTableCap});
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    // Skipping the NUL means a trailing one leaves start equal to the size, so "a\0b\0" gives
    // {"a","b"} with no empty last argument.
    start = end + 1;
  }
  return args;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  // Starting at 1 keeps the program name from ever matching a flag.
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == flag) return true;
  return false;
}

bool automation_requested(const std::vector<std::string>& args, const char* inspector_server_env) {
  return inspector_server_env != nullptr && *inspector_server_env != '\0' && has_flag(args, "--automation");
}

std::optional<uint16_t> test_model_server_port(bool automation, const char* port_env) {
  if (!automation || port_env == nullptr) return std::nullopt;
  const auto port = parse_unsigned<uint16_t>(port_env);
  // A port of 0 names no port of its own, so it is refused like unreadable text.
  if (!port || *port == 0) return std::nullopt;
  return port;
}

std::optional<std::chrono::seconds> test_stop_seconds(bool automation, const char* seconds_env) {
  if (!automation || seconds_env == nullptr) return std::nullopt;
  const auto seconds = parse_unsigned<uint32_t>(seconds_env);
  // Zero is accepted here, unlike the reload period, and 86400 (one day) is the upper bound.
  if (!seconds || *seconds > 86400) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

}  // namespace clarn
