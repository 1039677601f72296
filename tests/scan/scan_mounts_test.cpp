// A scan of a home holding mounts that do not answer (a network share
// whose server went away) where each scanner walks: the scan ends, names
// each in its errors and finds nothing on them, while a second disk mounted
// in the home that answers is scanned as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "cli/headless.h"
#include "model/json_writer.h"
#include "mount_fixtures.h"
#include "scan/driver.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::DeadMountKind;

class ScanMounts : public ::testing::TestWithParam<DeadMountKind> {};

constexpr uint64_t kMiB = 1024 * 1024;

// A large file not opened for a year.
void large_old_file(const fs::path& p) {
  test::make_allocated_file(p, 3 * kMiB);
  test::set_mtime(p, static_cast<int64_t>(std::time(nullptr)) - 365 * 86400);
}

// The report's errors and the paths of its findings.
struct Seen {
  std::vector<std::string> errors;
  std::vector<std::string> paths;
};

Seen seen_in(const json& report) {
  Seen seen;
  for (const auto& e : report.at("errors")) seen.errors.push_back(e.get<std::string>());
  for (const auto& f : report.at("findings"))
    if (f.at("path").is_string()) seen.paths.push_back(f.at("path").get<std::string>());
  std::sort(seen.errors.begin(), seen.errors.end());
  return seen;
}

// The headless scan as a user runs it (in the case's mount namespace), or,
// for mounts standing in through the seam, the same scan in this process.
std::optional<json> scan(DeadMountKind kind, test::DeadMounts& mounts) {
  if (kind == DeadMountKind::Fuse) {
    test::ProcessOptions o;
    o.timeout_secs = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(test::kPatience).count());
    const auto r = test::run_process({test::desktop_binary().string(), "--scan-json", "--quiet", "--large-mb", "2"}, o);
    EXPECT_EQ(r.exit_code, 0) << "the scan never ended, or failed: " << r.err;
    if (r.exit_code != 0) return std::nullopt;
    return json::parse(r.out);
  }
  ScanOptions options;
  options.large_mb = 2;
  auto report = test::ends_within_patience([&] { return run_scan(options, nullptr, {}); }, [&] { mounts.unblock(); });
  if (!report || !*report) return std::nullopt;
  return to_json(**report);
}

// Mounts that do not answer where the large-files scanner walks (~/remote),
// where a rule's place is measured (inside npm's cache), at a rule's place
// itself (Gradle's caches), among the application caches and in a project
// folder; a disk that answers at ~/disk2 with a large old file on it.
TEST_P(ScanMounts, AScanEndsNamingEachMountThatDoesNotAnswerAndScansTheOthers) {
  if (!test::goes_on_here(GetParam())) return;
  test::TempHome h;
  const std::vector<fs::path> silent = {h / "remote", h / ".npm/_cacache/nas", h / ".gradle/caches",
                                        h / ".cache/share", h / "Projects/nas"};
  test::write_file(h / ".npm/_cacache/index", "npm's own");
  // What stands in for a mount that does not answer holds what a scan
  // would find: none of it may be found.
  if (GetParam() == DeadMountKind::StandIn)
    for (const auto& p : silent) large_old_file(p / "on-the-share.mkv");
  test::DeadMounts mounts(GetParam(), silent, {h / "disk2"});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  large_old_file(h / "disk2/old-video.mkv");
  large_old_file(h / "docs/old-backup.iso");

  const auto report = scan(GetParam(), mounts);
  ASSERT_TRUE(report);
  const Seen seen = seen_in(*report);
  std::vector<std::string> expected;
  for (const auto& p : silent) expected.push_back(not_answering_line(p.string()));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen.errors, expected);
  // Named on their own too, for whoever shows them apart from the errors.
  std::vector<std::string> left_out, points;
  for (const auto& p : report->at("leftOut")) left_out.push_back(p.get<std::string>());
  for (const auto& p : silent) points.push_back(p.string());
  std::sort(left_out.begin(), left_out.end());
  std::sort(points.begin(), points.end());
  EXPECT_EQ(left_out, points);
  for (const char* found : {"disk2/old-video.mkv", "docs/old-backup.iso"})
    EXPECT_NE(std::find(seen.paths.begin(), seen.paths.end(), (h / found).string()), seen.paths.end()) << found;
  for (const auto& path : seen.paths)
    for (const auto& p : silent) EXPECT_FALSE(path.starts_with(p.string())) << path;
}

