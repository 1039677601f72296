#pragma once
// Reading the machine-wide figures under /proc: memory and swap, the
// processors' time counters, the load average and the uptime. Parsers take
// the text; readers take the /proc folder, so tests can use a fake tree.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace clarn {

// /proc/meminfo, in bytes; each figure absent when its line is.
struct MemInfo {
  std::optional<uint64_t> mem_total;
  std::optional<uint64_t> mem_free;
  std::optional<uint64_t> mem_available;
  std::optional<uint64_t> buffers;
  std::optional<uint64_t> cached;
  std::optional<uint64_t> swap_total;
  std::optional<uint64_t> swap_free;

  // MemAvailable, or on kernels without it free + buffers + page cache;
  // never more than the total, so used + available = total holds.
  uint64_t available_or_estimate() const;
};

MemInfo parse_meminfo(std::string_view text);
MemInfo read_meminfo(const std::filesystem::path& proc_root);

// The processors' time counters of /proc/stat, in clock ticks.
struct CpuTimes {
  uint64_t total = 0;  // every state, guest time counted once
  uint64_t idle = 0;   // idle and waiting for input/output
};

struct ProcStat {
  std::optional<CpuTimes> all;  // the "cpu" line: all processors together
  uint64_t cpu_count = 0;       // "cpuN" lines: the processors online
};

ProcStat parse_proc_stat(std::string_view text);
ProcStat read_proc_stat(const std::filesystem::path& proc_root);

// Percent of the time between two readings that the processors were busy,
// 0 to 100; 0 when no time passed.
float busy_percent(const CpuTimes& before, const CpuTimes& after);

// The 1-, 5- and 15-minute load averages of /proc/loadavg.
std::optional<std::array<double, 3>> parse_loadavg(std::string_view text);
std::optional<std::array<double, 3>> read_loadavg(const std::filesystem::path& proc_root);

// Seconds since boot, the first figure of /proc/uptime.
std::optional<double> parse_uptime(std::string_view text);
std::optional<double> read_uptime(const std::filesystem::path& proc_root);

}  // namespace clarn
