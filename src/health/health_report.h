#pragma once
// The records of the health check: the snapshot of the machine
// (`HealthFacts`) with its apps and startup items, the findings judged from
// it, and the report that the health view shows and the summary and quit
// commands work from. Each record has one JSON form, keys in field order.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

// How hard the system presses on memory. This platform never reports one.
enum class MemoryPressure { Normal, Warning, Critical };

std::string_view memory_pressure_name(MemoryPressure pressure);

// Signs of slowness beyond the plain figures. Most are never produced on
// this platform and stay null or false; they are written all the same.
struct HealthSigns {
  // Percent of one processor used by the indexing processes; it starts as
  // negative zero, so a machine without them reports -0.0.
  float spotlight_cpu = -0.0f;
  bool time_machine_running = false;
  std::optional<float> kernel_task_cpu;
  std::optional<std::string> thermal;
  std::optional<uint32_t> cpu_speed_limit;
  bool operator==(const HealthSigns&) const = default;
};

// One app: the processes of one owner that share a label, summed.
struct AppUsage {
  std::string key;   // unique among the apps; findings name apps by it
  std::string name;  // the label
  std::optional<std::string> bundle_id;  // always null on this platform
  std::optional<std::string> path;       // executable of the group's first process
  uint64_t memory = 0;                   // bytes
  float cpu = 0;                         // percent of one processor, mean of the two intervals
  float cpu_sustained = 0;               // the smaller of the two intervals
  uint64_t processes = 0;
  bool system = false;
  bool quittable = false;  // always false on this platform
  // The account name (else the user id) of the other user whose processes
  // these are, given to the apps of the top lists; none for the user's own
  // and for processes whose owner is unknown.
  std::optional<std::string> user{};
  // The program itself (with its window's helper processes): listed like
  // any app, but never the subject of advice to quit it. Not written.
  bool own = false;
  // The user id of the other user whose processes these are, from which
  // `user` is named. Not written.
  std::optional<uint32_t> owner{};
  bool operator==(const AppUsage&) const = default;
};

// A program that starts when the user logs in to the desktop.
struct StartupItem {
  std::string label;
  std::string scope = "autostart";
  std::optional<std::string> program;
  std::string source;  // the desktop entry's path
  bool operator==(const StartupItem&) const = default;
};

struct HealthFacts {
  std::string os = "linux";
  std::optional<std::string> os_version;
  double collected_at = 0;  // seconds since the epoch, with fraction
  uint64_t cpu_count = 0;
  uint64_t mem_total = 0;  // bytes, as the memory figures below
  uint64_t mem_used = 0;
  uint64_t mem_available = 0;
  uint64_t swap_total = 0;
  uint64_t swap_used = 0;
  std::optional<uint64_t> compressed;       // always null on this platform
  std::optional<MemoryPressure> pressure;   // always null on this platform
  float cpu_usage = 0;                      // percent of the whole machine
  std::optional<std::array<double, 3>> load_average;
  uint64_t uptime_secs = 0;
  DiskUsage disk;
  std::vector<AppUsage> top_memory;
  std::vector<AppUsage> top_cpu;
  std::vector<StartupItem> startup_items;
  HealthSigns signs;
  uint64_t process_count = 0;
  bool operator==(const HealthFacts&) const = default;
};

// How serious a finding is; the order is the order findings are shown in.
enum class Severity { Critical, Warning, Info, Ok };

// "critical", "warning", "info" or "ok".
std::string_view severity_word(Severity severity);

struct HealthFinding {
  std::string id;
  Severity severity = Severity::Ok;
  LocalizedText title;
  LocalizedText evidence;
  LocalizedText suggestion;
  std::vector<std::string> apps;      // keys of the apps it is about
  std::optional<std::string> action;  // "activityMonitor", "clean" or none
  bool operator==(const HealthFinding&) const = default;
};

struct HealthReport {
  HealthFacts facts;
  std::vector<HealthFinding> findings;
  bool operator==(const HealthReport&) const = default;
};

json to_json(const HealthSigns& signs);
json to_json(const AppUsage& app);
json to_json(const StartupItem& item);
json to_json(const HealthFacts& facts);
json to_json(const HealthFinding& finding);
json to_json(const HealthReport& report);

}  // namespace clarn
