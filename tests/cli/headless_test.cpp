/*
 * Tests the headless command-line side of the desktop program. The parser, size texts, progress
 * and failure lines and the left-out summary are called directly. The built program is also run as
 * a child process through run_desktop, and its stdout, stderr and exit code are compared with
 * texts built here. kVersion and kUsage are computed once, before any test runs, and every
 * expected usage or version text is built from them.
 */
#include "cli/headless.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "model/json_writer.h"
#include "test_support.h"

using namespace clarn;
using namespace clarn::test;

namespace {

// Fixture sizes are given in 2^20-byte units; for example 300 * MiB is what the progress line and
// summary print as "300.0 MB".
constexpr uint64_t MiB = 1048576;

// The version as the project names it, read from the build's own file
// rather than from the program, so that a copy left behind in the code shows.
std::string project_version() {
  const std::string cmake = read_file(fs::path(CLARN_SOURCE_DIR) / "CMakeLists.txt");
  std::smatch m;
  // Takes the first "project(clarn VERSION ...)" match. With no match the result is "(none)",
  // which TheVersionIsTheProjects asserts against before comparing anything else.
  if (!std::regex_search(cmake, m, std::regex(R"(project\(clarn VERSION ([0-9.]+))"))) return "(none)";
  return m[1];
}
// kUsage is defined after this and concatenates kVersion, so it relies on kVersion being
// initialized first, which definition order within one file guarantees.
const std::string kVersion = project_version();

// The usage text, written out here so that a change to it is a conscious one.
const std::string kUsage =
    "Clarn " + kVersion + " — find what fills your disk.\n"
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
    "  --only a,b      run only these scanners: rules,nvm,sim,projects,caches,large,downloads,system,packages\n"
    "  --root PATH     folder holding code projects (repeatable; default: common ones)\n"
    "  --pretty        pretty-print the JSON\n"
    "  --quiet         no progress lines on stderr\n";

// Runs the real program with an empty PATH, so that no installed program
// changes what the scanners find; through `launcher` (prlimit ...) if given.
ProcessResult run_desktop(std::vector<std::string> args, ProcessOptions opts = {},
                          const std::vector<std::string>& launcher = {}) {
  // Static, so one empty directory is made on the first call and serves every later call until the
  // test process exits.
  static const TempDir empty_bin;
  args.insert(args.begin(), desktop_binary().string());
  // The launcher goes before the binary, so a call with {"/usr/bin/prlimit", "--data=...", "--"}
  // runs prlimit, which then runs clarn-desktop with the args.
  args.insert(args.begin(), launcher.begin(), launcher.end());
  opts.env.emplace("PATH", empty_bin.path().string());
  return run_process(args, opts);
}

// The tests compare these lists element by element, so they check the order in which the report's
// keys come out, not just which keys exist.
std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Splits on '\n' with no trailing empty piece: "a\nb\n" gives {"a","b"}, "a\n\nb" gives
// {"a","","b"}, and "" gives no lines. A last piece without a newline is kept, because substr with
// npos - i takes the rest.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t nl = text.find('\n', i);
    out.push_back(text.substr(i, nl - i));
    i = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

}  // namespace

