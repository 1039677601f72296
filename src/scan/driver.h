#pragma once
// One whole scan: the context every scanner reads, the registry of nine
// scanners, one thread per scanner, and the report.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/mount_probe.h"
#include "disk/path_safety.h"
#include "model/records.h"
#include "scan/rules/rule_file.h"

namespace clarn {

struct ScanContext {
  std::vector<std::filesystem::path> roots;  // project folders to look in
  std::filesystem::path home;                // "/" when unknown
  std::vector<Rule> rules;                   // embedded Linux rules; empty when they do not load
  ProtectedFolders protected_folders;
  std::shared_ptr<std::atomic<bool>> cancel;
  uint64_t min_bytes = 0;
  uint64_t large_bytes = 0;
  double now = 0;  // Unix seconds when the context was built
  uint32_t days = 0;
  // The mounts the scan reads, looked at before any scanner starts: the
  // scanners leave out what lies on one that does not answer
  // (disk/mount_probe.h), and the report names it. Null in a context made
  // by hand.
  std::shared_ptr<MountWatch> mounts;

  bool cancelled() const { return cancel && cancel->load(); }
};

// A scanner returns its findings in the order it wants them reported. It
// has no error result; an exception escaping it marks it failed.
using ScannerFn = std::function<std::vector<Finding>(const ScanContext&)>;

struct ScannerInfo {
  std::string id;
  std::string label;
  ScannerFn run;
};

// Called from the scanner threads, possibly at the same time.
using ScanProgressCallback = std::function<void(ScanProgress)>;

// A scanner that failed. The report keeps one line for it, "<label>:
// scanner failed"; what escaped the scanner goes here, so that the caller
// can write it where the failure can be diagnosed.
struct ScannerFailure {
  std::string id;
  std::string label;
  std::string detail;  // the exception's text; empty when it carried none
};
// Called from the failed scanner's thread, possibly at the same time as
// for another.
using ScannerFailureCallback = std::function<void(const ScannerFailure&)>;
// "<label>: scanner failed: <detail>", or without the detail when empty.
std::string scanner_failure_text(const ScannerFailure& failure);

// The nine scanners in registry order (a new list on each call).
std::vector<ScannerInfo> scanner_registry();
// The {key,label} public form of the registry.
std::vector<ScannerEntry> scanner_entries();

ScanContext build_scan_context(const ScanOptions& options, std::shared_ptr<std::atomic<bool>> cancel);
std::vector<ScannerInfo> select_scanners(const std::vector<ScannerInfo>& registry,
                                         const std::vector<std::string>& only);
// The project folders (a link to a folder counts), each examined only as
// far as the mounts on its way answer (`mounts`, which names those that do
// not).
std::vector<std::filesystem::path> default_project_roots(const std::filesystem::path& home, MountWatch& mounts);
std::vector<std::filesystem::path> expand_roots(const std::vector<std::string>& roots,
                                                const std::filesystem::path& home, MountWatch& mounts);
std::vector<std::string> display_roots(const std::vector<std::filesystem::path>& paths,
                                       const std::filesystem::path& home);
// The mount points of a report's mounts left out (`ScanReport::left_out`)
// in the "~" form: inside the home as written, or inside where it really
// lies, for a home reached through a link (the mount table names a mount
// by where it lies). The home is followed only as far as its mounts answer.
std::vector<std::string> display_left_out(const std::vector<std::string>& mount_points,
                                          const std::filesystem::path& home);
std::vector<Finding> dedup_findings(std::vector<Finding> findings);
// One finding per path: where several scanners found the same path, the
// large-files scanner (which only knows that the file is big) yields to the
// one that knows what the file is; otherwise the scanner that comes first in
// `registry_ids` keeps it, and within one scanner the first finding. The
// survivors keep their order. Findings without a path are all kept.
std::vector<Finding> dedup_paths(std::vector<Finding> findings, const std::vector<std::string>& registry_ids);

// Runs the selected scanners of the registry; nothing when cancelled. Each
// scanner that fails is also handed to `on_failure`, when given.
std::optional<ScanReport> run_scan(const ScanOptions& options, std::shared_ptr<std::atomic<bool>> cancel,
                                   const ScanProgressCallback& progress,
                                   const ScannerFailureCallback& on_failure = {});
// The same over a given registry (tests inject their own scanners).
std::optional<ScanReport> run_scan_with(const std::vector<ScannerInfo>& registry, const ScanOptions& options,
                                        std::shared_ptr<std::atomic<bool>> cancel,
                                        const ScanProgressCallback& progress,
                                        const ScannerFailureCallback& on_failure = {});

// The context's cancel flag, or a flag nobody sets.
const std::atomic<bool>& cancel_flag(const ScanContext& ctx);

}  // namespace clarn
