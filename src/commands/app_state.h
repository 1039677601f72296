#pragma once
// The one shared state of the window commands. Its members are fixed at
// start-up and never change identity, only what they hold. All but the last
// are shared references, so a command's task can hand the ones its job needs
// to that job and the job may outlive the call that started it.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/locked.h"
#include "base/tool_grace.h"
#include "compress/types.h"
#include "compress/work_files.h"
#include "health/health_report.h"
#include "model/records.h"
#include "page/bridge.h"
#include "ports/port_entry.h"
#include "trash/listed_trash_entry.h"
#include "trash/syscalls.h"
#include "uninstall/uninstall_state.h"

namespace clarn {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// An answer kept to be given again while what it was made from stays as it
// was: `changes` is that value's count of changes when it was made.
struct KeptAnswer {
  uint64_t changes = 0;
  InvokeAnswer answer;
};

struct AppState {
  std::shared_ptr<Locked<std::optional<ScanReport>>> last_scan_report;
  // last_scan's answer for the stored report, written once (a large scan's
  // answer takes a good part of its way to the page to write).
  std::shared_ptr<Locked<std::shared_ptr<const KeptAnswer>>> last_scan_answer;
  SharedFlag scan_cancel_flag;
  SharedFlag busy_flag;
  std::shared_ptr<Locked<std::optional<HealthReport>>> last_health_report;
  std::shared_ptr<Locked<std::optional<std::vector<ListedTrashEntry>>>> trash_listing;
  std::shared_ptr<Locked<UninstallState>> uninstall_listing;
  SharedFlag uninstall_stop_waiting_flag;
  std::shared_ptr<Locked<std::vector<PortEntry>>> port_listing;
  std::shared_ptr<Locked<std::vector<ListedMedia>>> compress_listing;
  SharedFlag compress_cancel_flag;
  std::shared_ptr<Locked<std::unordered_set<std::string>>> compress_outputs;
  // What the recovery of cut-short compressions has to tell the user: the
  // latest recovery's notes, with the new files earlier ones kept under a
  // name of their own. Filled at start-up, before the page can act.
  std::shared_ptr<Locked<std::vector<WorkNote>>> compress_recovery;
  // Set once, by the window's end only, and never cleared: no busy work is
  // admitted any more, and cleaning and the Trash operations begin no
  // further item.
  SharedFlag closing_flag;
  // A clean's tool command given time to end once the window is closing:
  // when it is to be interrupted, for the window to count down, and the
  // user's wish to interrupt it at once.
  std::shared_ptr<ToolGrace> tool_grace;
  bool scan_on_start = false;
};

// The one shared state of the window commands, with its values at start.
std::shared_ptr<AppState> make_app_state(bool scan_on_start);

// Puts right what compressions that never ended left behind, and keeps in
// `notes` (the state's `compress_recovery`) what the user is to be told;
// gives what it kept. The window runs it at start-up, before the page can
// act; the compress view's listings and runs run it again. With
// `whole_home`, a recorded folder found in none of the usual places is
// looked for through the whole home folder (for a few seconds at most),
// without keeping a listing or a run of the compress view waiting
// meanwhile. `sys` are the calls of its file steps. With `forget`, the note
// the user asked to forget goes once its folder is found nowhere, the
// whole home looked through first (forget_work_note).
std::vector<WorkNote> recover_compress_work(Locked<std::vector<WorkNote>>& notes, bool whole_home = false,
                                            const CompressSys& sys = system_compress_sys(),
                                            const std::optional<ForgottenNote>& forget = std::nullopt);

// recover_compress_work on a thread of its own, waited for as long as it
// ends or the mounts of the home keep answering fresh looks: a recorded
// folder on a share that stops answering right after the look that found
// it answering would hold the recovery in the kernel for good. Such a
// recovery is left to itself, and the notes kept so far are the answer.
// Until it comes back, it holds the journal, so no other recovery begins
// (each answers the kept notes at once) and compress_recovery_waits_on
// names the mount.
std::vector<WorkNote> recover_compress_work_bounded(std::shared_ptr<Locked<std::vector<WorkNote>>> notes,
                                                    bool whole_home = false,
                                                    const std::optional<ForgottenNote>& forget = std::nullopt);

// The mount point a recovery left to itself waits on, while it does.
std::optional<std::string> compress_recovery_waits_on();

// The name of the event that hands the page the notes of a recovery that
// ended beside the window (the whole home's search for a moved folder):
// the list of notes, as `app_info`'s `recovery`.
inline constexpr std::string_view kCompressRecoveryEvent = "compress-recovery";

// Puts right, at start-up and before the page can act, what work cut short
// by a kill or a crash left out of the user's sight: compressions' files
// (recover_compress_work) and Trash items taken out of other programs'
// reach on their way to be deleted or put back, which go back to the Trash
// or finish being deleted. Items of the home Trash on their way out are
// back before it returns; the deletions cut short, and everything in the
// volumes' Trash folders, are settled on a thread that it leaves running
// (a network volume may not answer, a deletion may be long), with its own
// copy of `trash_sys`. So is the search of the whole home folder for a
// compression's folder that the user moved where the first recovery did
// not look: its notes replace the state's and go to the page through
// `to_page` as "compress-recovery".
void recover_cut_work(AppState& state, const TrashSys& trash_sys = system_trash_sys(), EventSink to_page = {});

}  // namespace clarn
