// The health snapshot: against a fake /proc tree whose counters move while
// the snapshot waits, and against the real /proc with real busy children.
#include "health/snapshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <thread>
#include <tuple>

#include "fake_proc.h"
#include "health/diagnosis.h"
#include "system/proc_pid.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FakePid;
using test::FakeProc;
using test::TempDir;
using test::TempHome;
using test::write_file;

constexpr uint64_t kMiB = 1024;  // in kB, as the fake status files count

const AppUsage* find_app(const std::vector<AppUsage>& apps, std::string_view name) {
  for (const auto& a : apps)
    if (a.name == name) return &a;
  return nullptr;
}

std::vector<std::string> names(const std::vector<AppUsage>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.name);
  return out;
}

// A machine of two processors whose counters and processes move between
// the three reads of the snapshot: the test's wait stands for the time
// passing.
class MovingMachine {
 public:
  explicit MovingMachine(const fs::path& home) : home_(home) {
    proc_.write("meminfo",
                "MemTotal:        8000000 kB\nMemFree:          100000 kB\nMemAvailable:    2000000 kB\n"
                "SwapTotal:       1000000 kB\nSwapFree:         250000 kB\n");
    proc_.write("loadavg", "0.00 0.00 1.50 1/300 999\n");
    proc_.write("uptime", "1209600.99 100.0\n");
    write_file(etc_ / "os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
    write_file(etc_ / "lsb-release", "DISTRIB_RELEASE=99\n");
    machine(1000, 9000);
    // Read 1: the starting point.
    write(own_ = {.pid = 100, .comm = "clarn-desktop", .uid = 1000, .rss_kib = 40 * kMiB,
                  .args = {"/opt/clarn/clarn-desktop"}, .exe = "/opt/clarn/clarn-desktop"});
    // The web process of the program's window: part of the program.
    write(web_ = {.pid = 110, .comm = "WebKitWebProces", .uid = 1000, .rss_kib = 60 * kMiB,
                  .args = {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "7", "12"},
                  .exe = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", .ppid = 100});
    write(node_a_ = {.pid = 200, .comm = "node", .uid = 1000, .rss_kib = 100 * kMiB,
                     .args = {"node", "/p/proj/index.js"}, .exe = "/usr/bin/node"});
    write(node_b_ = {.pid = 201, .comm = "node", .uid = 1000, .rss_kib = 50 * kMiB,
                     .args = {"node", "/p/proj/index.js", "--worker"}, .exe = "/usr/bin/node"});
    // Sixty-four threads, one process: counted once, with its own memory.
    write(java_ = {.pid = 300, .comm = "java", .threads = 64, .uid = 1000, .rss_kib = 500 * kMiB,
                   .args = {"java", "-cp", "g.jar", "org.gradle.launcher.daemon.bootstrap.GradleDaemon"},
                   .exe = "/opt/jdk/bin/java"});
    // A thread folder that slipped into the listing: not a process.
    write({.pid = 301, .comm = "java", .threads = 64, .uid = 1000, .rss_kib = 500 * kMiB,
           .args = {"java"}, .exe = "/opt/jdk/bin/java", .tgid = 300});
    write(leaving_ = {.pid = 400, .comm = "leaving", .uid = 1000, .rss_kib = 999 * kMiB, .args = {"leaving"}});
    write({.pid = 600, .comm = "sshd", .uid = 0, .rss_kib = 5 * kMiB, .args = {"sshd: /usr/sbin/sshd"},
           .exe = "/usr/sbin/sshd"});
    write({.pid = 700, .comm = "a) (b", .uid = 1000, .rss_kib = 1 * kMiB,
           .args = {"weird", std::string("\xff\xfe")}});
    write({.pid = 2, .comm = "kthreadd", .uid = 0, .args = {}});
    write(kernel_task_ = {.pid = 800, .comm = "kernel_task", .uid = 0, .args = {}});
    write(indexer_ = {.pid = 801, .comm = "mdworker", .uid = 1000, .args = {"mdworker"}});
    write_file(home_ / ".config/autostart/tool.desktop", "[Desktop Entry]\nName=Tool\nExec=tool\n");
  }

  HealthSources sources(uint32_t own_pid = 100) {
    HealthSources s;
    s.proc_root = proc_.root();
    s.etc_root = etc_.path();
    s.home = home_;
    s.own_pid = own_pid;
    s.wait = [this](std::chrono::milliseconds time) {
      EXPECT_EQ(time, std::chrono::milliseconds(550));
      ++waits_;
      if (waits_ == 1) second_read();
      if (waits_ == 2) third_read();
    };
    return s;
  }

  int waits() const { return waits_; }

 private:
  // Machine-wide counters: 200 ticks pass between reads (100 for each of
  // the two processors).
  void machine(uint64_t user, uint64_t idle) {
    proc_.write("stat", "cpu  " + std::to_string(user) + " 0 0 " + std::to_string(idle) +
                            " 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0 0 0\nbtime 1700000000\n");
  }
  void write(const FakePid& p) { proc_.write_pid(p); }
  void move(FakePid& p, uint64_t utime) {
    p.utime = utime;
    write(p);
  }

  // Interval A: the machine is half busy; the processes use what they use.
  void second_read() {
    machine(1100, 9100);
    move(node_a_, 80);       // 80% of one processor
    move(node_b_, 10);
    move(java_, 50);
    move(kernel_task_, 10);
    move(indexer_, 10);
    move(web_, 10);
    move(leaving_, 90);
  }

  // Interval B: a quarter busy; one process has ended, one has started.
  void third_read() {
    machine(1150, 9250);
    move(node_a_, 160);
    move(node_b_, 20);
    move(java_, 50);         // idle in the second interval
    move(kernel_task_, 30);
    move(indexer_, 20);
    move(web_, 20);
    proc_.remove_pid(leaving_.pid);
    write({.pid = 500, .comm = "python3", .utime = 20, .stime = 10, .start_ticks = 5000, .uid = 1000,
           .rss_kib = 10 * kMiB, .args = {"python3", "-u", "worker.py"}, .exe = "/usr/bin/python3.11"});
  }

  FakeProc proc_;
  TempDir etc_;
  fs::path home_;
  FakePid own_, web_, node_a_, node_b_, java_, leaving_, kernel_task_, indexer_;
  int waits_ = 0;
};

TEST(HealthSnapshotTest, AFakeMachine) {
  TempHome home;
  MovingMachine machine(home.home());
  const HealthFacts f = collect_health_facts_from(machine.sources());
  EXPECT_EQ(machine.waits(), 2);

  EXPECT_EQ(f.os, "linux");
  EXPECT_EQ(f.os_version, "12");
  EXPECT_EQ(f.cpu_count, 2u);
  EXPECT_EQ(f.mem_total, 8000000ull * 1024);
  EXPECT_EQ(f.mem_available, 2000000ull * 1024);
  EXPECT_EQ(f.mem_used, 6000000ull * 1024);
  EXPECT_EQ(f.swap_total, 1000000ull * 1024);
  EXPECT_EQ(f.swap_used, 750000ull * 1024);
  EXPECT_FALSE(f.compressed);
  EXPECT_FALSE(f.pressure);
  EXPECT_EQ(f.cpu_usage, 37.5f);      // samples of 50 and 25
  EXPECT_FALSE(f.load_average);       // 1- and 5-minute figures of 0
  EXPECT_EQ(f.uptime_secs, 1209600u);
  EXPECT_GT(f.collected_at, 1.6e9);
  EXPECT_GT(f.disk.total, 0u);
  EXPECT_LE(f.disk.used + f.disk.free, f.disk.total);  // blocks kept back for root are neither
  ASSERT_EQ(f.startup_items.size(), 1u);
  EXPECT_EQ(f.startup_items[0].label, "Tool");

  // Processes, not threads; the one that ended is gone, the new one is in.
  EXPECT_EQ(f.process_count, 11u);

  EXPECT_EQ(names(f.top_cpu), (std::vector<std::string>{"proj (node)", "Gradle daemon (java)", "kernel_task",
                                                          "worker.py (python3)", "clarn-desktop", "mdworker"}));
  const AppUsage* node = find_app(f.top_cpu, "proj (node)");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->processes, 2u);
  EXPECT_EQ(node->memory, 150u * kMiB * 1024);
  EXPECT_EQ(node->cpu, 90.0f);
  EXPECT_EQ(node->cpu_sustained, 90.0f);
  EXPECT_EQ(node->path, "/usr/bin/node");
  EXPECT_FALSE(node->system);  // the user's own, though its executable is in /usr
  const AppUsage* java = find_app(f.top_cpu, "Gradle daemon (java)");
  ASSERT_TRUE(java);
  EXPECT_EQ(java->processes, 1u);
  EXPECT_EQ(java->memory, 500u * kMiB * 1024);
  EXPECT_EQ(java->cpu, 25.0f);  // 50 then 0
  EXPECT_EQ(java->cpu_sustained, 0.0f);
  EXPECT_FALSE(java->system);
  const AppUsage* worker = find_app(f.top_cpu, "worker.py (python3)");
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->cpu, 15.0f);  // no first sample; charged its 30 ticks in the second

  EXPECT_EQ(names(f.top_memory),
            (std::vector<std::string>{"Gradle daemon (java)", "proj (node)", "clarn-desktop", "worker.py (python3)",
                                      "sshd", "a) (b", "kernel_task", "kthreadd"}));
  EXPECT_EQ(find_app(f.top_memory, "sshd")->system, true);  // another user's
  const AppUsage* own = find_app(f.top_memory, "clarn-desktop");
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->system);
  EXPECT_TRUE(own->own);
  EXPECT_EQ(own->processes, 2u);  // with its window's web process
  EXPECT_EQ(own->memory, 100u * kMiB * 1024);
  EXPECT_EQ(own->cpu, 10.0f);
  EXPECT_EQ(own->path, "/opt/clarn/clarn-desktop");
  EXPECT_FALSE(find_app(f.top_memory, "leaving"));

