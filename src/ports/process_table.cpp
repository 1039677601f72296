/*
 * Builds a table of facts for a given set of pids plus the program's own, reading each process
 * from its folder under a proc root. read_process_table sorts and deduplicates the pids, reads the
 * boot time and clock tick rate once, then calls read_facts for each pid and keeps only the
 * processes it could read, keyed by pid. The own process's uid is then copied into own_uid, which
 * stays empty when the own entry is missing or its status was unreadable.
 */
#include "ports/process_table.h"

#include <unistd.h>

#include <algorithm>

#include "base/path_text.h"
#include "base/system_calls.h"
#include "base/utf8.h"
#include "model/records.h"
#include "system/proc_pid.h"

namespace clarn {

namespace {

std::optional<std::string> optional_path_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path_text(*path);
}

// One process's facts; nothing when it has ended.
std::optional<ProcessFacts> read_facts(const std::filesystem::path& proc_root, std::uint32_t pid,
                                       const std::optional<std::uint64_t>& boot_time, std::uint64_t ticks_per_second) {
  // Every read goes through the one open folder, so facts of a process that
  // ends meanwhile never mix with those of a newcomer given the same pid.
  const auto dir = PidDir::open(proc_root, pid);
  // A process whose folder or stat cannot be read is treated as ended and left out of the table.
  if (!dir) return std::nullopt;
  const auto stat = dir->stat();
  if (!stat) return std::nullopt;
  ProcessFacts p;
  p.pid = pid;
  // A missing command line counts as no arguments, so the shown name is still chosen and args
  // stays empty.
  const auto args = dir->cmdline().value_or(std::vector<std::string>{});
  const auto exe = dir->exe();
  p.name = lossy_utf8(shown_process_name(stat->comm, args, exe));
  for (const auto& arg : args) p.args.push_back(lossy_utf8(arg));
  p.exe = optional_path_text(exe);
  p.cwd = optional_path_text(dir->cwd());
  const auto status = dir->status();
  // uid stays unset when status cannot be read.
  if (status) p.uid = status->real_uid();
  p.start_ticks = stat->start_ticks;
  // Without a boot time, started_at keeps its 0, the header's "unknown".
  if (boot_time) p.started_at = start_time_secs(stat->start_ticks, *boot_time, ticks_per_second);
  // The resident size from status comes first, and the stat page count times the page size is the
  // fallback: 300 pages of 4096 bytes give 1228800. memory stays 0 when neither is known.
  if (status && status->vm_rss_bytes) {
    p.memory = *status->vm_rss_bytes;
  } else if (stat->rss_pages > 0) {
    p.memory = static_cast<std::uint64_t>(stat->rss_pages) * page_size();
  }
  return p;
}

}  // namespace

const ProcessFacts* ProcessTable::find(std::uint32_t pid) const {
  const auto it = processes.find(pid);
  return it == processes.end() ? nullptr : &it->second;
}

ProcessTable read_process_table(std::vector<std::uint32_t> pids, std::uint32_t own_pid,
                                const std::filesystem::path& proc_root) {
  // The own pid is added so own_uid can be found. Sort then unique drops repeats, so {7, 3, 7}
  // with own pid 3 becomes {3, 7}.
  pids.push_back(own_pid);
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());

  const auto boot_time = read_boot_time(proc_root);
  const auto ticks_per_second = clock_ticks_per_second();
  ProcessTable table;
  for (const auto pid : pids) {
    if (auto facts = read_facts(proc_root, pid, boot_time, ticks_per_second)) table.processes.emplace(pid, std::move(*facts));
  }
  if (const auto* own = table.find(own_pid)) table.own_uid = own->uid;
  return table;
}

}  // namespace clarn
