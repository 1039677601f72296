// The commands of the Trash view: listing the Trash, and putting entries
// back, deleting them for good or emptying it, each on entries of the
// stored listing.
#include "commands/handlers.h"
#include "trash/listing.h"
#include "trash/operations.h"

namespace clarn {

Start trash_list_command(const CommandCall& call) {
  return Job{[stored = call.state->trash_listing]() -> InvokeAnswer {
    ListedTrash listed = list_trash();
    stored->replace(listed.entries);
    return InvokeAnswer::value(serialize_trash_listing(listed.listing));
  }};
}

namespace {

using Runner = TrashOutcome (*)(const std::vector<ListedTrashEntry>&, StoredTrashListing&, StoredScan&,
                                const TrashSys&);

using Selection = std::variant<std::vector<ListedTrashEntry>, std::string>;

// The busy gate is already held here; a rejection frees it again.
Start operation_job(const CommandCall& call, Selection selection, Runner run) {
  if (auto* error = std::get_if<std::string>(&selection)) return InvokeAnswer::reject(*error);
  auto& entries = std::get<std::vector<ListedTrashEntry>>(selection);
  return Job{[entries = std::move(entries), listing = call.state->trash_listing, scan = call.state->last_scan_report,
              run]() -> InvokeAnswer {
    return InvokeAnswer::value(serialize_trash_outcome(run(entries, *listing, *scan, system_trash_sys())));
  }};
}

}  // namespace

Start trash_restore_command(const CommandCall& call) {
  return operation_job(call, trash_state_guard(*call.state->trash_listing, call.args.list("ids")), run_trash_restore);
}

Start trash_delete_command(const CommandCall& call) {
  auto selection = trash_state_guard(*call.state->trash_listing, call.args.list("ids"));
  if (const auto* entries = std::get_if<std::vector<ListedTrashEntry>>(&selection); entries && entries->empty())
    return InvokeAnswer::reject("nothing to delete");
  return operation_job(call, std::move(selection), run_trash_delete);
}

Start trash_empty_command(const CommandCall& call) {
  return operation_job(call, trash_state_all(*call.state->trash_listing), run_trash_empty);
}

}  // namespace clarn