  EXPECT_EQ(f.signs.spotlight_cpu, 10.0f);
  EXPECT_EQ(f.signs.kernel_task_cpu, 15.0f);
  EXPECT_FALSE(f.signs.time_machine_running);
  EXPECT_FALSE(f.signs.thermal);
  EXPECT_FALSE(f.signs.cpu_speed_limit);
}

// Who is an app on a Linux desktop: one busy process that holds most of
// the memory, beside the program itself, on a machine short of memory.
// The user's own programs are apps wherever they are installed and get
// the advice to quit them; the desktop session's programs, other users'
// daemons and process 1 are the system; the program's own window process
// belongs to the program and gets no advice at all.
enum class Advice { Quit, System, None };

struct BusyCase {
  std::string name;
  FakePid process;  // pid 200 unless it says otherwise
  std::string label;
  bool system;
  Advice advice;
};

// Names the case in test listings (instead of its bytes).
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class BusyProcessTest : public testing::TestWithParam<BusyCase> {};

// A process of a fake machine and the clock ticks it runs in each of the
// two measured intervals (100 ticks are a whole processor).
struct Running {
  FakePid process;
  uint64_t ticks = 0;
};

// Two processors, the machine as a whole half busy, short of memory, with
// the program itself (process 100 of user 1000) beside the given processes.
HealthFacts snapshot_of(std::vector<Running> running, const fs::path& home) {
  FakeProc proc;
  TempDir etc;
  proc.write("meminfo", "MemTotal: 8000000 kB\nMemAvailable: 240000 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
  auto machine = [&](uint64_t busy_ticks, uint64_t idle) {
    proc.write("stat", "cpu  " + std::to_string(busy_ticks) + " 0 0 " + std::to_string(idle) +
                           " 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0 0 0\n");
  };
  machine(1000, 9000);
  proc.write_pid({.pid = 100, .comm = "clarn-desktop", .uid = 1000, .rss_kib = 40 * kMiB,
                  .args = {"/opt/clarn/clarn-desktop"}, .exe = "/opt/clarn/clarn-desktop"});
  for (const auto& r : running) proc.write_pid(r.process);
  HealthSources sources;
  sources.proc_root = proc.root();
  sources.etc_root = etc.path();
  sources.home = home;
  sources.own_pid = 100;
  int waits = 0;
  sources.wait = [&](std::chrono::milliseconds) {
    ++waits;
    machine(1000 + 100 * waits, 9000 + 100 * waits);
    for (auto& r : running) {
      if (r.ticks == 0) continue;
      r.process.utime += r.ticks;
      proc.write_pid(r.process);
    }
  };
  return collect_health_facts_from(sources);
}

// The busy process runs a whole processor in each interval.
HealthFacts snapshot_with(FakePid process, const fs::path& home) { return snapshot_of({{process, 100}}, home); }

TEST_P(BusyProcessTest, IsAnAppOrTheSystem) {
  const BusyCase& c = GetParam();
  TempHome home;
  const HealthFacts f = snapshot_with(c.process, home.home());
  const AppUsage* busy = find_app(f.top_cpu, c.label);
  ASSERT_TRUE(busy) << testing::PrintToString(names(f.top_cpu));
  EXPECT_EQ(busy->cpu_sustained, 100.0f);
  EXPECT_EQ(busy->system, c.system);
  EXPECT_EQ(busy->own, c.advice == Advice::None);

  const std::vector<HealthFinding> findings = diagnose_health(f);
  std::vector<const HealthFinding*> hogs;
  const HealthFinding* memory = nullptr;
  for (const auto& finding : findings) {
    if (finding.id == "cpu-hog") hogs.push_back(&finding);
    if (finding.id == "memory") memory = &finding;
  }
  ASSERT_TRUE(memory);
  const std::string quit_en = "Quit what you don't need right now, starting with " + c.label +
                              ". Close browser tabs you don't use. A restart clears the swap.";
  switch (c.advice) {
    case Advice::Quit:
      ASSERT_EQ(hogs.size(), 1u);
      EXPECT_EQ(hogs[0]->title.en, c.label + " is using a lot of CPU");
      EXPECT_EQ(hogs[0]->apps, std::vector<std::string>{c.label});
      EXPECT_EQ(hogs[0]->suggestion.en, "If you aren't using " + c.label +
                                            " for something heavy right now, quit it or check it in Activity Monitor.");
      EXPECT_EQ(hogs[0]->suggestion.vi, "Nếu bạn không đang dùng " + c.label +
                                            " cho việc nặng, hãy thoát nó hoặc xem trong Activity Monitor.");
      EXPECT_EQ(memory->suggestion.en, quit_en);
      break;
    case Advice::System:
      ASSERT_EQ(hogs.size(), 1u);
      // Another user's app is named with its owner.
      EXPECT_EQ(hogs[0]->title.en,
                (busy->user ? c.label + " (" + *busy->user + ")" : c.label) + " is using a lot of CPU");
      EXPECT_EQ(busy->user.has_value(), c.process.uid != 1000u);
      EXPECT_EQ(hogs[0]->suggestion.en,
                "It's part of the system; it usually calms down by itself. If it doesn't, restart.");
      EXPECT_EQ(memory->suggestion.en, "Quit apps you aren't using, then restart if it stays slow.");
      break;
    case Advice::None:
      EXPECT_TRUE(hogs.empty());
      EXPECT_EQ(memory->suggestion.en, "Quit apps you aren't using, then restart if it stays slow.");
      break;
  }
}

FakePid busy(std::string comm, std::vector<std::string> args, std::optional<std::string> exe,
             std::optional<uint32_t> uid = 1000) {
  return {.pid = 200, .comm = std::move(comm), .uid = uid, .rss_kib = 900 * kMiB, .args = std::move(args),
          .exe = std::move(exe)};
}

FakePid with_parent(FakePid p, uint32_t ppid) {
  p.ppid = ppid;
  return p;
}

FakePid with_pid(FakePid p, uint32_t pid) {
  p.pid = pid;
  return p;
}

const std::string kWebProcess = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess";

INSTANTIATE_TEST_SUITE_P(
    LinuxDesktop, BusyProcessTest,
    testing::Values(
        // The user's own programs, wherever the system installed them.
        BusyCase{"yes", busy("yes", {"yes"}, "/usr/bin/yes"), "yes", false, Advice::Quit},
        BusyCase{"python_burner", busy("python3", {"/usr/bin/python3", "/home/u/burner.py"}, "/usr/bin/python3.11"),
                 "burner.py (python3)", false, Advice::Quit},
        BusyCase{"browser", busy("firefox-esr", {"/usr/lib/firefox-esr/firefox-esr"}, "/usr/lib/firefox-esr/firefox-esr"),
                 "firefox-esr", false, Advice::Quit},
        BusyCase{"long_name", busy("gnome-text-edit", {"/usr/bin/gnome-text-editor"}, "/usr/bin/gnome-text-editor"),
                 "gnome-text-editor", false, Advice::Quit},
        BusyCase{"another_programs_web_process", busy("WebKitWebProces", {kWebProcess, "7", "12"}, kWebProcess),
                 "WebKitWebProcess", false, Advice::Quit},
        // The desktop session.
        BusyCase{"shell", busy("gnome-shell", {"/usr/bin/gnome-shell"}, "/usr/bin/gnome-shell"), "gnome-shell",
                 true, Advice::System},
        BusyCase{"display_server", busy("Xorg", {"/usr/lib/xorg/Xorg", "vt2"}, "/usr/lib/xorg/Xorg"), "Xorg", true,
                 Advice::System},
        BusyCase{"sound_server", busy("pipewire", {"/usr/bin/pipewire"}, "/usr/bin/pipewire"), "pipewire", true,
                 Advice::System},
        BusyCase{"settings_daemon", busy("gsd-housekeepin", {"/usr/libexec/gsd-housekeeping"}, std::nullopt),
                 "gsd-housekeeping", true, Advice::System},
        BusyCase{"indexer", busy("tracker-miner-f", {"/usr/libexec/tracker-miner-fs-3"}, std::nullopt),
                 "tracker-miner-fs-3", true, Advice::System},
        BusyCase{"portal", busy("xdg-desktop-por", {"/usr/libexec/xdg-desktop-portal-gnome"}, std::nullopt),
                 "xdg-desktop-portal-gnome", true, Advice::System},
        BusyCase{"service_manager", busy("systemd", {"/lib/systemd/systemd", "--user"}, "/usr/lib/systemd/systemd"),
                 "systemd", true, Advice::System},
        // Other users' daemons and process 1.
        BusyCase{"other_users_daemon", busy("postgres", {"/usr/lib/postgresql/15/bin/postgres"}, std::nullopt, 115),
                 "postgres", true, Advice::System},
        BusyCase{"root_daemon", busy("dockerd", {"/usr/sbin/dockerd"}, std::nullopt, 0), "dockerd", true,
                 Advice::System},
        BusyCase{"process_1", with_pid(busy("tini", {"/usr/bin/tini", "--"}, "/usr/bin/tini"), 1), "tini", true,
                 Advice::System},
        // The program's own window process.
        BusyCase{"own_web_process", with_parent(busy("WebKitWebProces", {kWebProcess, "7", "12"}, kWebProcess), 100),
                 "clarn-desktop", false, Advice::None}),
    test::ParamNameOf());

// Processes of one label run by the user and by other users: each owner's
// processes form an app of their own, summed from them alone, and the
// user's own app is the user's (no system app, the advice to quit it)
// whatever other users run under the same name.
struct OwnedApp {
  std::string key;
  std::string name;
  uint64_t processes;
  uint64_t memory_mib;
  float cpu;
  bool system;
  std::optional<std::string> user;
  std::optional<std::string> path;
};

struct OwnersCase {
  std::string name;
  std::vector<Running> running;
  std::vector<OwnedApp> apps;  // every app of the snapshot but the program
  // The "cpu-hog" findings in order: the app's key and the advice.
  std::vector<std::pair<std::string, Advice>> hogs;
};

void PrintTo(const OwnersCase& c, std::ostream* os) { *os << c.name; }

class AppOwnersTest : public testing::TestWithParam<OwnersCase> {};

TEST_P(AppOwnersTest, EachOwnerHasAppsOfItsOwn) {
  const OwnersCase& c = GetParam();
  TempHome home;
  const HealthFacts f = snapshot_of(c.running, home.home());

  std::vector<std::string> keys;
  for (const auto& app : f.top_memory) {
    if (!app.own) keys.push_back(app.key);
  }
  std::vector<std::string> expected_keys;
  for (const auto& app : c.apps) expected_keys.push_back(app.key);
  std::sort(keys.begin(), keys.end());
  std::sort(expected_keys.begin(), expected_keys.end());
  EXPECT_EQ(keys, expected_keys);
  for (const auto& want : c.apps) {
    SCOPED_TRACE(want.key);
    const auto got = std::find_if(f.top_memory.begin(), f.top_memory.end(),
                                  [&](const AppUsage& a) { return a.key == want.key; });
    ASSERT_NE(got, f.top_memory.end());
    EXPECT_EQ(got->name, want.name);
    EXPECT_EQ(got->processes, want.processes);
    EXPECT_EQ(got->memory, want.memory_mib * kMiB * 1024);
    EXPECT_EQ(got->cpu, want.cpu);
    EXPECT_EQ(got->cpu_sustained, want.cpu);
    EXPECT_EQ(got->system, want.system);
    EXPECT_EQ(got->user, want.user);
    EXPECT_EQ(got->path, want.path);
  }

  std::vector<std::pair<std::string, Advice>> hogs;
  for (const auto& finding : diagnose_health(f)) {
    if (finding.id != "cpu-hog") continue;
    ASSERT_EQ(finding.apps.size(), 1u);
    const auto app = std::find_if(f.top_cpu.begin(), f.top_cpu.end(),
                                  [&](const AppUsage& a) { return a.key == finding.apps[0]; });
    ASSERT_NE(app, f.top_cpu.end()) << finding.apps[0];
    // Another user's app is named with its owner.
    EXPECT_EQ(finding.title.en, (app->user ? app->name + " (" + *app->user + ")" : app->name) + " is using a lot of CPU");
    const std::string quit = "If you aren't using " + app->name +
                             " for something heavy right now, quit it or check it in Activity Monitor.";
    const std::string system = "It's part of the system; it usually calms down by itself. If it doesn't, restart.";
    EXPECT_TRUE(finding.suggestion.en == quit || finding.suggestion.en == system) << finding.suggestion.en;
    hogs.emplace_back(finding.apps[0], finding.suggestion.en == quit ? Advice::Quit : Advice::System);
  }
  EXPECT_EQ(hogs, c.hogs);
}

// `count` processes of one program, from process id `first` on.
std::vector<Running> processes(uint32_t first, int count, FakePid p, uint64_t ticks) {
  std::vector<Running> out;
  for (int i = 0; i < count; ++i) {
    p.pid = first + static_cast<uint32_t>(i);
    out.push_back({p, ticks});
  }
  return out;
}

std::vector<Running> joined(std::initializer_list<std::vector<Running>> parts) {
  std::vector<Running> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

FakePid yes_of(std::optional<uint32_t> uid, std::string exe = "/usr/bin/yes") {
  return {.comm = "yes", .uid = uid, .rss_kib = 1 * kMiB, .args = {"yes"}, .exe = std::move(exe)};
}

FakePid sleep_of(std::optional<uint32_t> uid, uint64_t rss_mib = 1) {
  return {.comm = "sleep", .uid = uid, .rss_kib = rss_mib * kMiB, .args = {"sleep", "3600"}, .exe = "/usr/bin/sleep"};
}

// A user id that no user database names.
constexpr uint32_t kNobodyKnown = 3999999999u;

INSTANTIATE_TEST_SUITE_P(
    MixedUsers, AppOwnersTest,
    testing::Values(
        // The user's three burners and root's one: two apps; the user's is
        // the user's own, with the advice to quit it, root's the system's.
        OwnersCase{"burners_of_the_user_and_of_root",
                   joined({processes(200, 3, yes_of(1000), 100), processes(300, 1, yes_of(0), 100)}),
                   {{"yes", "yes", 3, 3, 300.0f, false, std::nullopt, "/usr/bin/yes"},
                    {"@0:yes", "yes", 1, 1, 100.0f, true, "root", "/usr/bin/yes"}},
                   {{"yes", Advice::Quit}, {"@0:yes", Advice::System}}},
        // Root's process listed first, from another folder, and busier:
        // the user's app keeps its own path, count and use, and is advised
        // about first.
        OwnersCase{"roots_busier_burner_listed_first",
                   joined({processes(50, 1, yes_of(0), 150), processes(200, 3, yes_of(1000, "/home/u/bin/yes"), 40)}),
                   {{"yes", "yes", 3, 3, 120.0f, false, std::nullopt, "/home/u/bin/yes"},
                    {"@0:yes", "yes", 1, 1, 150.0f, true, "root", "/usr/bin/yes"}},
                   {{"yes", Advice::Quit}, {"@0:yes", Advice::System}}},
        // Only root's burner hogs a core: the user's idle processes of the
        // same name get no finding and stay the user's.
        OwnersCase{"only_roots_burner_is_busy",
                   joined({processes(200, 3, yes_of(1000), 0), processes(300, 1, yes_of(0), 100)}),
                   {{"yes", "yes", 3, 3, 0.0f, false, std::nullopt, "/usr/bin/yes"},
                    {"@0:yes", "yes", 1, 1, 100.0f, true, "root", "/usr/bin/yes"}},
                   {{"@0:yes", Advice::System}}},
        // The user's 200 sleepers beside root's, another user's and one
        // whose owner could not be read.
        OwnersCase{"sleepers_of_four_owners",
                   joined({processes(1000, 200, sleep_of(1000), 0), processes(300, 1, sleep_of(0, 5), 0),
                           processes(301, 2, sleep_of(kNobodyKnown, 7), 0), processes(303, 1, sleep_of(std::nullopt), 0)}),
                   {{"sleep", "sleep", 200, 200, 0.0f, false, std::nullopt, "/usr/bin/sleep"},
                    {"@0:sleep", "sleep", 1, 5, 0.0f, true, "root", "/usr/bin/sleep"},
                    {"@" + std::to_string(kNobodyKnown) + ":sleep", "sleep", 2, 14, 0.0f, true,
                     std::to_string(kNobodyKnown), "/usr/bin/sleep"},
                    {"@?:sleep", "sleep", 1, 1, 0.0f, true, std::nullopt, "/usr/bin/sleep"}},
                   {}}),
    test::ParamNameOf());

// The two advice slots beside root's work: the user's own hogs take them
// first, however busier root's processes are; root's fill only the slots
// the user's leave, named with their owner and given the system's advice,
// never the advice to quit them.
struct SlotsCase {
  std::string name;
  std::size_t own;     // how many of the user's hogs run
  std::size_t system;  // how many of root's, each busier than any of the user's
  // The "cpu-hog" findings in order: the app's key, the title, the advice.
  std::vector<std::tuple<std::string, std::string, Advice>> hogs;
};

void PrintTo(const SlotsCase& c, std::ostream* os) { *os << c.name; }

class AdviceSlotsTest : public testing::TestWithParam<SlotsCase> {};

TEST_P(AdviceSlotsTest, TheUsersOwnAppsComeFirst) {
  const SlotsCase& c = GetParam();
  // The user's, least busy last: `yes` keeps 164% of a processor.
  const std::vector<Running> users = {
      {{.pid = 200, .comm = "yes", .uid = 1000, .rss_kib = 1 * kMiB, .args = {"yes"}, .exe = "/usr/bin/yes"}, 164},
      {{.pid = 201, .comm = "python3", .uid = 1000, .rss_kib = 9 * kMiB,
        .args = {"/usr/bin/python3", "/home/u/burner.py"}, .exe = "/usr/bin/python3.11"},
       130},
      {{.pid = 202, .comm = "gzip", .uid = 1000, .rss_kib = 2 * kMiB, .args = {"gzip", "-9"}, .exe = "/usr/bin/gzip"},
       90}};
  const std::vector<Running> roots = {
      {{.pid = 300, .comm = "yes", .uid = 0, .rss_kib = 1 * kMiB, .args = {"yes"}, .exe = "/usr/bin/yes"}, 300},
      {{.pid = 301, .comm = "dockerd", .uid = 0, .rss_kib = 80 * kMiB, .args = {"/usr/sbin/dockerd"},
        .exe = "/usr/sbin/dockerd"},
       250}};
  std::vector<Running> running(users.begin(), users.begin() + static_cast<std::ptrdiff_t>(c.own));
  running.insert(running.end(), roots.begin(), roots.begin() + static_cast<std::ptrdiff_t>(c.system));
  TempHome home;
  const HealthFacts f = snapshot_of(running, home.home());

  const std::string system = "It's part of the system; it usually calms down by itself. If it doesn't, restart.";
  std::vector<std::tuple<std::string, std::string, Advice>> hogs;
  for (const auto& finding : diagnose_health(f)) {
    if (finding.id != "cpu-hog") continue;
    ASSERT_EQ(finding.apps.size(), 1u);
    const auto app = std::find_if(f.top_cpu.begin(), f.top_cpu.end(),
                                  [&](const AppUsage& a) { return a.key == finding.apps[0]; });
    ASSERT_NE(app, f.top_cpu.end()) << finding.apps[0];
    const std::string quit = "If you aren't using " + app->name +
                             " for something heavy right now, quit it or check it in Activity Monitor.";
    EXPECT_TRUE(finding.suggestion.en == quit || finding.suggestion.en == system) << finding.suggestion.en;
    // Root's apps are the system's and never advised to be quit.
    EXPECT_EQ(finding.suggestion.en == system, app->system) << finding.apps[0];
    hogs.emplace_back(finding.apps[0], finding.title.en, finding.suggestion.en == quit ? Advice::Quit : Advice::System);
  }
  EXPECT_EQ(hogs, c.hogs);
}

const std::tuple<std::string, std::string, Advice> kUsersYes{"yes", "yes is using a lot of CPU", Advice::Quit};
const std::tuple<std::string, std::string, Advice> kUsersBurner{
    "burner.py (python3)", "burner.py (python3) is using a lot of CPU", Advice::Quit};
const std::tuple<std::string, std::string, Advice> kRootsYes{"@0:yes", "yes (root) is using a lot of CPU",
                                                             Advice::System};
const std::tuple<std::string, std::string, Advice> kRootsDaemon{"@0:dockerd", "dockerd (root) is using a lot of CPU",
                                                                Advice::System};

INSTANTIATE_TEST_SUITE_P(
    BesideRootsWork, AdviceSlotsTest,
    testing::Values(SlotsCase{"none", 0, 0, {}},
                    SlotsCase{"only_one_of_roots", 0, 1, {kRootsYes}},
                    SlotsCase{"only_two_of_roots", 0, 2, {kRootsYes, kRootsDaemon}},
                    SlotsCase{"one_of_the_users", 1, 0, {kUsersYes}},
                    SlotsCase{"one_of_the_users_beside_one_of_roots", 1, 1, {kUsersYes, kRootsYes}},
                    SlotsCase{"one_of_the_users_beside_two_of_roots", 1, 2, {kUsersYes, kRootsYes}},
                    SlotsCase{"two_of_the_users", 2, 0, {kUsersYes, kUsersBurner}},
                    SlotsCase{"two_of_the_users_beside_one_of_roots", 2, 1, {kUsersYes, kUsersBurner}},
                    SlotsCase{"two_of_the_users_beside_two_of_roots", 2, 2, {kUsersYes, kUsersBurner}},
                    SlotsCase{"three_of_the_users", 3, 0, {kUsersYes, kUsersBurner}},
                    SlotsCase{"three_of_the_users_beside_one_of_roots", 3, 1, {kUsersYes, kUsersBurner}},
                    SlotsCase{"three_of_the_users_beside_two_of_roots", 3, 2, {kUsersYes, kUsersBurner}}),
    test::ParamNameOf());

TEST(HealthSnapshotTest, WithoutItsOwnProcessEveryAppIsASystemOne) {
  TempHome home;
  MovingMachine machine(home.home());
  const HealthFacts f = collect_health_facts_from(machine.sources(/*own_pid=*/12345));
  ASSERT_FALSE(f.top_memory.empty());
  for (const auto& app : f.top_memory) EXPECT_TRUE(app.system) << app.name;
}

TEST(HealthSnapshotTest, NothingToRead) {
  TempDir empty;
  HealthSources s;
  s.proc_root = empty / "proc";
  s.etc_root = empty / "etc";
  s.home = empty / "home";
  const HealthFacts f = collect_health_facts_from(s);
  EXPECT_EQ(f.mem_total, 0u);
  EXPECT_EQ(f.mem_used, 0u);
  EXPECT_EQ(f.cpu_count, 0u);
  EXPECT_EQ(f.cpu_usage, 0.0f);
  EXPECT_EQ(f.process_count, 0u);
  EXPECT_TRUE(f.top_memory.empty());
  EXPECT_TRUE(f.top_cpu.empty());
  EXPECT_TRUE(f.startup_items.empty());
  EXPECT_FALSE(f.os_version);
  EXPECT_FALSE(f.load_average);
  EXPECT_EQ(f.uptime_secs, 0u);
  EXPECT_TRUE(std::signbit(f.signs.spotlight_cpu));  // the sum starts at negative zero
  EXPECT_EQ(dump_compact(to_json(f.signs)),
            R"({"spotlightCpu":-0.0,"timeMachineRunning":false,"kernelTaskCpu":null,"thermal":null,)"
            R"("cpuSpeedLimit":null})");
}

TEST(HealthSnapshotTest, LoadAverageAndOsVersion) {
  struct Load {
    const char* text;
    std::optional<std::array<double, 3>> loads;
  } loads[] = {
      {"0.00 0.00 1.50 1/1 1\n", std::nullopt},
      {"0.01 0.00 0.00 1/1 1\n", std::array<double, 3>{0.01, 0, 0}},
      {"0.00 0.02 0.00 1/1 1\n", std::array<double, 3>{0, 0.02, 0}},
      {"garbage\n", std::nullopt},
  };
  for (const auto& c : loads) {
    SCOPED_TRACE(c.text);
    FakeProc proc;
    proc.write("loadavg", c.text);
    HealthSources s;
    s.proc_root = proc.root();
    s.etc_root = proc.root();
    s.home = proc.root();
    EXPECT_EQ(collect_health_facts_from(s).load_average, c.loads);
  }

  struct Os {
    const char* os_release;
    const char* lsb_release;
    std::optional<std::string> version;
  } versions[] = {
      {"NAME=x\nVERSION_ID=\"12\"\nVERSION_ID=13\n", "DISTRIB_RELEASE=1\n", "12"},
      {"NAME=sid\n", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=\"22.04\"\n", "22.04"},
      {"", "", std::nullopt},
      {" VERSION_ID=1\n", "", std::nullopt},  // the line must begin with the key
      {"VERSION_ID=\n", "DISTRIB_RELEASE=5", ""},
      {"VERSION_ID=\"1\"0\"\n", "", "10"},  // every double quote goes
  };
  for (const auto& c : versions) EXPECT_EQ(parse_os_version(c.os_release, c.lsb_release), c.version);
}

// A view of the real /proc that lists only the given processes: the
// machine-wide files and each process's folder are links into /proc, so
// every figure is the kernel's own, while the other processes of a shared
// machine, however busy, are not in the list.
class ProcView {
 public:
  explicit ProcView(const std::vector<int>& pids) {
    for (const char* file : {"meminfo", "stat", "loadavg", "uptime"})
      fs::create_symlink(fs::path("/proc") / file, dir_ / file);
    for (int pid : pids) fs::create_symlink("/proc/" + std::to_string(pid), dir_ / std::to_string(pid));
  }
  const fs::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

TEST(HealthSnapshotRealTest, TheRealMachine) {
  TempHome home;
  const fs::path script = test::write_file(home.root() / "burner.py", "while True:\n    pass\n");
  // Three busy processes of one script, run by this test's own user from
  // /usr/bin, form one app of that user.
  std::vector<std::unique_ptr<test::BackgroundProcess>> burners;
  std::vector<int> pids = {getpid()};
  for (int i = 0; i < 3; ++i) {
    burners.push_back(std::make_unique<test::BackgroundProcess>(std::vector<std::string>{"/usr/bin/python3", script.string()}));
    pids.push_back(burners.back()->pid());
  }
  for (const auto& b : burners) {
    ASSERT_TRUE(test::wait_until([&] {
      const auto dir = PidDir::open("/proc", static_cast<uint32_t>(b->pid()));
      const auto stat = dir ? dir->stat() : std::nullopt;
      return stat && stat->comm == "python3" && dir->cmdline().value_or(std::vector<std::string>{}).size() == 2;
    }));
  }

  // The whole machine, as the program reads it.
  const auto start = std::chrono::steady_clock::now();
  const HealthFacts f = collect_health_facts();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));

  EXPECT_EQ(f.os, "linux");
  EXPECT_GT(f.mem_total, 0u);
  EXPECT_EQ(f.mem_used + f.mem_available, f.mem_total);
  EXPECT_LE(f.swap_used, f.swap_total);
  EXPECT_EQ(f.cpu_count, static_cast<uint64_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GT(f.cpu_usage, 0.0f);
  EXPECT_LE(f.cpu_usage, 100.0f);
  EXPECT_GT(f.uptime_secs, 0u);
  EXPECT_GT(f.process_count, 3u);
  EXPECT_LE(f.disk.used + f.disk.free, f.disk.total);
  EXPECT_GT(f.disk.free, 0u);
  EXPECT_LE(f.top_memory.size(), 8u);
  EXPECT_LE(f.top_cpu.size(), 8u);
  EXPECT_TRUE(f.startup_items.empty());
  EXPECT_FALSE(f.compressed);
  EXPECT_FALSE(f.pressure);
  EXPECT_FALSE(f.signs.kernel_task_cpu);

  // The burners among this test's own processes alone, read from the
  // kernel's figures, and found by name: what else runs does not change
  // them. A busy machine may give them no processor for the whole of one of
  // the check's intervals, so the check is taken again until it has seen
  // them at work in both; a check that never sees them so fails at the
  // limit.
  const ProcView view(pids);
  HealthSources sources = system_health_sources();
  sources.proc_root = view.root();
  HealthFacts mine;
  const AppUsage* burner = nullptr;
  EXPECT_TRUE(test::wait_until([&] {
    mine = collect_health_facts_from(sources);
    burner = find_app(mine.top_memory, "burner.py (python3)");
    return burner && burner->cpu_sustained > 0.0f;
  })) << "the burners were never seen at work";
  ASSERT_TRUE(burner) << testing::PrintToString(names(mine.top_memory));
  EXPECT_EQ(mine.process_count, 4u);
  EXPECT_EQ(mine.cpu_count, f.cpu_count);
  EXPECT_EQ(burner->processes, 3u);
  EXPECT_GE(burner->cpu, burner->cpu_sustained);
  EXPECT_TRUE(find_app(mine.top_cpu, burner->name)) << testing::PrintToString(names(mine.top_cpu));
  EXPECT_GT(burner->memory, 0u);
  EXPECT_EQ(burner->path.value_or("").find("/usr/bin/python3"), 0u);
  EXPECT_FALSE(burner->system);  // the user's own, from /usr/bin
  // This test program is the program here, named in full although its
  // name is longer than the kernel keeps.
  const std::string own_name = fs::read_symlink("/proc/self/exe").filename().string();
  ASSERT_GT(own_name.size(), kCommBytes);
  const AppUsage* own = find_app(mine.top_memory, own_name);
  ASSERT_TRUE(own) << testing::PrintToString(names(mine.top_memory));
  EXPECT_TRUE(own->own);
  EXPECT_EQ(mine.top_memory.size(), 2u);
}

}  // namespace
}  // namespace clarn
