// Moving into the Trash, listing it, deleting for good and putting back,
// on real files in a temporary home.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "failing_syscalls.h"
#include "test_support.h"
#include "trash/facility.h"
#include "trash/info_file.h"
#include "trash/locations.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::records;

// The real calls, with a mount table holding only the given folders, so the
// machine's own volumes never take part.
TrashSys fixture_sys(std::vector<std::string> mounts = {}) {
  TrashSys sys = system_trash_sys();
  // The lambda holds its own copy of the folder list, so the table outlives this call; each folder
  // is reported with the type ext4, and with the default empty list no volume is seen at all.
  sys.mount_points = [mounts] {
    std::vector<MountEntry> out;
    for (const auto& m : mounts) out.push_back({m, "ext4"});
    return out;
  };
  return sys;
}

// The home Trash the tests expect: `.local/share/Trash` under the temporary home.
fs::path home_trash(const test::TempHome& h) { return h.home() / ".local/share/Trash"; }

// Unwraps a move result; an error string is reported as a non-fatal failure and a default item is
// returned, so the test goes on and its later checks fail on the empty paths.
TrashedItem moved(const std::variant<TrashedItem, std::string>& r) {
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::holds_alternative<TrashedItem>(r) ? std::get<TrashedItem>(r) : TrashedItem{};
}

TEST(TrashMove, MovesIntoHomeTrashWithInfoFile) {
  test::TempHome h;
  const auto sys = fixture_sys();
  // Each name with the form its Path field must show: a space becomes %20, a percent sign %25, and
  // each non-ASCII byte its own %XX escape, while dots and a leading dot stay as they are.
  struct Case {
    std::string name, encoded;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"a b%c.tar.gz", "a%20b%25c.tar.gz"},
      {".hidden", ".hidden"},
      {"r\xC3\xA9sum\xC3\xA9", "r%C3%A9sum%C3%A9"},
  };
  for (const auto& c : cases) {
    const auto src = test::write_file(h / "docs" / c.name, "data");
    const auto item = moved(trash_move(src.string(), sys));
    // symlink_status, so that a link left behind would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(src)));
    // With no clash in the Trash the item keeps its own name under `files`.
    EXPECT_EQ(item.trashed_path, (home_trash(h) / "files" / c.name).string());
    EXPECT_EQ(test::read_file(item.trashed_path), "data");
    const std::string info = test::read_file(item.info_path);
    EXPECT_EQ(item.info_path, (home_trash(h) / "info" / (c.name + ".trashinfo")).string());
    // The Path field is the absolute former folder, encoded, a slash, then the encoded name, with
    // DeletionDate on the next line.
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + percent_encode_path((h / "docs").string()) + "/" +
                                 c.encoded + "\nDeletionDate="))
        << info;
    auto parsed = parse_trash_info(info);
    ASSERT_TRUE(parsed);
    // The recorded date is read back and must lie within five seconds of now.
    EXPECT_NEAR(static_cast<double>(parsed->deletion_time), static_cast<double>(::time(nullptr)), 5);
  }
  // After the moves the home Trash must be readable by its owner only: mode 0700.
  struct stat st {};
  ASSERT_EQ(::stat(home_trash(h).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TrashMove, NameIsUniqueInBothFilesAndInfo) {
  test::TempHome h;
  const auto sys = fixture_sys();
  // Orphans: an info file without item and an item without info file.
  test::write_file(home_trash(h) / "info/a.txt.trashinfo", "[Trash Info]\nPath=/elsewhere/a.txt\n");
  test::write_file(home_trash(h) / "files/a_2.txt", "orphan");
  const auto item = moved(trash_move(test::write_file(h / "a.txt", "new").string(), sys));
  // Traced: a.txt is taken in `info`, a_2.txt in `files`, so the first free name is a_3.txt, the
  // number going before the extension.
  EXPECT_EQ(fs::path(item.trashed_path).filename(), "a_3.txt");
  EXPECT_EQ(fs::path(item.info_path).filename(), "a_3.txt.trashinfo");
  // The orphans themselves must come through untouched.
  EXPECT_EQ(test::read_file(home_trash(h) / "files/a_2.txt"), "orphan");
  EXPECT_EQ(test::read_file(home_trash(h) / "info/a.txt.trashinfo"), "[Trash Info]\nPath=/elsewhere/a.txt\n");
  // A very long name still leaves room for the info suffix.
  const std::string long_name(250, 'x');
  const auto item2 = moved(trash_move(test::write_file(h / (long_name + ".bin"), "1").string(), sys));
  EXPECT_LE(fs::path(item2.info_path).filename().string().size(), 255u);
  EXPECT_TRUE(fs::exists(item2.trashed_path));
}

TEST(TrashMove, MovesLinksThemselvesAndRefusesLinkedFolders) {
  test::TempHome h;
  const auto sys = fixture_sys();
  const auto target = test::write_file(h / "real/keep.txt", "keep");
  fs::create_symlink(target, h / "link");
  // A symbolic link is moved as the link itself, and its target stays in place.
  const auto item = moved(trash_move((h / "link").string(), sys));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(item.trashed_path)));
  EXPECT_EQ(test::read_file(target), "keep");

  // The parent folder given through a symbolic link is not opened.
  fs::create_directory_symlink(h / "real", h / "via");
  // The parent is reached through the directory link `via`; the move must fail with the text for
  // ENOTDIR and leave the real file where it is.
  auto r = trash_move((h / "via/keep.txt").string(), sys);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_NE(std::get<std::string>(r).find("Not a directory (os error 20)"), std::string::npos)
      << std::get<std::string>(r);
  EXPECT_TRUE(fs::exists(target));

  // A relative path, an empty one and the root are all refused before anything happens.
  for (const char* bad : {"relative/x", "", "/"}) EXPECT_TRUE(std::holds_alternative<std::string>(trash_move(bad, sys)));
  auto gone = trash_move((h / "missing").string(), sys);
  ASSERT_TRUE(std::holds_alternative<std::string>(gone));
  // A missing item fails with the text for ENOENT.
  EXPECT_NE(std::get<std::string>(gone).find("No such file or directory (os error 2)"), std::string::npos);
}

