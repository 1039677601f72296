/*
 * Runs the headless scan mode: help and version requests are answered first, then the arguments
 * are parsed into scan options, a full scan is run, and its report is written as JSON to standard
 * output. Progress lines, scanner failures, errors and a closing summary go to standard error
 * through one mutex-guarded writer, so concurrent writers do not mix their lines. The exit code is
 * 0 on success or for help and version, 2 for a bad argument (with the usage text), and 1 when the
 * report cannot be serialized or written. Options are read in order, each value-taking option
 * consuming the argument after it.
 */
#include "cli/headless.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>

#include "base/parse_number.h"
#include "base/system_calls.h"
#include "base/text_trim.h"
#include "base/version.h"
#include "model/json_writer.h"

namespace clarn {

namespace {

// Comma-joined scanner ids in registry order, shown in the unknown-scanner error and in the usage
// text.
std::string registry_ids() {
  std::string out;
  for (const ScannerInfo& s : scanner_registry()) out += (out.empty() ? "" : ",") + s.id;
  return out;
}

bool is_scanner_id(std::string_view id) {
  for (const ScannerInfo& s : scanner_registry())
    if (s.id == id) return true;
  return false;
}

// Appends the ids of an --only value; the error names the first unknown id.
std::optional<std::string> add_only(std::string_view value, std::vector<std::string>& only) {
  // Looping while i <= size lets the text after the last comma be read: for "a,b" the parts are
  // "a" (i=0, comma=1) and "b" (i=2, find gives npos, clamped to 3), then i=4 ends it. Blank parts
  // such as in "a,,b" are skipped, and a repeated id is appended again.
  size_t i = 0;
  while (i <= value.size()) {
    const size_t comma = std::min(value.find(',', i), value.size());
    const std::string_view part = trim_unicode_space(value.substr(i, comma - i));
    if (!part.empty()) {
      if (!is_scanner_id(part))
        return "unknown scanner '" + std::string(part) + "'. Choose from: " + registry_ids();
      only.emplace_back(part);
    }
    i = comma + 1;
  }
  return std::nullopt;
}

// A function-local static, so the mutex exists on first use whatever the order of static
// initialization.
std::mutex& stderr_lock() {
  static std::mutex m;
  return m;
}

void print_err(const std::string& text) {
  std::lock_guard lock(stderr_lock());
  std::fputs(text.c_str(), stderr);
  // Flushed at once so each message appears whole while the lock is still held.
  std::fflush(stderr);
}

// snprintf cuts anything beyond the 64-byte buffer; the numbers formatted here are short.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Writes the whole text to standard output; the error text on failure.
std::optional<std::string> write_stdout(const std::string& text) {
  // errno is reset so that an old value is not reported; when neither call sets it, EIO is
  // reported instead.
  errno = 0;
  const size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  if (written == text.size() && std::fflush(stdout) == 0) return std::nullopt;
  const int err = errno ? errno : EIO;
  // Clears the stream's error and end-of-file flags after the failure is read.
  std::clearerr(stdout);
  return system_error_text(err);
}

}  // namespace

// An empty string when nothing was left out, so printing it adds nothing.
std::string left_out_summary(const std::vector<std::string>& shown) {
  if (shown.empty()) return "";
  // A heading of their own: a mount left out is no scanner's failure.
  std::string text = "Left out, as they do not answer (a network share or a disk that went away):\n";
  for (const auto& point : shown) text += "  " + point + "\n";
  return text;
}

// Only exact matches count, anywhere in the arguments, so "--root --help" still finds the help
// flag.
bool has_arg(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
  for (const std::string& a : args)
    for (std::string_view n : names)
      if (a == n) return true;
  return false;
}

std::optional<std::string> option_value_error(const std::vector<std::string>& args, size_t option_index,
                                              uint64_t& value) {
  const std::string& option = args[option_index];
  if (option_index + 1 >= args.size()) return option + " needs a value";
  // Base 10 with a leading plus accepted; `value` is written only on success.
  const auto number = parse_unsigned<uint64_t>(args[option_index + 1], 10, PlusSign::Accepted);
  if (!number) return option + " needs a whole number";
  value = *number;
  return std::nullopt;
}

std::variant<CliOptions, std::string> parse_cli_options(const std::vector<std::string>& args) {
  CliOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--pretty") {
      o.pretty = true;
    } else if (a == "--scan-json") {
      // The mode switch itself, already acted on by the caller, so it is passed over here.
      continue;
    } else if (a == "--days" || a == "--min-mb" || a == "--large-mb") {
      uint64_t v = 0;
      if (auto error = option_value_error(args, i, v)) return *error;
      if (a == "--days")
        // More days than fit in 32 bits all mean "never stale".
        o.scan.days = static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
      else
        (a == "--min-mb" ? o.scan.min_mb : o.scan.large_mb) = v;
      // Steps past the value just consumed.
      ++i;
    } else if (a == "--root" || a == "--roots") {
      // --roots is read the same as --root; each use adds one path, and the error names --root
      // either way.
      if (i + 1 >= args.size()) return std::string("--root needs a path");
      o.scan.roots.push_back(args[++i]);
    } else if (a == "--only") {
      if (i + 1 >= args.size()) return std::string("--only needs a value");
      if (auto error = add_only(args[++i], o.scan.only)) return *error;
    } else {
      return "unknown option '" + a + "'";
    }
  }
  return o;
}

