// Reading one process under /proc: the parsers from pasted lines, the
// readers against a fake tree, and the real /proc with real children.
#include "system/proc_pid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_proc.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::BackgroundProcess;
using test::FakePid;
using test::FakeProc;

// A full stat line with a given command name and the fields after it.
std::string stat_with_comm(const std::string& comm) {
  // FakeProc::stat_line writes the whole line. The 4096 KiB given here is expected back as 1024
  // pages of rss.
  return FakeProc::stat_line(FakePid{.pid = 4242, .comm = comm, .utime = 7, .stime = 3, .threads = 12,
                                     .start_ticks = 98765, .rss_kib = 4096});
}

TEST(ProcPidParseTest, StatLinesEndTheNameAtTheLastParenthesis) {
  struct Case {
    const char* comm;
  } cases[] = {{"bash"}, {"Web Content"}, {"a) R 1 2 (b"}, {"((x))"}, {""}, {") ) )"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comm);
    const auto stat = parse_pid_stat(stat_with_comm(c.comm));
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, 4242u);
    EXPECT_EQ(stat->comm, c.comm);
    // State and parent are not set in the FakePid, so they come from what stat_line writes by
    // default.
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->ppid, 1);
    EXPECT_EQ(stat->utime_ticks, 7u);
    EXPECT_EQ(stat->stime_ticks, 3u);
    // The CPU ticks are the sum of utime and stime: 7 + 3 = 10.
    EXPECT_EQ(stat->cpu_ticks(), 10u);
    EXPECT_EQ(stat->num_threads, 12);
    EXPECT_EQ(stat->start_ticks, 98765u);
    EXPECT_EQ(stat->rss_pages, 1024);
  }
}

TEST(ProcPidParseTest, BrokenStatLinesGiveNothing) {
  const std::string good = stat_with_comm("ok");
  const std::string cases[] = {
      "",
      "4242 (ok",                                // no closing parenthesis
      "4242 ok) S 1",                            // no opening one
      good.substr(0, good.find(" 10000000")),    // cut before the rss field
      "x" + good,                                // pid not a number
      "4242 (ok) S 1 2 3 0 -1 0 0 0 0 0 ten 3 0 0 20 0 1 0 5 0 0",  // utime not a number
      "4242 (ok) SS 1 2 3 0 -1 0 0 0 0 0 1 3 0 0 20 0 1 0 5 0 0",   // state not one letter
  };
  // Each broken line must give nothing at all, not a partly filled record.
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_pid_stat(text));
  }
}

TEST(ProcPidParseTest, StatusFields) {
  const auto status = parse_pid_status(
      "Name:\t  spaced name\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t77\nNgid:\t0\nPid:\t78\nPPid:\t1\n"
      "Uid:\t1000\t1001\t1002\t1003\nGid:\t5\t5\t5\t5\nVmPeak:\t 9999 kB\nVmRSS:\t    2048 kB\nThreads:\t31");
  ASSERT_TRUE(status.name);
  // Only the separating tab goes; the spaces that start the value stay part of the name.
  EXPECT_EQ(*status.name, "  spaced name");
  // Tgid 77 and Pid 78 differ, as they do for a thread other than the main one. Both are kept.
  EXPECT_EQ(status.tgid, 77u);
  EXPECT_EQ(status.pid, 78u);
  EXPECT_EQ(status.ppid, 1u);
  ASSERT_TRUE(status.uids);
  // The real uid is the first of the four Uid values.
  EXPECT_EQ(status.real_uid(), 1000u);
  EXPECT_EQ((*status.uids)[1], 1001u);
  // VmRSS is in kB and becomes bytes. Threads is the final line, has no newline, and is still
  // read.
  EXPECT_EQ(status.vm_rss_bytes, 2048u * 1024);
  EXPECT_EQ(status.threads, 31u);

  // A kernel thread has no memory lines; a mangled uid line is left out.
  const auto kernel = parse_pid_status("Name:\tkworker/0:1\nUid:\t0\t0\nThreads:\t1\n");
  EXPECT_FALSE(kernel.vm_rss_bytes);
  // A Uid line with two values instead of four is dropped whole, and real_uid() then has nothing
  // to return.
  EXPECT_FALSE(kernel.uids);
  EXPECT_FALSE(kernel.real_uid());
  EXPECT_FALSE(parse_pid_status("").name);
}