TEST(TrashMove, InjectedFailuresLeaveTheItemAndNoInfoFile) {
  struct Case {
    const char* label;
    bool fail_rename;
    bool fail_info;
    int err;
    const char* expect;
  } cases[] = {
      {"another device", true, false, EXDEV, "(os error 18)"},
      {"rename refused", true, false, EACCES, "Permission denied (os error 13)"},
      {"info not writable", false, true, EACCES, "Permission denied (os error 13)"},
  };
  // Each case gets a fresh home, so what one case leaves behind cannot affect the next.
  for (const auto& c : cases) {
    test::TempHome h;
    TrashSys sys = fixture_sys();
    if (c.fail_rename)
      sys.renameat2 = [err = c.err](int, const char*, int, const char*, unsigned) {
        errno = err;
        return -1;
      };
    if (c.fail_info) {
      auto real = sys.openat;
      // Only calls that create a file fail, so opening the Trash folders still works and just the
      // writing of the info file is refused.
      sys.openat = [real, err = c.err](int d, const char* p, int f, mode_t m) {
        if (f & O_CREAT) {
          errno = err;
          return -1;
        }
        return real(d, p, f, m);
      };
    }
    const auto src = test::write_file(h / "x.log", "x");
    auto r = trash_move(src.string(), sys);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.label;
    // The "another device" case matches only the error number, not its message text.
    EXPECT_NE(std::get<std::string>(r).find(c.expect), std::string::npos) << c.label << ": " << std::get<1>(r);
    // Whatever step fails, the item stays where it was, and both Trash folders are left empty: no
    // info file survives.
    EXPECT_EQ(test::read_file(src), "x") << c.label;
    EXPECT_TRUE(fs::is_empty(home_trash(h) / "info")) << c.label;
    EXPECT_TRUE(fs::is_empty(home_trash(h) / "files")) << c.label;
  }
}

