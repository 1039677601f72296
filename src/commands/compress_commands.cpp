// The commands of the compress view: listing the videos and photos worth
// compressing, and compressing chosen files of that listing. The listing
// and the set of files that gave no gain are each locked only to copy,
// replace or filter them, never while a file is probed or encoded.
#include <algorithm>
#include <mutex>
#include <optional>
#include <variant>

#include "base/environment.h"
#include "base/process_runner.h"
#include "base/small_file.h"
#include "base/utf8.h"
#include "commands/handlers.h"
#include "compress/candidates.h"
#include "compress/engine.h"
#include "compress/run.h"
#include "compress/work_files.h"
#include "compress/work_journal.h"
#include "disk/bounded_work.h"
#include "disk/mount_probe.h"
#include "model/listing_maintenance.h"

namespace clarn {

std::vector<WorkNote> recover_compress_work(Locked<std::vector<WorkNote>>& notes, bool whole_home,
                                            const CompressSys& sys, const std::optional<ForgottenNote>& forget) {
  // The journal's folder on a mount that does not answer (a data folder on
  // a share whose server went away): nothing is recovered, and nothing of
  // it touched, until it answers again; a compression that needs the
  // journal fails meanwhile, naming it.
  if (WorkJournal::of_user(sys.journal_rename).unreachable()) return notes.copy();
  // What only a broken journal named is not looked for: it is forgotten at
  // once.
  if (forget && forget->kind == WorkNoteKind::JournalNamed) forget_work_note(WorkJournal::of_user(), *forget, sys);
  // The search of the whole home (seconds in a large home) runs first,
  // outside the turn, so that a listing or a run of the compress view
  // meanwhile never waits for it: it puts right what it finds through the
  // journal, whose lock keeps the two recoveries' steps apart, as it keeps
  // apart two copies of the program. What it kept under a name of its own
  // is told, and where it found folders is looked in again below. A note
  // the user asked to forget goes there, and only once its folder was
  // looked for as at the start: found, it is put right instead.
  std::vector<WorkNote> searched;
  FolderSearch search;
  if (forget && forget->kind != WorkNoteKind::JournalNamed) search.forget = forget;
  if (whole_home || search.forget) {
    search.whole_home = true;
    searched = recover_work_files(sys, search);
    search.whole_home = false;
    search.forget.reset();
    for (const auto& n : searched)
      if (n.kind == WorkNoteKind::HiddenOriginal || n.kind == WorkNoteKind::Leftover || n.kind == WorkNoteKind::KeptAs)
        search.places.push_back(n.folder);
  }
  // Then one quick recovery at a time, each keeping what it found before
  // the next begins: the kept notes are always those of the latest one to
  // look, so a listing that looked before the whole home's search put a
  // moved folder right never brings its note back after it.
  static std::mutex turn;
  const std::lock_guard hold(turn);
  const auto latest = recover_work_files(sys, search);
  // A note of what an earlier recovery did once (a file kept under a name
  // of its own) stays until the program ends: the page may not have shown
  // it yet.
  return notes.update([&](std::vector<WorkNote>& kept) {
    kept = with_earlier_notes(latest, with_earlier_notes(searched, kept));
    return kept;
  });
}

namespace {

// The mount a recovery left to itself waits on, while it does.
std::mutex waiting_lock;
std::optional<std::string> waiting_on;

// The folders the journal records, read without its lock (a look, not a
// change); none when it cannot be read, or its folder is on a mount that
// does not answer.
std::vector<std::string> recorded_folders() {
  const WorkJournal journal = WorkJournal::of_user();
  if (journal.unreachable()) return {};
  const auto text = read_small_file(journal.file(), {.cap = std::size_t{4} << 20, .no_follow = true});
  const auto* read = std::get_if<std::string>(&text);
  if (!read) return {};
  std::vector<std::string> folders;
  if (const auto records = parse_work_journal(*read))
    for (const auto& r : *records) folders.push_back(r.folder);
  return folders;
}

}  // namespace

std::optional<std::string> compress_recovery_waits_on() {
  const std::lock_guard hold(waiting_lock);
  return waiting_on;
}

std::vector<WorkNote> recover_compress_work_bounded(std::shared_ptr<Locked<std::vector<WorkNote>>> notes,
                                                    bool whole_home, const std::optional<ForgottenNote>& forget) {
  if (compress_recovery_waits_on()) return notes->copy();
  // Whether the caller left the work to itself, and whether it ended:
  // whichever comes second sees the first, under the lock.
  struct Fate {
    bool left = false;
    bool ended = false;
  };
  auto fate = std::make_shared<Fate>();
  const std::string home = home_dir().value_or("/").string();
  // The mounts that do not answer already are the recovery's own to leave
  // out, as it does, and no reason to give it up: looked at first, they
  // are known as such when the work begins. Only those it will meet: the
  // mounts holding the recorded folders, and, for a search of the whole
  // home (beside the window), every mount in the home.
  MountWatch watch;
  if (whole_home || forget) watch.look_at_trees({home});
  else watch.look_at_paths(recorded_folders());
  BoundedWork<std::vector<WorkNote>> work(
      WorkMounts{{home}, {}}, [notes, whole_home, forget, fate](const std::shared_ptr<WorkProgress>&) {
        struct Ended {
          std::shared_ptr<Fate> fate;
          ~Ended() {
            const std::lock_guard hold(waiting_lock);
            fate->ended = true;
            if (fate->left) waiting_on.reset();
          }
        } ended{fate};
        return recover_compress_work(*notes, whole_home, system_compress_sys(), forget);
      });
  std::string silent;
  if (auto done = work.wait(&silent)) return std::move(*done);
  {
    const std::lock_guard hold(waiting_lock);
    if (!fate->ended) {
      fate->left = true;
      waiting_on = silent;
    }
  }
  return notes->copy();
}

namespace {

// The note the user asked to forget: its kind and its texts, as the page
// was given them.
std::variant<std::optional<ForgottenNote>, std::string> forgotten_note(const std::optional<json>& forget) {
  if (!forget) return std::optional<ForgottenNote>{};
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = forget->find(key);
    if (it == forget->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto kind = text("kind");
  const auto folder = text("folder");
  const auto file = text("file");
  const auto name = text("name");
  const std::string why =
      "invalid args `forget` for command `compress_list`: expected the kind, folder, file and name of a note of "
      "kind folderMissing, folderMissingPair or journalNamed";
  if (!kind || !folder || !file || !name) return why;
  ForgottenNote note{WorkNoteKind::FolderMissing, *folder, *file, *name};
  if (*kind == work_note_kind_name(WorkNoteKind::FolderMissingPair)) note.kind = WorkNoteKind::FolderMissingPair;
  else if (*kind == work_note_kind_name(WorkNoteKind::JournalNamed)) note.kind = WorkNoteKind::JournalNamed;
  else if (*kind != work_note_kind_name(WorkNoteKind::FolderMissing)) return why;
  return std::optional<ForgottenNote>{std::move(note)};
}

// The candidates of the media folders `roots`, walked on a thread of its
// own and waited for as long as it ends or the mounts in them keep
// answering: a share that stops answering in the middle of the walk holds
// that thread in the kernel for good. Left to itself there, the walk runs
// again from the start, looking at the mounts afresh, so that it leaves
// that share out (added to `left_out`) and lists what lies beside it.
std::vector<MediaCandidate> walk_media_past_silent_shares(const CompressEngine& engine,
                                                          const std::vector<std::filesystem::path>& roots, Level level,
                                                          const std::shared_ptr<std::atomic<bool>>& cancel,
                                                          const std::filesystem::path& home,
                                                          std::vector<std::string>& left_out) {
  WorkMounts watched;
  for (const auto& root : roots) watched.paths.push_back(root.native());
  const auto named = [&](const std::string& point) {
    const std::string text = lossy_utf8(point);
    if (std::find(left_out.begin(), left_out.end(), text) == left_out.end()) left_out.push_back(text);
  };
  if (cancel->load()) return {};
  std::shared_ptr<MountWatch> mounts;
  auto found = run_past_silent_shares<std::vector<MediaCandidate>>(
      watched,
      [&](int) {
        mounts = std::make_shared<MountWatch>();
        return [engine, roots, level, cancel, home, mounts](const std::shared_ptr<WorkProgress>&) {
          return list_compress_candidates(engine, roots, level, *cancel, home, kParallelProbes, mounts.get());
        };
      },
      named, [&] { return !cancel->load(); });
  if (!found) return {};
  for (const auto& point : mounts->not_answering()) named(point);
  return std::move(*found);
}

}  // namespace

Start compress_list_command(const CommandCall& call) {
  auto forget = forgotten_note(call.args.params("forget"));
  if (auto* why = std::get_if<std::string>(&forget)) return InvokeAnswer::reject(*why);
  return Job{[level = call.args.level("level"), listing = call.state->compress_listing,
              cancel = call.state->compress_cancel_flag, outputs = call.state->compress_outputs,
              recovery = call.state->compress_recovery,
              forget = std::get<std::optional<ForgottenNote>>(std::move(forget))]() -> InvokeAnswer {
    cancel->store(false);
    // What runs that never ended left of their recorded files; nothing
    // else is touched. A note of an original the recovery cannot reach,
    // which the user asked to forget, goes only once its folder was looked
    // for through the whole home as at the start (found, it is put right):
    // its records go, its file stays wherever it is. This runs as the
    // command's job, never on the window's thread.
    CompressListing answer;
    recover_compress_work_bounded(recovery, false, forget);
    const std::filesystem::path home = home_dir().value_or("/");
    // One watch for the media folders and their walk, which names the
    // mounts that do not answer and were left out.
    MountWatch mounts;
    const auto roots = compress_roots(home, mounts);
    answer.roots = display_compress_roots(roots, home);
    const auto engine = find_compress_engine();
    if (!engine) {
      listing->replace({});
      answer.recovery = recovery->copy();
      return answer_json(to_json(answer));
    }
    for (const auto& point : mounts.not_answering()) answer.left_out.push_back(lossy_utf8(point));
    answer.candidates = walk_media_past_silent_shares(*engine, roots, level, cancel, home, answer.left_out);
    remove_compressed_candidates(answer.candidates, outputs->copy());
    // A file shown only with the reason a run would skip it is not one a
    // run may be asked for.
    std::vector<ListedMedia> remembered;
    for (const auto& c : answer.candidates)
      if (!c.reason) remembered.push_back({c.path, c.kind, c.file});
    listing->replace(std::move(remembered));
    answer.engine_ready = true;
    // The notes as they stand now: a search beside the listing may have
    // put a folder right meanwhile.
    answer.recovery = recovery->copy();
    return answer_json(to_json(answer));
  }};
}

Start compress_run_command(const CommandCall& call) {
  const auto& paths = call.args.list("paths");
  const Level level = call.args.level("level");
  auto found = find_listed_media(paths, call.state->compress_listing->copy());
  if (auto* error = std::get_if<std::string>(&found)) return InvokeAnswer::reject(*error);
  return Job{[jobs = std::move(std::get<std::vector<ListedMedia>>(found)), level,
              progress = event_emitter<CompressProgress>(call.events, "compress-progress"), listing = call.state->compress_listing,
              cancel = call.state->compress_cancel_flag, outputs = call.state->compress_outputs,
              recovery = call.state->compress_recovery]() -> InvokeAnswer {
    cancel->store(false);
    const auto engine = find_compress_engine();
    if (!engine) return InvokeAnswer::reject("compression engine missing");
    // A recovery held on a share that stopped answering holds the journal
    // every run needs.
    if (const auto on = compress_recovery_waits_on())
      return InvokeAnswer::reject("compressing waits until " + *on +
                                  " answers: a look there for the files of a compression cut short has not come back");
    // What runs that never ended left goes first; the listing that follows
    // the run tells the page what it could not put right.
    recover_compress_work_bounded(recovery);
    const auto results = compress_files(*engine, jobs, level, progress, *cancel);
    // Never offered again: a file that gave no gain, and every file the
    // run made (a listing would offer a new file at an estimate it cannot
    // reach).
    outputs->update([&](std::unordered_set<std::string>& set) {
      for (const auto& r : results) {
        if (r.status == CompressStatus::NoGain) set.insert(r.path);
        if (r.new_path) set.insert(*r.new_path);
      }
    });
    std::vector<std::string> replaced;
    for (const auto& r : results)
      if (r.new_path) replaced.push_back(r.path);
    listing->update([&](std::vector<ListedMedia>& entries) { remove_listed_paths(entries, replaced); });
    return answer_json(json_list(results));
  }};
}

}  // namespace clarn
