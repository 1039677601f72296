/*
 * Turns the text of /proc/meminfo, /proc/stat, /proc/loadavg and /proc/uptime into typed figures.
 * Each read_* function loads one file under the given root and hands its text to the matching
 * parse_* function, which keeps only what parses. An empty text gives absent memory fields, an
 * empty ProcStat, or nothing. Processor usage needs two ProcStat readings, whose aggregate
 * counters busy_percent compares.
 */
#include "system/proc_machine.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "base/small_file.h"
#include "system/proc_text.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

std::string read_or_empty(const fs::path& proc_root, const char* name) {
  return read_small_file_or_empty(proc_root / name);
}

// The counters of one "cpu" line: user, nice, system, idle, iowait, irq,
// softirq, steal, then guest and guest_nice, which the kernel already counts
// inside user and nice and which are therefore left out of the total.
std::optional<CpuTimes> parse_cpu_line(const std::vector<std::string_view>& words) {
  if (words.size() < 5) return std::nullopt;
  CpuTimes times;
  // Only the first eight counters after the label are summed: a line with ten gives counted 8,
  // which drops guest and guest_nice. The size check above demands at least four counters, and a
  // shorter line sums what it has.
  const std::size_t counted = std::min<std::size_t>(words.size() - 1, 8);
  for (std::size_t i = 1; i <= counted; ++i) {
    const auto value = parse_decimal<uint64_t>(words[i]);
    if (!value) return std::nullopt;
    times.total += *value;
    // Words 4 and 5 are idle and iowait; a four-counter line has no iowait, so idle is word 4
    // alone.
    if (i == 4 || i == 5) times.idle += *value;
  }
  return times;
}

}  // namespace

uint64_t MemInfo::available_or_estimate() const {
  const uint64_t total = mem_total.value_or(0);
  const uint64_t available =
      mem_available ? *mem_available : mem_free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
  // The estimate is clamped to the total; with no MemTotal line the total is 0, and so is the
  // result.
  return std::min(available, total);
}

MemInfo parse_meminfo(std::string_view text) {
  MemInfo info;
  for_each_key_line(text, [&](std::string_view key, std::string_view value) {
    // A value that is neither a plain number nor "N kB" stores nothing; a key seen twice keeps its
    // last value.
    const auto bytes = parse_kib(value);
    if (key == "MemTotal") info.mem_total = bytes;
    else if (key == "MemFree") info.mem_free = bytes;
    else if (key == "MemAvailable") info.mem_available = bytes;
    else if (key == "Buffers") info.buffers = bytes;
    else if (key == "Cached") info.cached = bytes;
    else if (key == "SwapTotal") info.swap_total = bytes;
    else if (key == "SwapFree") info.swap_free = bytes;
  });
  return info;
}

MemInfo read_meminfo(const fs::path& proc_root) { return parse_meminfo(read_or_empty(proc_root, "meminfo")); }

ProcStat parse_proc_stat(std::string_view text) {
  ProcStat stat;
  for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with("cpu")) return;
    const auto words = split_ascii_words(line);
    if (words.empty()) return;
    if (words[0] == "cpu") {
      // Only the first "cpu" line that parses is kept; a malformed one leaves `all` empty, so a
      // later "cpu" line is still tried.
      if (!stat.all) stat.all = parse_cpu_line(words);
    } else if (parse_decimal<uint32_t>(words[0].substr(3))) {
      ++stat.cpu_count;
    }
  });
  return stat;
}

ProcStat read_proc_stat(const fs::path& proc_root) { return parse_proc_stat(read_or_empty(proc_root, "stat")); }

float busy_percent(const CpuTimes& before, const CpuTimes& after) {
  // A total that stood still or went backwards gives 0 instead of wrapping the unsigned
  // difference.
  if (after.total <= before.total) return 0.0f;
  const uint64_t total = after.total - before.total;
  const uint64_t idle = after.idle > before.idle ? after.idle - before.idle : 0;
  // Clamping keeps busy between 0 and total: total 400 with idle 100 gives busy 300, so 75
  // percent.
  const uint64_t busy = idle < total ? total - idle : 0;
  return static_cast<float>(static_cast<double>(busy) * 100.0 / static_cast<double>(total));
}

std::optional<std::array<double, 3>> parse_loadavg(std::string_view text) {
  const auto words = split_ascii_words(text);
  if (words.size() < 3) return std::nullopt;
  std::array<double, 3> loads{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = parse_decimal<double>(words[i]);
    // Any of the first three words that is not a number gives nothing; the words after them are
    // ignored.
    if (!value) return std::nullopt;
    loads[i] = *value;
  }
  return loads;
}

std::optional<std::array<double, 3>> read_loadavg(const fs::path& proc_root) {
  return parse_loadavg(read_or_empty(proc_root, "loadavg"));
}

std::optional<double> parse_uptime(std::string_view text) {
  const auto words = split_ascii_words(text);
  if (words.empty()) return std::nullopt;
  const auto value = parse_decimal<double>(words[0]);
  // A negative uptime is refused.
  if (!value || *value < 0) return std::nullopt;
  return value;
}

std::optional<double> read_uptime(const fs::path& proc_root) { return parse_uptime(read_or_empty(proc_root, "uptime")); }

}  // namespace clarn
