#pragma once
// What kind of development server a listening process runs, as far as its
// name, command line, executable and port tell, and whether it belongs to
// the operating system.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clarn {

enum class ServerKind {
  Node,
  Vite,
  Next,
  Metro,
  Python,
  Ruby,
  Java,
  Go,
  Rust,
  Postgres,
  Mysql,
  Redis,
  Docker,
  Other,
};

// The kind's word in JSON: "node", "vite", ... "other".
std::string_view server_kind_word(ServerKind kind);

// ASCII letters lower-cased and a trailing ".exe" dropped.
std::string normalize_process_name(std::string_view name);

// The command tokens of a command line: the arguments joined by spaces,
// "\" read as "/", ASCII lower-cased, split at Unicode white space and at
// "/", empty pieces dropped.
std::vector<std::string> command_tokens(const std::vector<std::string>& args);

// True when a token names a running Next.js server process.
bool is_next_server(const std::vector<std::string>& tokens);

ServerKind classify_dev_server(std::string_view name, const std::vector<std::string>& args,
                               const std::optional<std::string>& exe, std::uint16_t port);

// True for a process of the operating system: owned by root (uid text
// exactly "0"), or named systemd, init or systemd-*.
bool is_system_process(std::string_view name, const std::optional<std::string>& uid_text);

}  // namespace clarn