TEST(TrashMove, NameTakenDuringTheMoveGoesToTheNextName) {
  test::TempHome h;
  TrashSys sys = fixture_sys();
  int calls = 0;
  auto real = sys.renameat2;
  // The counter is captured by reference; the first rename fails with EEXIST, as if another
  // process took the name between the check and the move.
  sys.renameat2 = [&calls, real](int a, const char* b, int c, const char* d, unsigned f) {
    if (++calls == 1) {
      errno = EEXIST;
      return -1;
    }
    return real(a, b, c, d, f);
  };
  const auto item = moved(trash_move(test::write_file(h / "n.txt", "n").string(), sys));
  // Traced: n.txt is lost to the injected clash, so the move retries under the next name, n_2.txt.
  EXPECT_EQ(fs::path(item.trashed_path).filename(), "n_2.txt");
  // The info file written for the lost name must not remain.
  EXPECT_FALSE(fs::exists(home_trash(h) / "info/n.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(home_trash(h) / "info/n_2.txt.trashinfo"));
}

TEST(TrashMove, SymlinkedFilesFolderIsNeverWrittenThrough) {
  test::TempHome h;
  const auto sys = fixture_sys();
  fs::create_directories(home_trash(h) / "info");
  fs::create_directories(h / "elsewhere");
  // `files` is a link to a folder outside the Trash.
  fs::create_directory_symlink(h / "elsewhere", home_trash(h) / "files");
  const auto src = test::write_file(h / "f.txt", "f");
  // The move must fail rather than write into `elsewhere`, and no info file is left behind.
  EXPECT_TRUE(std::holds_alternative<std::string>(trash_move(src.string(), sys)));
  EXPECT_TRUE(fs::exists(src));
  EXPECT_TRUE(fs::is_empty(h / "elsewhere"));
  EXPECT_TRUE(fs::is_empty(home_trash(h) / "info"));
}

TEST(TrashMove, RelativeDataHomeFallsBackToLocalShare) {
  test::TempHome h;
  // A relative XDG_DATA_HOME is ignored and the default under the home is used.
  test::ScopedEnv data("XDG_DATA_HOME", "relative/share");
  EXPECT_EQ(home_trash_dir(), (h.home() / ".local/share/Trash").string());
  const auto item = moved(trash_move(test::write_file(h / "r.txt", "r").string(), fixture_sys()));
  EXPECT_EQ(item.trashed_path, (h.home() / ".local/share/Trash/files/r.txt").string());
  // An absolute value is followed, with Trash directly inside it.
  test::ScopedEnv abs("XDG_DATA_HOME", (h.root() / "data").string());
  EXPECT_EQ(home_trash_dir(), (h.root() / "data/Trash").string());
}

TEST(TrashMove, OtherVolumeUsesItsOwnTrash) {
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* label;
    // A positive value is the mode given to a real `.Trash` folder.
    int shared_mode;  // 0: no .Trash; -1: .Trash is a symbolic link
    std::string expect_dir;
  } cases[] = {
      {"no shared folder", 0, ".Trash-" + uid},
      {"sticky shared folder", 01777, ".Trash/" + uid},
      {"shared folder without sticky bit", 0777, ".Trash-" + uid},
      {"shared folder is a link", -1, ".Trash-" + uid},
  };
  for (const auto& c : cases) {
    test::TempHome h;
    test::TempDir vol;
    // chmod runs after creation so that the umask cannot strip the sticky or write bits.
    if (c.shared_mode > 0) {
      fs::create_directory(vol / ".Trash");
      ::chmod((vol / ".Trash").c_str(), static_cast<mode_t>(c.shared_mode));
    } else if (c.shared_mode < 0) {
      fs::create_directory(vol / "real-shared");
      ::chmod((vol / "real-shared").c_str(), 01777);
      // The link points at a sticky, world-writable folder, yet it still must not be used as the
      // shared Trash.
      fs::create_directory_symlink(vol / "real-shared", vol / ".Trash");
    }
    // Only `vol` is in the mount table, so the item lies on another volume than the home.
    const auto sys = fixture_sys({vol.path().string()});
    const auto src = test::write_file(vol / "photos/a b.jpg", "jpg");
    const auto item = moved(trash_move(src.string(), sys));
    // Traced: only a real sticky `.Trash` gives `.Trash/<uid>`; no folder, no sticky bit, or a
    // link all fall back to `.Trash-<uid>`.
    EXPECT_EQ(item.trashed_path, (vol / c.expect_dir / "files/a b.jpg").string()) << c.label;
    // On a volume the Path field is relative to the volume's top and still encoded.
    EXPECT_TRUE(test::read_file(item.info_path).starts_with("[Trash Info]\nPath=photos/a%20b.jpg\n")) << c.label;
    // The home Trash is never created for an item from another volume.
    EXPECT_FALSE(fs::exists(home_trash(h) / "files")) << c.label;

    auto recs = records(sys);
    ASSERT_EQ(recs.size(), 1u) << c.label;
    // Listing joins the relative Path back onto the volume's top.
    EXPECT_EQ(recs[0].former_folder, (vol / "photos").string());
    EXPECT_EQ(recs[0].name, "a b.jpg");
    EXPECT_EQ(recs[0].topdir, vol.path().string());
    // A nullopt result marks a successful put-back, after which the file is back in place with its
    // content.
    EXPECT_EQ(restore_trash_records(recs, sys)[0], std::nullopt) << c.label;
    EXPECT_EQ(test::read_file(src), "jpg");
  }
}

// A hand-made home Trash with the shapes found in the wild.
struct FixtureTrash {
  // Creates both Trash folders up front, so an entry can be added with or without its item.
  explicit FixtureTrash(const test::TempHome& h) : dir(home_trash(h)) {
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "info");
  }
  // Writes an info file with the Path field exactly as given, raw and not encoded; the item, when
  // wanted, holds its own name as content.
  void add(const std::string& stem, const std::string& path_field, const std::string& date = "2024-01-02T03:04:05",
           bool with_file = true) {
    test::write_file(dir / "info" / (stem + ".trashinfo"),
                     "[Trash Info]\nPath=" + path_field + "\nDeletionDate=" + date + "\n");
    if (with_file) test::write_file(dir / "files" / stem, stem);
  }
  fs::path dir;
};

