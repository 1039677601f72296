// The three usage-analytics commands: small wrappers over the process-wide
// analytics record.
#include "analytics/analytics.h"
#include "commands/handlers.h"

namespace clarn {

Start analytics_command(const CommandCall& call) {
  if (call.name == "analytics_track") {
    analytics_track(call.args.text("name"), call.args.params("params"));
    return answer_null();
  }
  if (call.name == "analytics_set") set_analytics_enabled(call.args.flag("enabled"));
  return answer_json(to_json(analytics_state()));
}

}  // namespace clarn
