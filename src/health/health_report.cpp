/*
 * Turns each health record into a JSON object whose keys are camelCase forms of its fields,
 * written in field order. Nested records go through the other to_json overloads, and lists go
 * through json_list, so a report's JSON is built from the facts and findings pieces. The two enums
 * are written as words by the name functions, and a field that holds no value is still written, as
 * null, so every key is always present.
 */
#include "health/health_report.h"

namespace clarn {

std::string_view memory_pressure_name(MemoryPressure pressure) {
  switch (pressure) {
    case MemoryPressure::Normal: return "normal";
    case MemoryPressure::Warning: return "warning";
    case MemoryPressure::Critical: return "critical";
  }
  // An enum value outside the three cases, such as one cast from an integer, falls out of the
  // switch and is written as "normal".
  return "normal";
}

std::string_view severity_word(Severity severity) {
  switch (severity) {
    case Severity::Critical: return "critical";
    case Severity::Warning: return "warning";
    case Severity::Info: return "info";
    case Severity::Ok: return "ok";
  }
  // An out-of-range severity is likewise written as "ok".
  return "ok";
}

json to_json(const HealthSigns& signs) {
  json j = json::object();
  j["spotlightCpu"] = json_f32(signs.spotlight_cpu);
  j["timeMachineRunning"] = signs.time_machine_running;
  j["kernelTaskCpu"] = json_f32(signs.kernel_task_cpu);
  j["thermal"] = json_optional_text(signs.thermal);
  j["cpuSpeedLimit"] = json_optional_number(signs.cpu_speed_limit);
  return j;
}

json to_json(const AppUsage& app) {
  json j = json::object();
  j["key"] = json_text(app.key);
  j["name"] = json_text(app.name);
  j["bundleId"] = json_optional_text(app.bundle_id);
  j["path"] = json_optional_text(app.path);
  j["memory"] = app.memory;
  j["cpu"] = json_f32(app.cpu);
  j["cpuSustained"] = json_f32(app.cpu_sustained);
  j["processes"] = app.processes;
  j["system"] = app.system;
  j["quittable"] = app.quittable;
  j["user"] = json_optional_text(app.user);
  return j;
}

json to_json(const StartupItem& item) {
  json j = json::object();
  j["label"] = json_text(item.label);
  j["scope"] = json_text(item.scope);
  j["program"] = json_optional_text(item.program);
  j["source"] = json_text(item.source);
  return j;
}

json to_json(const HealthFacts& facts) {
  json j = json::object();
  j["os"] = json_text(facts.os);
  j["osVersion"] = json_optional_text(facts.os_version);
  j["collectedAt"] = json_float(facts.collected_at);
  j["cpuCount"] = facts.cpu_count;
  j["memTotal"] = facts.mem_total;
  j["memUsed"] = facts.mem_used;
  j["memAvailable"] = facts.mem_available;
  j["swapTotal"] = facts.swap_total;
  j["swapUsed"] = facts.swap_used;
  j["compressed"] = json_optional_number(facts.compressed);
  // With no pressure reported, the key holds null rather than being left out.
  j["pressure"] = facts.pressure ? json(memory_pressure_name(*facts.pressure)) : json(nullptr);
  j["cpuUsage"] = json_f32(facts.cpu_usage);
  // The three load figures become a three-element array; without them the key is null, which keeps
  // the object's shape fixed.
  if (facts.load_average) {
    json loads = json::array();
    for (double load : *facts.load_average) loads.push_back(json_float(load));
    j["loadAverage"] = std::move(loads);
  } else {
    j["loadAverage"] = nullptr;
  }
  j["uptimeSecs"] = facts.uptime_secs;
  // Disk usage is written as a nested object rather than flattened into the facts.
  j["disk"] = to_json(facts.disk);
  j["topMemory"] = json_list(facts.top_memory);
  j["topCpu"] = json_list(facts.top_cpu);
  j["startupItems"] = json_list(facts.startup_items);
  j["signs"] = to_json(facts.signs);
  j["processCount"] = facts.process_count;
  return j;
}

json to_json(const HealthFinding& finding) {
  json j = json::object();
  j["id"] = finding.id;
  j["severity"] = severity_word(finding.severity);
  j["title"] = to_json(finding.title);
  j["evidence"] = to_json(finding.evidence);
  j["suggestion"] = to_json(finding.suggestion);
  // The apps are listed by their keys only; readers find the full app records under topMemory and
  // topCpu.
  j["apps"] = json_text_list(finding.apps);
  j["action"] = json_optional_text(finding.action);
  return j;
}

json to_json(const HealthReport& report) {
  json j = json::object();
  j["facts"] = to_json(report.facts);
  // Findings keep the order they are held in, which is the display order diagnose_health gives
  // them.
  j["findings"] = json_list(report.findings);
  return j;
}

}  // namespace clarn
