/*
 * Tests the downloads scanner from three sides: installer_note, which picks a risk and a
 * two-language note from an extension, whether the entry is a file and whether it is old;
 * parse_user_dirs_download, which pulls XDG_DOWNLOAD_DIR out of user-dirs.dirs text against a
 * given home; and scan_downloads over a fixture home. The scanner tests check the size floor,
 * which entries are reported with which risk and in what order, that each finding trashes only its
 * own path, and that a download folder resolving to home in any form falls back to ~/Downloads.
 * The table cases run as parameterized tests named by their name field.
 */
#include "scan/downloads.h"

#include <gtest/gtest.h>

#include "scan/scanners.h"
#include "scan_fixture.h"

using namespace clarn;
using namespace clarn::test;

namespace {

// A nullopt risk means installer_note must return nothing, and note_start is then unused;
// otherwise note_start must be a prefix of the English note.
struct NoteCase {
  std::string name;
  const char* ext;
  bool is_file;
  bool is_old;
  std::optional<Risk> risk;
  const char* note_start;
};

class InstallerNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(InstallerNote, Table) {
  const auto& c = GetParam();
  const auto r = installer_note(c.ext, c.is_file, c.is_old);
  ASSERT_EQ(r.has_value(), c.risk.has_value()) << c.ext;
  if (!r) return;
  EXPECT_EQ(r->first, *c.risk) << c.ext;
  // rfind from position 0 only matches at the start, so a result of 0 means note_start is a
  // prefix.
  EXPECT_EQ(r->second.en.rfind(c.note_start, 0), 0u) << r->second.en;
  EXPECT_FALSE(r->second.vi.empty());
}

// Extension matching ignores case (PKG, AppImage); iso and AppImage get the same note at any age,
// while a folder named .dmg is not an installer and is noted only when old.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallerNote,
    ::testing::Values(
        NoteCase{"an_iso", "iso", true, false, Risk::Review, "Installer, disk image or portable app."},
        NoteCase{"an_old_AppImage", "AppImage", true, true, Risk::Review, "Installer, disk image or portable app."},
        NoteCase{"a_msix", "msix", true, false, Risk::Review, "Installer, disk image"},
        NoteCase{"an_old_deb", "deb", true, true, Risk::Safe, "Installer not opened in a long time."},
        NoteCase{"a_recent_PKG", "PKG", true, false, Risk::Review, "Installer downloaded recently."},
        NoteCase{"a_recent_rpm", "rpm", true, false, Risk::Review, "Installer downloaded recently."},
        NoteCase{"an_old_dmg_folder", "dmg", false, true, Risk::Review, "Downloaded and not opened in a long time."},
        NoteCase{"a_recent_dmg_folder", "dmg", false, false, std::nullopt, ""},
        NoteCase{"an_old_video", "mp4", true, true, Risk::Review, "Downloaded and not opened in a long time."},
        NoteCase{"a_recent_video", "mp4", true, false, std::nullopt, ""},
        NoteCase{"an_old_file_without_extension", "", true, true, Risk::Review, "Downloaded and not opened"}),
    ParamNameOf());

struct UserDirsCase {
  std::string name;
  const char* text;
  // nullopt means the entry must be rejected.
  std::optional<std::string> expected;  // relative to home when it does not start with "/"
};

class UserDirs : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirs, DownloadEntry) {
  const auto& c = GetParam();
  // A fixed home path: the parser works on text alone and touches no files.
  const fs::path home = "/home/ana";
  const auto got = parse_user_dirs_download(c.text, home);
  if (!c.expected) {
    EXPECT_EQ(got, std::nullopt) << c.text;
  } else {
    const fs::path want = c.expected->front() == '/' ? fs::path(*c.expected) : home / *c.expected;
    EXPECT_EQ(got, want) << c.text;
  }
}

