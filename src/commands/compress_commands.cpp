// The commands of the compress view: listing the videos and photos worth
// compressing, and compressing chosen files of that listing. The listing
// and the set of files that gave no gain are each locked only to copy,
// replace or filter them, never while a file is probed or encoded.
#include <algorithm>

#include "base/environment.h"
#include "base/process_runner.h"
#include "commands/handlers.h"
#include "compress/candidates.h"
#include "compress/engine.h"
#include "compress/run.h"
#include "compress/work_files.h"
#include "model/listing_maintenance.h"

namespace clarn {

std::vector<WorkNote> recover_compress_work(Locked<std::vector<WorkNote>>& notes) {
  const auto latest = recover_work_files();
  // A note of what an earlier recovery did once (a file kept under a name
  // of its own) stays until the program ends: the page may not have shown
  // it yet.
  return notes.update([&](std::vector<WorkNote>& kept) {
    kept = with_earlier_notes(latest, kept);
    return kept;
  });
}

Start compress_list_command(const CommandCall& call) {
  return Job{[level = call.args.level("level"), listing = call.state->compress_listing,
              cancel = call.state->compress_cancel_flag, outputs = call.state->compress_outputs,
              recovery = call.state->compress_recovery]() -> InvokeAnswer {
    cancel->store(false);
    // What runs that never ended left of their recorded files; nothing
    // else is touched.
    CompressListing answer;
    answer.recovery = recover_compress_work(*recovery);
    const std::filesystem::path home = home_dir().value_or("/");
    const auto roots = compress_roots(home);
    answer.roots = display_compress_roots(roots, home);
    const auto engine = find_compress_engine();
    if (!engine) {
      listing->replace({});
      return answer_json(to_json(answer));
    }
    answer.candidates = list_compress_candidates(*engine, roots, level, *cancel, home);
    remove_compressed_candidates(answer.candidates, outputs->copy());
    // A file shown only with the reason a run would skip it is not one a
    // run may be asked for.
    std::vector<ListedMedia> remembered;
    for (const auto& c : answer.candidates)
      if (!c.reason) remembered.push_back({c.path, c.kind, c.file});
    listing->replace(std::move(remembered));
    answer.engine_ready = true;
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
    // What runs that never ended left goes first; the listing that follows
    // the run tells the page what it could not put right.
    recover_compress_work(*recovery);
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
