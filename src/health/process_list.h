#pragma once
// The process list of the health snapshot, read from a /proc folder: one
// entry per process (not per thread), with its processor use over the time
// since the previous read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "health/apps.h"
#include "system/proc_machine.h"

namespace clarn {

class ProcessListReader {
 public:
  explicit ProcessListReader(std::filesystem::path proc_root);

  // Processor use since the previous read: the whole machine's, in percent
  // of all processors, and each process's, in percent of one processor (a
  // process first seen now is charged all its time, since it started after
  // the previous read). The first read only sets the starting point and
  // gives 0 everywhere.
  struct CpuUse {
    float machine = 0;
    std::unordered_map<uint32_t, float> by_pid;
  };
  CpuUse read_cpu();

  // The same read, with every process's name, arguments, executable, user
  // and memory as well. Processes that end during the read are left out.
  struct FullRead {
    float machine = 0;
    std::vector<ProcessEntry> entries;
  };
  FullRead read_full();

  // Logical processors of the last read.
  uint64_t cpu_count() const { return cpu_count_; }

 private:
  // The counters of one process at one read; the start tick tells a new
  // process that was given an old id from the one that had it.
  struct Counters {
    uint64_t start_ticks = 0;
    uint64_t cpu_ticks = 0;
  };
  struct MachineStep {
    float busy = 0;
    double elapsed_ticks = 0;  // per processor
  };
  struct Read {
    ProcessEntry entry;
    Counters counters;
  };
  MachineStep step_machine();
  std::optional<Read> read_process(uint32_t pid, uint64_t page) const;
  void keep(std::unordered_map<uint32_t, Counters> current);
  float process_use(uint32_t pid, const Counters& now, double elapsed_ticks) const;

  std::filesystem::path proc_root_;
  std::optional<CpuTimes> machine_;
  uint64_t cpu_count_ = 0;
  std::unordered_map<uint32_t, Counters> previous_;
  bool first_ = true;
};

}  // namespace clarn
