// The cleaning commands: plan_clean shows what a clean would do, clean does
// it as the busy job and sends "clean-progress" as it goes.
#include <cstdio>
#include <exception>

#include "clean/clean_job.h"
#include "commands/handlers.h"

namespace clarn {

namespace {

// Sends each record to the page as "clean-progress"; a record that cannot
// be sent is dropped and the clean goes on.
CleanProgressCallback clean_progress_emitter(EventSink events) {
  return [events = std::move(events)](const CleanProgress& progress) {
    try {
      events("clean-progress", dump_compact(to_json(progress)));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "clarn: clean progress not sent: %s\n", e.what());
    }
  };
}

Start plan_clean_command(const CommandCall& call) {
  auto plan = plan_clean(*call.state->last_scan_report, call.args.list("ids"));
  if (auto* error = std::get_if<std::string>(&plan)) return InvokeAnswer::reject(*error);
  return answer_json(to_json(std::get<CleanPlan>(plan)));
}

Start clean_job_command(const CommandCall& call) {
  return Job{[stored = call.state->last_scan_report, ids = call.args.list("ids"),
              emit = clean_progress_emitter(call.events)]() -> InvokeAnswer {
    auto outcome = run_clean(*stored, ids, emit);
    if (auto* error = std::get_if<std::string>(&outcome)) return InvokeAnswer::reject(*error);
    return answer_json(to_json(std::get<CleanOutcome>(outcome)));
  }};
}

}  // namespace

Start clean_command(const CommandCall& call) {
  if (call.name == "plan_clean") return plan_clean_command(call);
  return clean_job_command(call);
}

}  // namespace clarn
