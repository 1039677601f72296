#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/process_runner.h"
#include "base/stop_flag.h"
#include "base/tool_grace.h"
#include "test_support.h"

using namespace clarn;
using namespace clarn::test;
using namespace std::chrono_literals;

namespace {

const CommandOutput& output_of(const CommandResult& r) {
  static const CommandOutput none;
  if (const auto* e = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << "expected output, got error: " << *e;
    return none;
  }
  return std::get<CommandOutput>(r);
}

std::string error_of(const CommandResult& r) {
  if (const auto* e = std::get_if<std::string>(&r)) return *e;
  ADD_FAILURE() << "expected an error, got output: " << std::get<CommandOutput>(r).stdout_text;
  return {};
}

// The scheduling state letter of a process ('Z' for a zombie), or 0 when
// no such process exists any more.
char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(") ");
  return close == std::string::npos ? 0 : stat[close + 2];
}

bool dead(pid_t pid) {
  const char s = process_state(pid);
  return s == 0 || s == 'Z';
}

pid_t read_pid(const fs::path& file) { return static_cast<pid_t>(std::stol(read_file(file))); }

struct RunCase {
  std::string name;
  std::string script;
  std::optional<int> code;
  std::string out;
  std::string err;
};

}  // namespace

TEST(RunWithTimeout, ReportsWhatTheProgramDid) {
  TempDir dir;
  ScopedEnv git_locks("GIT_OPTIONAL_LOCKS", "1");  // replaced, not doubled
  const std::vector<RunCase> cases = {
      {"exit code", "echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"killed by a signal", "kill -9 $$", std::nullopt, "", ""},
      {"git variables", "printf '%s %s' \"$GIT_OPTIONAL_LOCKS\" \"$GIT_TERMINAL_PROMPT\"", 0, "0 0", ""},
      {"stdin is empty", "cat; readlink /proc/self/fd/0", 0, "/dev/null\n", ""},
      {"invalid UTF-8", "printf 'a\\377b'; printf '\\300' >&2", 0, "a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD"},
      {"more than a pipe holds", "head -c 1048576 /dev/zero | tr '\\000' x", 0, std::string(1 << 20, 'x'), ""},
      {"own process group", "set -- $(cat /proc/$$/stat); [ \"$5\" = \"$$\" ] && echo own", 0, "own\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto script = write_script(dir / "run.sh", "#!/bin/sh\n" + c.script + "\n");
    const auto result = run_with_timeout({script.string()}, 30s);
    const auto& out = output_of(result);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.stdout_text, c.out);
    EXPECT_EQ(out.stderr_text, c.err);
  }
}

// At most 16 MiB of a stream is kept. A program that writes more fails the
// run, and it is stopped with its whole group instead of being read on.
TEST(RunWithTimeout, OutputBeyondTheCapFailsTheRun) {
  TempDir dir;
  constexpr size_t kCap = size_t{16} << 20;
  for (const size_t bytes : {kCap, kCap + 1}) {
    SCOPED_TRACE(bytes);
    const auto script =
        write_script(dir / "run.sh", "#!/bin/sh\nhead -c " + std::to_string(bytes) + " /dev/zero >&2\necho done\n");
    const auto result = run_with_timeout({script.string()}, 60s);
    if (bytes == kCap) {
      EXPECT_EQ(output_of(result).stderr_text.size(), kCap);
      EXPECT_EQ(output_of(result).stdout_text, "done\n");
    } else {
      EXPECT_EQ(error_of(result), script.string() + ": output larger than 16 MiB");
    }
  }
  // Everything comes after the program has ended (a helper it left writes
  // it, at once): what fits is read while the pipes are drained, and what
  // does not fit is noticed there and still fails the run. A small cap
  // keeps the bytes few. The helper is a process of its own: on a busy
  // machine it may be given a processor only after the drain's short time,
  // when its bytes are rightly no longer waited for. So a run is repeated
  // until the helper came in time; a drain that never reads them fails at
  // the limit.
  const auto late = [](std::size_t bytes) {
    return run_with_timeout({CLARN_CHILD_PROBE, "write-after-exit", std::to_string(bytes)}, 60s, std::nullopt, {},
                            {}, 4096);
  };
  CommandResult fits, beyond;
  EXPECT_TRUE(wait_until([&] {
    fits = late(4000);
    const auto* out = std::get_if<CommandOutput>(&fits);
    return !out || !out->stdout_text.empty();
  }));
  EXPECT_EQ(output_of(fits).stdout_text, std::string(4000, 'x'));
  EXPECT_TRUE(wait_until([&] {
    beyond = late(4097);
    return std::holds_alternative<std::string>(beyond);
  }));
  EXPECT_EQ(error_of(beyond), std::string(CLARN_CHILD_PROBE) + ": output larger than 4096 bytes");

  // A helper that floods from the background dies with its group.
  // The helper names itself before it starts to write.
  const auto flood =
      write_script(dir / "flood.sh", "#!/bin/sh\nsh -c 'echo $$ > \"$1\"; exec yes' sh \"$1\" &\nwait\n");
  EXPECT_EQ(error_of(run_with_timeout({flood.string(), (dir / "pid").string()}, 120s)),
            flood.string() + ": output larger than 16 MiB");
  const pid_t helper = read_pid(dir / "pid");
  EXPECT_TRUE(wait_until([&] { return dead(helper); })) << "the flooding helper survived";
  if (!dead(helper)) ::kill(helper, SIGKILL);
}

TEST(RunWithTimeout, ChildStartsCleanWhateverTheCallerChanged) {
  // What a caller may have changed: an ignored SIGPIPE, a blocked signal and
  // a descriptor opened without close-on-exec.
  struct sigaction old_pipe{};
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  const int leaked = ::open("/dev/null", O_RDONLY);

  const auto result = run_with_timeout({CLARN_CHILD_PROBE, "describe", "-"}, 30s);

  ::close(leaked);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_EQ(output_of(result).stdout_text,
            "own group\nfd0 /dev/null\nfd1 pipe\nfd2 pipe\nother fds 0\nblocked\nignored\n");
}

// The descriptors handed over come as 3, 4, ... in order and nothing else
// of ours does; the child is tied to the program's life (the killing of a
// program, which nothing of the program sees, is tested with the encoder).
TEST(RunWithTimeout, GivenDescriptorsAndATieToTheProgram) {
  TempDir dir;
  const auto first = write_file(dir / "first.txt", "one");
  const auto second = write_file(dir / "second.txt", "two");
  const int a = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
  const int b = ::open(second.c_str(), O_RDONLY | O_CLOEXEC);
  const int other = ::open("/dev/null", O_RDONLY);  // not close-on-exec, not handed over
  const auto script = write_script(dir / "run.sh",
                                   "#!/bin/sh\ncat /dev/fd/3 /dev/fd/4\n[ -e /proc/self/fd/5 ] && echo more\nexit 0\n");
  // Handed over in the other order than they were opened.
  const auto result = run_with_timeout({script.string()}, 30s, std::nullopt, {}, {b, a});
  EXPECT_EQ(output_of(result).stdout_text, "twoone");
  EXPECT_EQ(output_of(run_with_timeout({CLARN_CHILD_PROBE, "death-signal"}, 30s)).stdout_text,
            std::to_string(SIGKILL));
  for (int fd : {a, b, other}) ::close(fd);
}

TEST(RunWithTimeout, RunsInTheGivenFolder) {
  TempDir dir;
  EXPECT_EQ(output_of(run_with_timeout({"pwd"}, 30s, dir.path())).stdout_text, dir.path().string() + "\n");
  EXPECT_EQ(error_of(run_with_timeout({"pwd"}, 30s, dir / "missing")), "pwd: No such file or directory");
}

TEST(RunWithTimeout, FailsWithTheDocumentedTexts) {
  EXPECT_EQ(error_of(run_with_timeout({}, 1s)), "empty command");
  EXPECT_EQ(error_of(run_with_timeout({"clarn-no-such-program", "x"}, 1s)),
            "clarn-no-such-program: No such file or directory");
  EXPECT_EQ(error_of(run_with_timeout({"/nonexistent/prog"}, 1s)), "/nonexistent/prog: No such file or directory");
  // argv[0] as passed, not the path it was found at.
  EXPECT_EQ(error_of(run_with_timeout({"sleep", "30"}, 1s)), "sleep: timed out after 1s");
  EXPECT_EQ(error_of(run_with_timeout({"sleep", "30"}, 1500ms)), "sleep: timed out after 1s");
}

TEST(RunWithTimeout, TimeLimitKillsTheWholeGroup) {
  TempDir dir;
  // The helper would outlive any wait of this test; the script names it
  // (written aside and renamed, so it is there whole or not at all) and
  // waits for it.
  const auto script = write_script(dir / "run.sh",
                                   "#!/bin/sh\nsleep 100000 &\necho $! > \"$1.new\"\nmv \"$1.new\" \"$1\"\nwait\n");
  const fs::path named = dir / "pid";
  // The limit must end the run after the helper has started. A busy machine
  // may start it later than a short limit, so the limit grows until a run
  // has started it.
  for (std::chrono::seconds limit = 1s; !fs::exists(named) && limit <= kPatience; limit *= 2) {
    EXPECT_EQ(error_of(run_with_timeout({script.string(), named.string()}, limit)),
              script.string() + ": timed out after " + std::to_string(limit.count()) + "s");
  }
  ASSERT_TRUE(fs::exists(named)) << "the script never started its helper";
  const pid_t helper = read_pid(named);
  EXPECT_TRUE(wait_until([&] { return dead(helper); })) << "background helper survived the limit";
  if (!dead(helper)) ::kill(helper, SIGKILL);
}

// A stop asked while the program runs: it is interrupted as Ctrl+C would
// (SIGINT to its group) once its grace is over, and answered as it ended by
// itself; one that ignores the interrupt is killed with its group after the
// wait, "stopped"; one that ends within its grace is not disturbed.
TEST(RunWithTimeout, AStopInterruptsThenKills) {
  TempDir dir;
  // Each script says when its trap is set, so that the stop comes after.
  const auto polite = write_script(
      dir / "polite.sh",
      "#!/bin/sh\ntrap 'kill $!; echo interrupted; exit 3' INT\nsleep 100000 &\ntouch \"$1\"\nwait\n");
  const auto stubborn =
      write_script(dir / "stubborn.sh", "#!/bin/sh\ntrap '' INT\nsleep 100000 &\necho $! > \"$1.new\"\nmv \"$1.new\" \"$1\"\nwait\n");
  const auto run_stopped = [&](const fs::path& script, std::chrono::nanoseconds grace, std::chrono::nanoseconds kill_after) {
    const fs::path ready = dir / (script.stem().string() + ".ready");
    fs::remove(ready);
    StopFlag stop{false};
    auto result = std::async(std::launch::async, [&] {
      return run_with_timeout({script.string(), ready.string()}, kPatience, std::nullopt, {}, {},
                              kRunOutputCap, {}, RunStop{&stop, grace, kill_after});
    });
    EXPECT_TRUE(wait_until([&] { return fs::exists(ready); }));
    stop.store(true);
    return result.get();
  };

  const auto interrupted = run_stopped(polite, 0s, kPatience);
  EXPECT_EQ(output_of(interrupted).code, 3);
  EXPECT_EQ(output_of(interrupted).stdout_text, "interrupted\n");

  EXPECT_EQ(error_of(run_stopped(stubborn, 0s, 0s)), stubborn.string() + ": stopped");
  const pid_t helper = read_pid(dir / "stubborn.ready");
  EXPECT_TRUE(wait_until([&] { return dead(helper); })) << "the stopped program's helper survived";
  if (!dead(helper)) ::kill(helper, SIGKILL);

  StopFlag stop{true};
  const auto quick = run_with_timeout({"sh", "-c", "echo done"}, kPatience, std::nullopt, {}, {}, kRunOutputCap, {},
                                      RunStop{&stop, kPatience, kPatience});
  EXPECT_EQ(output_of(quick).code, 0);
  EXPECT_EQ(output_of(quick).stdout_text, "done\n");
}

// A tool that runs a helper of its own, as npm runs its workers: the
// interrupt goes to the whole group, as a terminal's Ctrl+C does, so the
// helper, which handles it to end its part cleanly, is told too. The board
// shows the grace while it runs, and a hurry asked there ends it at once,
// long before the grace is over.
TEST(RunWithTimeout, AHurriedStopInterruptsTheWholeGroupAtOnce) {
  TempDir dir;
  // The helper runs in the foreground, so that it handles SIGINT (a shell
  // ignores it in its background jobs); it names itself once its trap is
  // set. The leader goes on after it, so it never becomes the helper.
  const auto tool = write_script(
      dir / "tool.sh",
      "#!/bin/sh\n"
      "sh -c 'trap \"touch \\\"$2\\\"; exit 0\" INT; echo $$ > \"$1.new\"; mv \"$1.new\" \"$1\"; "
      "while :; do sleep 1; done' helper \"$1\" \"$2\"\n"
      "echo after\n");
  const fs::path ready = dir / "helper.pid";
  const fs::path told = dir / "helper-interrupted";
  ToolGrace board;
  StopFlag stop{false};
  constexpr auto kGrace = std::chrono::hours(1);
  auto result = std::async(std::launch::async, [&] {
    return run_with_timeout({tool.string(), ready.string(), told.string()}, kPatience, std::nullopt, {}, {},
                            kRunOutputCap, {}, RunStop{&stop, kGrace, kPatience, &board});
  });
  ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }));
  const pid_t helper = read_pid(ready);
  EXPECT_EQ(board.wait(), std::nullopt);
  const auto asked = ToolGrace::Clock::now();
  stop.store(true);
  ASSERT_TRUE(wait_until([&] { return board.wait().has_value(); }));
  const auto waiting = board.wait();
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(waiting->interrupted);
  EXPECT_GE(waiting->interrupt_at, asked + kGrace);
  EXPECT_FALSE(fs::exists(told));

  board.hurry();
  // Ended well within its limit, far shorter than the grace.
  EXPECT_FALSE(std::holds_alternative<std::string>(result.get()));
  EXPECT_TRUE(wait_until([&] { return fs::exists(told); })) << "the tool's helper never got the interrupt";
  EXPECT_TRUE(wait_until([&] { return dead(helper); }));
  if (!dead(helper)) ::kill(helper, SIGKILL);
  EXPECT_EQ(board.wait(), std::nullopt);
}

