// One whole scan: a thread per selected scanner, then the report.
#include "scan/driver.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/byte_sum.h"
#include "base/exception_text.h"
#include "base/system_calls.h"
#include "base/utf8.h"
#include "disk/bounded_work.h"
#include "disk/mount_probe.h"
#include "disk/path_compare.h"
#include "disk/path_safety.h"
#include "disk/size.h"
#include "disk/tilde.h"
#include "disk/volume.h"

namespace clarn {

namespace {

// What the scanner threads share while a scan runs.
struct Collector {
  Collector(const ScanContext& c, const ScanProgressCallback& p, const ScannerFailureCallback& f, uint64_t n)
      : ctx(std::make_shared<const ScanContext>(c)), progress(p), on_failure(f), total(n) {
    watched.paths.push_back(c.home.native());
    for (const auto& root : c.roots) watched.paths.push_back(root.native());
  }
  // Shared with each scanner's own thread, which a share that stops
  // answering mid-walk may keep past the scan's end.
  std::shared_ptr<const ScanContext> ctx;
  // The mounts the scanners walk: the home's and the project folders'.
  WorkMounts watched;
  const ScanProgressCallback& progress;
  const ScannerFailureCallback& on_failure;
  uint64_t total = 0;
  std::atomic<uint64_t> finished{0};
  std::mutex findings_lock;
  std::vector<Finding> findings;
  std::mutex errors_lock;
  std::vector<std::string> errors;
  // The mounts that stopped answering while a scanner walked them.
  std::vector<std::string> went_silent;
  // A failure outside the scanner functions (the progress callback) is
  // carried to the caller's thread and raised there.
  std::mutex fault_lock;
  std::exception_ptr fault;
};

void report(Collector& c, ScanProgress p) {
  if (c.progress) c.progress(std::move(p));
}

void run_one(Collector& c, const ScannerInfo& scanner) {
  try {
    report(c, {scanner.id, "started", 0, 0, c.finished.load(), c.total});
    uint64_t items = 0, bytes = 0;
    std::vector<Finding> found;
    std::exception_ptr failure;
    std::string silent;
    bool left = false;
    try {
      // On a thread of its own, waited for as long as it ends or the
      // mounts it walks keep answering: a share that stops answering in
      // the middle of the walk holds that thread in the kernel for good.
      // Left to itself there, the scanner runs again from the start,
      // looking at the mounts afresh, so that it leaves that share out and
      // finds what lies beside it; as often as another share stops so.
      std::shared_ptr<const ScanContext> ctx = c.ctx;
      auto outcome = run_past_silent_shares<std::vector<Finding>>(
          c.watched,
          [&](int run) {
            if (run > 0 && ctx->mounts) {
              auto again = std::make_shared<ScanContext>(*ctx);
              again->mounts = std::make_shared<MountWatch>();
              again->mounts->look_at_trees(c.watched.paths);
              ctx = std::move(again);
            }
            return [ctx, scan = scanner.run](const std::shared_ptr<WorkProgress>&) { return scan(*ctx); };
          },
          [&](const std::string& point) {
            silent = point;
            std::lock_guard lock(c.errors_lock);
            if (std::find(c.went_silent.begin(), c.went_silent.end(), point) == c.went_silent.end())
              c.went_silent.push_back(point);
          },
          [&] { return !ctx->cancelled(); });
      left = !outcome;
      if (outcome) found = std::move(*outcome);
    } catch (...) {
      // The scanner's own failure: its findings are lost, the scan goes on.
      failure = std::current_exception();
    }
    if (left) {
      // Left to itself every time: its findings are lost, and it is named.
      std::lock_guard lock(c.errors_lock);
      c.errors.push_back(scanner.label + ": left out, as " + silent + " stopped answering");
    } else if (failure) {
      {
        std::lock_guard lock(c.errors_lock);
        c.errors.push_back(scanner.label + ": scanner failed");
      }
      // The report's line names the scanner only; what it threw goes to
      // the caller, which writes it where it can be looked into.
      if (c.on_failure) c.on_failure({scanner.id, scanner.label, exception_text(failure).value_or("")});
    } else {
      items = found.size();
      for (const Finding& f : found) add_bytes(bytes, f.size);
      std::lock_guard lock(c.findings_lock);
      c.findings.insert(c.findings.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
    }
    const uint64_t done = ++c.finished;
    report(c, {scanner.id, "done", items, bytes, done, c.total});
  } catch (...) {
    std::lock_guard lock(c.fault_lock);
    if (!c.fault) c.fault = std::current_exception();
  }
}

void run_threads(Collector& c, const std::vector<ScannerInfo>& selected) {
  std::vector<std::thread> threads;
  threads.reserve(selected.size());
  try {
    for (const ScannerInfo& s : selected) threads.emplace_back([&c, &s] { run_one(c, s); });
  } catch (...) {
    for (std::thread& t : threads) t.join();
    throw;
  }
  for (std::thread& t : threads) t.join();
  if (c.fault) std::rethrow_exception(c.fault);
}

}  // namespace

std::vector<ScannerInfo> select_scanners(const std::vector<ScannerInfo>& registry,
                                         const std::vector<std::string>& only) {
  if (only.empty()) return registry;
  std::vector<ScannerInfo> out;
  for (const ScannerInfo& s : registry)
    if (std::find(only.begin(), only.end(), s.id) != only.end()) out.push_back(s);
  return out;
}

std::vector<Finding> dedup_findings(std::vector<Finding> findings) {
  std::unordered_set<std::string> seen;
  std::vector<Finding> out;
  out.reserve(findings.size());
  for (Finding& f : findings)
    if (seen.insert(f.id).second) out.push_back(std::move(f));
  return out;
}

std::vector<Finding> dedup_paths(std::vector<Finding> findings, const std::vector<std::string>& registry_ids) {
  // The large-files scanner is the catch-all: it ranks after every other.
  const auto rank = [&](const Finding& f) -> size_t {
    if (f.scanner == "large") return registry_ids.size() + 1;
    const auto it = std::find(registry_ids.begin(), registry_ids.end(), f.scanner);
    return it == registry_ids.end() ? registry_ids.size() : static_cast<size_t>(it - registry_ids.begin());
  };
  // For each path, the index of the finding that keeps it.
  std::unordered_map<std::string, size_t> keeper;
  for (size_t i = 0; i < findings.size(); ++i) {
    if (!findings[i].path) continue;
    auto [it, fresh] = keeper.emplace(normalize_path(*findings[i].path), i);
    if (!fresh && rank(findings[i]) < rank(findings[it->second])) it->second = i;
  }
  std::vector<Finding> out;
  out.reserve(findings.size());
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    if (!f.path || keeper.at(normalize_path(*f.path)) == i) out.push_back(std::move(findings[i]));
  }
  return out;
}

std::string scanner_failure_text(const ScannerFailure& failure) {
  std::string text = failure.label + ": scanner failed";
  if (!failure.detail.empty()) text += ": " + failure.detail;
  return text;
}

std::vector<std::string> display_left_out(const std::vector<std::string>& mount_points,
                                          const std::filesystem::path& home) {
  std::optional<std::string> real;
  bool resolved = false;
  std::vector<std::string> shown;
  for (const auto& point : mount_points) {
    std::string text = display_with_tilde(point, home);
    if (text == point) {
      if (!resolved) real = MountWatch().resolve(home.native());
      resolved = true;
      if (real) text = display_with_tilde(point, *real);
    }
    shown.push_back(std::move(text));
  }
  return shown;
}

std::optional<ScanReport> run_scan_with(const std::vector<ScannerInfo>& registry, const ScanOptions& options,
                                        std::shared_ptr<std::atomic<bool>> cancel,
                                        const ScanProgressCallback& progress,
                                        const ScannerFailureCallback& on_failure) {
  const auto start = std::chrono::steady_clock::now();
  if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
  const ScanContext ctx = build_scan_context(options, cancel);
  const std::vector<ScannerInfo> selected = select_scanners(registry, options.only);

  Collector c(ctx, progress, on_failure, selected.size());
  run_threads(c, selected);
  if (cancel->load()) return std::nullopt;

  ScanReport r;
  std::vector<std::string> registry_ids;
  for (const ScannerInfo& s : registry) registry_ids.push_back(s.id);
  r.findings = dedup_paths(dedup_findings(std::move(c.findings)), registry_ids);
  std::stable_sort(r.findings.begin(), r.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.size > b.size; });
  r.totals = compute_totals(r.findings);
  r.scanned_at = unix_now();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  r.duration_ms = static_cast<uint64_t>(std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  r.os = "linux";
  r.home = lossy_utf8(ctx.home.string());
  r.options = options;
  r.options.roots.clear();
  for (const auto& root : ctx.roots) r.options.roots.push_back(lossy_utf8(root.string()));
  r.disk = volume_usage(ctx.home);
  // The mounts left out come first: they were found before any scanner ran.
  // Their lines stay among the errors, where readers of the report have
  // always found them, and the mount points are named on their own.
  if (ctx.mounts)
    for (const auto& point : ctx.mounts->not_answering()) {
      r.errors.push_back(not_answering_line(point));
      r.left_out.push_back(lossy_utf8(point));
    }
  for (const auto& point : c.went_silent)
    if (std::find(r.left_out.begin(), r.left_out.end(), lossy_utf8(point)) == r.left_out.end()) {
      r.errors.push_back(not_answering_line(point));
      r.left_out.push_back(lossy_utf8(point));
    }
  r.errors.insert(r.errors.end(), std::make_move_iterator(c.errors.begin()), std::make_move_iterator(c.errors.end()));
  return r;
}

std::optional<ScanReport> run_scan(const ScanOptions& options, std::shared_ptr<std::atomic<bool>> cancel,
                                   const ScanProgressCallback& progress, const ScannerFailureCallback& on_failure) {
  return run_scan_with(scanner_registry(), options, std::move(cancel), progress, on_failure);
}

}  // namespace clarn
