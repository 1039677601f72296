/*
 * Checks which nvm Node versions the scanner offers for removal. Each parameterized case lays out
 * version folders and alias files under the fixture home's .nvm, then sets NVM_DIR, NVM_BIN and
 * PATH through ScopedEnv. It runs scan_nvm and compares the reported folder names in order. Every
 * finding must be a Review-risk trash of just its own folder, with a nonzero size. The remaining
 * tests cover symlinked version folders, NVM_DIR pointing elsewhere, and how find_nvm_path_entry
 * consumes a PATH string.
 */
#include "scan/nvm.h"

#include <gtest/gtest.h>

#include "scan/scanners.h"
#include "scan_fixture.h"

using namespace clarn;
using namespace clarn::test;

namespace {

struct NvmCase {
  const char* name;
  std::vector<std::string> versions;
  std::map<std::string, std::string> aliases;  // alias file (relative) -> content
  std::optional<std::string> nvm_bin;          // relative to the versions folder when it starts with "v"
  std::string path_extra;                      // PATH entries before /usr/bin:/bin
  // Folder names expected, in the scanner's order.
  std::vector<std::string> reported;
};

class NvmScanner : public ::testing::TestWithParam<NvmCase> {};

TEST_P(NvmScanner, SparesInUseAndDefault) {
  const NvmCase& c = GetParam();
  TempHome home;
  const fs::path nodes = home / ".nvm/versions/node";
  // Each version gets a small bin/node file so that its folder has a nonzero size.
  for (const auto& v : c.versions) write_file(nodes / v / "bin/node", "x");
  for (const auto& [name, content] : c.aliases) write_file(home / ".nvm/alias" / name, content);
  ScopedEnv nvm_dir("NVM_DIR", std::nullopt);
  // nullopt unsets NVM_BIN, an empty string sets it empty, and a version name becomes that
  // version's bin folder.
  ScopedEnv bin("NVM_BIN", c.nvm_bin ? std::optional<std::string>(
                                           c.nvm_bin->empty() ? "" : (nodes / *c.nvm_bin / "bin").string())
                                     : std::nullopt);
  std::string path = c.path_extra;
  size_t pos;
  while ((pos = path.find("@NODES@")) != std::string::npos) path.replace(pos, 7, nodes.string());
  ScopedEnv path_env("PATH", path + "/usr/bin:/bin");

  const auto findings = scan_nvm(context_for(home));
  std::vector<std::string> got;
  for (const auto& f : findings) {
    got.push_back(fs::path(*f.path).filename().string());
    EXPECT_EQ(f.title.en, "Node " + got.back() + " (nvm)");
    EXPECT_EQ(f.risk, Risk::Review);
    EXPECT_EQ(std::get<TrashAction>(f.action).paths, std::vector<std::string>{*f.path});
    EXPECT_GT(f.size, 0u);
  }
  EXPECT_EQ(got, c.reported) << c.name;
}

// A single version is never reported; otherwise each version not spared is. Versions compare by
// number, so v20.10.0 is newer than v20.9.1, and a default of 18 spares v18.x but not v180. In the
// chain default, a, b, c, d, e, v1, v1 is the sixth name and resolves to v1.0.0 without going on
// to v2.
INSTANTIATE_TEST_SUITE_P(
    Cases, NvmScanner,
    ::testing::Values(
        NvmCase{"one version is never reported", {"v18.0.0"}, {}, std::nullopt, "", {}},
        NvmCase{"no default, nothing in use", {"v18.0.0", "v20.1.0"}, {}, std::nullopt, "", {"v18.0.0", "v20.1.0"}},
        NvmCase{"NVM_BIN wins over PATH",
                {"v16.0.0", "v18.0.0", "v20.1.0"},
                {},
                "v18.0.0",
                "@NODES@/v20.1.0/bin:",
                {"v16.0.0", "v20.1.0"}},
        NvmCase{"empty NVM_BIN lets PATH decide",
                {"v16.0.0", "v18.0.0", "v20.1.0"},
                {},
                "",
                "@NODES@/v20.1.0/bin:",
                {"v16.0.0", "v18.0.0"}},
        NvmCase{"default by major version spares every match",
                {"v18.17.0", "v18.20.4", "v180.0.0", "v20.1.0"},
                {{"default", "18\n"}},
                std::nullopt,
                "",
                {"v20.1.0"}},
        NvmCase{"node spares the newest by number",
                {"v20.10", "v20.10.0", "v20.9.1"},
                {{"default", "node"}},
                std::nullopt,
                "",
                {"v20.10", "v20.9.1"}},
        NvmCase{"stable works without the v",
                {"20.10.0", "20.9.1"},
                {{"default", "stable"}},
                std::nullopt,
                "",
                {"20.9.1"}},
        NvmCase{"lts chain resolves to a version",
                {"v18.0.0", "v20.11.1", "v21.0.0"},
                {{"default", "lts/*"}, {"lts/*", "lts/iron"}, {"lts/iron", "v20.11.1"}},
                std::nullopt,
                "",
                {"v18.0.0", "v21.0.0"}},
        NvmCase{"a self-naming alias stops the chain",
                {"v18.0.0", "v20.0.0"},
                {{"default", "loop"}, {"loop", "loop"}},
                std::nullopt,
                "",
                {"v18.0.0", "v20.0.0"}},
        NvmCase{"a chain longer than six links stops at the sixth name",
                {"v1.0.0", "v2.0.0"},
                {{"default", "a"}, {"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "e"}, {"e", "v1"}, {"v1", "v2"}},
                std::nullopt,
                "",
                {"v2.0.0"}}),
    test::ParamNameOf());

TEST(NvmScannerLinks, SymlinkedVersionIsIgnored) {
  TempHome home;
  const fs::path nodes = home / ".nvm/versions/node";
  write_file(nodes / "v18.0.0/bin/node", "x");
  write_file(home / "elsewhere/v20/bin/node", "x");
  // The linked v20.0.0 is passed over, leaving one real version, which alone is never reported.
  fs::create_directory_symlink(home / "elsewhere/v20", nodes / "v20.0.0");
  ScopedEnv bin("NVM_BIN", std::nullopt);
  ScopedEnv path("PATH", "/usr/bin:/bin");
  // Only one real version folder: nothing to report.
  EXPECT_TRUE(scan_nvm(context_for(home)).empty());
}

TEST(NvmScannerDir, NvmDirOverridesHome) {
  TempHome home;
  const fs::path custom = home / "custom-nvm";
  write_file(custom / "versions/node/v1.0.0/x", "x");
  write_file(custom / "versions/node/v2.0.0/x", "x");
  ScopedEnv dir("NVM_DIR", custom.string());
  ScopedEnv bin("NVM_BIN", std::nullopt);
  ScopedEnv path("PATH", "/usr/bin:/bin");
  // Versions come from NVM_DIR, not from the home's .nvm; with two versions and nothing spared,
  // both are reported.
  EXPECT_EQ(scan_nvm(context_for(home)).size(), 2u);
}

TEST(FindNvmPathEntry, WalksOnlyNvmEntries) {
  // The view is advanced past each returned entry. /usr/bin, the empty entry and /x are passed
  // over, and once the view is spent nullopt comes back.
  std::string_view rest = "/usr/bin:/home/a/.nvm/versions/node/v1/bin::/x:/home/a/.nvm/versions/node/v2/bin";
  EXPECT_EQ(find_nvm_path_entry(rest), "/home/a/.nvm/versions/node/v1/bin");
  EXPECT_EQ(find_nvm_path_entry(rest), "/home/a/.nvm/versions/node/v2/bin");
  EXPECT_EQ(find_nvm_path_entry(rest), std::nullopt);
}

}  // namespace