TEST(CliOptions, ParsesValuesRepeatsAndLists) {
  // std::get throws if parsing gave an error or help answer instead of options, which fails the
  // test.
  const auto parse = [](std::vector<std::string> args) { return std::get<CliOptions>(parse_cli_options(args)); };
  const CliOptions defaults = parse({"--scan-json"});
  EXPECT_EQ(defaults.scan, (ScanOptions{90, 100, 500, {}, {}}));
  EXPECT_FALSE(defaults.pretty || defaults.quiet);

  // Checks several rules at once. A leading '+' is accepted, and a repeated value option keeps its
  // last value. Each --only list is split on commas, trimmed, and stripped of empty entries, and
  // repeats append. --roots takes the next argument as its path even when it looks like an option.
  // -q means quiet, and --scan-json may come last.
  const CliOptions o = parse({"--days", "+7", "--min-mb", "5", "--min-mb", "17592186044416", "--large-mb",
                              "18446744073709551615", "--only", "nvm, large,,", "--only", "", "--only", "nvm",
                              "--root", " ~/code ", "--roots", "--pretty", "-q", "--scan-json"});
  EXPECT_EQ(o.scan.days, 7u);
  EXPECT_EQ(o.scan.min_mb, 17592186044416u);
  // 18446744073709551615 is UINT64_MAX, the largest accepted value; one more is rejected in
  // OptionErrorsPrintTheUsageAndExit2.
  EXPECT_EQ(o.scan.large_mb, UINT64_MAX);
  EXPECT_EQ(o.scan.only, (std::vector<std::string>{"nvm", "large", "nvm"}));
  // Root texts are stored untouched here, spaces and all; trimming and "~" expansion show up only
  // in the report (QuietCompactReportOfTheFixtureHome).
  EXPECT_EQ(o.scan.roots, (std::vector<std::string>{" ~/code ", "--pretty"}));
  EXPECT_TRUE(o.quiet);
  EXPECT_FALSE(o.pretty);  // its text was the value of --roots
  // days is 32-bit. 2^32 is clamped to UINT32_MAX, while 2^64 does not parse at all and fails as
  // "needs a whole number".
  EXPECT_EQ(parse({"--days", "4294967296"}).scan.days, UINT32_MAX);
}

TEST(CliOptions, SizeTexts) {
  // Below 1024 bytes the count is printed as is. KB is rounded to a whole number (1536 is 1.5 KB,
  // shown as "2 KB"). MB and up get one decimal (12897484 / 2^20 is 12.30). TB is the last unit,
  // so 2^51 bytes prints 2048.0 TB and UINT64_MAX about 2^24 TB.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 B"},           {512, "512 B"},         {1023, "1023 B"},
      {1024, "1 KB"},       {1536, "2 KB"},         {1048576, "1.0 MB"},
      {12897484, "12.3 MB"}, {1610612736, "1.5 GB"}, {2251799813685248ull, "2048.0 TB"},
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size_cli(bytes), text) << bytes;
  EXPECT_EQ(usage_text(), kUsage);
}

TEST(CliOptions, ProgressLineOnlyForFinishedScannersUnlessQuiet) {
  // 4509715661 bytes / 2^30 is 4.2 GB, and the 3 and 9 become "[3/9]"; the count 12 and the size
  // are right-aligned in fixed columns.
  const ScanProgress done{"projects", "done", 12, 4509715661, 3, 9};
  testing::internal::CaptureStderr();
  print_cli_progress(false)(done);
  // A "started" event prints nothing, and neither does any event when quiet is true; only the
  // first call's line is expected.
  print_cli_progress(false)({"projects", "started", 0, 0, 2, 9});
  print_cli_progress(true)(done);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "  [3/9] projects     12 items      4.2 GB\n");
}

