/*
 * Tests the system scanner. It parses size text and the lines of docker system df, and runs the
 * Docker scanner against a shell script put first on PATH. Further checks are that huge sizes
 * saturate every sum and that a flooding docker is stopped at the output cap. It also labels
 * iPhone/iPad backup folders from their Info.plist.
 */
#include "scan/system.h"

#include <gtest/gtest.h>

#include "clean/plan.h"
#include "scan/clean_actions.h"
#include "scan/driver.h"
#include "scan/scanners.h"
#include "scan/tool_listing.h"
#include "scan_fixture.h"

using namespace clarn;
using namespace clarn::test;

namespace {

TEST(ParseSizeText, DecimalUnits) {
  // Only decimal units count, in powers of 1000. A space may stand before the unit, and spaces
  // round the text are trimmed. GiB, a bare G, no unit, no number and two points each give 0.
  // 4.1GB gives 4099999999, one short of 4.1e9, so the product is cut off, not rounded. A size
  // past the largest value stops at UINT64_MAX.
  const std::vector<std::pair<const char*, uint64_t>> cases = {
      {"2.3GB (45%)", 2300000000ull}, {"512.5MB", 512500000ull}, {"4.1GB", 4099999999ull},
      {"1.5 GB", 1500000000ull},      {"1kB", 1000ull},           {"0B", 0},
      {"1.5GiB", 0},                  {"1.5G", 0},                {"123", 0},
      {"B", 0},                       {"1.2.3GB", 0},             {"  7TB  ", 7000000000000ull},
      {"99999999999TB", UINT64_MAX},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_size_text(text), want) << text;
  // Takes letters from the start up to the first non-letter, so text starting with a digit gives
  // none.
  EXPECT_EQ(leading_letters("GB (45%)"), "GB");
  EXPECT_EQ(leading_letters("9x"), "");
}

TEST(ParseDockerDf, CountsImagesAndBuildCacheOnly) {
  const std::string text =
      R"J({"Type":"Images","Reclaimable":"2.3GB (45%)"})J" "\n"
      R"J({"Type":"Containers","Reclaimable":"10MB (100%)"})J" "\n"
      "not json\n"
      R"J({"Type":"Local Volumes","Reclaimable":"1GB (50%)"})J" "\n"
      R"J({"Type":"Build Cache","Reclaimable":"512.5MB"})J" "\n"
      R"J({"Type":"Images"})J" "\n"
      R"J({"Type":"images","Reclaimable":"9GB"})J" "\n";
  // Only Images and Build Cache count: 2.3GB plus 512.5MB is 2,812,500,000. Containers, volumes, a
  // line without Reclaimable, a lower-case type and a line that is not JSON are skipped, and empty
  // text gives 0.
  EXPECT_EQ(parse_docker_df(text), 2812500000ull);
  EXPECT_EQ(parse_docker_df(""), 0u);
}

// Each test gets its own bin folder outside the home, where fake_docker writes an executable shell
// script named docker.
class DockerScanner : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = home_.root() / "bin";
    fs::create_directories(bin_);
  }
  void fake_docker(const std::string& body) { write_script(bin_ / "docker", "#!/bin/sh\n" + body); }
  std::vector<Finding> scan(uint64_t min_bytes) {
    // Puts bin first, so the fake is found before any other docker, and keeps /usr/bin and /bin
    // for sh, sleep and yes. PATH is put back when the scan returns.
    ScopedEnv path("PATH", bin_.string() + ":/usr/bin:/bin");
    return scan_system(context_for(home_, min_bytes));
  }
  TempHome home_;
  fs::path bin_;
};

