#include "health/health_report.h"

namespace clarn {

namespace {

json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return lossy_utf8(*text);
}

template <typename T>
json optional_number(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

template <typename T>
json list_json(const std::vector<T>& items) {
  json list = json::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

}  // namespace

std::string_view memory_pressure_name(MemoryPressure pressure) {
  switch (pressure) {
    case MemoryPressure::Normal: return "normal";
    case MemoryPressure::Warning: return "warning";
    case MemoryPressure::Critical: return "critical";
  }
  return "normal";
}

std::string_view severity_word(Severity severity) {
  switch (severity) {
    case Severity::Critical: return "critical";
    case Severity::Warning: return "warning";
    case Severity::Info: return "info";
    case Severity::Ok: return "ok";
  }
  return "ok";
}

json to_json(const HealthSigns& signs) {
  json j = json::object();
  j["spotlightCpu"] = json_f32(signs.spotlight_cpu);
  j["timeMachineRunning"] = signs.time_machine_running;
  j["kernelTaskCpu"] = json_f32(signs.kernel_task_cpu);
  j["thermal"] = optional_text(signs.thermal);
  j["cpuSpeedLimit"] = optional_number(signs.cpu_speed_limit);
  return j;
}

json to_json(const AppUsage& app) {
  json j = json::object();
  j["key"] = lossy_utf8(app.key);
  j["name"] = lossy_utf8(app.name);
  j["bundleId"] = optional_text(app.bundle_id);
  j["path"] = optional_text(app.path);
  j["memory"] = app.memory;
  j["cpu"] = json_f32(app.cpu);
  j["cpuSustained"] = json_f32(app.cpu_sustained);
  j["processes"] = app.processes;
  j["system"] = app.system;
  j["quittable"] = app.quittable;
  return j;
}

json to_json(const StartupItem& item) {
  json j = json::object();
  j["label"] = lossy_utf8(item.label);
  j["scope"] = lossy_utf8(item.scope);
  j["program"] = optional_text(item.program);
  j["source"] = lossy_utf8(item.source);
  return j;
}

json to_json(const HealthFacts& facts) {
  json j = json::object();
  j["os"] = lossy_utf8(facts.os);
  j["osVersion"] = optional_text(facts.os_version);
  j["collectedAt"] = json_float(facts.collected_at);
  j["cpuCount"] = facts.cpu_count;
  j["memTotal"] = facts.mem_total;
  j["memUsed"] = facts.mem_used;
  j["memAvailable"] = facts.mem_available;
  j["swapTotal"] = facts.swap_total;
  j["swapUsed"] = facts.swap_used;
  j["compressed"] = optional_number(facts.compressed);
  j["pressure"] = facts.pressure ? json(memory_pressure_name(*facts.pressure)) : json(nullptr);
  j["cpuUsage"] = json_f32(facts.cpu_usage);
  if (facts.load_average) {
    json loads = json::array();
    for (double load : *facts.load_average) loads.push_back(json_float(load));
    j["loadAverage"] = std::move(loads);
  } else {
    j["loadAverage"] = nullptr;
  }
  j["uptimeSecs"] = facts.uptime_secs;
  j["disk"] = to_json(facts.disk);
  j["topMemory"] = list_json(facts.top_memory);
  j["topCpu"] = list_json(facts.top_cpu);
  j["startupItems"] = list_json(facts.startup_items);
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
  json apps = json::array();
  for (const auto& key : finding.apps) apps.push_back(lossy_utf8(key));
  j["apps"] = std::move(apps);
  j["action"] = optional_text(finding.action);
  return j;
}

json to_json(const HealthReport& report) {
  json j = json::object();
  j["facts"] = to_json(report.facts);
  j["findings"] = list_json(report.findings);
  return j;
}

}  // namespace clarn