TEST(TrashRecords, ListsWhatTheInfoFilesSay) {
  test::TempHome h;
  // UTC makes the local-time date in the info files parse to a fixed number.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  FixtureTrash t(h);
  t.add("a b.txt", "/home/u/a%20b.txt");
  t.add("v1.2.tar.gz", "/home/u/dl/v1.2.tar.gz");
  t.add("baddate", "/home/u/baddate", "not a date");
  // An info file whose item never arrived.
  t.add("orphan-info", "/home/u/orphan-info", "2024-01-02T03:04:05", false);
  t.add("badescape", "/home/u/%zz");
  t.add("relative", "home/u/relative");
  test::write_file(t.dir / "files/orphan-file", "x");
  // No header; no item is written for it either.
  test::write_file(t.dir / "info/noheader.trashinfo", "Path=/x\n");
  auto recs = records(fixture_sys());
  // Every item is an entry, in info-file name order; the info files without
  // an item are none.
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(recs[0].name, "a b.txt");
  EXPECT_EQ(recs[0].former_folder, "/home/u");
  EXPECT_EQ(recs[0].identifier, (t.dir / "info/a b.txt.trashinfo").string());
  // 2024-01-02T03:04:05 UTC: 1704067200 for the start of 2024, plus 86400 for one day, 10800 for
  // three hours and 245 seconds, gives 1704164645.
  EXPECT_EQ(recs[0].deletion_time, 1704164645);
  EXPECT_EQ(recs[0].origin, TrashOrigin::Recorded);
  EXPECT_EQ(recs[1].name, "baddate");
  // A date that cannot be parsed gives 0, and the entry is still listed.
  EXPECT_EQ(recs[1].deletion_time, 0);
  // A malformed escape: its origin cannot be read.
  EXPECT_EQ(recs[2].name, "badescape");
  EXPECT_EQ(recs[2].origin, TrashOrigin::Unreadable);
  EXPECT_EQ(recs[2].former_folder, "");
  // No info file at all: it names where one would be.
  EXPECT_EQ(recs[3].name, "orphan-file");
  EXPECT_EQ(recs[3].origin, TrashOrigin::NoRecord);
  EXPECT_EQ(recs[3].identifier, (t.dir / "info/orphan-file.trashinfo").string());
  // A relative Path in the home Trash: relative to the folder holding it.
  EXPECT_EQ(recs[4].name, "relative");
  EXPECT_EQ(recs[4].origin, TrashOrigin::Recorded);
  // Traced: the Trash is `.local/share/Trash`, its parent `.local/share`, and "home/u/relative"
  // gives the folder `.local/share/home/u`.
  EXPECT_EQ(recs[4].former_folder, (h / ".local/share/home/u").string());
  EXPECT_EQ(recs[5].name, "v1.2.tar.gz");
  // The stem is the item's name in `files`, every dot kept.
  EXPECT_EQ(record_stem(recs[5]), "v1.2.tar.gz");

  auto file_meta = trash_record_metadata(recs[0], fixture_sys());
  ASSERT_TRUE(std::holds_alternative<TrashMetadata>(file_meta));
  EXPECT_FALSE(std::get<TrashMetadata>(file_meta).is_folder);
  // For a file the count is its size: the item holds "a b.txt", seven bytes.
  EXPECT_EQ(std::get<TrashMetadata>(file_meta).count, 7u);
  // The info file whose item never arrived: no record, and no metadata.
  TrashRecord orphan = recs[0];
  // The copy points at the info file whose item is missing, so no metadata can be read.
  orphan.identifier = (t.dir / "info/orphan-info.trashinfo").string();
  EXPECT_TRUE(std::holds_alternative<std::string>(trash_record_metadata(orphan, fixture_sys())));
  ::tzset();
}

