// Times the health snapshot apart from its two 550 ms waits: the three
// reads of the process list, memory, load, uptime, the home volume and the
// startup items, with CHILDREN extra sleeping processes on the machine.
// Prints: processes median_ms best_ms cpu_ms (the processor time of one
// snapshot, all threads, which a busy machine does not inflate). With NAME,
// the sleepers run under that program name (through a link to sleep), so
// a name longer than the kernel's 15 bytes makes every one of them a
// process whose full name is looked up.
//   clarn-health-bench [CHILDREN] [RUNS] [NAME]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "health/snapshot.h"

namespace {

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Sleeping children in one process group, so one signal ends them all.
// `program` is the path they run sleep through.
class Sleepers {
 public:
  Sleepers(int count, const std::string& program) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid < 0) break;
      if (pid == 0) {
        setpgid(0, group_);
        execl(program.c_str(), program.c_str(), "3600", static_cast<char*>(nullptr));
        _exit(127);
      }
      if (group_ == 0) group_ = pid;
      setpgid(pid, group_);
      pids_.push_back(pid);
    }
  }
  ~Sleepers() {
    if (group_ != 0) kill(-group_, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  pid_t group_ = 0;
  std::vector<pid_t> pids_;
};

}  // namespace

int main(int argc, char** argv) {
  const int children = argc > 1 ? std::atoi(argv[1]) : 500;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const std::string name = argc > 3 ? argv[3] : "";
  std::string program = "/bin/sleep";
  std::filesystem::path folder;
  if (!name.empty()) {
    char pattern[] = "/tmp/clarn-health-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    folder = pattern;
    program = (folder / name).string();
    std::filesystem::create_symlink("/bin/sleep", program);
  }
  Sleepers sleepers(children, program);
  // Let every child reach its exec, so the reads see sleep, not a copy of us.
  usleep(500000);

  clarn::HealthSources sources = clarn::system_health_sources();
  sources.wait = nullptr;
  std::vector<double> times;
  uint64_t processes = 0;
  const double cpu_before = cpu_ms();
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const clarn::HealthFacts facts = clarn::collect_health_facts_from(sources);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    processes = facts.process_count;
  }
  const double cpu_per_run = (cpu_ms() - cpu_before) / runs;
  std::sort(times.begin(), times.end());
  std::printf("%llu %.2f %.2f %.2f\n", static_cast<unsigned long long>(processes), times[times.size() / 2],
              times.front(), cpu_per_run);
  if (!folder.empty()) std::filesystem::remove_all(folder);
  return 0;
}
