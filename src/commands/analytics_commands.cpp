// The three usage-analytics commands: small wrappers over the process-wide
// analytics record.
#include "analytics/analytics.h"
#include "commands/handlers.h"

namespace clarn {

Start analytics_state_command(const CommandCall&) { return answer_json(to_json(analytics_state())); }

Start analytics_set_command(const CommandCall& call) {
  set_analytics_enabled(call.args.flag("enabled"));
  return answer_json(to_json(analytics_state()));
}

Start analytics_track_command(const CommandCall& call) {
  analytics_track(call.args.text("name"), call.args.params("params"));
  return answer_null();
}

}  // namespace clarn
