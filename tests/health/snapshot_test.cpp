// The health snapshot: against a fake /proc tree whose counters move while
// the snapshot waits, and against the real /proc with real busy children.
#include "health/snapshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "fake_proc.h"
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
    proc_.remove_pid(leaving_.pid);
    write({.pid = 500, .comm = "python3", .utime = 20, .stime = 10, .start_ticks = 5000, .uid = 1000,
           .rss_kib = 10 * kMiB, .args = {"python3", "-u", "worker.py"}, .exe = "/usr/bin/python3.11"});
  }

  FakeProc proc_;
  TempDir etc_;
  fs::path home_;
  FakePid own_, node_a_, node_b_, java_, leaving_, kernel_task_, indexer_;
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
  EXPECT_EQ(f.disk.used + f.disk.free, f.disk.total);
  ASSERT_EQ(f.startup_items.size(), 1u);
  EXPECT_EQ(f.startup_items[0].label, "Tool");

  // Processes, not threads; the one that ended is gone, the new one is in.
  EXPECT_EQ(f.process_count, 10u);

  EXPECT_EQ(names(f.top_cpu), (std::vector<std::string>{"proj (node)", "Gradle daemon (java)", "kernel_task",
                                                          "worker.py (python3)", "mdworker"}));
  const AppUsage* node = find_app(f.top_cpu, "proj (node)");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->processes, 2u);
  EXPECT_EQ(node->memory, 150u * kMiB * 1024);
  EXPECT_EQ(node->cpu, 90.0f);
  EXPECT_EQ(node->cpu_sustained, 90.0f);
  EXPECT_EQ(node->path, "/usr/bin/node");
  EXPECT_TRUE(node->system);  // its executable is in /usr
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
  EXPECT_EQ(find_app(f.top_memory, "clarn-desktop")->system, false);
  EXPECT_FALSE(find_app(f.top_memory, "leaving"));

  EXPECT_EQ(f.signs.spotlight_cpu, 10.0f);
  EXPECT_EQ(f.signs.kernel_task_cpu, 15.0f);
  EXPECT_FALSE(f.signs.time_machine_running);
  EXPECT_FALSE(f.signs.thermal);
  EXPECT_FALSE(f.signs.cpu_speed_limit);
}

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

TEST(HealthSnapshotRealTest, TheRealMachine) {
  TempHome home;
  const fs::path script = test::write_file(home.root() / "burner.py", "while True:\n    pass\n");
  // Three busy processes of one script form one app of about three
  // processors' use, enough to stand among the busiest on a shared machine.
  std::vector<std::unique_ptr<test::BackgroundProcess>> burners;
  for (int i = 0; i < 3; ++i)
    burners.push_back(std::make_unique<test::BackgroundProcess>(std::vector<std::string>{"/usr/bin/python3", script.string()}));
  for (const auto& b : burners) {
    ASSERT_TRUE(test::wait_until([&] {
      const auto dir = PidDir::open("/proc", static_cast<uint32_t>(b->pid()));
      const auto stat = dir ? dir->stat() : std::nullopt;
      return stat && stat->comm == "python3" && dir->cmdline().value_or(std::vector<std::string>{}).size() == 2;
    }));
  }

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
  EXPECT_EQ(f.disk.used + f.disk.free, f.disk.total);
  EXPECT_LE(f.top_memory.size(), 8u);
  EXPECT_LE(f.top_cpu.size(), 8u);
  EXPECT_TRUE(f.startup_items.empty());
  EXPECT_FALSE(f.compressed);
  EXPECT_FALSE(f.pressure);
  EXPECT_FALSE(f.signs.kernel_task_cpu);

  const AppUsage* burner = find_app(f.top_cpu, "burner.py (python3)");
  ASSERT_TRUE(burner) << "busiest: " << testing::PrintToString(names(f.top_cpu));
  EXPECT_EQ(burner->processes, 3u);
  EXPECT_GT(burner->cpu, 30.0f);
  EXPECT_GT(burner->memory, 0u);
  EXPECT_EQ(burner->path.value_or("").find("/usr/bin/python3"), 0u);
}

}  // namespace
}  // namespace clarn
