// The commands of the Trash view: listing the Trash, and putting entries
// back, deleting them for good or emptying it, each on entries of the
// stored listing.
#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>

#include "commands/handlers.h"
#include "disk/path_compare.h"
#include "trash/expunge.h"
#include "trash/listing.h"
#include "trash/operations.h"

namespace clarn {

// Before listing, what an earlier Trash action was cut short in is
// settled: an item on its way out goes back to the Trash, so that the user
// sees it again, and an item the user deleted, whose record already left
// the Trash, is finished deleting. The listing itself changes no file.
Start trash_list_command(const CommandCall& call) {
  return Job{[stored = call.state->trash_listing]() -> InvokeAnswer {
    finish_taken_out_items();
    ListedTrash listed = list_trash();
    stored->replace(listed.entries);
    return InvokeAnswer::value(serialize_trash_listing(listed.listing));
  }};
}

namespace {

using Runner = std::function<TrashOutcome(const std::vector<ListedTrashEntry>&, StoredTrashListing&, StoredScan&,
                                          const StopFlag*)>;

using Selection = std::variant<std::vector<ListedTrashEntry>, std::string>;

// The busy gate is already held here; a rejection frees it again.
Start operation_job(const CommandCall& call, Selection selection, Runner run) {
  if (auto* error = std::get_if<std::string>(&selection)) return InvokeAnswer::reject(*error);
  auto& entries = std::get<std::vector<ListedTrashEntry>>(selection);
  return Job{[entries = std::move(entries), listing = call.state->trash_listing, scan = call.state->last_scan_report,
              stop = call.state->closing_flag, run = std::move(run)]() -> InvokeAnswer {
    return InvokeAnswer::value(serialize_trash_outcome(run(entries, *listing, *scan, stop.get())));
  }};
}

// The commonest reason an entry cannot go back: it is the source of a
// compression, and the compressed file took its name. The original path's
// bytes are matched against the paths compression keeps (the files it made,
// and also those that gave no gain, which are seldom where a Trash entry
// came from); either way nothing was overwritten.
TakenPathReason compressed_file_reason(std::shared_ptr<Locked<std::unordered_set<std::string>>> outputs) {
  return [outputs = std::move(outputs)](const std::string& original_path) -> std::optional<std::string> {
    const std::string wanted = normalize_path(original_path);
    const bool compressed = outputs->read([&](const std::unordered_set<std::string>& made) {
      return std::any_of(made.begin(), made.end(), [&](const std::string& p) { return normalize_path(p) == wanted; });
    });
    if (!compressed) return std::nullopt;
    return original_path + " is now the compressed file; nothing was overwritten";
  };
}

}  // namespace

Start trash_restore_command(const CommandCall& call) {
  return operation_job(call, trash_state_guard(*call.state->trash_listing, call.args.list("ids")),
                       [reason = compressed_file_reason(call.state->compress_outputs)](
                           const std::vector<ListedTrashEntry>& entries, StoredTrashListing& listing, StoredScan& scan,
                           const StopFlag* stop) {
                         return run_trash_restore(entries, listing, scan, system_trash_sys(), reason, stop);
                       });
}

Start trash_delete_command(const CommandCall& call) {
  auto selection = trash_state_guard(*call.state->trash_listing, call.args.list("ids"));
  if (const auto* entries = std::get_if<std::vector<ListedTrashEntry>>(&selection); entries && entries->empty())
    return InvokeAnswer::reject("nothing to delete");
  return operation_job(call, std::move(selection),
                       [](const std::vector<ListedTrashEntry>& entries, StoredTrashListing& listing, StoredScan& scan,
                          const StopFlag* stop) {
                         return run_trash_delete(entries, listing, scan, system_trash_sys(), stop);
                       });
}

Start trash_empty_command(const CommandCall& call) {
  return operation_job(call, trash_state_all(*call.state->trash_listing),
                       [](const std::vector<ListedTrashEntry>& entries, StoredTrashListing& listing, StoredScan& scan,
                          const StopFlag* stop) {
                         return run_trash_empty(entries, listing, scan, system_trash_sys(), stop);
                       });
}

}  // namespace clarn
