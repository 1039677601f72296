// The commands of the Trash view: listing the Trash, and putting entries
// back, deleting them for good or emptying it, each on entries of the
// stored listing.
#include "commands/handlers.h"
#include "trash/listing.h"
#include "trash/operations.h"

namespace clarn {

namespace {

Start list_command(const CommandCall& call) {
  return Job{[stored = call.state->trash_listing]() -> InvokeAnswer {
    ListedTrash listed = list_trash();
    stored->replace(listed.entries);
    return InvokeAnswer::value(serialize_trash_listing(listed.listing));
  }};
}

using Runner = TrashOutcome (*)(const std::vector<ListedTrashEntry>&, StoredTrashListing&, StoredScan&,
                                const TrashSys&);

Job operation_job(const CommandCall& call, std::vector<ListedTrashEntry> selection, Runner run) {
  return [selection = std::move(selection), listing = call.state->trash_listing, scan = call.state->last_scan_report,
          run]() -> InvokeAnswer {
    return InvokeAnswer::value(serialize_trash_outcome(run(selection, *listing, *scan, system_trash_sys())));
  };
}

}  // namespace

Start trash_command(const CommandCall& call) {
  if (call.name == "trash_list") return list_command(call);
  // The busy gate is already held here; a rejection frees it again.
  auto selection = call.name == "trash_empty" ? trash_state_all(*call.state->trash_listing)
                                              : trash_state_guard(*call.state->trash_listing, call.args.list("ids"));
  if (auto* error = std::get_if<std::string>(&selection)) return InvokeAnswer::reject(*error);
  auto& entries = std::get<std::vector<ListedTrashEntry>>(selection);
  if (call.name == "trash_restore") return operation_job(call, std::move(entries), run_trash_restore);
  if (call.name == "trash_delete") {
    if (entries.empty()) return InvokeAnswer::reject("nothing to delete");
    return operation_job(call, std::move(entries), run_trash_delete);
  }
  return operation_job(call, std::move(entries), run_trash_empty);
}

}  // namespace clarn