// A tool that does not end at the interrupt: the board says it was
// interrupted until it has ended, and then that no tool is waited for.
TEST(RunWithTimeout, TheBoardShowsAnInterruptedToolUntilItEnds) {
  TempDir dir;
  const auto stubborn =
      write_script(dir / "stubborn.sh", "#!/bin/sh\ntrap '' INT\necho $$ > \"$1.new\"\nmv \"$1.new\" \"$1\"\n"
                                        "while :; do sleep 1; done\n");
  const fs::path ready = dir / "pid";
  ToolGrace board;
  StopFlag stop{false};
  auto result = std::async(std::launch::async, [&] {
    return run_with_timeout({stubborn.string(), ready.string()}, kPatience, std::nullopt, {}, {}, kRunOutputCap, {},
                            RunStop{&stop, 0s, kPatience, &board});
  });
  ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }));
  stop.store(true);
  ASSERT_TRUE(wait_until([&] { return board.wait() && board.wait()->interrupted; }));
  EXPECT_FALSE(dead(read_pid(ready)));
  ::kill(read_pid(ready), SIGKILL);
  EXPECT_EQ(output_of(result.get()).code, std::nullopt);
  EXPECT_EQ(board.wait(), std::nullopt);
}

TEST(RunWithTimeout, BackgroundChildHoldingThePipesDoesNotHoldTheCaller) {
  TempDir dir;
  const auto script = write_script(dir / "run.sh",
                                   "#!/bin/sh\nsleep 120 &\necho $! > \"$1\"\necho started\n");
  const auto result = run_with_timeout({script.string(), (dir / "pid").string()}, 60s);
  const pid_t helper = read_pid(dir / "pid");
  // It came back while the helper still holds the pipes, well before the
  // helper or the limit could have ended the wait.
  EXPECT_NE(process_state(helper), 0);
  EXPECT_NE(process_state(helper), 'Z');
  ::kill(helper, SIGKILL);
  const auto& out = output_of(result);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.stdout_text, "started\n");
}

