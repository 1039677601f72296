#include "health/process_list.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/system_calls.h"
#include "system/proc_pid.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

}  // namespace

ProcessListReader::ProcessListReader(fs::path proc_root) : proc_root_(std::move(proc_root)) {}

// The machine's counters move by the ticks of every processor together, so
// the time that passed, in ticks of one processor, is their growth divided
// by the number of processors. Measuring time this way keeps the machine's
// figure and the processes' figures on one clock.
ProcessListReader::MachineStep ProcessListReader::step_machine() {
  const ProcStat stat = read_proc_stat(proc_root_);
  MachineStep step;
  if (stat.all && machine_) {
    step.busy = busy_percent(*machine_, *stat.all);
    if (stat.all->total > machine_->total)
      step.elapsed_ticks =
          static_cast<double>(stat.all->total - machine_->total) / static_cast<double>(std::max<uint64_t>(stat.cpu_count, 1));
  }
  machine_ = stat.all;
  cpu_count_ = stat.cpu_count;
  return step;
}

float ProcessListReader::process_use(uint32_t pid, const Counters& now, double elapsed_ticks) const {
  if (first_ || elapsed_ticks <= 0) return 0.0f;
  uint64_t used = now.cpu_ticks;
  const auto before = previous_.find(pid);
  if (before != previous_.end() && before->second.start_ticks == now.start_ticks)
    used = now.cpu_ticks >= before->second.cpu_ticks ? now.cpu_ticks - before->second.cpu_ticks : 0;
  return static_cast<float>(static_cast<double>(used) * 100.0 / elapsed_ticks);
}

// The counters of this read become the starting point of the next one.
void ProcessListReader::keep(std::unordered_map<uint32_t, Counters> current) {
  previous_ = std::move(current);
  first_ = false;
}

ProcessListReader::CpuUse ProcessListReader::read_cpu() {
  const MachineStep step = step_machine();
  const std::vector<uint32_t> pids = list_pids(proc_root_);
  CpuUse use;
  use.machine = step.busy;
  std::unordered_map<uint32_t, Counters> current;
  for (uint32_t pid : pids) {
    // Only the stat line is read, by its full path: the cheapest read of a
    // process, and this one is made twice per snapshot for every process.
    const auto stat = read_pid_stat(proc_root_, pid);
    if (!stat) continue;
    const Counters counters{stat->start_ticks, stat->cpu_ticks()};
    use.by_pid.emplace(pid, process_use(pid, counters, step.elapsed_ticks));
    current.emplace(pid, counters);
  }
  keep(std::move(current));
  return use;
}

// One process in full; nothing when it ended or is a thread.
std::optional<ProcessListReader::Read> ProcessListReader::read_process(uint32_t pid, uint64_t page) const {
  const auto dir = PidDir::open(proc_root_, pid);
  if (!dir) return std::nullopt;
  const auto stat = dir->stat();
  if (!stat) return std::nullopt;
  const auto status = dir->status();
  // Threads are not listed under /proc itself; an entry whose thread group
  // is another one is a thread that slipped in, counted with its process
  // already.
  if (status && status->tgid && *status->tgid != pid) return std::nullopt;
  Read read;
  read.counters = Counters{stat->start_ticks, stat->cpu_ticks()};
  ProcessEntry& entry = read.entry;
  entry.pid = pid;
  entry.ppid = stat->ppid > 0 ? static_cast<uint32_t>(stat->ppid) : 0;
  entry.args = dir->cmdline().value_or(std::vector<std::string>{});
  const auto exe = dir->exe();
  if (exe) entry.exe = exe->native();
  entry.name = shown_process_name(stat->comm, entry.args, exe);
  if (status) entry.uid = status->real_uid();
  if (status && status->vm_rss_bytes) entry.memory = *status->vm_rss_bytes;
  else entry.memory = static_cast<uint64_t>(std::max<int64_t>(stat->rss_pages, 0)) * page;
  return read;
}

ProcessListReader::FullRead ProcessListReader::read_full() {
  const MachineStep step = step_machine();
  const uint64_t page = page_size();
  const std::vector<uint32_t> pids = list_pids(proc_root_);
  FullRead full;
  full.machine = step.busy;
  std::unordered_map<uint32_t, Counters> current;
  for (uint32_t pid : pids) {
    auto read = read_process(pid, page);
    if (!read) continue;
    read->entry.cpu = process_use(read->entry.pid, read->counters, step.elapsed_ticks);
    current.emplace(read->entry.pid, read->counters);
    full.entries.push_back(std::move(read->entry));
  }
  keep(std::move(current));
  return full;
}

}  // namespace clarn
