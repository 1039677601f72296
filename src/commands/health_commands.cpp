// The commands of the health view: the check, which samples the machine
// and keeps its report; the summary and the quit request, which work only
// from that report.
#include <algorithm>

#include "commands/handlers.h"
#include "health/diagnosis.h"
#include "health/snapshot.h"
#include "ai/summary.h"

namespace clarn {

namespace {

// The snapshot, its diagnosis, and the report stored whole before it is
// answered. Two checks may run at once; the one that ends last stays.
Start check_command(const CommandCall& call) {
  return Job{[stored = call.state->last_health_report]() -> InvokeAnswer {
    HealthReport report;
    report.facts = collect_health_facts();
    report.findings = diagnose_health(report.facts);
    stored->replace(report);
    return answer_json(to_json(report));
  }};
}

// Only an app of the last report that is marked quittable, named by its
// bundle identifier, may be asked to quit. No app is quittable on this
// platform, so every call stops at one of the guards; a match would reach
// the job, which declines.
Start quit_command(const CommandCall& call) {
  const std::string& bundle_id = call.args.text("bundleId");
  const auto found = call.state->last_health_report->read([&](const std::optional<HealthReport>& report) {
    if (!report) return std::optional<bool>();
    auto matches = [&](const AppUsage& app) { return app.quittable && app.bundle_id == bundle_id; };
    const auto& facts = report->facts;
    return std::optional<bool>(std::any_of(facts.top_memory.begin(), facts.top_memory.end(), matches) ||
                               std::any_of(facts.top_cpu.begin(), facts.top_cpu.end(), matches));
  });
  if (!found) return InvokeAnswer::reject("no health check yet");
  if (!*found) return InvokeAnswer::reject("Clarn only asks apps from the last check to quit");
  return Job{[]() -> InvokeAnswer { return InvokeAnswer::reject("not supported on this system"); }};
}

// The summary of the stored report, in the language asked for ("vi", and
// English for anything else). The report is copied under its lock; the job
// works on the copy.
Start summary_command(const CommandCall& call) {
  const std::string lang = call.args.text("lang") == "vi" ? "vi" : "en";
  const bool allow_ai = call.args.flag("allowAi");
  auto report = call.state->last_health_report->copy();
  if (!report) return InvokeAnswer::reject("no health check yet");
  return Job{[report = std::move(*report), lang, allow_ai, endpoint = call.deps.model_server]() -> InvokeAnswer {
    return answer_json(to_json(summarize_health(report.facts, report.findings, lang, allow_ai, endpoint)));
  }};
}

}  // namespace

Start health_command(const CommandCall& call) {
  if (call.name == "health_check") return check_command(call);
  if (call.name == "quit_app") return quit_command(call);
  return summary_command(call);
}

}  // namespace clarn
