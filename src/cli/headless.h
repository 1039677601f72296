#pragma once
// The headless `--scan-json` mode: options, progress lines and the report.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/records.h"
#include "scan/driver.h"

namespace clarn {

struct CliOptions {
  ScanOptions scan;  // days 90, minMb 100, largeMb 500, no roots, all scanners
  bool pretty = false;
  bool quiet = false;
};

// The options of a headless scan, or the text of the first problem.
std::variant<CliOptions, std::string> parse_cli_options(const std::vector<std::string>& args);

// Reads the whole-number value following args[option_index]; nullopt on
// success with `value` set, else the error text.
std::optional<std::string> option_value_error(const std::vector<std::string>& args, size_t option_index,
                                              uint64_t& value);

std::string usage_text();
// 512 B, 3 KB, 12.3 MB, 1.5 GB: powers of 1024.
std::string format_size_cli(uint64_t bytes);
// The progress callback of the headless scan: one line per finished scanner.
ScanProgressCallback print_cli_progress(bool quiet);
// What a failed scanner threw, as one more line on standard error (none
// when quiet); the report itself keeps only "<label>: scanner failed".
ScannerFailureCallback print_cli_failure(bool quiet);

// The summary's heading and lines for the mounts a scan left out because
// they did not answer (`shown`, each as the user is to read it: in the "~"
// form); "" when none was.
std::string left_out_summary(const std::vector<std::string>& shown);

// Whether any argument is one of `names` (a whole argument, not a prefix).
bool has_arg(const std::vector<std::string>& args, std::initializer_list<std::string_view> names);

// The whole headless run; `args` is the command line without the program
// name. Returns the exit code: 0 done, 2 bad option, 1 report not written.
int run_scan_json(const std::vector<std::string>& args);

}  // namespace clarn
