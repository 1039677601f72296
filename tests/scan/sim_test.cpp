/*
 * Tests the Android emulator scanner, scan_sim, on AVD folders and system images made in a
 * temporary home with dated files. The Android folder variables are held unset unless a test sets
 * them, and each test checks which findings come out, in what order, with what titles, risks and
 * actions.
 */
#include "scan/sim.h"

#include <gtest/gtest.h>

#include "scan/scanners.h"
#include "scan_fixture.h"

using namespace clarn;
using namespace clarn::test;

namespace {

// Holds the four Android variables with no value for the whole test, so the scanner looks only
// where the home gives it. Each test builds one before it scans.
struct AndroidEnv {
  ScopedEnv avd{"ANDROID_AVD_HOME", std::nullopt};
  ScopedEnv user{"ANDROID_USER_HOME", std::nullopt};
  ScopedEnv home{"ANDROID_HOME", std::nullopt};
  ScopedEnv root{"ANDROID_SDK_ROOT", std::nullopt};
};

// Writes a 2 MiB userdata image dated data_age_days back and, if asked, an empty snapshots folder
// with its own date. Unless with_ini is false, it also writes the .ini beside the folder. It
// returns the .avd folder.
fs::path make_avd(const TempHome& home, const std::string& name, int64_t data_age_days,
                  std::optional<int64_t> snapshots_age_days = std::nullopt, bool with_ini = true) {
  const fs::path avd = home / (".android/avd/" + name + ".avd");
  make_allocated_file(avd / "userdata-qemu.img", 2 * kMiB);
  set_mtime(avd / "userdata-qemu.img", days_ago(data_age_days));
  if (snapshots_age_days) {
    fs::create_directories(avd / "snapshots");
    set_mtime(avd / "snapshots", days_ago(*snapshots_age_days));
  }
  if (with_ini) write_file(home / (".android/avd/" + name + ".ini"), "path=x\n");
  return avd;
}

// Recent's snapshots, 10 days old, make it newer than the 90-day default, so only NoIni and Old
// are reported. NoIni's trash holds just its folder, while Old's holds its folder and then its
// .ini. last_used must lie within 5 seconds of 100 days ago.
TEST(AndroidScanner, AvdAgeUsesNewestOfFourFiles) {
  TempHome home;
  AndroidEnv env;
  make_avd(home, "Old", 100);
  make_avd(home, "Recent", 100, 10);
  make_avd(home, "NoIni", 200, std::nullopt, false);
  const auto findings = scan_sim(context_for(home));
  ASSERT_EQ(titles(findings), (std::vector<std::string>{"Android emulator: NoIni", "Android emulator: Old"}));
  EXPECT_EQ(std::get<TrashAction>(findings[0].action).paths.size(), 1u);
  const auto& old_paths = std::get<TrashAction>(findings[1].action).paths;
  ASSERT_EQ(old_paths.size(), 2u);
  EXPECT_EQ(old_paths[1], (home / ".android/avd/Old.ini").string());
  EXPECT_EQ(findings[1].risk, Risk::Review);
  EXPECT_NEAR(*findings[1].last_used, static_cast<double>(days_ago(100)), 5);
}

// With no image or snapshots inside, the folder's own time decides: 120 days is past the 90-day
// default, and 5 days is not.
TEST(AndroidScanner, AvdWithoutTimeFilesUsesItsOwnTime) {
  TempHome home;
  AndroidEnv env;
  const fs::path avd = home / ".android/avd/Bare.avd";
  make_allocated_file(avd / "other.img", kMiB);
  set_mtime(avd, days_ago(120));
  EXPECT_EQ(scan_sim(context_for(home)).size(), 1u);
  set_mtime(avd, days_ago(5));
  EXPECT_TRUE(scan_sim(context_for(home)).empty());
}

TEST(AndroidScanner, SmallAvdIsNeverReported) {
  TempHome home;
  AndroidEnv env;
  make_avd(home, "Tiny", 400);
  // The AVD's 2 MiB is under the 100 MiB minimum, so even at 400 days old it gives nothing.
  EXPECT_TRUE(scan_sim(context_for(home, 100 * kMiB)).empty());
}

TEST(AndroidScanner, ImagesUsedOrNotAfterAvds) {
  TempHome home;
  AndroidEnv env;
  // A young AVD still marks its image used; its config uses backslashes.
  const fs::path young = make_avd(home, "Young", 1);
  write_file(young / "config.ini", "image.sysdir.1=system-images\\android-34\\google_apis\\x86_64\\\n");
  make_avd(home, "Old", 300);
  const fs::path images = home / "Android/Sdk/system-images";
  make_allocated_file(images / "android-34/google_apis/x86_64/system.img", 3 * kMiB);
  make_allocated_file(images / "android-30/default/x86/system.img", 3 * kMiB);
  // A link at the ABI level is not an image folder.
  fs::create_directory_symlink(images / "android-30/default/x86", images / "android-30/default/arm");

  // At a 2 MiB minimum, Young is too new to be reported, and Old is reported. Young's config names
  // android-34, so that image comes out as Info with a manual hint. android-30, named by no AVD,
  // comes out as Review to trash, and its arm link adds no image of its own.
  const auto findings = scan_sim(context_for(home, 2 * kMiB));
  ASSERT_EQ(titles(findings), (std::vector<std::string>{"Android emulator: Old",
                                                        "Android system image: android-30/default/x86",
                                                        "Android system image: android-34/google_apis/x86_64"}));
  EXPECT_EQ(findings[1].risk, Risk::Review);
  EXPECT_TRUE(std::holds_alternative<TrashAction>(findings[1].action));
  EXPECT_EQ(findings[2].risk, Risk::Info);
  EXPECT_EQ(std::get<ManualAction>(findings[2].action).hint.en, "Used by an AVD");
}

TEST(AndroidScanner, FolderVariables) {
  TempHome home;
  AndroidEnv env;
  make_avd(home, "Default", 300);
  const fs::path other = home / "elsewhere";
  make_allocated_file(other / "Moved.avd/userdata-qemu.img", kMiB);
  set_mtime(other / "Moved.avd/userdata-qemu.img", days_ago(300));
  make_allocated_file(home / "sdk2/system-images/a/b/c/img", kMiB);
  {
    // ANDROID_AVD_HOME replaces ~/.android/avd, so Default is not seen. The empty ANDROID_HOME
    // gives way to ANDROID_SDK_ROOT, whose image a/b/c is found.
    ScopedEnv avd("ANDROID_AVD_HOME", other.string());
    ScopedEnv sdk_empty("ANDROID_HOME", "");
    ScopedEnv sdk("ANDROID_SDK_ROOT", (home / "sdk2").string());
    EXPECT_EQ(titles(scan_sim(context_for(home))),
              (std::vector<std::string>{"Android emulator: Moved", "Android system image: a/b/c"}));
  }
  {
    // An empty ANDROID_AVD_HOME is still used as it is.
    ScopedEnv avd("ANDROID_AVD_HOME", "");
    // Nothing at all comes out: not Default under ~/.android/avd, and no image, since neither SDK
    // variable is set here.
    EXPECT_TRUE(scan_sim(context_for(home)).empty());
  }
}

TEST(AndroidScanner, CancelSkipsImages) {
  TempHome home;
  AndroidEnv env;
  make_avd(home, "Old", 300);
  make_allocated_file(home / "Android/Sdk/system-images/a/b/c/img", kMiB);
  ScanContext ctx = context_for(home);
  // With cancel set before the scan, neither the old AVD nor the image is reported.
  ctx.cancel->store(true);
  EXPECT_TRUE(scan_sim(ctx).empty());
}

}  // namespace