// An entry that is home itself, with or without a trailing slash, is rejected, as are relative
// paths quoted or not; escaped quotes inside the value are unescaped.
INSTANTIATE_TEST_SUITE_P(
    Variants, UserDirs,
    ::testing::Values(
        UserDirsCase{"a_folder_in_home", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "Téléchargements"},
        UserDirsCase{"an_absolute_folder_after_other_entries",
                     "# c\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
        UserDirsCase{"home_with_a_slash", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
        UserDirsCase{"home_itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
        UserDirsCase{"unquoted_relative", "XDG_DOWNLOAD_DIR=relative\n", std::nullopt},
        UserDirsCase{"quoted_relative", "XDG_DOWNLOAD_DIR=\"dl\"\n", std::nullopt},
        UserDirsCase{"escaped_quotes", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", "My \"Files\""},
        UserDirsCase{"an_empty_file", "", std::nullopt}),
    ParamNameOf());

TEST(DownloadsScanner, ExtensionTableAndFloor) {
  TempHome home;
  const fs::path dl = home / "Downloads";
  // Creates a file of mib MiB in Downloads and backdates its modification time by age_days.
  auto file = [&](const std::string& name, uint64_t mib, int64_t age_days) {
    make_allocated_file(dl / name, mib * kMiB);
    set_mtime(dl / name, days_ago(age_days));
  };
  file("small.exe", 9, 400);         // below the 10 MiB floor
  file("disk.iso", 20, 0);            // installer, any age
  file("new.deb", 50, 1);             // recent installer
  file("old.deb", 50, 200);           // old installer
  file("movie.mp4", 30, 0);           // recent plain file: not reported
  file("old-movie.mp4", 30, 200);     // old plain file
  // A dot file counts as having no extension, so it is treated as a plain file and, being recent,
  // not reported.
  file(".iso", 20, 0);                // no extension, recent: not reported
  // A 200-day-old folder named like an installer is reported only as an old download, at Review.
  make_allocated_file(dl / "bundle.dmg/inner", 30 * kMiB);  // a folder named like an installer
  set_mtime(dl / "bundle.dmg", days_ago(200));

  const auto findings = scan_downloads(context_for(home, 1000 * kMiB));
  std::map<std::string, Risk> got;
  for (const auto& f : findings) got[f.title.en] = f.risk;
  EXPECT_EQ(got, (std::map<std::string, Risk>{{"bundle.dmg", Risk::Review},
                                               {"disk.iso", Risk::Review},
                                               {"new.deb", Risk::Review},
                                               {"old.deb", Risk::Safe},
                                               {"old-movie.mp4", Risk::Review}}));
  // Byte order of the titles: old-movie.mp4 precedes old.deb because '-' sorts before '.'.
  EXPECT_EQ(titles(findings),
            (std::vector<std::string>{"bundle.dmg", "disk.iso", "new.deb", "old-movie.mp4", "old.deb"}));
  // Each finding's action trashes exactly the one path it reports.
  for (const auto& f : findings) EXPECT_EQ(std::get<TrashAction>(f.action).paths, std::vector<std::string>{*f.path});
}

// A download folder that is the home folder, in whatever spelling, is
// turned off like "$HOME/": big old folders at the top of home (a thesis)
// must never be offered as old downloads.
TEST(DownloadsScanner, HomeInAnySpellingFallsBackToDownloads) {
  struct Case {
    const char* name;
    // Replaced below by the fixture home's absolute path, so absolute spellings can be tested.
    std::string entry;  // "{home}" stands for the home folder's path
    bool downloads_is_home = false;  // ~/Downloads itself is a link to home
  };
  const Case cases[] = {
      {"turned off", "$HOME/"},
      {"dot", "$HOME/."},
      {"double slash", "$HOME//"},
      {"absolute with slash", "{home}/"},
      {"absolute", "{home}"},
      {"absolute with dot", "{home}/./"},
      {"up and back", "$HOME/Downloads/.."},
      {"parent of home", "$HOME/.."},
      {"link to home", "$HOME/link-home"},
      {"Downloads links to home", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::string entry = c.entry;
    // 6 is the length of "{home}".
    if (const auto at = entry.find("{home}"); at != std::string::npos) entry.replace(at, 6, home.home().string());
    // An empty entry writes no user-dirs file, leaving the default ~/Downloads in force.
    if (!entry.empty()) write_file(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + entry + "\"\n");
    // Made in every case; only the "link to home" entry uses it.
    fs::create_directory_symlink(home.home(), home / "link-home");
    // Thesis and huge.bin are old and 20 MiB at the top of home, so they would be reported if home
    // were scanned as the download folder.
    make_allocated_file(home / "Thesis/draft.tex", 20 * kMiB);
    set_mtime(home / "Thesis", days_ago(400));
    make_allocated_file(home / "huge.bin", 20 * kMiB);
    set_mtime(home / "huge.bin", days_ago(400));
    // With ~/Downloads itself a link to home, nothing at all may be reported.
    if (c.downloads_is_home) {
      fs::create_directory_symlink(home.home(), home / "Downloads");
      EXPECT_EQ(titles(scan_downloads(context_for(home))), std::vector<std::string>{});
      continue;
    }
    make_allocated_file(home / "Downloads/old.zip", 20 * kMiB);
    set_mtime(home / "Downloads/old.zip", days_ago(400));
    // old.zip alone proves the scan went to ~/Downloads and not to home.
    EXPECT_EQ(titles(scan_downloads(context_for(home))), std::vector<std::string>{"old.zip"});
  }
}

TEST(DownloadsScanner, UserDirsEntryIsUsed) {
  TempHome home;
  // A non-ASCII folder name with a space, given relative to $HOME; setup.exe is recent but
  // reported because it is an installer.
  write_file(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Tải về\"\n");
  make_allocated_file(home / "Tải về/setup.exe", 20 * kMiB);
  EXPECT_EQ(titles(scan_downloads(context_for(home))), std::vector<std::string>{"setup.exe"});
}

}  // namespace