// Links in the home onto a mount outside it that does not answer: the
// projects folder (a link to the share, and a link to a link through a
// folder that is itself a link there). The scan follows no link onto it,
// ends, and names it; a projects folder linked to a disk that answers is
// scanned as before.
TEST_P(ScanMounts, ALinkOntoAMountThatDoesNotAnswerIsNotFollowed) {
  if (!test::goes_on_here(GetParam())) return;
  test::TempHome h;
  const fs::path share = h.root() / "share", disk = h.root() / "disk";
  if (GetParam() == DeadMountKind::StandIn) large_old_file(share / "code/app/on-the-share.mkv");
  test::DeadMounts mounts(GetParam(), {share}, {disk});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  fs::create_directory_symlink(share / "code", h / "Projects");
  fs::create_directory_symlink(share, h.root() / "via");
  fs::create_directory_symlink(h.root() / "via/dev", h / "dev");
  fs::create_directories(disk / "code");
  fs::create_directory_symlink(disk / "code", h / "code");
  large_old_file(h / "docs/old-backup.iso");

  const auto report = scan(GetParam(), mounts);
  ASSERT_TRUE(report);
  const Seen seen = seen_in(*report);
  EXPECT_EQ(seen.errors, std::vector<std::string>{not_answering_line(share.string())});
  EXPECT_NE(std::find(seen.paths.begin(), seen.paths.end(), (h / "docs/old-backup.iso").string()), seen.paths.end());
  EXPECT_EQ(report->at("options").at("roots"), json::array({(h / "code").string()})) << report->dump();
}

// A home reached through a link (its folder as the user's settings give
// it is a link to where it really lies), holding a mount that does not
// answer: the mount table names that mount by where it really lies, and
// the scan still leaves it out, names it, and scans the rest.
TEST_P(ScanMounts, AHomeReachedThroughALinkLeavesOutItsMountThatDoesNotAnswer) {
  if (!test::goes_on_here(GetParam())) return;
  test::TempHome h;
  const fs::path remote = h / "remote";
  if (GetParam() == DeadMountKind::StandIn) large_old_file(remote / "on-the-share.mkv");
  test::DeadMounts mounts(GetParam(), {remote});
  if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
  large_old_file(h / "docs/old-backup.iso");
  const fs::path linked = h.root() / "linked-home";
  fs::create_directory_symlink(h.home(), linked);
  test::ScopedEnv home("HOME", linked.string());

  const auto report = scan(GetParam(), mounts);
  ASSERT_TRUE(report);
  const Seen seen = seen_in(*report);
  EXPECT_EQ(seen.errors, std::vector<std::string>{not_answering_line(remote.string())});
  EXPECT_EQ(report->at("leftOut"), json::array({remote.string()}));
  EXPECT_NE(std::find(seen.paths.begin(), seen.paths.end(), (linked / "docs/old-backup.iso").string()),
            seen.paths.end());
  for (const auto& path : seen.paths) EXPECT_EQ(path.find("on-the-share"), std::string::npos) << path;
}