std::string usage_text() {
  return "Clarn " + std::string(kAppVersion) +
         " — find what fills your disk.\n"
         "\n"
         "Usage:\n"
         "  clarn-desktop                 open the app\n"
         "  clarn-desktop --scan          open the app and start a scan\n"
         "  clarn-desktop --scan-json [options]\n"
         "\n"
         "Options for --scan-json (scanning never changes anything):\n"
         "  --days N        unused for N+ days counts as stale (default 90)\n"
         "  --min-mb N      ignore items smaller than N MB (default 100)\n"
         "  --large-mb N    'large file' threshold in MB (default 500)\n"
         "  --only a,b      run only these scanners: " +
         registry_ids() +
         "\n"
         "  --root PATH     folder holding code projects (repeatable; default: common ones)\n"
         "  --pretty        pretty-print the JSON\n"
         "  --quiet         no progress lines on stderr\n";
}

// Below 1024 bytes the exact count is shown. Otherwise the value is divided by 1024 until under
// 1024 or at TB, KB is printed whole and larger units with one decimal: 1,572,864 bytes give 1536
// KB, then 1.5, so "1.5 MB".
std::string format_size_cli(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (v >= 1024 && unit < 3) v /= 1024, ++unit;
  return fmt(unit == 0 ? "%.0f" : "%.1f", v) + " " + units[unit];
}

ScanProgressCallback print_cli_progress(bool quiet) {
  return [quiet](ScanProgress p) {
    // Only a scanner's finishing record prints, one line each, with its place among all scanners.
    if (quiet || p.state != "done") return;
    char line[256];
    std::snprintf(line, sizeof line, "  [%llu/%llu] %-10s %4llu items  %10s\n",
                  static_cast<unsigned long long>(p.done), static_cast<unsigned long long>(p.total),
                  p.scanner.c_str(), static_cast<unsigned long long>(p.items), format_size_cli(p.bytes).c_str());
    print_err(line);
  };
}

ScannerFailureCallback print_cli_failure(bool quiet) {
  return [quiet](const ScannerFailure& failure) {
    if (!quiet) print_err("  " + scanner_failure_text(failure) + "\n");
  };
}

int run_scan_json(const std::vector<std::string>& args) {
  if (has_arg(args, {"-h", "--help"})) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (has_arg(args, {"-V", "--version"})) {
    std::fputs(("clarn-desktop " + std::string(kAppVersion) + "\n").c_str(), stdout);
    return 0;
  }
  auto parsed = parse_cli_options(args);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    print_err("error: " + *error + "\n\n" + usage_text() + "\n");
    return 2;
  }
  const CliOptions& o = std::get<CliOptions>(parsed);
  if (!o.quiet) print_err("Scanning (stale = untouched for " + std::to_string(o.scan.days) + "+ days)\u2026\n");

  // Nothing sets this flag: a headless scan always runs to its end.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The cancel flag is never set, so the scan runs through every scanner.
  const ScanReport report = run_scan(o.scan, cancel, print_cli_progress(o.quiet), print_cli_failure(o.quiet)).value();
  std::string text;
  // A serialization error writes nothing to standard output and ends with code 1.
  try {
    text = o.pretty ? serialize_scan_report_pretty(report) : serialize_scan_report(report);
  } catch (const std::exception& e) {
    print_err(std::string("error: ") + e.what() + "\n");
    return 1;
  }
  // A report that does not reach its reader is a failure, not a success.
  if (auto error = write_stdout(text + "\n")) {
    print_err("error: " + *error + "\n");
    return 1;
  }
  // The summary follows only a report that was fully written.
  if (!o.quiet) {
    const RiskTotals& t = report.totals;
    print_err("Done in " + fmt("%.1f", static_cast<double>(report.duration_ms) / 1000) + "s: " +
              std::to_string(report.findings.size()) + " findings, " + format_size_cli(t.reclaimable) +
              " reclaimable (safe " + format_size_cli(t.safe) + ", review " + format_size_cli(t.review) +
              ", careful " + format_size_cli(t.careful) + ").\n");
    print_err(left_out_summary(display_left_out(report.left_out, report.home)));
  }
  return 0;
}

}  // namespace clarn