TEST(SpawnDetached, StartsCleanAndLeavesNoZombie) {
  TempDir dir;
  const auto report = dir / "report";
  const int leaked = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(spawn_detached({CLARN_CHILD_PROBE, "describe", report.string()}), std::nullopt);
  ::close(leaked);
  ASSERT_TRUE(wait_until([&] { return fs::exists(report); }));
  const std::string text = read_file(report);
  const std::string head = "own group\nfd0 /dev/null\nfd1 /dev/null\nfd2 /dev/null\nother fds 0\nblocked\nignored\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  const pid_t pid = static_cast<pid_t>(std::stol(text.substr(head.size())));
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; })) << "finished child was not reaped";
}

// A child gets the environment frozen at start-up (base/environment.h),
// never the process's live one, which a library may be changing on another
// thread as the child starts: what the live environment gained or lost
// after the freeze reaches no child. The runner's and the caller's own
// variables come on top.
TEST(ChildEnvironment, IsTheFrozenOnePlusTheRunnersOwn) {
  TempDir dir;
  ScopedEnv frozen("CLARN_T_FROZEN", "frozen");
  ScopedEnv later("CLARN_T_LATER", std::nullopt);
  ScopedEnv git("GIT_TERMINAL_PROMPT", std::nullopt);
  // Behind the freeze's back; the ScopedEnv above put both back.
  ::setenv("CLARN_T_FROZEN", "live", 1);
  ::setenv("CLARN_T_LATER", "live", 1);
  const std::string show =
      "printf '%s|%s|%s|%s' \"$CLARN_T_FROZEN\" \"${CLARN_T_LATER-unset}\" \"$GIT_TERMINAL_PROMPT\" "
      "\"${CLARN_T_GIVEN-unset}\"";

  const auto run = run_with_timeout({"/bin/sh", "-c", show}, 30s, std::nullopt, {"CLARN_T_GIVEN=given"});
  EXPECT_EQ(output_of(run).stdout_text, "frozen|unset|0|given");

  const auto report = dir / "report";
  ASSERT_EQ(spawn_detached({"/bin/sh", "-c", show + " > '" + report.string() + ".tmp' && mv '" + report.string() +
                                                 ".tmp' '" + report.string() + "'"}),
            std::nullopt);
  ASSERT_TRUE(wait_until([&] { return fs::exists(report); }));
  EXPECT_EQ(read_file(report), "frozen|unset||unset");
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  EXPECT_EQ(spawn_detached({}), "empty command");
  EXPECT_EQ(spawn_detached({"clarn-no-such-program"}), "clarn-no-such-program: No such file or directory");
}
