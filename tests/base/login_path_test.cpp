// The PATH rebuild changes the whole process, so each case runs it in a
// child (the probe program) with a fake login shell.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace clarn::test;

namespace {

struct ShellCase {
  std::string name;
  std::optional<std::string> shell_body;  // nullopt: SHELL names a missing program
  std::optional<std::string> inherited;   // the PATH the probe starts with
  std::string expected;                   // "{H}" stands for the home folder
  // The shell's limit. Only a shell that must be cut off gets a short one,
  // which it outlives anyway; the others get the tests' patience instead of
  // the program's few seconds, so that a busy machine cannot cut them off.
  std::chrono::milliseconds limit = kPatience;
};

constexpr const char* kFixed = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

std::string with_home(std::string text, const fs::path& home) {
  for (size_t at; (at = text.find("{H}")) != std::string::npos;) text.replace(at, 3, home.string());
  return text;
}

std::string rebuilt_path(const std::map<std::string, std::optional<std::string>>& env,
                         std::chrono::milliseconds limit = kPatience) {
  ProcessOptions opts;
  opts.env = env;
  const auto r = run_process({CLARN_CHILD_PROBE, "import-path", std::to_string(limit.count())}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

}  // namespace

TEST(ImportLoginShellPath, TakesOnlyTheMarkedPartThenInheritedAndFixedFolders) {
  TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  const std::string tail = std::string(kFixed) + ":{H}/.cargo/bin:{H}/.local/bin";
  const std::vector<ShellCase> cases = {
      {"banner around the marked part",
       "[ \"$1\" = -ilc ] || exit 9\necho 'Welcome!'\nPATH=/shell/one:/shell/two:/usr/bin:/shell/one\n"
       "eval \"$2\"\necho 'bye'\n",
       "/usr/bin::/bin:/in/one",
       "/shell/one:/shell/two:/usr/bin:/bin:/in/one:/opt/homebrew/bin:/usr/local/bin:/usr/sbin:/sbin:"
       "{H}/.cargo/bin:{H}/.local/bin"},
      {"white space inside the markers, failing exit",
       "printf '__CLARN_PATH__  /t/a:/t/b\\n__CLARN_PATH__'\nexit 1\n", "/in/one", "/t/a:/t/b:/in/one:" + tail},
      {"prints nothing", "exit 0\n", "/in/one", "/in/one:" + tail},
      {"a single marker", "printf '__CLARN_PATH__/s/x:/s/y'\n", "/in/one", "/in/one:" + tail},
      {"hangs past the limit", "/bin/sleep 30\necho '__CLARN_PATH__/late__CLARN_PATH__'\n", "/in/one",
       "/in/one:" + tail, std::chrono::milliseconds(200)},
      {"shell missing", std::nullopt, "/in/one", "/in/one:" + tail},
      {"no inherited PATH", "printf '__CLARN_PATH__/s/x__CLARN_PATH__'\n", std::nullopt, "/s/x:" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path shell = c.shell_body ? write_script(dir / "shell", "#!/bin/sh\n" + *c.shell_body)
                                        : dir / "no-such-shell";
    EXPECT_EQ(rebuilt_path({{"SHELL", shell.string()}, {"PATH", c.inherited}, {"HOME", home.string()}}, c.limit),
              with_home(c.expected, home));
  }
}

TEST(ImportLoginShellPath, WithoutShellVariableAsksZsh) {
  if (fs::exists("/bin/zsh")) GTEST_SKIP() << "a real zsh would answer with its own PATH";
  TempDir dir;
  const fs::path home = dir / "home";
  EXPECT_EQ(rebuilt_path({{"SHELL", std::nullopt}, {"PATH", "/in/one:/usr/bin::/bin"}, {"HOME", home.string()}}),
            with_home("/in/one:/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:/usr/sbin:/sbin:"
                      "{H}/.cargo/bin:{H}/.local/bin",
                      home));
}