TEST(CliOptions, WhatAFailedScannerThrewIsALineUnlessQuiet) {
  testing::internal::CaptureStderr();
  print_cli_failure(false)({"large", "Large old files", "disk on fire"});
  // An empty message drops the ": message" part of the line, leaving "scanner failed".
  print_cli_failure(false)({"nvm", "Old Node versions", ""});
  print_cli_failure(true)({"large", "Large old files", "disk on fire"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "  Large old files: scanner failed: disk on fire\n  Old Node versions: scanner failed\n");
}

// The mounts a scan left out have a heading of their own in the summary,
// one line each as shown; nothing at all when none was left out.
TEST(CliOptions, TheMountsLeftOutHaveAHeadingOfTheirOwn) {
  // With no mounts left out the heading is omitted too.
  EXPECT_EQ(left_out_summary({}), "");
  EXPECT_EQ(left_out_summary({"~/remote", "/mnt/nas"}),
            "Left out, as they do not answer (a network share or a disk that went away):\n"
            "  ~/remote\n"
            "  /mnt/nas\n");
}

TEST(CliProcess, OptionErrorsPrintTheUsageAndExit2) {
  TempHome h;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--scan-json", "--days"}, "--days needs a value"},
      {{"--scan-json", "--min-mb"}, "--min-mb needs a value"},
      {{"--scan-json", "--days", "-5"}, "--days needs a whole number"},
      {{"--scan-json", "--large-mb", "1.5"}, "--large-mb needs a whole number"},
      {{"--scan-json", "--min-mb", "10k"}, "--min-mb needs a whole number"},
      {{"--scan-json", "--min-mb", ""}, "--min-mb needs a whole number"},
      {{"--scan-json", "--min-mb", "+"}, "--min-mb needs a whole number"},
      {{"--scan-json", "--days", "18446744073709551616"}, "--days needs a whole number"},
      {{"--scan-json", "--root"}, "--root needs a path"},
      {{"--scan-json", "--roots"}, "--root needs a path"},
      {{"--scan-json", "--only"}, "--only needs a value"},
      {{"--scan-json", "--only", "Large"},
       "unknown scanner 'Large'. Choose from: rules,nvm,sim,projects,caches,large,downloads,system,packages"},
      {{"--scan-json", "--only", "rules, x y"},
       "unknown scanner 'x y'. Choose from: rules,nvm,sim,projects,caches,large,downloads,system,packages"},
      {{"--scan-json", "foo"}, "unknown option 'foo'"},
      {{"--scan-json", "--days=5"}, "unknown option '--days=5'"},
      {{"--scan-json", "-qp"}, "unknown option '-qp'"},
      {{"--pretty", "--scan-json", "--scan"}, "unknown option '--scan'"},
  };
  // Each case must exit 2 with empty stdout. stderr holds "error: ", the message, a blank line,
  // then the usage; since kUsage ends in '\n', the added "\n" leaves a blank last line. "--days=5"
  // and "-qp" show that neither "=" values nor bundled short flags are accepted.
  for (const auto& [args, message] : cases) {
    const ProcessResult r = run_desktop(args);
    EXPECT_EQ(r.exit_code, 2) << message;
    EXPECT_EQ(r.out, "") << message;
    EXPECT_EQ(r.err, "error: " + message + "\n\n" + kUsage + "\n");
  }
}

TEST(CliProcess, TheVersionIsTheProjects) {
  ASSERT_NE(kVersion, "(none)");
  const ProcessResult r = run_desktop({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "clarn-desktop " + kVersion + "\n");
  // The interface package carries the same number.
  const json package = json::parse(read_file(fs::path(CLARN_SOURCE_DIR) / "ui/package.json"));
  // value() gives "" when package.json has no version key, so a missing key fails this comparison.
  EXPECT_EQ(package.value("version", ""), kVersion);
}

TEST(CliProcess, HelpWinsOverVersionAndBothOverEverythingElse) {
  TempHome h;
  // -h wins even after an unknown option or after --version, and --version wins over a bad option
  // value. Every case exits 0 with nothing on stderr.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-h"}, kUsage},
      {{"--scan-json", "--bogus", "-h"}, kUsage},
      {{"--version", "--help"}, kUsage},
      {{"-V"}, "clarn-desktop " + kVersion + "\n"},
      {{"--scan-json", "--days", "x", "--version"}, "clarn-desktop " + kVersion + "\n"},
  };
  for (const auto& [args, out] : cases) {
    const ProcessResult r = run_desktop(args);
    EXPECT_EQ(r.exit_code, 0) << args.front();
    EXPECT_EQ(r.out, out) << args.front();
    EXPECT_EQ(r.err, "") << args.front();
  }
}

