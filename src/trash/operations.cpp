#include "trash/operations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <unordered_set>

#include "base/byte_sum.h"
#include "base/system_calls.h"
#include "disk/size.h"
#include "disk/volume.h"
#include "model/listing_maintenance.h"
#include "trash/expunge.h"
#include "trash/locations.h"
#include "trash/record_removal.h"

namespace clarn {

namespace {

TrashFailureKind removal_kind(int err) {
  if (is_disk_full(err)) return TrashFailureKind::DiskFull;
  return err == EPERM || err == EACCES ? TrashFailureKind::Locked : TrashFailureKind::Other;
}

// Removes "._{name}" beside a deleted item, but only when it is an item of
// the Trash that no info file claims: an entry of its own named "._x" is the
// user's data, not a companion.
void remove_companion(const std::string& item, const std::vector<std::string>& trash_folders,
                      const TrashSys& sys) {
  const std::string folder = folder_of(item);
  const std::string companion_name = "._" + std::string(final_name(item));
  const std::string companion = join_path(folder, companion_name);
  if (!std::holds_alternative<std::string>(check_trash_item_path(companion, trash_folders))) return;
  const std::string info = join_path(join_path(folder_of(folder), "info"), companion_name + ".trashinfo");
  struct stat st {};
  if (::lstat(info.c_str(), &st) == 0 || errno != ENOENT) return;
  Fd dir(sys.openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  // A companion that cannot be removed is left; the entry itself is gone.
  if (dir.ok()) sys.unlinkat(dir.get(), companion_name.c_str(), 0);
}

std::vector<std::string> sorted_ids(const std::vector<ListedTrashEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.entry.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

DiskUsage home_disk() { return volume_usage(trash_home_folder()); }

// The common ending of the three jobs. An info file whose item is not in
// the Trash is left alone (but by Empty Trash once it is old): the item
// may still be on its way (another program's slow copy, a restore from a
// backup that brought the info file first), and it is listed once it is
// there.
TrashOutcome finish_operation(TrashOpReport report, const std::vector<ListedTrashEntry>& acted_on,
                              std::optional<ListedTrash> after, StoredTrashListing& listing, StoredScan& scan,
                              const TrashSys& sys) {
  // The space the action freed makes room for the next spare slot, where
  // the action used the last one.
  std::vector<TrashRecord> records;
  for (const auto& e : acted_on) records.push_back(e.record);
  keep_spare_slots_of(records, sys);
  const bool home_done = std::any_of(records.begin(), records.end(), [](const TrashRecord& r) { return r.topdir.empty(); });
  if (!home_done) keep_spare_slots(sys, TrashFolderScope::Home);
  ListedTrash now = after ? std::move(*after) : list_trash(sys);
  listing.replace(now.entries);
  TrashOutcome out;
  out.scan = refresh_scan_after_trash(scan, now.listing);
  out.disk = home_disk();
  out.report = std::move(report);
  out.listing = std::move(now.listing);
  return out;
}

// The stored entries whose ids were asked for, in the stored order, each
// once. The ids are looked up in a set: selecting all of a Trash of many
// thousand items costs one pass, not one search per entry.
template <typename T>
std::vector<T> select_ids(const std::vector<T>& stored, const std::vector<std::string>& ids) {
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<T> out;
  for (const auto& e : stored)
    if (wanted.count(e.entry.id)) out.push_back(e);
  return out;
}

// The kinds of a facility's failure that the page tells apart, each with
// what to do about it; any other is a failure of the Trash operation.
TrashFailureKind told_apart(TrashFailureKind k) {
  return k == TrashFailureKind::DiskFull || k == TrashFailureKind::NotAnswering ? k : TrashFailureKind::Other;
}

// The facility's failure as the report shows it: a changed entry says so in
// its own words, anything else is a failure of the Trash operation.
TrashFailure facility_failure(const std::string& name, const TrashEntryFailure& f) {
  if (f.kind == TrashFailureKind::Changed) return {name, f.text, f.kind};
  return {name, trash_operation_error(f.text), told_apart(f.kind)};
}

// What deleting one entry by its item's path gives.
std::variant<uint64_t, PurgeFailure> purge_outcome(const EntryOutcome& out) {
  switch (out.status) {
    case EntryOutcome::Status::Done: return out.bytes;
    case EntryOutcome::Status::Gone: return uint64_t{0};
    case EntryOutcome::Status::Changed: return PurgeFailure{TrashFailureKind::Changed, std::string(kTrashChangedText)};
    case EntryOutcome::Status::Failed: break;
  }
  if (!out.taking_out.empty()) return PurgeFailure{removal_kind(out.error), out.taking_out};
  return PurgeFailure{removal_kind(out.error), os_error_text(out.error)};
}

// How long an info file whose item is not in the Trash is left to its
// move: a move writes the info file first, and a copy from another file
// system may take a while to bring the item.
constexpr std::chrono::minutes kRecordWithoutItemAge{10};

// Empty Trash leaves no record behind that other Trash programs would
// still list: those whose item is long gone go too, in every Trash folder
// the listing reads.
void remove_old_records_without_item(const TrashSys& sys) {
  for_each_trash_folder(sys, TrashFolderScope::All, [](const TrashFolderToRead& trash, const TrashSys& calls) {
    remove_old_info_files_without_item(trash.fd.get(), kRecordWithoutItemAge, calls);
  });
}

// An entry the operation did not begin: the program was closing.
TrashFailure not_begun(const ListedTrashEntry& e) {
  return {e.entry.name, std::string(kNotBegunClosing), TrashFailureKind::Cancelled};
}

}  // namespace

std::string_view trash_failure_kind_name(TrashFailureKind k) {
  switch (k) {
    case TrashFailureKind::NeedsFullDiskAccess: return "needsFullDiskAccess";
    case TrashFailureKind::Locked: return "locked";
    case TrashFailureKind::FinderNotAllowed: return "finderNotAllowed";
    case TrashFailureKind::Cancelled: return "cancelled";
    case TrashFailureKind::Changed: return "changed";
    case TrashFailureKind::DiskFull: return "diskFull";
    case TrashFailureKind::NotAnswering: return "notAnswering";
    case TrashFailureKind::Other: return "other";
  }
  return "other";
}

json to_json(const TrashFailure& f) {
  json j = json::object();
  j["name"] = json_text(f.name);
  j["error"] = json_text(f.error);
  j["kind"] = trash_failure_kind_name(f.kind);
  return j;
}

json to_json(const TrashOpReport& r) {
  json j = json::object();
  j["done"] = r.done;
  j["freed"] = r.freed;
  j["failures"] = json_list(r.failures);
  return j;
}

std::string serialize_trash_outcome(const TrashOutcome& o) { return dump_compact(to_json(o)); }

std::string trash_operation_error(std::string_view description) {
  return "Error during a `trash` operation: " + std::string(description);
}

std::variant<std::vector<ListedTrashEntry>, std::string> trash_state_guard(const StoredTrashListing& stored,
                                                                           const std::vector<std::string>& ids) {
  return stored.read([&](const std::optional<std::vector<ListedTrashEntry>>& entries)
                         -> std::variant<std::vector<ListedTrashEntry>, std::string> {
    if (!entries) return std::string("list the Trash first");
    return select_ids(*entries, ids);
  });
}

std::variant<std::vector<ListedTrashEntry>, std::string> trash_state_all(const StoredTrashListing& stored) {
  return stored.read([](const std::optional<std::vector<ListedTrashEntry>>& entries)
                         -> std::variant<std::vector<ListedTrashEntry>, std::string> {
    if (!entries) return std::string("list the Trash first");
    return *entries;
  });
}

std::variant<uint64_t, PurgeFailure> purge_path(std::string_view path, const std::vector<std::string>& trash_folders,
                                                const TrashSys& sys, const TrashRecord* listed) {
  auto checked = check_trash_item_path(path, trash_folders);
  // A listed entry whose item is gone is settled through its record, as
  // every entry is (delete_entry_for_good): its info file goes only while it
  // still says what was listed.
  const auto* refusal = std::get_if<TrashPathRefusal>(&checked);
  const bool gone = refusal && refusal->code == TrashPathCode::Gone;
  if (refusal && !(gone && listed)) {
    switch (refusal->code) {
      case TrashPathCode::Gone: return uint64_t{0};
      case TrashPathCode::Unexaminable: return PurgeFailure{removal_kind(refusal->error), os_error_text(refusal->error)};
      default: return PurgeFailure{TrashFailureKind::Other, "refused: " + trash_path_refusal_text(*refusal)};
    }
  }
  RecordTrash trash;
  if (gone) {
    // The item test found no such item: a Trash that cannot be opened now
    // keeps its record, which no listing shows without its item.
    if (open_record_trash(*listed, trash, sys)) return uint64_t{0};
    return purge_outcome(delete_entry_for_good(*listed, trash, true, sys));
  }
  const std::string item = std::get<std::string>(checked);
  const std::string folder = folder_of(item);
  const std::string name(final_name(item));
  Fd dir(sys.openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!dir.ok()) return PurgeFailure{removal_kind(errno), os_error_text(errno)};
  // Without the listed record, the item to delete is the one found now.
  TrashRecord record;
  if (listed) {
    record = *listed;
  } else {
    struct stat st {};
    if (sys.fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return PurgeFailure{TrashFailureKind::Other, os_error_text(errno)};
    record.trash_dir = folder_of(folder);
    record.identifier = join_path(join_path(record.trash_dir, "info"), name + ".trashinfo");
    record.item_known = true;
    record.item_device = st.st_dev;
    record.item_inode = st.st_ino;
  }
  if (auto err = open_record_trash(record, trash, sys)) return PurgeFailure{err->kind, err->text};
  // The folder the item test accepted must be the one the record's Trash
  // holds, and the item the one that record names.
  struct stat tested {}, opened {};
  if (::fstat(dir.get(), &tested) != 0 || ::fstat(trash.files.get(), &opened) != 0 || tested.st_dev != opened.st_dev ||
      tested.st_ino != opened.st_ino || record_stem(record) != name)
    return PurgeFailure{TrashFailureKind::Other, "refused: " + trash_path_refusal_text({TrashPathCode::NotInTrash})};
  const EntryOutcome out = delete_entry_for_good(record, trash, listed != nullptr, sys);
  if (out.status == EntryOutcome::Status::Done) remove_companion(item, trash_folders, sys);
  return purge_outcome(out);
}

TrashOpReport delete_from_trash(const std::vector<ListedTrashEntry>& entries, const TrashSys& sys,
                                const StopFlag* stop) {
  const auto trash_folders = trash_files_dir();
  TrashOpReport report;
  for (const auto& e : entries) {
    if (stop_requested(stop)) {
      report.failures.push_back(not_begun(e));
      continue;
    }
    // The item's own bytes, as the listing found and tested them, and only
    // while the entry is still the one listed (checked as the item is taken
    // out of reach).
    if (e.item) {
      auto result = purge_path(*e.item, trash_folders, sys, &e.record);
      if (auto* f = std::get_if<PurgeFailure>(&result)) {
        report.failures.push_back({e.entry.name, f->error, f->kind});
        continue;
      }
      ++report.done;
      add_bytes(report.freed, std::get<uint64_t>(result));
    } else if (auto err = purge_trash_entries({e.record}, sys)) {
      report.failures.push_back(facility_failure(e.entry.name, *err));
    } else {
      ++report.done;
      add_bytes(report.freed, e.entry.size.value_or(0));
    }
  }
  return report;
}

TrashOpReport restore_from_trash(const std::vector<ListedTrashEntry>& entries, const TrashSys& sys,
                                 const TakenPathReason& taken_reason, const StopFlag* stop) {
  std::vector<TrashRecord> records;
  for (const auto& e : entries) records.push_back(e.record);
  const auto results = restore_trash_entries(records, sys, taken_reason, stop);
  TrashOpReport report;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!results[i]) ++report.done;
    else if (results[i]->kind == TrashFailureKind::Cancelled) report.failures.push_back(not_begun(entries[i]));
    else report.failures.push_back(facility_failure(entries[i].entry.name, *results[i]));
  }
  return report;
}

std::optional<PurgeFailure> empty_trash(const std::vector<ListedTrashEntry>& entries, const TrashSys& sys,
                                        const StopFlag* stop, PurgeTally* tally) {
  std::vector<TrashRecord> records;
  for (const auto& e : entries) records.push_back(e.record);
  if (auto err = purge_trash_entries(records, sys, stop, tally)) {
    if (err->kind == TrashFailureKind::Changed) return PurgeFailure{err->kind, err->text};
    return PurgeFailure{told_apart(err->kind), trash_operation_error(err->text)};
  }
  return std::nullopt;
}

bool remeasure_trash_findings(std::vector<Finding>& findings) {
  // A finding stands for the home Trash when its path is the Trash's
  // `files` folder or the Trash folder above it.
  const FindingAtPaths is_trash(trash_files_dir());
  bool any = false;
  for (auto& f : findings)
    if (is_trash(f)) {
      f.size = path_size(*f.path, never_cancelled());
      any = true;
    }
  return any;
}

std::optional<ScanReport> refresh_scan_after_trash(StoredScan& stored, const TrashListing& listing) {
  const bool keep = listing.count > 0 || listing.access == TrashAccess::Denied;
  return stored.update([&](std::optional<ScanReport>& scan) -> std::optional<ScanReport> {
    if (!scan) return std::nullopt;
    if (keep) remeasure_trash_findings(scan->findings);
    else remove_findings_at_paths(scan->findings, trash_files_dir());
    scan->totals = compute_totals(scan->findings);
    scan->disk = home_disk();
    return clone_scan_report(*scan);
  });
}

TrashOutcome run_trash_restore(const std::vector<ListedTrashEntry>& selection, StoredTrashListing& listing,
                               StoredScan& scan, const TrashSys& sys, const TakenPathReason& taken_reason,
                               const StopFlag* stop) {
  finish_taken_out_items(sys);
  return finish_operation(restore_from_trash(selection, sys, taken_reason, stop), selection, std::nullopt, listing,
                          scan, sys);
}

TrashOutcome run_trash_delete(const std::vector<ListedTrashEntry>& selection, StoredTrashListing& listing,
                              StoredScan& scan, const TrashSys& sys, const StopFlag* stop) {
  finish_taken_out_items(sys);
  return finish_operation(delete_from_trash(selection, sys, stop), selection, std::nullopt, listing, scan, sys);
}

TrashOutcome run_trash_empty(const std::vector<ListedTrashEntry>& stored_copy, StoredTrashListing& listing,
                             StoredScan& scan, const TrashSys& sys, const StopFlag* stop) {
  finish_taken_out_items(sys);
  ListedTrash before = list_trash(sys);
  TrashOpReport report;
  bool changed = sorted_ids(before.entries) != sorted_ids(stored_copy);
  PurgeTally tally;
  if (changed) {
    report.failures.push_back({"", "the Trash changed since it was listed", TrashFailureKind::Changed});
  } else if (!stored_copy.empty()) {
    // The rows the user was shown are what is deleted, each only while it
    // is still that entry: another program may have put one back and
    // trashed another item under the same name in the same second (the
    // same id), which the fresh listing would take for it.
    if (auto f = empty_trash(stored_copy, sys, stop, &tally)) report.failures.push_back({"", f->error, f->kind});
  }
  if (!changed && !stop_requested(stop)) remove_old_records_without_item(sys);
  ListedTrash after = list_trash(sys);
  if (!changed && stop_requested(stop) && after.listing.count > 0)
    report.failures.push_back({"", std::string(kNotBegunClosing), TrashFailureKind::Cancelled});
  const bool entry_changed = std::any_of(report.failures.begin(), report.failures.end(), [](const TrashFailure& f) {
    return f.kind == TrashFailureKind::Changed;
  });
  if (entry_changed && !changed) {
    // An entry that changed on its way out is still in the Trash, or was
    // put back by another program: the difference of the two listings
    // would count it as emptied. What this job deleted itself is counted.
    report.done = tally.entries;
    report.freed = tally.bytes;
  } else if (!changed) {
    const auto& b = before.listing;
    const auto& a = after.listing;
    report.done = b.count > a.count ? b.count - a.count : 0;
    report.freed = b.total > a.total ? b.total - a.total : 0;
  }
  return finish_operation(std::move(report), stored_copy, std::move(after), listing, scan, sys);
}

}  // namespace clarn