TEST(TrashRecords, UnreadableHomeTrashFailsTheListing) {
  test::TempHome h;
  FixtureTrash t(h);
  t.add("x", "/x");
  TrashSys sys = fixture_sys();
  // Only the opening of the `info` folder is made to fail.
  test::fail_openat_of(sys, "info", EACCES);
  auto r = list_trash_records(sys);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  // The error names the folder, then the system message with its number.
  EXPECT_EQ(std::get<std::string>(r), (t.dir / "info").string() + ": Permission denied (os error 13)");
}

TEST(TrashPurge, RemovesTreesWithoutFollowingLinks) {
  test::TempHome h;
  const auto sys = fixture_sys();
  const auto outside = test::write_file(h / "outside/precious.txt", "keep");
  fs::create_directories(h / "proj/sub");
  test::write_file(h / "proj/sub/a", "a");
  // A link to a folder outside, inside the tree being trashed.
  fs::create_directory_symlink(h / "outside", h / "proj/sub/link-to-outside");
  fs::create_symlink(outside, h / "proj/file-link");
  moved(trash_move((h / "proj").string(), sys));
  moved(trash_move(test::write_file(h / "single", "s").string(), sys));
  auto recs = records(sys);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(purge_trash_records(recs, sys), std::nullopt);
  EXPECT_TRUE(fs::is_empty(home_trash(h) / "files"));
  EXPECT_TRUE(fs::is_empty(home_trash(h) / "info"));
  // Deletion removed the links themselves and never went through them.
  EXPECT_EQ(test::read_file(outside), "keep");
  // An entry whose item is gone since it was listed only loses its info file.
  FixtureTrash t(h);
  t.add("ghost", "/ghost", "2024-01-02T03:04:05");
  const auto ghost = records(sys);
  ASSERT_EQ(ghost.size(), 1u);
  // The item vanishes after the listing, before the purge.
  fs::remove(t.dir / "files/ghost");
  EXPECT_EQ(purge_trash_records(ghost, sys), std::nullopt);
  // Its entry still goes away without an error, and only its info file is removed.
  EXPECT_TRUE(fs::is_empty(home_trash(h) / "info"));
}

TEST(TrashPurge, SymlinkedFilesFolderIsRefused) {
  test::TempHome h;
  FixtureTrash t(h);
  // The info file alone is written; `files` is then swapped for a link to a folder holding a file
  // of the same name.
  t.add("victim", "/home/u/victim", "2024-01-02T03:04:05", false);
  fs::remove(t.dir / "files");
  const auto outside = test::write_file(h / "elsewhere/victim", "keep");
  fs::create_directory_symlink(h / "elsewhere", t.dir / "files");
  auto err = purge_trash_records(records(fixture_sys()), fixture_sys());
  ASSERT_TRUE(err);
  // The purge fails with the text for ENOTDIR, the outside file survives, and the info file is
  // kept.
  EXPECT_NE(err->find("Not a directory (os error 20)"), std::string::npos) << *err;
  EXPECT_EQ(test::read_file(outside), "keep");
  EXPECT_TRUE(fs::exists(t.dir / "info/victim.trashinfo"));
}

