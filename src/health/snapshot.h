#pragma once
// The health snapshot: memory and swap, processor use sampled over about a
// second, load, uptime, the home volume, the startup items and the apps
// that hold the most memory or use the most processor time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "health/health_report.h"

namespace clarn {

// Where a snapshot reads and how it waits between its process reads. The
// real one reads /proc and /etc and sleeps; tests point it at fake trees,
// and the benchmark drops the waits.
struct HealthSources {
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path etc_root = "/etc";
  // The home folder; none: the user's, or "/" when none is known.
  std::optional<std::filesystem::path> home;
  // This program's process id, whose owner is "the same user".
  uint32_t own_pid = 0;
  // Waits the given time; the real one resumes an interrupted sleep for the
  // time that is left.
  std::function<void(std::chrono::milliseconds)> wait;
};

// The sources of the running program.
HealthSources system_health_sources();

// Takes the snapshot. It never fails: figures that cannot be read are 0,
// empty or null. It takes at least 1.1 seconds (two waits of 550 ms).
HealthFacts collect_health_facts();
HealthFacts collect_health_facts_from(const HealthSources& sources);

// The operating system's version: the first "VERSION_ID=" line of
// os-release, else the first "DISTRIB_RELEASE=" line of lsb-release, double
// quotes removed; nothing when neither has one.
std::optional<std::string> parse_os_version(std::string_view os_release, std::string_view lsb_release);

}  // namespace clarn