// The headless scan's summary on standard error names the mounts it left
// out under a heading of their own, each in the "~" form, also for a home
// reached through a link (the mount table names a mount by where it
// really lies); the report's errors keep their lines as ever. The real
// program where the mounts are real; the same summary in this process for
// mounts standing in through the seam.
TEST_P(ScanMounts, TheHeadlessSummaryNamesTheMountsLeftOutUnderTheirOwnHeading) {
  if (!test::goes_on_here(GetParam())) return;
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a home reached through a link" : "a home of its own");
    test::TempHome h;
    const fs::path remote = h / "remote";
    test::DeadMounts mounts(GetParam(), {remote});
    if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
    const fs::path link = h.root() / "linked-home";
    fs::create_directory_symlink(h.home(), link);
    std::optional<test::ScopedEnv> home;
    if (linked) home.emplace("HOME", link.string());
    std::string summary;
    if (GetParam() == DeadMountKind::Fuse) {
      test::ProcessOptions o;
      o.timeout_secs = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(test::kPatience).count());
      const auto r = test::run_process({test::desktop_binary().string(), "--scan-json", "--only", "large"}, o);
      ASSERT_EQ(r.exit_code, 0) << "the scan never ended, or failed: " << r.err;
      EXPECT_EQ(json::parse(r.out).at("errors"), json::array({not_answering_line(remote.string())}));
      summary = r.err.substr(r.err.find("Done in"));
      summary = summary.substr(summary.find('\n') + 1);
    } else {
      ScanOptions options;
      options.only = {"large"};
      const auto report =
          test::ends_within_patience([&] { return run_scan(options, nullptr, {}); }, [&] { mounts.unblock(); });
      ASSERT_TRUE(report && *report);
      summary = left_out_summary(display_left_out((*report)->left_out, (*report)->home));
    }
    EXPECT_EQ(summary, "Left out, as they do not answer (a network share or a disk that went away):\n  ~/remote\n");
  }
}

// The configuration folder on a mount that does not answer (~/.config,
// or XDG_CONFIG_HOME elsewhere): the headless scan, which reads the user's
// folder names and rules' places there, ends all the same and names it.
TEST_P(ScanMounts, AScanEndsWithTheConfigurationFolderOnAMountThatDoesNotAnswer) {
  if (!test::goes_on_here(GetParam())) return;
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "XDG_CONFIG_HOME outside the home" : "~/.config");
    test::TempHome h;
    const fs::path config = elsewhere ? h.root() / "config" : h / ".config";
    std::optional<test::ScopedEnv> env;
    if (elsewhere) env.emplace("XDG_CONFIG_HOME", config.string());
    // What stands in for the mount holds what a scan would read.
    if (GetParam() == DeadMountKind::StandIn)
      test::write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
    test::DeadMounts mounts(GetParam(), {config});
    if (!mounts.why_not().empty()) GTEST_SKIP() << mounts.why_not();
    large_old_file(h / "docs/old-backup.iso");
    const auto report = scan(GetParam(), mounts);
    ASSERT_TRUE(report);
    const Seen seen = seen_in(*report);
    EXPECT_NE(std::find(seen.paths.begin(), seen.paths.end(), (h / "docs/old-backup.iso").string()), seen.paths.end());
  }
}

// A share in the home that answers every look and stops answering the
// moment a walk enters it (its server went away in between): the scan
// ends all the same, names the share among the mounts left out, and the
// scanner that walked into it, run again past the share, finds what lies
// beside it.
TEST(ScanMountsHeld, AShareThatStopsAnsweringMidWalkIsLeftOut) {
  if (!test::goes_on_here(DeadMountKind::Fuse)) return;
  test::TempHome h;
  large_old_file(h / "docs/old-backup.iso");
  test::HoldingFuse fuse(h / "remote");
  if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
  fuse.hold_at_listing();
  ScanOptions options;
  options.large_mb = 2;
  const auto report =
      test::ends_within_patience([&] { return run_scan(options, nullptr, {}); }, [&] { fuse.end(); });
  ASSERT_TRUE(report && *report);
  EXPECT_GT(fuse.held(), 0) << "no walk entered the share";
  EXPECT_EQ((*report)->left_out, std::vector<std::string>{(h / "remote").string()});
  EXPECT_EQ((*report)->errors, std::vector<std::string>{not_answering_line((h / "remote").string())});
  const auto& findings = (*report)->findings;
  EXPECT_TRUE(std::any_of(findings.begin(), findings.end(),
                          [&](const Finding& f) { return f.path == (h / "docs/old-backup.iso").string(); }));
  fuse.end();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScanMounts, ::testing::Values(DeadMountKind::Fuse, DeadMountKind::StandIn),
                         [](const auto& info) {
                           return std::string(info.param == DeadMountKind::Fuse ? "Fuse" : "StandIn");
                         });

}  // namespace
}  // namespace clarn
