#include "scan/packages.h"

#include <gtest/gtest.h>

#include "scan/driver.h"
#include "scan/scanners.h"
#include "scan_fixture.h"

using namespace clarn;
using namespace clarn::test;

namespace {

TEST(ParseDisabledSnaps, NotesColumn) {
  const std::string text =
      "Name    Version  Rev   Tracking  Publisher  Notes\n"
      "core20  20230801 2015  latest/stable canonical✓ base,disabled\n"
      "core20  20230901 2105  latest/stable canonical✓ base\n"
      "firefox 118.0    3216  latest/stable mozilla✓ disabled\n"
      "gimp    2.10     100   latest/stable x  notdisabled\n"
      "tool    1        7     latest/stable x  -\n"
      "short   1\n";
  EXPECT_EQ(parse_disabled_snaps(text),
            (std::vector<SnapRevision>{{"core20", "2015"}, {"firefox", "3216"}}));
  EXPECT_TRUE(parse_disabled_snaps("Name Version Rev Tracking Publisher Notes\n").empty());
}

// snap's own forms: parallel instances are "name_key" (a key of up to ten
// lower-case letters and digits), revisions of side-loaded builds "x1".
// Nothing that could become an option or leave the snaps folder passes.
TEST(SnapNames, OnlySnapForms) {
  for (const char* ok : {"core20", "firefox", "gnome-42-2204", "hello_foo", "hello_x1", "a_0123456789"})
    EXPECT_TRUE(is_valid_snap_name(ok)) << ok;
  for (const char* bad : {"-rf", "../etc", "a/b", "Core", "", "a b", "123", "x-", "hello_", "_foo", "hello_Foo",
                          "hello_01234567890", "hello_a_b", "hello_-x", "hello_a/b", "hello_.."})
    EXPECT_FALSE(is_valid_snap_name(bad)) << bad;
  for (const char* ok : {"2015", "x1", "x27"}) EXPECT_TRUE(is_valid_snap_revision(ok)) << ok;
  for (const char* bad : {"", "x", "xx1", "X1", "1x", "-1", "1/2", "x-1", "x/1", "x1.5"})
    EXPECT_FALSE(is_valid_snap_revision(bad)) << bad;
}

TEST(SnapRemoveAction, ExactArguments) {
  // The action is kept by value: a reference into the temporary that
  // snap_remove_action returns would dangle once the statement ends.
  const auto action = snap_remove_action("core20", "2015");
  const auto& cmd = std::get<CmdAction>(action);
  EXPECT_EQ(cmd.cmds, (std::vector<std::vector<std::string>>{{"snap", "remove", "core20", "--revision=2015"}}));
}

class PackagesScanner : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(bin_); }
  std::vector<Finding> scan(uint64_t min_bytes) {
    ScopedEnv path("PATH", bin_.string() + ":/usr/bin:/bin");
    return scan_packages(context_for(home_, min_bytes));
  }
  TempHome home_;
  fs::path bin_ = home_.root() / "bin";
};

TEST_F(PackagesScanner, HostileSnapNamesArePassedOver) {
  // The revision files don't exist here, so sizes are 0: a minimum of 0 keeps them.
  write_script(bin_ / "snap",
               "#!/bin/sh\n[ \"$*\" = 'list --all' ] || exit 9\n"
               "echo 'Name Version Rev Tracking Publisher Notes'\n"
               "echo 'core20 1 2015 latest/stable canonical base,disabled'\n"
               "echo '--purge 1 7 latest/stable evil disabled'\n"
               "echo '../../etc/x 1 8 latest/stable evil disabled'\n"
               "echo 'ok 1 ../9 latest/stable evil disabled'\n"
               "echo 'hello_dev 2.10 x1 - - disabled'\n");
  const auto findings = scan(0);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].title.en, "Old snap revision: core20 (rev 2015)");
  EXPECT_EQ(findings[0].path, "/var/lib/snapd/snaps/core20_2015.snap");
  EXPECT_EQ(std::get<CmdAction>(findings[0].action).cmds[0],
            (std::vector<std::string>{"snap", "remove", "core20", "--revision=2015"}));
  // A local revision of a parallel instance is offered like any other.
  EXPECT_EQ(findings[1].path, "/var/lib/snapd/snaps/hello_dev_x1.snap");
  EXPECT_EQ(std::get<CmdAction>(findings[1].action).cmds[0],
            (std::vector<std::string>{"snap", "remove", "hello_dev", "--revision=x1"}));
  // A missing revision file measures 0, under half of any real minimum.
  EXPECT_TRUE(scan(100 * kMiB).empty());
}

TEST_F(PackagesScanner, FlatpakWithAndWithoutRuntimes) {
  write_script(bin_ / "flatpak",
               "#!/bin/sh\n[ \"$*\" = 'list --runtime --columns=application' ] || exit 9\n"
               "printf 'org.freedesktop.Platform\\norg.gnome.Platform\\n'\n");
  auto findings = scan(100 * kMiB);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].size, 0u);
  EXPECT_EQ(std::get<CmdAction>(findings[0].action).cmds[0],
            (std::vector<std::string>{"flatpak", "uninstall", "--unused", "-y"}));
  write_script(bin_ / "flatpak", "#!/bin/sh\nprintf '\\n  \\n'\n");
  EXPECT_TRUE(scan(100 * kMiB).empty());
  write_script(bin_ / "flatpak", "#!/bin/sh\necho org.x\nexit 1\n");
  EXPECT_TRUE(scan(100 * kMiB).empty());
}

TEST_F(PackagesScanner, NoToolsNoFindings) { EXPECT_TRUE(scan(0).empty()); }

}  // namespace
