// The cleaning commands: plan_clean shows what a clean would do, clean does
// it as the busy job and sends "clean-progress" as it goes.

#include "clean/clean_job.h"
#include "commands/handlers.h"

namespace clarn {

Start plan_clean_command(const CommandCall& call) {
  auto plan = plan_clean(*call.state->last_scan_report, call.args.list("ids"));
  if (auto* error = std::get_if<std::string>(&plan)) return InvokeAnswer::reject(*error);
  return answer_json(to_json(std::get<CleanPlan>(plan)));
}

Start clean_command(const CommandCall& call) {
  return Job{[stored = call.state->last_scan_report, ids = call.args.list("ids"),
              emit = event_emitter<CleanProgress>(call.events, "clean-progress"), stop = call.state->closing_flag,
              grace = call.deps.tool_stop_grace, kill_after = call.deps.tool_kill_after,
              board = call.state->tool_grace]() -> InvokeAnswer {
    CleanRunSettings settings;
    settings.stop = stop.get();
    settings.stop_grace = grace;
    settings.kill_after = kill_after;
    settings.tool_grace = board.get();
    auto outcome = run_clean(*stored, ids, emit, settings);
    if (auto* error = std::get_if<std::string>(&outcome)) return InvokeAnswer::reject(*error);
    return answer_json(to_json(std::get<CleanOutcome>(outcome)));
  }};
}

}  // namespace clarn
