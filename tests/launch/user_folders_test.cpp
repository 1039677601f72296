// The window's start with the data and configuration folders on shares
// whose server holds every request (sshfs whose server went away): the
// start finds them silent with one look each, points the toolkit's view of
// them at a private stand-in while the program keeps its own, and hands
// the stuck looks over; then analytics stay off without writing anything,
// the compression recovery leaves the journal alone, and a compression
// that needs the journal fails naming its folder. Nothing but the looks
// ever reaches those shares; nor does the scan's read of the download
// folder setting.
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "analytics/analytics.h"
#include "base/environment.h"
#include "base/locked.h"
#include "commands/app_state.h"
#include "compress/work_journal.h"
#include "launch/start_folders.h"
#include "mount_fixtures.h"
#include "scan/downloads.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;

// Whether nothing but the looks reached the share: how full it is, and the
// kernel's word that a look's request was interrupted (the thread that
// started the look ended, and its child with it).
bool only_looks(const test::HoldingFuse& fuse) {
  const auto codes = fuse.requests();
  return !codes.empty() && std::all_of(codes.begin(), codes.end(), [](uint32_t c) {
    return c == FUSE_STATFS || c == FUSE_INTERRUPT;
  });
}

int looks(const test::HoldingFuse& fuse) {
  const auto codes = fuse.requests();
  return static_cast<int>(std::count(codes.begin(), codes.end(), uint32_t{FUSE_STATFS}));
}

TEST(UserFolders, DataAndConfigurationFoldersThatDoNotAnswerAreLeftAloneFromTheStartOn) {
  if (!test::goes_on_here(test::DeadMountKind::Fuse)) return;
  test::TempHome h;
  const fs::path data = h / ".local/share", config = h / ".config";
  test::HoldingFuse data_share(data, 0), config_share(config, 0);
  if (!data_share.why_not().empty()) GTEST_SKIP() << data_share.why_not();
  // What the start changes in the process's own environment goes back
  // after the case.
  test::ScopedEnv keep_data("XDG_DATA_HOME", data.string()), keep_config("XDG_CONFIG_HOME", config.string());
  const auto unblock = [&] {
    data_share.end();
    config_share.end();
  };

  const auto start = test::ends_within_patience([] { return look_at_user_folders(); }, unblock);
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->silent.data);
  EXPECT_TRUE(start->silent.config);
  EXPECT_FALSE(start->silent.cache);
  EXPECT_FALSE(start->silent.home);
  // The toolkit's view points into a private stand-in in the runtime
  // folder; the program's own keeps the user's folders.
  ASSERT_FALSE(start->stand_in.empty());
  EXPECT_EQ(fs::path(start->stand_in).parent_path(), h.root() / "run");
  const auto live = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
  EXPECT_EQ(live("XDG_DATA_HOME"), start->stand_in + "/data");
  EXPECT_EQ(live("XDG_CONFIG_HOME"), start->stand_in + "/config");
  EXPECT_EQ(EnvSnapshot(start->environment).value("XDG_DATA_HOME"), data.string());
  EXPECT_EQ(EnvSnapshot(start->environment).value("XDG_CONFIG_HOME"), config.string());
  // One look each, still under way in its child, handed over.
  ASSERT_EQ(start->stuck.size(), 2u);
  for (const auto& look : start->stuck) EXPECT_EQ(::waitpid(look.pid, nullptr, WNOHANG), 0) << look.mount_point;

  // The window's copy of the program, with the program's environment.
  freeze_environment(start->environment);
  adopt_stuck_looks(start->stuck);
  Locked<std::vector<WorkNote>> notes;
  const auto after = test::ends_within_patience(
      [&] {
        const auto identity = load_or_create_identity();
        save_analytics_settings(Stored{"id", true});
        const auto journal = WorkJournal::of_user();
        const auto check = journal.check();
        const auto change = journal.change_then({}, {});
        const auto recovered = recover_compress_work(notes);
        return std::make_tuple(identity.has_value(), check, change.journal, recovered.size());
      },
      unblock);
  ASSERT_TRUE(after);
  const auto& [identity, check, change, recovered] = *after;
  EXPECT_FALSE(identity) << "analytics read a configuration folder that does not answer";
  ASSERT_TRUE(check);
  EXPECT_EQ(check->kind, JournalTrouble::NotAnswering);
  const std::string named = "cannot use the work journal " + (data / "qx.io.palbrik.clarn.desktop").string();
  EXPECT_TRUE(check->text().starts_with(named)) << check->text();
  EXPECT_NE(check->text().find(data.string() + " does not answer"), std::string::npos) << check->text();
  EXPECT_EQ(change, check->text());
  EXPECT_EQ(recovered, 0u);
  EXPECT_TRUE(only_looks(data_share)) << ::testing::PrintToString(data_share.requests());
  EXPECT_TRUE(only_looks(config_share)) << ::testing::PrintToString(config_share.requests());
  EXPECT_EQ(looks(data_share), 1) << "the looks were not shared";

  remove_stand_in(start->stand_in);
  EXPECT_FALSE(fs::exists(start->stand_in));
  unblock();
}

// The scan's download folder comes from the configuration folder's
// user-dirs.dirs, read only once the mount holding it answers: on a share
// whose server holds every request it is not read, and the scan takes
// ~/Downloads.
TEST(UserFolders, TheDownloadFolderSettingIsReadOnlyWhereItsFolderAnswers) {
  if (!test::goes_on_here(test::DeadMountKind::Fuse)) return;
  test::TempHome h;
  test::HoldingFuse config_share(h / ".config", 0);
  if (!config_share.why_not().empty()) GTEST_SKIP() << config_share.why_not();
  const auto found = test::ends_within_patience([&] { return download_folder(h.home()); }, [&] { config_share.end(); });
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, h / "Downloads");
  EXPECT_TRUE(only_looks(config_share)) << ::testing::PrintToString(config_share.requests());
  config_share.end();
}

}  // namespace
}  // namespace clarn