TEST_F(DockerScanner, ImagesAndBuildCache) {
  // The script exits 9 unless called with exactly these arguments, so a finding shows the scanner
  // asked for that. The one finding sums both lines, has no path, and prunes images and then the
  // build cache.
  fake_docker(
      "[ \"$*\" = 'system df --format {{json .}}' ] || exit 9\n"
      "echo '{\"Type\":\"Images\",\"Reclaimable\":\"2.3GB (45%)\"}'\n"
      "echo '{\"Type\":\"Build Cache\",\"Reclaimable\":\"512.5MB\"}'\n");
  const auto findings = scan(100 * kMiB);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].size, 2812500000ull);
  EXPECT_EQ(findings[0].path, std::nullopt);
  const auto& cmd = std::get<CmdAction>(findings[0].action);
  EXPECT_EQ(cmd.cmds, (std::vector<std::vector<std::string>>{{"docker", "image", "prune", "-a", "-f"},
                                                              {"docker", "builder", "prune", "-a", "-f"}}));
}

TEST_F(DockerScanner, FailuresGiveNoFinding) {
  // A docker that fails and one that prints nothing both give no finding at a 100 MiB minimum.
  fake_docker("exit 1\n");
  EXPECT_TRUE(scan(100 * kMiB).empty());
  fake_docker("");
  EXPECT_TRUE(scan(100 * kMiB).empty());
  // With a minimum of 0 an empty answer still yields the finding, of size 0.
  const auto zero = scan(0);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].size, 0u);
}

TEST_F(DockerScanner, HangingDockerIsCutOff) {
  // The script prints a line and then sleeps 30 seconds. With the limit at 300 ms the listing is
  // cut off, and the line already printed counts for nothing. The usual limit is put back for the
  // tests that follow.
  fake_docker("echo '{\"Type\":\"Images\",\"Reclaimable\":\"2GB\"}'\nexec sleep 30\n");
  set_tool_listing_limit(std::chrono::milliseconds(300));
  const auto findings = scan(100 * kMiB);
  set_tool_listing_limit(kToolListingLimit);
  EXPECT_TRUE(findings.empty());
}

// A docker that claims more than any disk holds: its finding stops at the
// largest size, and every sum it enters (the scanner's progress, the risk
// totals, what a clean would free) stays at the largest size instead of
// wrapping round to a small number.
TEST_F(DockerScanner, AHostileSizeSaturatesEverySum) {
  // Twenty digits of TB run past the largest value, and 18446744073709551615B is that value
  // itself.
  fake_docker(
      "echo '{\"Type\":\"Images\",\"Reclaimable\":\"99999999999999999999TB\"}'\n"
      "echo '{\"Type\":\"Build Cache\",\"Reclaimable\":\"18446744073709551615B\"}'\n");
  ScopedEnv path("PATH", bin_.string() + ":/usr/bin:/bin");
  // A registry of one scanner adds a 5 MiB Review finding beside scan_system's, so every sum adds
  // to a value already at the largest.
  const std::vector<ScannerInfo> registry = {{"system", "Docker and device backups", [](const ScanContext& ctx) {
                                                auto found = scan_system(ctx);
                                                found.push_back(new_finding(
                                                    "system", "system", {"beside", "beside"}, 5 * kMiB,
                                                    Risk::Review, {}, std::nullopt, std::nullopt,
                                                    cmd_action({"true"}, "", "")));
                                                return found;
                                              }}};
  std::vector<ScanProgress> progress;
  const auto report = run_scan_with(registry, ScanOptions{90, 1, 500, {}, {}}, nullptr,
                                    [&](ScanProgress p) { progress.push_back(std::move(p)); });
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->findings.size(), 2u);
  EXPECT_EQ(report->findings[0].size, UINT64_MAX);
  EXPECT_EQ(report->totals.review, UINT64_MAX);
  EXPECT_EQ(report->totals.reclaimable, UINT64_MAX);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].bytes, UINT64_MAX);

  std::vector<std::string> ids;
  for (const Finding& f : report->findings) ids.push_back(f.id);
  // The check refuses every path as gone; even so, the command total and the plan total both stay
  // at the largest size.
  const CleanPlan plan = build_clean_plan(report->findings, ids, [](std::string_view) -> SafetyResult {
    return Refusal::Gone;
  });
  EXPECT_EQ(plan.command_total, UINT64_MAX);
  EXPECT_EQ(plan.total, UINT64_MAX);
}