TEST(CliProcess, QuietCompactReportOfTheFixtureHome) {
  TempHome h;
  make_allocated_file(h / ".npm/_cacache/content-v2/blob", 300 * MiB);
  fs::create_directories(h / "code");
  // " ~/code" and "~/code" both become the home's code folder, and the report lists it twice, so
  // duplicates are not merged. "~/missing", which does not exist, does not appear among the roots.
  const ProcessResult r = run_desktop({"--scan-json", "--quiet", "--only", "rules", "--root", " ~/code",
                                       "--root", "~/missing", "--roots", "~/code"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  const json report = json::parse(r.out);
  // Compact output is exactly one dump_compact line plus a newline, with nothing else on stdout.
  EXPECT_EQ(r.out, dump_compact(report) + "\n");
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"scannedAt", "durationMs", "os", "home", "options", "disk",
                                                       "totals", "findings", "errors", "leftOut"}));
  EXPECT_EQ(keys_of(report["options"]), (std::vector<std::string>{"days", "minMb", "largeMb", "roots", "only"}));
  EXPECT_EQ(keys_of(report["totals"]),
            (std::vector<std::string>{"safe", "review", "careful", "info", "reclaimable"}));
  EXPECT_EQ(report["home"], h.home().string());
  EXPECT_EQ(report["options"]["roots"], json::array({(h / "code").string(), (h / "code").string()}));
  EXPECT_EQ(report["options"]["only"], json::array({"rules"}));
  ASSERT_EQ(report["findings"].size(), 1u);
  const json& f = report["findings"][0];
  EXPECT_EQ(keys_of(f), (std::vector<std::string>{"id", "scanner", "category", "title", "size", "risk", "note",
                                                  "path", "lastUsed", "action"}));
  EXPECT_EQ(f["title"]["en"], "npm cache");
  EXPECT_EQ(f["scanner"], "rules");
  EXPECT_EQ(f["action"]["type"], "trash");  // no npm on PATH
  EXPECT_EQ(f["action"]["paths"], json::array({(h / ".npm/_cacache/content-v2").string()}));
  // With the one finding rated safe, both the safe total and the reclaimable total equal its size.
  EXPECT_EQ(report["totals"]["safe"], f["size"]);
  EXPECT_EQ(report["totals"]["reclaimable"], f["size"]);
  EXPECT_EQ(report["errors"], json::array());
  EXPECT_EQ(report["leftOut"], json::array());
}

// A home folder named with slashes at its end is the same home: the report
// names it, its paths and the project folders without them.
TEST(CliProcess, AHomeEndingInSlashesIsTheSameHome) {
  TempHome h;
  make_allocated_file(h / ".npm/_cacache/content-v2/blob", 300 * MiB);
  fs::create_directories(h / "code");
  // Each pass sets HOME to the same folder with one or two trailing slashes; all paths in the
  // report must come out without them.
  for (const std::string tail : {"/", "//"}) {
    SCOPED_TRACE("HOME ending in " + tail);
    ProcessOptions opts;
    opts.env.emplace("HOME", h.home().string() + tail);
    const ProcessResult r = run_desktop({"--scan-json", "--quiet", "--only", "rules", "--root", "~/code"}, opts);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["home"], h.home().string());
    EXPECT_EQ(report["options"]["roots"], json::array({(h / "code").string()}));
    ASSERT_EQ(report["findings"].size(), 1u);
    EXPECT_EQ(report["findings"][0]["path"], (h / ".npm/_cacache").string());
    EXPECT_EQ(report["findings"][0]["action"]["paths"], json::array({(h / ".npm/_cacache/content-v2").string()}));
  }
}

