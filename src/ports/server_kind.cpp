/*
 * Guesses which kind of development server a listening process runs from its lower-cased name, its
 * executable path and command line in a compared form, and its port. classify_dev_server tries
 * name and path rules in a fixed order, so an earlier kind wins. Only Node-like runtimes look at
 * the command tokens, through classify_node_runtime. A process that matches no rule falls back to
 * a well-known port, else to Other. The file also maps kinds to their JSON words and tells system
 * processes apart.
 */
#include "ports/server_kind.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/ascii_text.h"
#include "base/text_trim.h"

namespace clarn {

namespace {

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

bool has_token(const std::vector<std::string>& tokens, std::string_view word) {
  return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
}

// "\" read as "/" and ASCII letters lower-cased: the form in which command
// lines and executable paths are compared.
std::string comparison_form(std::string_view text) {
  std::string out = ascii_lower(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// A Node.js-style runtime: its kind comes from what it runs.
ServerKind classify_node_runtime(std::string_view n, const std::vector<std::string>& t, std::uint16_t port) {
  // Tokens decide before ports, so a vite token wins even on port 8081. The port fallbacks below
  // apply only when no token matched.
  if (has_token(t, "vite") || has_token(t, "vite.js")) return ServerKind::Vite;
  if (has_token(t, "next") || n.starts_with("next-") || is_next_server(t)) return ServerKind::Next;
  if (has_token(t, "metro") ||
      (has_token(t, "start") && (has_token(t, "react-native") || has_token(t, "expo") || has_token(t, "@expo")))) {
    return ServerKind::Metro;
  }
  if (port == 5173 || port == 5174) return ServerKind::Vite;
  if (port == 8081) return ServerKind::Metro;
  return ServerKind::Node;
}

}  // namespace

std::string_view server_kind_word(ServerKind kind) {
  static constexpr std::array<std::string_view, 14> kWords = {
      "node", "vite", "next", "metro", "python", "ruby", "java", "go", "rust", "postgres", "mysql", "redis", "docker",
      "other"};
  // Indexes by the enum's value, so the 14 words must keep the enumerators' order and count.
  return kWords[static_cast<std::size_t>(kind)];
}

std::string normalize_process_name(std::string_view name) {
  std::string n = ascii_lower(name);
  // "Node.EXE" becomes "node.exe", then "node".
  if (n.ends_with(".exe")) n.resize(n.size() - 4);
  return n;
}

std::vector<std::string> command_tokens(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += args[i];
  }
  line = comparison_form(line);

  std::vector<std::string> tokens;
  std::string current;
  // Walks bytes. A Unicode space may span several bytes, so the index skips its whole length, and
  // "/" is a one-byte separator. Args {"npx","vite/bin"} give "npx vite/bin" and the tokens npx,
  // vite, bin.
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t space = unicode_space_length(line, i);
    if (space > 0 || line[i] == '/') {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
      i += space > 0 ? space : 1;
      continue;
    }
    current += line[i++];
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

bool is_next_server(const std::vector<std::string>& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) {
    return t.starts_with("next-server") || t.starts_with("next-router-worker");
  });
}

ServerKind classify_dev_server(std::string_view name, const std::vector<std::string>& args,
                               const std::optional<std::string>& exe, std::uint16_t port) {
  const std::string n = normalize_process_name(name);
  // With no executable, e is empty, so none of the path tests below match.
  const std::string e = exe ? comparison_form(*exe) : std::string();

  // Docker names are tested first, so a Docker helper never reaches a later rule.
  if (starts_with_any(n, {"com.docker.", "vpnkit"}) ||
      is_one_of(n, {"docker", "dockerd", "gvproxy", "docker-proxy", "docker desktop", "orbstack helper"})) {
    return ServerKind::Docker;
  }
  if (n.starts_with("postgres") || n == "postmaster") return ServerKind::Postgres;
  if (is_one_of(n, {"mysqld", "mariadbd", "mysqld_safe"})) return ServerKind::Mysql;
  if (starts_with_any(n, {"redis-server", "valkey-server"})) return ServerKind::Redis;
  // A next-* name is taken as a Node runtime even without a node executable.
  if (is_one_of(n, {"node", "nodejs", "deno", "bun"}) || e.ends_with("/node") || e.ends_with("/node.exe") ||
      n.starts_with("next-")) {
    return classify_node_runtime(n, command_tokens(args), port);
  }
  if (n.starts_with("python") || is_one_of(n, {"flask", "daphne", "uvicorn", "gunicorn", "hypercorn"})) {
    return ServerKind::Python;
  }
  if (starts_with_any(n, {"ruby", "puma"}) || is_one_of(n, {"thin", "rails", "falcon", "rackup", "unicorn"})) {
    return ServerKind::Ruby;
  }
  // A name of exactly go is Go. Any other process whose executable path holds /go-build also
  // counts as Go, after the Java names are tested.
  if (n == "go") return ServerKind::Go;
  if (n == "java" || n == "javaw") return ServerKind::Java;
  if (e.find("/go-build") != std::string::npos) return ServerKind::Go;
  if (n == "cargo" || e.find("/target/debug/") != std::string::npos || e.find("/target/release/") != std::string::npos) {
    return ServerKind::Rust;
  }
  // Reached only when no name or path rule matched: an unknown name on 6379 is Redis, and on 8080
  // it is Other.
  switch (port) {
    case 3306: return ServerKind::Mysql;
    case 6379: return ServerKind::Redis;
    case 5432: return ServerKind::Postgres;
    default: return ServerKind::Other;
  }
}

bool is_system_process(std::string_view name, const std::optional<std::string>& uid_text) {
  // Root is judged by the exact text "0" only, so a missing uid text falls through to the name
  // test.
  if (uid_text && *uid_text == "0") return true;
  const std::string n = normalize_process_name(name);
  return n == "systemd" || n == "init" || n.starts_with("systemd-");
}

}  // namespace clarn