// A docker that prints without end is stopped at the output cap: the
// listing fails (no finding), and the memory taken stays small.
TEST_F(DockerScanner, AFloodingDockerIsStoppedAtTheOutputCap) {
  // yes prints the line without end. Peak memory is measured from the reset when
  // reset_peak_resident succeeds, and otherwise as growth from before.
  fake_docker("yes '{\"Type\":\"Images\",\"Reclaimable\":\"2GB\"}'\n");
  const uint64_t before = peak_resident_bytes();
  const bool reset = reset_peak_resident();
  const auto findings = scan(kMiB);
  EXPECT_TRUE(findings.empty());
  const uint64_t peak = peak_resident_bytes();
  EXPECT_LT(reset ? peak : peak - before, 100 * kMiB) << "peak resident memory " << peak / kMiB << " MiB";
}

TEST_F(DockerScanner, NoDockerRunsNothing) { EXPECT_TRUE(scan(0).empty()); }

class BackupScanner : public ::testing::Test {
 protected:
  // Each backup is a folder under MobileSync/Backup holding 2 MiB of data.
  fs::path backup(const std::string& name) {
    const fs::path dir = home_ / ("Library/Application Support/MobileSync/Backup/" + name);
    make_allocated_file(dir / "data", 2 * kMiB);
    return dir;
  }
  // Writes Info.plist through Python's plistlib, in XML or binary form.
  void plist(const fs::path& dir, const std::string& device, const char* fmt) {
    // Needs python3 on the test machine. The device name and path go as arguments, so an
    // apostrophe in a name needs no quoting.
    const auto r = run_process({"python3", "-c",
                                "import plistlib,sys; plistlib.dump({'Device Name': sys.argv[1], 'Other': 1}, "
                                "open(sys.argv[2],'wb'), fmt=getattr(plistlib, sys.argv[3]))",
                                device, (dir / "Info.plist").string(), fmt});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  TempHome home_;
};

TEST_F(BackupScanner, LabelsFromXmlAndBinaryPlists) {
  // The device name is read from XML and binary plists alike. The unreadable plist falls back to
  // the folder name up to its first hyphen: 00008030-CCCCCCCC gives 00008030. PATH at /nonexistent
  // keeps any docker from adding a finding, and at a 100 MiB minimum the 2 MiB backups are
  // dropped.
  plist(backup("00008030-AAAA"), "Ana's iPhone", "FMT_XML");
  plist(backup("00008030-BBBB"), "Bình iPad", "FMT_BINARY");
  write_file(backup("00008030-CCCCCCCC") / "Info.plist", "garbage");
  ScopedEnv path("PATH", "/nonexistent");
  const auto findings = scan_system(context_for(home_, kMiB));
  EXPECT_EQ(titles(findings), (std::vector<std::string>{"iPhone/iPad backup: Ana's iPhone",
                                                        "iPhone/iPad backup: Bình iPad",
                                                        "iPhone/iPad backup: 00008030"}));
  for (const auto& f : findings) {
    EXPECT_EQ(f.risk, Risk::Careful);
    EXPECT_TRUE(std::holds_alternative<ManualAction>(f.action));
  }
  EXPECT_TRUE(scan_system(context_for(home_, 100 * kMiB)).empty());
}

TEST(PlistDeviceName, RejectsNonDictionaries) {
  // Gives nothing for empty text, for a top-level array, or for a Device Name that is an integer
  // rather than a string.
  EXPECT_EQ(plist_device_name(""), std::nullopt);
  EXPECT_EQ(plist_device_name("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array>"
                              "</plist>"),
            std::nullopt);
  EXPECT_EQ(plist_device_name("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Device Name</key>"
                              "<integer>3</integer></dict></plist>"),
            std::nullopt);
}

}  // namespace