TEST(ProcPidParseTest, CmdlineSplitsAtNulBytes) {
  using V = std::vector<std::string>;
  struct Case {
    std::string raw;
    V args;
  } cases[] = {
      {"", {}},
      {std::string("node\0", 5), {"node"}},
      {std::string("node\0app.js\0", 12), {"node", "app.js"}},
      {std::string("node\0\0", 6), {"node", ""}},                // an empty last argument
      {std::string("a\0\0b\0", 5), {"a", "", "b"}},
      {"nginx: worker process", {"nginx: worker process"}},      // a rewritten title without NULs
      {std::string("x\xff\xfe\0", 4), {"x\xff\xfe"}},           // bytes kept as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(parse_pid_cmdline(c.raw), c.args);
  }
}

TEST(ProcPidParseTest, BootTimeAndStartTime) {
  EXPECT_EQ(parse_boot_time("cpu  1 2 3 4\ncpu0 1 2 3 4\nintr 5\nctxt 9\nbtime 1700000000\nprocesses 7\n"),
            1700000000u);
  EXPECT_FALSE(parse_boot_time("cpu 1 2 3\nbtime\n"));
  EXPECT_FALSE(parse_boot_time("btime x\n"));
  // 250 ticks at 100 per second is 2.5 s. This truncates to 2, which is added to the boot time.
  EXPECT_EQ(start_time_secs(250, 1700000000, 100), 1700000002u);
  // A ticks-per-second figure of zero gives 0 instead of dividing by zero.
  EXPECT_EQ(start_time_secs(250, 1700000000, 0), 0u);
}

