#include "commands/app_state.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "commands/command.h"
#include "trash/expunge.h"

namespace clarn {

namespace {

SharedFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Runs `work` on a thread of its own that nobody waits for; a failure is
// told on standard error as `what` failing.
void run_beside(const char* what, std::function<void()> work) {
  try {
    std::thread([what, work = std::move(work)] {
      try {
        work();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "clarn: %s failed: %s\n", what, e.what());
      } catch (...) {
        std::fprintf(stderr, "clarn: %s failed\n", what);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the work is left to the next start, Trash
    // action or listing, which does it again.
  }
}

// Settles what Trash actions cut short left in the Trash folders beside
// the window: a volume may be a network share that no longer answers (NFS,
// CIFS, sshfs), and opening its Trash would then keep the window from ever
// appearing; a deletion cut short may be of a folder of a million files.
// The slots' locks keep this apart from a Trash command running beside it;
// what is not settled here is at the next Trash action or listing.
void settle_trash_in_background(const TrashSys& sys) {
  run_beside("settling the Trash folders", [sys] {
    // Apart, so that a home Trash that cannot be opened leaves the
    // volumes' settled all the same.
    finish_taken_out_items(sys, TrashFolderScope::Home);
    finish_taken_out_items(sys, TrashFolderScope::Volumes);
    keep_spare_slots(sys, TrashFolderScope::Volumes);
  });
}

// Looks for the folders of compressions cut short that the user moved
// where the start did not look, through the whole home folder, beside the
// window: the walk may take seconds. What it puts right leaves the notes,
// which the page is handed again.
void search_moved_folders_in_background(std::shared_ptr<Locked<std::vector<WorkNote>>> notes, EventSink to_page) {
  run_beside("looking for moved folders", [notes = std::move(notes), to_page = std::move(to_page)] {
    const auto now = recover_compress_work_bounded(notes, true);
    if (to_page) send_event(to_page, kCompressRecoveryEvent, json_list(now));
  });
}

}  // namespace

std::shared_ptr<AppState> make_app_state(bool scan_on_start) {
  auto state = std::make_shared<AppState>();
  state->last_scan_report = std::make_shared<Locked<std::optional<ScanReport>>>();
  state->last_scan_answer = std::make_shared<Locked<std::shared_ptr<const KeptAnswer>>>();
  state->scan_cancel_flag = new_flag();
  state->busy_flag = new_flag();
  state->last_health_report = std::make_shared<Locked<std::optional<HealthReport>>>();
  state->trash_listing = std::make_shared<Locked<std::optional<std::vector<ListedTrashEntry>>>>();
  state->uninstall_listing = std::make_shared<Locked<UninstallState>>();
  state->uninstall_stop_waiting_flag = new_flag();
  state->port_listing = std::make_shared<Locked<std::vector<PortEntry>>>();
  state->compress_listing = std::make_shared<Locked<std::vector<ListedMedia>>>();
  state->compress_cancel_flag = new_flag();
  state->compress_outputs = std::make_shared<Locked<std::unordered_set<std::string>>>();
  state->compress_recovery = std::make_shared<Locked<std::vector<WorkNote>>>();
  state->closing_flag = new_flag();
  state->tool_grace = std::make_shared<ToolGrace>();
  state->scan_on_start = scan_on_start;
  return state;
}

void recover_cut_work(AppState& state, const TrashSys& trash_sys, EventSink to_page) {
  // An item of the home Trash on its way out is back before the page can
  // list it; the rest is settled beside the window.
  bring_back_taken_out_items(trash_sys, TrashFolderScope::Home);
  // While there is room, each Trash folder gets what deleting from it
  // needs on a full disk.
  keep_spare_slots(trash_sys, TrashFolderScope::Home);
  settle_trash_in_background(trash_sys);
  const auto notes = recover_compress_work_bounded(state.compress_recovery);
  const bool moved = std::any_of(notes.begin(), notes.end(), [](const WorkNote& n) {
    return n.kind == WorkNoteKind::FolderMissing || n.kind == WorkNoteKind::FolderMissingPair;
  });
  if (moved) search_moved_folders_in_background(state.compress_recovery, std::move(to_page));
}

}  // namespace clarn