TEST(TrashRestore, PutsBackAndNeverOverwrites) {
  test::TempHome h;
  const auto sys = fixture_sys();
  const auto a = test::write_file(h / "docs/a.txt", "old a");
  const auto b = test::write_file(h / "docs/deep/b.txt", "b");
  moved(trash_move(a.string(), sys));
  moved(trash_move(b.string(), sys));
  // Someone made a new a.txt meanwhile; b's folder is gone entirely.
  test::write_file(a, "new a");
  // b's whole former folder is removed, so putting b back must make the folder again.
  fs::remove_all(h / "docs/deep");
  auto recs = records(sys);
  ASSERT_EQ(recs.size(), 2u);
  auto res = restore_trash_records(recs, sys);
  // The listing order gives a.txt first: its way back is blocked because a file of that name
  // already exists.
  ASSERT_TRUE(res[0]);
  EXPECT_NE(res[0]->find("already exists"), std::string::npos) << *res[0];
  EXPECT_EQ(res[1], std::nullopt);
  EXPECT_EQ(test::read_file(a), "new a");
  EXPECT_EQ(test::read_file(b), "b");
  // The refused entry stays listed, and its item still holds the old content.
  auto left = records(sys);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "a.txt");
  EXPECT_EQ(test::read_file(home_trash(h) / "files/a.txt"), "old a");
}

TEST(TrashRestore, RefusesUnsafeTargetsBeforeMovingAnything) {
  test::TempHome h;
  test::TempDir vol;
  const auto sys = fixture_sys({vol.path().string()});
  FixtureTrash t(h);
  const auto home_enc = percent_encode_path(h.home().string());
  t.add("twin1", home_enc + "/twin");
  // Two entries with the same destination.
  t.add("twin2", home_enc + "/twin");
  t.add("dots", home_enc + "/x/../../escaped");
  t.add("fine", home_enc + "/fine");
  // A volume Trash whose info files try to leave the volume.
  const auto vt = test::volume_trash(vol.path());
  // An absolute Path in a volume Trash points off the volume.
  test::write_file(vt / "info/out.trashinfo", "[Trash Info]\nPath=/etc/out\n");
  test::write_file(vt / "files/out", "o");
  // A relative Path whose ".." steps climb above the volume's top.
  test::write_file(vt / "info/up.trashinfo", "[Trash Info]\nPath=sub/../../up\n");
  test::write_file(vt / "files/up", "u");
  auto recs = records(sys);
  // Four entries in the home Trash and two on the volume.
  ASSERT_EQ(recs.size(), 6u);
  auto res = restore_trash_records(recs, sys);
  std::map<std::string, std::string> by_name;
  // Results follow the order of the records; a nullopt becomes "restored".
  for (size_t i = 0; i < recs.size(); ++i) by_name[record_stem(recs[i])] = res[i].value_or("restored");
  // Both entries aimed at one destination are refused, not just the second.
  EXPECT_NE(by_name["twin1"].find("another chosen item"), std::string::npos) << by_name["twin1"];
  EXPECT_NE(by_name["twin2"].find("another chosen item"), std::string::npos);
  EXPECT_NE(by_name["dots"].find("refused: the original path contains '..'"), std::string::npos);
  EXPECT_NE(by_name["out"].find("refused: the original path lies outside its volume"), std::string::npos);
  EXPECT_NE(by_name["up"].find("refused"), std::string::npos) << by_name["up"];
  EXPECT_EQ(by_name["fine"], "restored");
  // No refused entry moved anything: neither destination exists, and the volume item is still in
  // its Trash.
  EXPECT_FALSE(fs::exists(h / "twin"));
  EXPECT_FALSE(fs::exists("/etc/out"));
  EXPECT_FALSE(fs::exists(h.root() / "escaped"));
  EXPECT_TRUE(fs::exists(vt / "files/out"));
  EXPECT_EQ(test::read_file(h / "fine"), "fine");
}

TEST(TrashRestore, InjectedRenameFailureKeepsTheEntry) {
  test::TempHome h;
  TrashSys sys = fixture_sys();
  const auto src = test::write_file(h / "m.txt", "m");
  moved(trash_move(src.string(), sys));
  // Every rename now fails with EXDEV, the "another device" error.
  sys.renameat2 = [](int, const char*, int, const char*, unsigned) {
    errno = EXDEV;
    return -1;
  };
  auto res = restore_trash_records(records(sys), sys);
  ASSERT_TRUE(res[0]);
  EXPECT_NE(res[0]->find("(os error 18)"), std::string::npos);
  // The failed put-back keeps the entry listed and the file stays in the Trash.
  EXPECT_EQ(records(sys).size(), 1u);
  EXPECT_FALSE(fs::exists(src));
}

}  // namespace
}  // namespace clarn