// The kernel cuts command names to 15 bytes; a name that fills them is
// shown in full when the command line or the executable names the program.
TEST(ProcPidParseTest, ShownNames) {
  // The last component here is 300 bytes, longer than any file name a path component may hold, so
  // it cannot be the program's name.
  const std::string long_arg0 = "/opt/" + std::string(300, 'a');
  // A 15-byte name is replaced by a longer candidate that begins with it. The candidates are the
  // first argument's last component, the same component read up to the first blank, and the
  // executable's last component without " (deleted)". When nothing matches, the name is kept as it
  // is.
  struct Case {
    const char* label;
    std::string comm;
    std::vector<std::string> args;
    std::optional<fs::path> exe;
    std::string shown;
  } cases[] = {
      {"the first word's last component", "WebKitWebProces",
       {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "13", "45"},
       "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "WebKitWebProcess"},
      {"a bare program name", "gsd-housekeepin", {"gsd-housekeeping"}, std::nullopt, "gsd-housekeeping"},
      {"a rewritten title read up to its first blank", "chromium-browse",
       {"/usr/lib/chromium/chromium-browser --type=renderer --lang=en"}, "/usr/lib/chromium/chromium",
       "chromium-browser"},
      {"a one-argument path holding a space", "averyverylongna", {"/opt/My Tools/averyverylongname"},
       std::nullopt, "averyverylongname"},
      {"the executable when the command line does not tell", "tracker-miner-f", {},
       "/usr/libexec/tracker-miner-fs-3", "tracker-miner-fs-3"},
      {"the executable after a first word that does not match", "xdg-desktop-por", {"portal", "-r"},
       "/usr/libexec/xdg-desktop-portal-gnome", "xdg-desktop-portal-gnome"},
      {"an executable replaced on disk", "update-notifier", {}, "/usr/bin/update-notifier-gtk (deleted)",
       "update-notifier-gtk"},
      {"a name cut inside a UTF-8 sequence", "abcdefghijklmn\xc3", {"/opt/x/abcdefghijklmn\xc3\xa9"}, std::nullopt,
       "abcdefghijklmn\xc3\xa9"},
      {"a program named with exactly 15 bytes", "exactly15-bytes", {"/usr/bin/exactly15-bytes"}, std::nullopt,
       "exactly15-bytes"},
      // Short names are whole: 14 bytes stay whatever the command line says.
      {"14 bytes", "gnome-software", {"/usr/bin/gnome-software-service"}, "/usr/bin/gnome-software-service",
       "gnome-software"},
      {"a short name", "yes", {"/usr/bin/yes-please"}, "/usr/bin/yes-please", "yes"},
      // Nothing that begins with the name: the name as the kernel keeps it.
      {"a renamed thread of another program", "my-long-worker-", {"python3", "worker.py"}, "/usr/bin/python3.11",
       "my-long-worker-"},
      {"a kernel thread", "kworker/u16:2-e", {}, std::nullopt, "kworker/u16:2-e"},
      {"a first word ending in a slash", "averyverylongna", {"/opt/averyverylongname/", "x"}, std::nullopt,
       "averyverylongna"},
      {"a first word longer than any file name", std::string(15, 'a'), {long_arg0, "x"}, std::nullopt,
       std::string(15, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The label traced above each check shows which rule a case tests.
    EXPECT_EQ(shown_process_name(c.comm, c.args, c.exe), c.shown);
  }
}

TEST(ProcPidFakeTreeTest, ReadsOneProcessFolder) {
  FakeProc proc;
  // The program is given 40 utime and 2 stime ticks, read back below as 42.
  proc.write_pid({.pid = 300, .comm = "java", .utime = 40, .stime = 2, .threads = 64, .start_ticks = 500,
                  .uid = 1000, .rss_kib = 1000, .args = {"java", "-jar", "x.jar"}, .exe = "/usr/lib/jvm/bin/java"});
  proc.write_pid({.pid = 12, .comm = "kthreadd", .uid = 0, .args = {}});
  fs::create_directories(proc.root() / "self");
  fs::create_directories(proc.root() / "12x");
  proc.write("stat", "cpu 1 2 3 4 5 6 7 8 0 0\nbtime 1600000000\n");

  // Only folders named by digits alone count as processes, so "self" and "12x" are left out. The
  // ids come back in ascending order.
  EXPECT_EQ(list_pids(proc.root()), (std::vector<uint32_t>{12, 300}));
  EXPECT_EQ(read_boot_time(proc.root()), 1600000000u);
  ASSERT_TRUE(read_pid_stat(proc.root(), 300));
  EXPECT_EQ(read_pid_stat(proc.root(), 300)->cpu_ticks(), 42u);
  // A pid with no folder gives nothing.
  EXPECT_FALSE(read_pid_stat(proc.root(), 301));

  const auto java = PidDir::open(proc.root(), 300);
  ASSERT_TRUE(java);
  EXPECT_EQ(java->pid(), 300u);
  const auto stat = java->stat();
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->comm, "java");
  EXPECT_EQ(stat->cpu_ticks(), 42u);
  EXPECT_EQ(stat->num_threads, 64);
  const auto status = java->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->real_uid(), 1000u);
  EXPECT_EQ(status->vm_rss_bytes, 1000u * 1024);
  EXPECT_EQ(java->cmdline(), (std::vector<std::string>{"java", "-jar", "x.jar"}));
  EXPECT_EQ(java->exe(), fs::path("/usr/lib/jvm/bin/java"));
  // No cwd link was written, so there is nothing to read.
  EXPECT_FALSE(java->cwd());

  const auto kernel = PidDir::open(proc.root(), 12);
  ASSERT_TRUE(kernel);
  // An empty command line, as a kernel thread has, is present but empty. A missing exe link gives
  // nothing.
  EXPECT_EQ(kernel->cmdline(), std::vector<std::string>{});
  EXPECT_FALSE(kernel->exe());
}

TEST(ProcPidFakeTreeTest, AVanishedProcessGivesNothing) {
  FakeProc proc;
  proc.write_pid({.pid = 55, .comm = "gone", .args = {"gone"}});
  // PidDir keeps the process folder open, and its later reads go through that open folder.
  auto dir = PidDir::open(proc.root(), 55);
  ASSERT_TRUE(dir);
  // Its entries go while the folder is held open.
  fs::remove(proc.root() / "55" / "stat");
  fs::remove(proc.root() / "55" / "status");
  fs::remove(proc.root() / "55" / "cmdline");
  fs::remove(proc.root() / "55" / "exe");
  // Each reader gives nothing once its entry is gone, without raising an error.
  EXPECT_FALSE(dir->stat());
  EXPECT_FALSE(dir->status());
  EXPECT_FALSE(dir->cmdline());
  EXPECT_FALSE(dir->exe());
  proc.remove_pid(55);
  // Opening fails once the folder itself is gone, and also when the root does not exist.
  EXPECT_FALSE(PidDir::open(proc.root(), 55));
  EXPECT_FALSE(PidDir::open(proc.root() / "missing", 1));
  EXPECT_TRUE(list_pids(proc.root() / "missing").empty());
}

TEST(ProcPidFakeTreeTest, AStatFileThatIsNotAFileIsRefused) {
  FakeProc proc;
  fs::create_directories(proc.root() / "9");
  // A FIFO nobody writes to would block a plain open. A link to /dev/zero never reaches its end.
  ASSERT_EQ(mkfifo((proc.root() / "9" / "stat").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", proc.root() / "9" / "cmdline");
  const auto dir = PidDir::open(proc.root(), 9);
  ASSERT_TRUE(dir);
  // The test only finishes if both readers turn these entries down instead of blocking or reading
  // forever.
  EXPECT_FALSE(dir->stat());
  EXPECT_FALSE(dir->cmdline());
}

TEST(ProcPidRealTest, OwnProcess) {
  const uint32_t own = static_cast<uint32_t>(getpid());
  const auto dir = PidDir::open("/proc", own);
  ASSERT_TRUE(dir);
  const auto stat = dir->stat();
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->pid, own);
  // The process reading its own stat is running at that moment, so its state is R.
  EXPECT_EQ(stat->state, 'R');
  EXPECT_EQ(stat->ppid, getppid());
  EXPECT_GE(stat->num_threads, 1);
  const auto status = dir->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->real_uid(), getuid());
  // The test runs on the main thread, whose id is the thread-group id.
  EXPECT_EQ(status->tgid, own);
  EXPECT_GT(status->vm_rss_bytes.value_or(0), 0u);
  EXPECT_EQ(dir->exe(), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(dir->cwd(), fs::current_path());
  const auto args = dir->cmdline();
  ASSERT_TRUE(args);
  ASSERT_FALSE(args->empty());
  // argv[0] can be a relative path, so only its file name is compared with the executable.
  EXPECT_EQ(fs::path(args->front()).filename(), fs::read_symlink("/proc/self/exe").filename());

  // The start time lies between the boot and now.
  const auto boot = read_boot_time("/proc");
  ASSERT_TRUE(boot);
  // The start time is the boot time plus start_ticks divided by the clock tick rate.
  const uint64_t started = start_time_secs(stat->start_ticks, *boot, clock_ticks_per_second());
  const uint64_t now = static_cast<uint64_t>(::time(nullptr));
  EXPECT_GE(started, *boot);
  // One second of slack is allowed above the current time.
  EXPECT_LE(started, now + 1);

  const auto pids = list_pids("/proc");
  EXPECT_NE(std::find(pids.begin(), pids.end(), own), pids.end());
}

TEST(ProcPidRealTest, ANameWithSpacesAndParenthesesAndTheProcessEnding) {
  test::TempDir dir;
  const fs::path program = dir / "a (b) c";
  // This copy of sleep has a name with spaces and parentheses, and at 7 bytes the kernel keeps it
  // whole.
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms(0755));
  BackgroundProcess child({program.string(), "300"});
  const uint32_t pid = static_cast<uint32_t>(child.pid());
  // Until the exec the child still bears this test's name, and the kernel
  // names it before it has laid out the new arguments: wait for both.
  std::optional<PidDir> folder;
  ASSERT_TRUE(test::wait_until([&] {
    folder = PidDir::open("/proc", pid);
    const auto stat = folder ? folder->stat() : std::nullopt;
    const auto args = folder ? folder->cmdline() : std::nullopt;
    // A folder seen too early still shows the test's own name, or an empty command line. The loop
    // reopens the folder until both the name and the arguments show the new program.
    return stat && stat->comm == "a (b) c" && args && !args->empty();
  }));
  // The exe link names the copied file, not /bin/sleep.
  EXPECT_EQ(folder->exe(), program);
  EXPECT_EQ(folder->cmdline(), (std::vector<std::string>{program.string(), "300"}));

  // Once it has ended and been reaped, the folder held open answers nothing,
  // even if another process is given the same id.
  child.stop();
  EXPECT_FALSE(folder->stat());
  EXPECT_FALSE(folder->status());
  EXPECT_FALSE(folder->cmdline());
  EXPECT_FALSE(folder->exe());
}

}  // namespace
}  // namespace clarn
