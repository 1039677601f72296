// Dev-server kinds from a process's name, command line, executable and
// port, and the test for processes of the operating system.
#include "ports/server_kind.h"

#include <gtest/gtest.h>

namespace clarn {
namespace {

// One classification case: the inputs classify_dev_server takes and the word server_kind_word must
// give for its result.
struct KindCase {
  const char* why;
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> exe;
  std::uint16_t port;
  const char* kind;
};

// Earlier groups win: java and node on 5432 keep their own kinds, while nginx, which no name rule
// knows, falls to postgres by that port.
TEST(ServerKind, FollowsTheRulesInOrder) {
  // Names match without regard to case or a trailing .exe, and dockerd-rootless matches no engine
  // rule. Runtime tokens count as whole words, so vitest is not vite and start alone is not metro;
  // a runtime with nothing telling in its command still becomes vite on 5173 or 5174 and metro on
  // 8081. A runtime is also known by its executable's name when the process name says nothing.
  const std::vector<KindCase> cases = {
      // The container engine.
      {"docker proxy", "docker-proxy", {"/usr/bin/docker-proxy", "-proto", "tcp"}, std::nullopt, 8080, "docker"},
      {"engine helper prefix", "com.docker.backend", {}, std::nullopt, 2375, "docker"},
      {"name with .exe", "Docker.exe", {}, std::nullopt, 2375, "docker"},
      {"vpnkit prefix", "vpnkit-bridge", {}, std::nullopt, 1, "docker"},
      {"name with a space", "Docker Desktop", {}, std::nullopt, 1, "docker"},
      {"orbstack", "OrbStack Helper", {}, std::nullopt, 1, "docker"},
      {"not a prefix rule", "dockerd-rootless", {}, std::nullopt, 1, "other"},
      // Databases by name.
      {"postgres prefix", "postgres: checkpointer", {}, std::nullopt, 1, "postgres"},
      {"postmaster", "postmaster", {}, std::nullopt, 1, "postgres"},
      {"mariadb", "mariadbd", {}, std::nullopt, 1, "mysql"},
      {"mysqld_safe", "mysqld_safe", {}, std::nullopt, 1, "mysql"},
      {"redis prefix", "redis-server *:6379", {}, std::nullopt, 1, "redis"},
      {"valkey", "valkey-server", {}, std::nullopt, 1, "redis"},
      // Node.js-style runtimes: what they run decides.
      {"vite script", "node", {"node", "node_modules/.bin/vite"}, "/usr/bin/node", 3000, "vite"},
      {"vite.js token", "node", {"node", "./node_modules/vite/bin/vite.js"}, std::nullopt, 3000, "vite"},
      {"vitest is not vite", "node", {"node", "node_modules/.bin/vitest"}, std::nullopt, 3000, "node"},
      {"next dev", "node", {"node", "next", "dev"}, std::nullopt, 3000, "next"},
      {"next server token", "node", {"node", "/app/node_modules/next-server.js"}, std::nullopt, 3000, "next"},
      {"next router worker", "node", {"next-router-worker"}, std::nullopt, 3000, "next"},
      {"next- name alone", "next-server (v1", {}, std::nullopt, 3000, "next"},
      {"metro token", "node", {"node", "metro", "serve"}, std::nullopt, 3000, "metro"},
      {"react-native start", "node", {"node", "react-native", "start"}, std::nullopt, 3000, "metro"},
      {"expo start", "node", {"npx", "EXPO", "START"}, std::nullopt, 3000, "metro"},
      {"@expo start", "bun", {"bun", "@expo/cli", "start"}, std::nullopt, 3000, "metro"},
      {"start alone is not metro", "node", {"node", "start"}, std::nullopt, 3000, "node"},
      {"vite by port", "bun", {"bun", "run", "dev"}, std::nullopt, 5174, "vite"},
      {"vite by port 5173", "deno", {}, std::nullopt, 5173, "vite"},
      {"metro by port", "node", {"node", "npm-cli.js", "start"}, std::nullopt, 8081, "metro"},
      {"same on 3000", "node", {"node", "npm-cli.js", "start"}, std::nullopt, 3000, "node"},
      {"runtime by executable", "MainThread", {}, "/home/u/.nvm/versions/node/v20/bin/node", 3000, "node"},
      {"runtime by windows executable", "x", {}, "C:\\Program Files\\nodejs\\NODE.EXE", 3000, "node"},
      {"backslashes split tokens", "node", {"C:\\app\\node_modules\\vite\\bin\\vite.js"}, std::nullopt, 1, "vite"},
      {"unicode space splits tokens", "node", {"run\xC2\xA0vite"}, std::nullopt, 1, "vite"},
      {"nodejs", "nodejs", {}, std::nullopt, 1, "node"},
      {"runtime ignores database port", "node", {}, std::nullopt, 5432, "node"},
      // Languages by name.
      {"python version", "Python3.11", {}, std::nullopt, 8000, "python"},
      {"uvicorn", "uvicorn", {}, std::nullopt, 8000, "python"},
      {"ruby prefix", "ruby3.2", {}, std::nullopt, 1, "ruby"},
      {"puma prefix", "puma 6.4.0 (tcp://0.0.0.0:3000)", {}, std::nullopt, 3000, "ruby"},
      {"rackup", "rackup", {}, std::nullopt, 1, "ruby"},
      {"go", "go", {}, std::nullopt, 1, "go"},
      {"java", "java", {}, std::nullopt, 5432, "java"},
      {"javaw", "JAVAW.EXE", {}, std::nullopt, 1, "java"},
      {"go build output", "main", {}, "/tmp/go-build1234/b001/exe/main", 8080, "go"},
      {"cargo", "cargo", {}, std::nullopt, 1, "rust"},
      {"rust debug build", "myapp", {}, "/home/u/src/myapp/target/debug/myapp", 8080, "rust"},
      {"rust release build", "myapp", {}, "/home/u/src/myapp/TARGET/RELEASE/myapp", 8080, "rust"},
      // By port alone.
      {"nginx on 5432", "nginx", {}, std::nullopt, 5432, "postgres"},
      {"anything on 3306", "x", {}, std::nullopt, 3306, "mysql"},
      {"anything on 6379", "x", {}, std::nullopt, 6379, "redis"},
      {"nothing telling", "nginx", {"nginx", "-g", "daemon off;"}, "/usr/sbin/nginx", 80, "other"},
      {"empty name", "", {}, std::nullopt, 0, "other"},
  };
  // Each case is classified, its kind turned into its word, and failures are labelled with the why
  // text.
  for (const auto& c : cases) {
    EXPECT_EQ(server_kind_word(classify_dev_server(c.name, c.args, c.exe, c.port)), c.kind) << c.why;
  }
}

// Tokens split at whitespace and at both slash kinds, runs included, with empty pieces dropped and
// letters lowered.
TEST(ServerKind, TokensSplitAtSpacesAndSlashesInLowerCase) {
  EXPECT_EQ(command_tokens({"Node", "C:\\Apps\\Vite.JS", " --port=3000 ", "a//b"}),
            (std::vector<std::string>{"node", "c:", "apps", "vite.js", "--port=3000", "a", "b"}));
  // The leading em space shows Unicode spaces split too, and É passing unchanged shows only ASCII
  // letters are lowered.
  EXPECT_EQ(command_tokens({"\xE2\x80\x83x\tÉcole\ny"}), (std::vector<std::string>{"x", "École", "y"}));
  EXPECT_TRUE(command_tokens({}).empty());
  EXPECT_TRUE(command_tokens({"", " / "}).empty());
  // A token counts as a next server only when it begins with next-server.
  EXPECT_TRUE(is_next_server({"next-server-x"}));
  EXPECT_FALSE(is_next_server({"a-next-server"}));
}

// The normal form lowers ASCII letters and drops one trailing .exe in any case, so a.exe.exe keeps
// one and .exe alone becomes empty.
TEST(ServerKind, NamesAreComparedInTheirNormalForm) {
  EXPECT_EQ(normalize_process_name("Python3.11"), "python3.11");
  EXPECT_EQ(normalize_process_name("Docker.EXE"), "docker");
  EXPECT_EQ(normalize_process_name("a.exe.exe"), "a.exe");
  EXPECT_EQ(normalize_process_name("ÉCOLE"), "École");
  EXPECT_EQ(normalize_process_name(".exe"), "");
}

// Uid "0" marks root only as that exact text, so "00" and "" do not; the name rules accept
// systemd, names starting with systemd- in any case, and init with or without .exe, whatever the
// uid.
TEST(SystemProcess, RootOrTheInitSystem) {
  struct Case {
    const char* name;
    std::optional<std::string> uid;
    bool system;
  };
  const std::vector<Case> cases = {
      {"nginx", "0", true},          {"systemd", "1000", true}, {"systemd-resolved", "101", true},
      {"SYSTEMD-logind", std::nullopt, true}, {"init", std::nullopt, true}, {"init.exe", "5", true},
      {"node", "1000", false},       {"node", "00", false},     {"node", std::nullopt, false},
      {"systemdx", "1000", false},   {"node", "", false},
  };
  // The failure message names the case and its uid, or (none).
  for (const auto& c : cases) {
    EXPECT_EQ(is_system_process(c.name, c.uid), c.system) << c.name << " " << c.uid.value_or("(none)");
  }
}

}  // namespace
}  // namespace clarn
