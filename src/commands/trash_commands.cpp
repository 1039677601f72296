// The commands of the Trash view: listing the Trash, and putting entries
// back, deleting them for good or emptying it, each on entries of the
// stored listing.
#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>

#include "commands/handlers.h"
#include "disk/bounded_work.h"
#include "disk/mount_probe.h"
#include "disk/mount_table.h"
#include "disk/path_compare.h"
#include "disk/volume.h"
#include "trash/expunge.h"
#include "trash/listing.h"
#include "trash/locations.h"
#include "trash/operations.h"
#include "trash/trash_dirs.h"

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
                                          const TrashSys&, const StopFlag*)>;

using Selection = std::variant<std::vector<ListedTrashEntry>, std::string>;

// The mounts a Trash action may read: those of every Trash folder the
// listing reads, and of the former folders of what it puts back.
WorkMounts trash_action_mounts(const std::vector<ListedTrashEntry>& entries, bool puts_back) {
  std::vector<std::string> paths = {home_trash_dir()};
  for (const auto& m : read_mount_table())
    if (!is_pseudo_filesystem(m.fs_type))
      for (VolumeTrash which : {VolumeTrash::Shared, VolumeTrash::Own})
        paths.push_back(volume_trash_path(m.mount_point, which));
  if (puts_back)
    for (const auto& e : entries)
      if (e.record.origin == TrashOrigin::Recorded) paths.push_back(e.record.former_folder);
  return {std::move(paths), {}};
}

// What the user is told of an action that stopped answering on the mount
// at `point`: the Trash listed again (that mount left out), and of the
// entries asked for, those no longer listed as done (unless they lay on
// that mount, which the listing cannot show), the others failed for that
// mount. The action itself is left to itself, told to begin no further
// entry: should the mount answer again, it ends the step it was in, as a
// cut there would leave it for the next start to settle.
TrashOutcome stopped_answering(const std::vector<ListedTrashEntry>& entries, const std::string& point,
                               StoredTrashListing& listing, StoredScan& scan) {
  ListedTrash now = list_trash();
  std::unordered_set<std::string> listed;
  for (const auto& e : now.entries) listed.insert(e.entry.id);
  TrashOpReport report;
  const std::string why = trash_operation_error(not_answering_reason(point));
  for (const auto& e : entries) {
    const std::string& way = e.record.topdir.empty() ? e.record.trash_dir : e.record.topdir;
    if (!listed.count(e.entry.id) && !path_is_under(way, point)) {
      ++report.done;
      report.freed += e.entry.size.value_or(0);
    } else {
      report.failures.push_back({e.entry.name, why, TrashFailureKind::NotAnswering});
    }
  }
  listing.replace(now.entries);
  TrashOutcome out;
  out.scan = refresh_scan_after_trash(scan, now.listing);
  out.disk = volume_usage(trash_home_folder());
  out.report = std::move(report);
  out.listing = std::move(now.listing);
  return out;
}

// The busy gate is already held here; a rejection frees it again. The
// action runs on a thread of its own, waited for as long as it goes on or
// the mounts it may read answer (disk/bounded_work.h): a share whose
// server went away in the middle of it holds that thread for good, and the
// job answers without it, so that the gate is free again and the window
// can close.
Start operation_job(const CommandCall& call, Selection selection, Runner run, bool puts_back = false) {
  if (auto* error = std::get_if<std::string>(&selection)) return InvokeAnswer::reject(*error);
  auto& entries = std::get<std::vector<ListedTrashEntry>>(selection);
  return Job{[entries = std::move(entries), listing = call.state->trash_listing, scan = call.state->last_scan_report,
              closing = call.state->closing_flag, run = std::move(run), puts_back]() -> InvokeAnswer {
    // Set when the window closes, or when the action is left to itself.
    auto stop = std::make_shared<StopFlag>(false);
    const auto act = [entries, listing, scan, stop, run](const std::shared_ptr<WorkProgress>& progress) {
      return run(entries, *listing, *scan, counted_trash_sys(system_trash_sys(), progress), stop.get());
    };
    BoundedWork<TrashOutcome> action(trash_action_mounts(entries, puts_back), act);
    std::string silent;
    auto outcome = action.wait(&silent, [&] {
      if (closing->load()) stop->store(true);
    });
    if (!outcome) {
      stop->store(true);
      outcome = stopped_answering(entries, silent, *listing, *scan);
    }
    return InvokeAnswer::value(serialize_trash_outcome(*outcome));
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
                           const TrashSys& sys, const StopFlag* stop) {
                         return run_trash_restore(entries, listing, scan, sys, reason, stop);
                       },
                       true);
}

Start trash_delete_command(const CommandCall& call) {
  auto selection = trash_state_guard(*call.state->trash_listing, call.args.list("ids"));
  if (const auto* entries = std::get_if<std::vector<ListedTrashEntry>>(&selection); entries && entries->empty())
    return InvokeAnswer::reject("nothing to delete");
  return operation_job(call, std::move(selection),
                       [](const std::vector<ListedTrashEntry>& entries, StoredTrashListing& listing, StoredScan& scan,
                          const TrashSys& sys, const StopFlag* stop) {
                         return run_trash_delete(entries, listing, scan, sys, stop);
                       });
}

Start trash_empty_command(const CommandCall& call) {
  return operation_job(call, trash_state_all(*call.state->trash_listing),
                       [](const std::vector<ListedTrashEntry>& entries, StoredTrashListing& listing, StoredScan& scan,
                          const TrashSys& sys, const StopFlag* stop) {
                         return run_trash_empty(entries, listing, scan, sys, stop);
                       });
}

}  // namespace clarn