TEST(CliProcess, PrettyReportAndProgressLines) {
  TempHome h;
  make_allocated_file(h / ".cache/pip/http/blob", 300 * MiB);
  // " , " splits into no names, and an empty --only list runs every scanner, which is why nine
  // progress lines follow.
  const ProcessResult r = run_desktop({"--scan-json", "--pretty", "--days", "7", "--only", " , "});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json report = json::parse(r.out);
  EXPECT_EQ(r.out, dump_pretty(report) + "\n");
  // rfind at position 0 is a prefix test: the pretty output opens with "{", a newline and
  // two-space indentation.
  EXPECT_EQ(r.out.rfind("{\n  \"scannedAt\": ", 0), 0u);
  EXPECT_EQ(report["options"]["only"], json::array());

  const std::vector<std::string> lines = lines_of(r.err);
  // One heading, nine progress lines and one summary line; the progress lines may come in any
  // order, so only the set of indexes and ids is checked.
  ASSERT_EQ(lines.size(), 11u) << r.err;
  EXPECT_EQ(lines.front(), "Scanning (stale = untouched for 7+ days)\u2026");
  const std::regex line_re(R"(  \[(\d)/9\] (\S+) +(\d+) items +(.+))");
  std::set<std::string> done, ids;
  for (size_t i = 1; i <= 9; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line_re)) << lines[i];
    done.insert(m[1]);
    ids.insert(m[2]);
    EXPECT_EQ(lines[i].size(), 41u) << lines[i];  // fixed columns
    if (m[2] == "rules") {
      // substr(7) skips the two spaces and "[n/9]", leaving the padded id, the count and the size
      // columns.
      EXPECT_EQ(lines[i].substr(7), " rules         1 items    300.0 MB");
    }
  }
  EXPECT_EQ(done, (std::set<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(ids.size(), 9u);
  EXPECT_TRUE(std::regex_match(lines[10], std::regex(R"(Done in \d+\.\ds: 1 findings, 300\.0 MB reclaimable )"
                                                     R"(\(safe 300\.0 MB, review 0 B, careful 0 B\)\.)")))
      << lines[10];
}

TEST(CliProcess, AReportThatCannotBeWrittenExits1) {
  TempHome h;
  for (bool quiet : {true, false}) {
    ProcessOptions opts;
    // Every write to /dev/full fails with ENOSPC, so writing the report fails whether or not
    // progress lines came first.
    opts.stdout_file = "/dev/full";
    std::vector<std::string> args = {"--scan-json", "--only", "rules"};
    if (quiet) args.push_back("--quiet");
    const ProcessResult r = run_desktop(args, opts);
    EXPECT_EQ(r.exit_code, 1);
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "error: No space left on device");
    // A failed write must not be followed by the "Done in" summary, quiet or not.
    EXPECT_EQ(r.err.find("Done in"), std::string::npos);
  }
}

// A FIFO without a writer or a link to /dev/zero where a small settings
// file belongs must neither hang the scan nor fill its memory: the scan
// ends with a full report. The program runs under a memory limit, so a
// reader that does not stop cannot take the machine with it.
TEST(CliProcess, TrapsAtSmallFilesNeitherHangNorFloodTheScan) {
  if (kAddressSanitizer) GTEST_SKIP() << kNoDataLimitUnderAsan;
  for (const SmallFileTrap trap : {SmallFileTrap::Fifo, SmallFileTrap::DevZero}) {
    SCOPED_TRACE(trap == SmallFileTrap::Fifo ? "fifo" : "/dev/zero");
    TempHome h;
    plant_small_file_traps(h.home(), trap);
    const ProcessResult r =
        run_desktop({"--scan-json", "--quiet", "--min-mb", "1"}, {}, {"/usr/bin/prlimit", "--data=1073741824", "--"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json report = json::parse(r.out);
    // An empty errors list means no scanner failed on its trap, so the whole scan finished.
    EXPECT_EQ(report["errors"], json::array());
    std::set<std::string> scanners;
    for (const json& f : report["findings"]) scanners.insert(f["scanner"].get<std::string>());
    // Each scanner got past its trap: the one old node version not named
    // by the alias, the unused system image, the backup named by its folder.
    EXPECT_TRUE(scanners.count("nvm") && scanners.count("sim") && scanners.count("system")) << r.out;
  }
}
