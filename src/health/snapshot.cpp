/*
 * Builds one health snapshot. Memory is read once, then the process list is read three times with
 * a wait before the second and third reads, giving two measured intervals of processor use. The
 * processes are grouped into apps and the top apps are picked, then the signs, load, OS version,
 * time, uptime, disk and startup items are added. HealthSources supplies the /proc and /etc roots,
 * the home folder, the program's own id and the wait, so any of them can be replaced;
 * collect_health_facts uses the real system.
 */
#include "health/snapshot.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/environment.h"
#include "base/small_file.h"
#include "base/system_calls.h"
#include "disk/volume.h"
#include "health/apps.h"
#include "health/process_list.h"
#include "health/startup_items.h"
#include "system/proc_machine.h"
#include "system/proc_text.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// Each wait is long enough for the kernel's counters to give a fresh
// figure of processor use.
constexpr std::chrono::milliseconds kSampleWait{550};
// The count of apps asked of pick_top_apps for the top lists.
constexpr std::size_t kTopApps = 8;

// The macOS indexing processes; no Linux process bears these names, but
// the sign is computed all the same.
bool is_indexing_process(std::string_view name) {
  // Names are compared whole, so a name that merely starts with one of these does not count.
  for (std::string_view n : {"mds", "mdsync", "mdworker", "mds_stores", "mdbulkimport", "corespotlightd",
                             "mdworker_shared"}) {
    if (name == n) return true;
  }
  return false;
}

// Takes the first line that begins with the prefix and removes every double quote from the rest of
// that line, so VERSION_ID="22.04" gives 22.04. Later matching lines are ignored, and an empty
// value still counts as found.
std::optional<std::string> value_after(std::string_view text, std::string_view prefix) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    if (found || !line.starts_with(prefix)) return;
    std::string value(line.substr(prefix.size()));
    std::erase(value, '"');
    found = std::move(value);
  });
  return found;
}

void sleep_resuming(std::chrono::milliseconds time) {
  // The library's sleep resumes after a signal for the time that is left.
  std::this_thread::sleep_for(time);
}

}  // namespace

std::optional<std::string> parse_os_version(std::string_view os_release, std::string_view lsb_release) {
  // lsb-release is read only when os-release has no VERSION_ID line.
  if (auto version = value_after(os_release, "VERSION_ID=")) return version;
  return value_after(lsb_release, "DISTRIB_RELEASE=");
}

HealthSources system_health_sources() {
  HealthSources sources;
  sources.own_pid = static_cast<uint32_t>(getpid());
  sources.wait = sleep_resuming;
  return sources;
}

HealthFacts collect_health_facts() { return collect_health_facts_from(system_health_sources()); }

HealthFacts collect_health_facts_from(const HealthSources& sources) {
  // An explicit home wins; without one, the user's home folder is used, and "/" when that is
  // unknown.
  const fs::path home = sources.home ? *sources.home : home_dir().value_or(fs::path("/"));
  const auto wait = [&](std::chrono::milliseconds time) {
    if (sources.wait) sources.wait(time);
  };
  HealthFacts facts;

  // Memory, once, before the sampling.
  const MemInfo mem = read_meminfo(sources.proc_root);
  facts.mem_total = mem.mem_total.value_or(0);
  facts.mem_available = mem.available_or_estimate();
  facts.mem_used = facts.mem_total - facts.mem_available;
  facts.swap_total = mem.swap_total.value_or(0);
  // Free swap is capped at the total, so a free figure above the total gives 0 used instead of an
  // unsigned wrap.
  facts.swap_used = facts.swap_total - std::min(facts.swap_total, mem.swap_free.value_or(0));

  // Three reads of the process list: a starting point, then two measured
  // intervals (A and B).
  ProcessListReader reader(sources.proc_root);
  // The result of this read is discarded; it only sets the starting point for interval A.
  reader.read_cpu();
  wait(kSampleWait);
  const auto first = reader.read_cpu();
  wait(kSampleWait);
  // Interval B is read in full, so names, memory and the process set all come from this last read.
  const auto last = reader.read_full();
  facts.cpu_count = reader.cpu_count();

  std::optional<uint32_t> own_uid;
  // own_uid stays empty when the program's own pid is not among the entries.
  for (const auto& entry : last.entries) {
    if (entry.pid == sources.own_pid) own_uid = entry.uid;
  }
  std::vector<ProcessSample> samples;
  samples.reserve(last.entries.size());
  // Each process gets its interval A figure from the earlier read, looked up by pid.
  for (const auto& entry : last.entries) samples.push_back(sample_process(entry, first.by_pid, own_uid));
  group_with_the_program(samples, own_process_ids(last.entries, sources.own_pid), sources.own_pid);
  facts.process_count = samples.size();

  auto top = pick_top_apps(group_processes(samples), kTopApps);
  name_other_owners(top);
  facts.top_memory = std::move(top.top_memory);
  facts.top_cpu = std::move(top.top_cpu);

  // Starting at negative zero means the sign stays -0.0 when no indexing process is seen, matching
  // the HealthSigns default.
  float indexing = -0.0f;
  std::optional<float> kernel_task;
  for (const auto& s : samples) {
    if (is_indexing_process(s.name)) indexing += mean_of_two(s.cpu_a, s.cpu_b);
    // kernel_task_cpu gets a value only when at least one process bears that name.
    if (s.name == "kernel_task") kernel_task = kernel_task.value_or(-0.0f) + mean_of_two(s.cpu_a, s.cpu_b);
  }
  facts.signs.spotlight_cpu = round_to_tenth(indexing);
  if (kernel_task) facts.signs.kernel_task_cpu = round_to_tenth(*kernel_task);

  // The load average is kept only when the one- or five-minute figure is above zero. Otherwise it
  // stays null.
  if (const auto loads = read_loadavg(sources.proc_root); loads && ((*loads)[0] > 0 || (*loads)[1] > 0))
    facts.load_average = loads;
  facts.os = "linux";
  facts.os_version = parse_os_version(read_small_file_or_empty(sources.etc_root / "os-release"),
                                      read_small_file_or_empty(sources.etc_root / "lsb-release"));
  facts.collected_at = unix_now();

  // The machine figure is the mean of the two intervals, rounded to a tenth; for example, 12 and
  // 15 give 13.5.
  facts.cpu_usage = round_to_tenth(mean_of_two(first.machine, last.machine));

  const double uptime = read_uptime(sources.proc_root).value_or(0);
  // Uptime is cut down to whole seconds. It is 0 when it cannot be read.
  facts.uptime_secs = static_cast<uint64_t>(std::floor(uptime));
  // Disk usage is that of the volume holding the home folder.
  facts.disk = volume_usage(home);
  facts.startup_items = list_startup_items(home);
  return facts;
}

}  // namespace clarn
