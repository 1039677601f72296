#pragma once
// What the Trash view does to entries of the stored listing: put them back,
// delete them for good, or empty the whole Trash; and bringing the stored
// scan up to date with the Trash afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/locked.h"
#include "base/stop_flag.h"
#include "model/json_writer.h"
#include "model/records.h"
#include "trash/failure_kind.h"
#include "trash/listing.h"

namespace clarn {


using StoredTrashListing = Locked<std::optional<std::vector<ListedTrashEntry>>>;
using StoredScan = Locked<std::optional<ScanReport>>;

std::string_view trash_failure_kind_name(TrashFailureKind k);

struct TrashFailure {
  std::string name;  // empty for a failure of the whole operation
  std::string error;
  TrashFailureKind kind = TrashFailureKind::Other;
  bool operator==(const TrashFailure&) const = default;
};

struct TrashOpReport {
  uint64_t done = 0;
  uint64_t freed = 0;
  std::vector<TrashFailure> failures;
  bool operator==(const TrashOpReport&) const = default;
};

using TrashOutcome = OperationOutcome<TrashOpReport, TrashListing>;

json to_json(const TrashFailure& f);
json to_json(const TrashOpReport& r);
std::string serialize_trash_outcome(const TrashOutcome& o);

// "Error during a `trash` operation: {}".
std::string trash_operation_error(std::string_view description);

// The entries of the stored listing whose ids were asked for, in the
// listing's order, each once; "list the Trash first" when none is stored.
std::variant<std::vector<ListedTrashEntry>, std::string> trash_state_guard(const StoredTrashListing& stored,
                                                                           const std::vector<std::string>& ids);
// Every stored entry, or "list the Trash first".
std::variant<std::vector<ListedTrashEntry>, std::string> trash_state_all(const StoredTrashListing& stored);

struct PurgeFailure {
  TrashFailureKind kind;
  std::string error;
};
// Deletes one item of the home Trash for good, after the item test: the
// bytes it held, or why not. The item is first taken out of every other
// program's reach and checked there (trash/expunge.h); only then is it
// measured and deleted. With `listed`, only the item that record saw (its
// device and inode) is deleted, and only while its info file says what was
// listed; that info file goes with it. Another item under its name is
// refused as changed (kTrashChangedText) and left as it was; a listed item
// that is gone loses its info file only while that still says what was
// listed (else it is refused as changed too). Without
// `listed`, the item found under the name now is deleted and its info file
// is left alone.
std::variant<uint64_t, PurgeFailure> purge_path(std::string_view path, const std::vector<std::string>& trash_folders,
                                                const TrashSys& sys = system_trash_sys(),
                                                const TrashRecord* listed = nullptr);

// Deletes each entry for good: one that passed the item test when listed by
// its item's own bytes (`item`), any other through its record. An entry
// that is no longer the one listed (its record or its item changed since)
// is refused with kTrashChangedText, of kind Changed; the others go on.
// Once `stop` is set, no further entry is begun: each one left is a
// failure of kind Cancelled (kNotBegunClosing).
TrashOpReport delete_from_trash(const std::vector<ListedTrashEntry>& entries,
                                const TrashSys& sys = system_trash_sys(), const StopFlag* stop = nullptr);
// `done` counts the entries really put back; each one that was not has its
// own failure (of kind Changed when the entry is no longer the one
// listed). `taken_reason` words the failure of an entry whose original
// path is taken (see restore_trash_records). `stop` as for
// delete_from_trash.
TrashOpReport restore_from_trash(const std::vector<ListedTrashEntry>& entries,
                                 const TrashSys& sys = system_trash_sys(), const TakenPathReason& taken_reason = {},
                                 const StopFlag* stop = nullptr);
// Deletes every entry for good, each only while it is still the entry
// listed (its item's device and inode, its info file as it was read): the
// first failure, or the first of kind Changed. Once `stop` is set, no
// further entry is begun. `tally`, when given, gets what was deleted.
std::optional<PurgeFailure> empty_trash(const std::vector<ListedTrashEntry>& entries,
                                        const TrashSys& sys = system_trash_sys(), const StopFlag* stop = nullptr,
                                        PurgeTally* tally = nullptr);

// Re-measures the findings whose path is the home Trash's `files` folder or
// the Trash folder above it; whether there was one.
bool remeasure_trash_findings(std::vector<Finding>& findings);

// Re-measures or drops the findings of the stored scan whose path is the
// home Trash's `files` folder or the Trash folder above it, recomputes the
// totals and the disk, and gives a copy of the scan (nothing when none is
// stored).
std::optional<ScanReport> refresh_scan_after_trash(StoredScan& stored, const TrashListing& listing);

// The three jobs: each first settles what an earlier action cut short
// (finish_taken_out_items), then acts (Empty Trash also removes the info
// files whose item has been missing for some minutes), makes the spare slots of the Trash
// folders it acted in again (keep_spare_slots), lists the Trash again,
// stores that listing, refreshes the stored scan and reads the disk. The two stores are
// locked one after the other, never together. Once `stop` is set (the
// program is closing), no further entry is begun; what was begun is
// finished.
TrashOutcome run_trash_restore(const std::vector<ListedTrashEntry>& selection, StoredTrashListing& listing,
                               StoredScan& scan, const TrashSys& sys = system_trash_sys(),
                               const TakenPathReason& taken_reason = {}, const StopFlag* stop = nullptr);
TrashOutcome run_trash_delete(const std::vector<ListedTrashEntry>& selection, StoredTrashListing& listing,
                              StoredScan& scan, const TrashSys& sys = system_trash_sys(),
                              const StopFlag* stop = nullptr);
TrashOutcome run_trash_empty(const std::vector<ListedTrashEntry>& stored_copy, StoredTrashListing& listing,
                             StoredScan& scan, const TrashSys& sys = system_trash_sys(),
                             const StopFlag* stop = nullptr);

}  // namespace clarn
