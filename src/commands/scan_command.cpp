// The scan command: one whole scan as the busy job, progress sent to the
// page as it goes, and the finished report kept as the last scan.

#include <cstdio>

#include "analytics/crash.h"
#include "commands/handlers.h"
#include "page/invoke_call.h"

namespace clarn {

namespace {

// A failed scanner leaves one line in the report; what it threw goes to
// standard error and to the crash report, like any other failure caught
// inside the window's work.
void report_scanner_failure(const ScannerFailure& failure) {
  const std::string text = scanner_failure_text(failure);
  report_panic(PanicInfo{text, "", 0});
  std::fprintf(stderr, "clarn: %s\n", text.c_str());
}

// The answer with its envelope written, kept as last_scan's answer for the
// stored report after `changes` changes (a later one replaces it).
InvokeAnswer keep_answer(Locked<std::shared_ptr<const KeptAnswer>>& kept, uint64_t changes, InvokeAnswer answer) {
  answer.envelope = std::make_shared<const std::string>(answer_envelope(answer));
  kept.update([&](std::shared_ptr<const KeptAnswer>& current) {
    if (!current || current->changes < changes) current = std::make_shared<const KeptAnswer>(KeptAnswer{changes, answer});
  });
  return answer;
}

}  // namespace

Start scan_command(const CommandCall& call) {
  // A cancel that came before this scan was admitted is not meant for it.
  call.state->scan_cancel_flag->exchange(false);
  return Job{[options = call.args.options("options"), cancel = call.state->scan_cancel_flag,
              stored = call.state->last_scan_report, kept = call.state->last_scan_answer, emit = event_emitter<ScanProgress>(call.events, "scan-progress"),
              run = call.deps.run_scan]() -> InvokeAnswer {
    auto report = run(options, cancel, emit);
    if (!report) return InvokeAnswer::reject("cancelled");
    const uint64_t changes = stored->replace(clone_scan_report(*report));
    return keep_answer(*kept, changes, InvokeAnswer::value(serialize_scan_report(*report)));
  }};
}

Start last_scan_command(const CommandCall& call) {
  const auto& stored = *call.state->last_scan_report;
  auto& kept = *call.state->last_scan_answer;
  if (const auto answer = kept.copy(); answer && answer->changes == stored.changes()) return answer->answer;
  // The copy is made under the lock and written out after it is released.
  const auto [report, changes] = stored.copy_counted();
  if (!report) return answer_null();
  return keep_answer(kept, changes, InvokeAnswer::value(serialize_scan_report(*report)));
}

CommandDeps default_command_deps() {
  return CommandDeps{[](const ScanOptions& options, std::shared_ptr<std::atomic<bool>> cancel,
                        const ScanProgressCallback& progress) {
    return run_scan(options, std::move(cancel), progress, report_scanner_failure);
  }};
}

}  // namespace clarn
