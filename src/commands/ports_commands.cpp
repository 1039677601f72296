// The commands of the ports view: listing the processes that listen on TCP
// ports, and stopping one entry of the stored listing. Neither takes the
// busy flag; each holds the listing's lock only to look an entry up or to
// replace the listing whole, never while reading /proc or waiting.
#include <algorithm>

#include "commands/handlers.h"
#include "ports/port_entry.h"
#include "ports/stop.h"

namespace clarn {

namespace {

using StoredPorts = std::shared_ptr<Locked<std::vector<PortEntry>>>;

}  // namespace

Start list_ports_command(const CommandCall& call) {
  return Job{[stored = call.state->port_listing]() -> InvokeAnswer {
    auto fresh = list_dev_servers();
    stored->replace(fresh);
    return answer_json(to_json(fresh));
  }};
}

Start stop_port_command(const CommandCall& call) {
  const std::string& id = call.args.text("id");
  const bool force = call.args.flag("force");
  const StoredPorts& stored = call.state->port_listing;
  auto target = stored->read([&](const std::vector<PortEntry>& listing) -> std::optional<PortEntry> {
    const auto it = std::find_if(listing.begin(), listing.end(), [&](const PortEntry& e) { return e.id == id; });
    if (it == listing.end()) return std::nullopt;
    return *it;
  });
  if (!target) return InvokeAnswer::reject("not in the last port listing; refresh and try again");
  return Job{[stored, target = std::move(*target), force]() -> InvokeAnswer {
    const StopResult result = stop_dev_server(target, force);
    auto fresh = list_dev_servers();
    stored->replace(fresh);
    json answer = json::object();
    answer["result"] = to_json(result);
    answer["listing"] = to_json(fresh);
    return answer_json(answer);
  }};
}

}  // namespace clarn
