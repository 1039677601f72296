// The names of the files a compression makes, the journal that records
// them, and the clearing of those left by a compression that never ended,
// on real files in a temporary home.
#include "compress/work_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "compress_printers.h"
#include "test_support.h"
#include "work_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::names_in;

TEST(WorkFileNames, HiddenNamesAndTheirNextChoices) {
  EXPECT_EQ(temporary_name("clip", "mp4"), ".clip.clarn.mp4");
  EXPECT_EQ(temporary_name("clip", "mp4", 2), ".clip.clarn-2.mp4");
  EXPECT_EQ(set_aside_name("clip", "mp4"), ".clip.clarn-old.mp4");
  EXPECT_EQ(set_aside_name("a.b", "jpg", 100), ".a.b.clarn-old-100.jpg");
}

// Every name of ours stays within the 255 bytes of a name, the stem cut on
// a character boundary.
TEST(WorkFileNames, StayWithinTheLimitOfAName) {
  const std::string e_acute = "\xC3\xA9";
  for (const std::string& stem : {std::string(250, 'n'), std::string(254, 'n'), std::string(235, 'n') + e_acute})
    for (int n : {1, 2, 100})
      for (const auto& name : {temporary_name(stem, "mp4", n), set_aside_name(stem, "jpg", n)})
        EXPECT_LE(name.size(), kNameMax) << name;
  // 1 + 236 + ".clarn-old-100.jpg" is 255: the stem keeps 236 bytes, and a
  // two-byte character across the cut goes whole.
  EXPECT_EQ(set_aside_name(std::string(254, 'n'), "jpg", 100).size(), kNameMax);
  EXPECT_EQ(shortened_stem(std::string(235, 'n') + e_acute, 236), std::string(235, 'n'));
  EXPECT_EQ(shortened_stem("short", 240), "short");
}

using test::record_of;

std::vector<WorkRecord> records_in(const WorkJournal& journal) {
  return parse_work_journal(test::read_file(journal.file())).value_or(std::vector<WorkRecord>{});
}

// Names are bytes, kept escaped. A record that cannot be read (a name that
// is no single entry, a folder that is not absolute, a kind it does not
// know) makes the text no journal: passed over, it would be lost at the
// next write.
TEST(WorkJournalText, ReadsBackWhatItWroteAndNothingBesideARecordItCannotRead) {
  const WorkRecord temporary{WorkKind::Temporary, "/h/V\xFF ideos", 1, 2, ".caf\xE9.clarn.mp4", 3, 4, ""};
  const WorkRecord aside{WorkKind::SetAside, "/h/P", 5, 6, ".p.clarn-old.jpg", 7, 8, "p%.jpg"};
  const std::string text = work_journal_text({temporary, aside});
  EXPECT_EQ(parse_work_journal(text), (std::vector<WorkRecord>{temporary, aside}));
  EXPECT_NE(text.find(R"("name": ".caf%E9.clarn.mp4")"), std::string::npos) << text;

  for (const auto& [name, bad] : std::vector<std::pair<std::string, WorkRecord>>{
           {"an empty name", {WorkKind::Temporary, "/h", 1, 2, "", 3, 4, ""}},
           {"the folder above", {WorkKind::Temporary, "/h", 1, 2, "..", 3, 4, ""}},
           {"a path for a name", {WorkKind::Temporary, "/h", 1, 2, "a/b", 3, 4, ""}},
           {"a relative folder", {WorkKind::Temporary, "h", 1, 2, "a", 3, 4, ""}},
           {"nowhere to go back to", {WorkKind::SetAside, "/h", 1, 2, "a", 3, 4, ".."}},
       })
    EXPECT_EQ(parse_work_journal(work_journal_text({bad, aside})), std::nullopt) << name;
  EXPECT_EQ(parse_work_journal("[]"), std::nullopt);
  EXPECT_EQ(parse_work_journal(R"({"files":[{"kind":"other"}]})"), std::nullopt);
  EXPECT_EQ(parse_work_journal(R"({"files":[]})"), std::vector<WorkRecord>{});
}

// A record keeps its folder's mark (the inode's generation and the
// folder's birth time); one written before folders were marked reads back
// without one, and a mark that cannot be read makes the text no journal.
TEST(WorkJournalText, KeepsTheFoldersMarkAndReadsRecordsWrittenWithout) {
  WorkRecord marked{WorkKind::SetAside, "/h/P", 5, 6, ".p.clarn-old.jpg", 7, 8, "p.jpg", 1700000000, 5};
  marked.folder_mark = {4'000'000'000u, 1690000000, 123'456'789};
  const std::string text = work_journal_text({marked});
  EXPECT_EQ(parse_work_journal(text), std::vector<WorkRecord>{marked});
  for (const char* key : {"\"folderGeneration\": 4000000000", "\"folderBornSeconds\": 1690000000",
                          "\"folderBornNanoseconds\": 123456789"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;

  const std::string before =
      R"({"files":[{"kind":"setAside","folder":"/h/P","folderDevice":5,"folderInode":6,"name":".p.clarn-old.jpg",)"
      R"("device":7,"inode":8,"original":"p.jpg"}]})";
  WorkRecord unmarked = marked;
  unmarked.born_seconds = 0;
  unmarked.born_nanoseconds = 0;
  unmarked.folder_mark = {};
  EXPECT_EQ(parse_work_journal(before), std::vector<WorkRecord>{unmarked});
  EXPECT_EQ(work_journal_text({unmarked}).find("folderGeneration"), std::string::npos);

  const auto with = [&](const std::string& fields) {
    return std::string(before).insert(before.size() - 3, "," + fields);
  };
  EXPECT_TRUE(parse_work_journal(with(R"("folderGeneration":1)")));
  for (const std::string bad : {R"("folderGeneration":-1)", R"("folderGeneration":4294967296)",
                                R"("folderGeneration":"1")", R"("folderBornSeconds":1)",
                                R"("folderBornSeconds":1,"folderBornNanoseconds":1000000000)"})
    EXPECT_EQ(parse_work_journal(with(bad)), std::nullopt) << bad;
}

// A change is written before its step runs, with the records of both sides
// of the step, and the lock is held until the step has run, so no one reads
// a record of a name that is not there yet; a step that fails puts the
// journal back.
TEST(WorkJournalChange, TheRecordComesFirstAndGoesWithAFailedStep) {
  test::TempHome h;
  const WorkJournal journal = WorkJournal::of_user();
  EXPECT_EQ(journal.file(), h / ".local/share/qx.io.palbrik.clarn.desktop/work-files.json");
  const WorkRecord a{WorkKind::Temporary, "/h", 1, 2, ".a.clarn.mp4", 3, 4, ""};
  const WorkRecord b{WorkKind::SetAside, "/h", 1, 2, ".b.clarn-old.mp4", 5, 6, "b.mp4"};
  ASSERT_TRUE(journal.change_then({a}, {}).ok());

  bool ran = false;
  const auto out = journal.change_then({b}, {a}, [&] {
    ran = true;
    EXPECT_EQ(records_in(journal), (std::vector<WorkRecord>{a, b}));
    // Another copy of the program would wait here.
    Fd lock(::open((journal.file().parent_path() / "work-files.lock").c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_NE(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    return EEXIST;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(out.journal, "");
  EXPECT_EQ(out.step, EEXIST);
  EXPECT_EQ(records_in(journal), std::vector<WorkRecord>{a});

  ASSERT_TRUE(journal.change_then({b}, {a}, [] { return 0; }).ok());
  EXPECT_EQ(records_in(journal), std::vector<WorkRecord>{b});

  // A journal that cannot be written: the step does not run, and the
  // reason names the journal.
  const WorkJournal nowhere(h.root() / "a file/work-files.json");
  test::write_file(h.root() / "a file", "");
  ran = false;
  EXPECT_EQ(nowhere.change_then({a}, {}, [&] { return (ran = true), 0; }).journal,
            "cannot use the work journal " + nowhere.file().string() + ": " + os_error_text(ENOTDIR) +
                "; move it away to compress files under their own name");
  EXPECT_FALSE(ran);
}

// Whether the thread `tid` of this process waits in the kernel on a lock
// of its own process (a futex).
bool waits_on_a_lock_of_this_process(pid_t tid) {
  const std::string call = test::read_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  return call.rfind(std::to_string(SYS_futex) + " ", 0) == 0;
}

// A thread of this copy holds the journal through a step for as long as it
// takes (here: until another thread's change is seen waiting for it): the
// other thread waits for it, however long, and is never told that another
// copy of the program is using the journal; its record is then added.
TEST(WorkJournalChange, AThreadOfThisCopyIsWaitedForAndNeverToldAsAnotherCopy) {
  test::TempHome h;
  const WorkJournal journal = WorkJournal::of_user();
  const WorkRecord a{WorkKind::Temporary, "/h", 1, 2, ".a.clarn.mp4", 3, 4, ""};
  const WorkRecord b{WorkKind::Temporary, "/h", 1, 2, ".b.clarn.mp4", 5, 6, ""};
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  WorkJournal::Outcome second;
  std::thread other;
  bool seen_waiting = false;
  const auto first = journal.change_then({a}, {}, [&] {
    other = std::thread([&] {
      tid = ::gettid();
      second = journal.change_then({b}, {});
      done = true;
    });
    // Given up, it would be done while this holds the journal.
    test::wait_until([&] { return done || (tid != 0 && waits_on_a_lock_of_this_process(tid)); });
    seen_waiting = !done;
    return 0;
  });
  other.join();
  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(seen_waiting);
  EXPECT_EQ(second.journal, "");
  EXPECT_EQ(records_in(journal), (std::vector<WorkRecord>{a, b}));
}

// Runs `work` on a thread of its own and says whether it ended. A thread
// that waits for itself never does: it is left behind, and the test fails
// instead of hanging.
bool ends(const std::function<void()>& work) {
  const auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work, ended] {
    work();
    *ended = true;
  });
  if (!test::wait_until([&] { return ended->load(); })) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

// A step run under the journal may change the journal itself, and so may a
// recovery's look and visit, also inside such a step: the thread holds
// the journal already, so each change goes on under that hold, and what it
// wrote stays, whether the step then succeeds or fails and whatever the
// recovery drops.
TEST(WorkJournalChange, AChangeMadeUnderTheJournalByItsOwnThreadStays) {
  const auto record = [](const char* name) { return WorkRecord{WorkKind::Temporary, "/h", 1, 2, name, 3, 4, ""}; };
  const WorkRecord x = record(".x.clarn.mp4"), a = record(".a.clarn.mp4"), b = record(".b.clarn.mp4"),
                   c = record(".c.clarn.mp4");
  struct Case {
    std::string name;
    int step;
    std::vector<WorkRecord> after;
  };
  for (const auto& k : {Case{"a step that succeeds", 0, {a, b}}, Case{"a step that fails", EEXIST, {x, b}}}) {
    SCOPED_TRACE(k.name);
    test::TempHome h;
    const WorkJournal journal = WorkJournal::of_user();
    ASSERT_TRUE(journal.change_then({x}, {}).ok());
    WorkJournal::Outcome outer, inner;
    ASSERT_TRUE(ends([&] {
      outer = journal.change_then({a}, {x}, [&] {
        inner = journal.change_then({b}, {});
        return k.step;
      });
    }));
    EXPECT_EQ(outer.journal, "");
    EXPECT_EQ(outer.step, k.step);
    EXPECT_TRUE(inner.ok());
    EXPECT_EQ(records_in(journal), k.after);
  }

  SCOPED_TRACE("a recovery inside a step, changing the journal as it looks and as it visits");
  test::TempHome h;
  const WorkJournal journal = WorkJournal::of_user();
  ASSERT_TRUE(journal.change_then({x}, {}).ok());
  std::vector<WorkRecord> looked, visited;
  std::optional<JournalProblem> swept = JournalProblem{};
  WorkJournal::Outcome outer;
  ASSERT_TRUE(ends([&] {
    outer = journal.change_then({a}, {}, [&] {
      swept = journal.sweep(
          [&](const std::vector<WorkRecord>& records) {
            looked = records;
            EXPECT_TRUE(journal.change_then({b}, {}).ok());
          },
          [&](const std::vector<WorkRecord>& records) {
            visited = records;
            EXPECT_TRUE(journal.change_then({c}, {}).ok());
            return std::vector<WorkRecord>{a};
          });
      return 0;
    });
  }));
  EXPECT_TRUE(outer.ok());
  EXPECT_EQ(swept, std::nullopt);
  EXPECT_EQ(looked, (std::vector<WorkRecord>{x, a}));
  EXPECT_EQ(visited, (std::vector<WorkRecord>{x, a, b}));
  EXPECT_EQ(records_in(journal), (std::vector<WorkRecord>{a, c}));
}

// The cleaner acts on a recorded file only while it is that very file,
// regular, this user's and held by no running compression; a new file of
// ours is removed, a set-aside source goes back under its own name, or to
// the Trash as that name when the name is taken.
TEST(ClearWorkLeftovers, OnlyTheVeryFilesRecorded) {
  enum class Then { Removed, Back, Trashed, Untouched };
  struct Case {
    std::string name;
    WorkKind kind;
    std::function<void(const fs::path& file)> after_recording;
    Then then;
    bool stays_recorded = false;
    std::function<void(WorkRecord&)> tweak = {};
  };
  // The recorded file stays alive elsewhere, so its inode number cannot go
  // to the file put in its place.
  const auto replaced = [](const fs::path& file) {
    fs::rename(file, file.parent_path().parent_path() / "kept elsewhere");
    test::write_file(file, "theirs");
  };
  const std::vector<Case> cases = {
      {"a temporary", WorkKind::Temporary, {}, Then::Removed},
      {"a temporary replaced by another file", WorkKind::Temporary, replaced, Then::Untouched},
      {"a set-aside source whose name is free", WorkKind::SetAside, {}, Then::Back},
      {"a set-aside source whose name is taken", WorkKind::SetAside,
       [](const fs::path& file) { test::write_file(file.parent_path() / "clip.mp4", "new"); }, Then::Trashed},
      {"a set-aside source replaced by another file", WorkKind::SetAside, replaced, Then::Untouched},
      // Where the file system cannot rename without replacing, the source
      // goes back by a link and a removal; cut between the two, it stands
      // under both names, and only ours goes.
      {"a set-aside source back under its name as well", WorkKind::SetAside,
       [](const fs::path& file) { fs::create_hard_link(file, file.parent_path() / "clip.mp4"); }, Then::Back},
      {"a file a running compression holds", WorkKind::Temporary, {}, Then::Untouched, true},
      {"a folder put where the recorded one was", WorkKind::Temporary,
       [](const fs::path& file) {
         const fs::path folder = file.parent_path();
         fs::rename(folder, folder.string() + ".moved");
         fs::create_directory(folder);
         test::write_file(file, "theirs");
       },
       Then::Untouched},
      // Where the file system keeps no birth time, the inode tells.
      {"a temporary replaced by another file, no birth time kept", WorkKind::Temporary, replaced, Then::Untouched,
       false, [](WorkRecord& r) { r.born_seconds = 0, r.born_nanoseconds = 0; }},
      // The very file recorded, linked into another folder put where the
      // recorded one was: that folder was never ours to work in.
      {"the recorded file in a folder put in the recorded one's place", WorkKind::Temporary,
       [](const fs::path& file) {
         const fs::path folder = file.parent_path();
         fs::rename(folder, folder.string() + ".moved");
         fs::create_directory(folder);
         fs::create_hard_link(folder.string() + ".moved/" + file.filename().string(), file);
       },
       Then::Untouched},
      // The recorded file was deleted and its inode number went to a new
      // file under the same name.
      {"a file born after the record", WorkKind::Temporary, {}, Then::Untouched, false,
       [](WorkRecord& r) { r.born_seconds -= 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome h;
    const fs::path folder = h / "Videos";
    const fs::path file = test::write_file(
        folder / (c.kind == WorkKind::SetAside ? ".clip.clarn-old.mp4" : ".clip.clarn.mp4"), "ours");
    const WorkJournal journal = WorkJournal::of_user();
    WorkRecord record = record_of(c.kind, file, "clip.mp4");
    if (c.tweak) c.tweak(record);
    ASSERT_TRUE(journal.change_then({record}, {}).ok());
    if (c.after_recording) c.after_recording(file);
    Fd held;
    if (c.stays_recorded) {
      held = Fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);
    }
    const std::string before = fs::exists(file) ? test::read_file(file) : "";

    EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()), std::vector<WorkNote>{});
    switch (c.then) {
      case Then::Removed: EXPECT_FALSE(fs::exists(file)); break;
      case Then::Back:
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(test::read_file(folder / "clip.mp4"), "ours");
        EXPECT_EQ(fs::hard_link_count(folder / "clip.mp4"), 1u);
        EXPECT_TRUE(test::trash_of(h).empty());
        break;
      case Then::Trashed:
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(test::read_file(folder / "clip.mp4"), "new");
        EXPECT_EQ(test::read_file(h / ".local/share/Trash/files/clip.mp4"), "ours");
        EXPECT_NE(test::read_file(h / ".local/share/Trash/info/clip.mp4.trashinfo")
                      .find("Path=" + (folder / "clip.mp4").string() + "\n"),
                  std::string::npos);
        break;
      case Then::Untouched: EXPECT_EQ(test::read_file(file), before); break;
    }
    EXPECT_EQ(records_in(journal).size(), c.stays_recorded ? 1u : 0u);
  }
}

// Records written before folders were marked tell their folder, once
// renamed, only by a recorded file it holds: the original under its
// hidden name (put back under its own), or the source still under its own
// name, cut before the hidden name appeared (the records go, nothing is
// touched). A folder that holds neither may be one that took the recorded
// one's inode number: the records stay and the original is named at its
// last known place.
TEST(ClearWorkLeftovers, WithoutMarksAFolderIsToldByTheRecordedFilesItHolds) {
  enum class Holds { Hidden, SourceUnderItsName, Neither };
  struct Case {
    std::string name;
    Holds holds;
  };
  const std::vector<Case> cases = {
      {"the original under the hidden name", Holds::Hidden},
      {"the source under its own name, the hidden name not there yet", Holds::SourceUnderItsName},
      {"neither", Holds::Neither},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome h;
    const fs::path trip = h / "Pictures/Trip";
    const fs::path source = test::write_file(trip / ".a.clarn-old.jpg", "my photo");
    WorkRecord aside = record_of(WorkKind::SetAside, source, "a.jpg");
    WorkRecord made = record_of(WorkKind::Temporary, test::write_file(trip / ".a.clarn.jpg", "new"));
    made.name = ".a.clarn-old.jpg";
    for (WorkRecord* r : {&aside, &made}) r->folder_mark = {};
    fs::remove(trip / ".a.clarn.jpg");
    if (c.holds == Holds::SourceUnderItsName) fs::rename(source, trip / "a.jpg");
    if (c.holds == Holds::Neither) fs::rename(source, h.root() / "elsewhere.jpg");
    const WorkJournal journal = WorkJournal::of_user();
    ASSERT_TRUE(journal.change_then({aside, made}, {}).ok());
    fs::rename(trip, h / "Pictures/Trip 2024");

    const auto notes = clear_work_leftovers(journal, system_compress_sys());
    if (c.holds == Holds::Neither) {
      EXPECT_EQ(notes, (std::vector<WorkNote>{{WorkNoteKind::FolderMissingPair, trip.string(), ".a.clarn-old.jpg",
                                               "a.jpg", ""}}));
      EXPECT_EQ(records_in(journal).size(), 2u);
    } else {
      EXPECT_EQ(notes, std::vector<WorkNote>{});
      EXPECT_EQ(test::heads_in(h / "Pictures/Trip 2024"), (std::map<std::string, std::string>{{"a.jpg", "my pho"}}));
      EXPECT_TRUE(records_in(journal).empty());
    }
    EXPECT_TRUE(test::trash_of(h).empty());
  }
}

// A set-aside source that stands under its own name as well (a link and
// a removal cut short) loses only our name. Should its own name be
// removed just as the cleaner finds it there, our name is the file's
// last: it then goes back under its own name, never removed.
TEST(ClearWorkLeftovers, AFileUnderItsOwnNameAsWellLosesOnlyOurs) {
  test::TempHome h;
  const fs::path folder = h / "Videos";
  const fs::path file = test::write_file(folder / ".clip.clarn-old.mp4", "ours");
  const fs::path own = folder / "clip.mp4";
  const WorkJournal journal = WorkJournal::of_user();
  ASSERT_TRUE(journal.change_then({record_of(WorkKind::SetAside, file, "clip.mp4")}, {}).ok());
  fs::create_hard_link(file, own);
  CompressSys sys = system_compress_sys();
  sys.fstatat = [real = sys.fstatat, own](int d, const char* p, struct stat* st, int f) {
    const int rc = real(d, p, st, f);
    if (rc == 0 && std::string_view(p) == "clip.mp4" && fs::exists(own)) fs::remove(own);
    return rc;
  };

  EXPECT_EQ(clear_work_leftovers(journal, sys), std::vector<WorkNote>{});
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(test::read_file(own), "ours");
  EXPECT_TRUE(test::trash_of(h).empty());
  EXPECT_TRUE(records_in(journal).empty());
}

// Where no birth time tells the recorded file from one saved under its
// name since (ext4 gives a deleted file's inode number straight to the
// next), the cleaner deletes nothing: what stands there goes to the Trash
// under its hidden name. Only a birth time recorded and read back the same
// lets it remove the file.
TEST(ClearWorkLeftovers, WithoutABirthTimeNothingIsDeleted) {
  enum class Birth { Known, NotRecorded, NotKeptByTheFileSystem, NotReadable };
  struct Case {
    std::string name;
    Birth birth;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"birth recorded and read back", Birth::Known, "ours"},
      {"a file saved under the name since, with the recorded inode, no birth recorded", Birth::NotRecorded,
       "theirs"},
      {"the file system reports no birth", Birth::NotKeptByTheFileSystem, "ours"},
      {"the birth cannot be read", Birth::NotReadable, "ours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome h;
    const fs::path folder = h / "Videos";
    const fs::path file = test::write_file(folder / ".clip.clarn.mp4", c.content);
    const WorkJournal journal = WorkJournal::of_user();
    WorkRecord record = record_of(WorkKind::Temporary, file);
    ASSERT_NE(record.born_seconds, 0) << "the test's file system keeps no birth time";
    if (c.birth == Birth::NotRecorded) record.born_seconds = 0, record.born_nanoseconds = 0;
    ASSERT_TRUE(journal.change_then({record}, {}).ok());
    CompressSys sys = system_compress_sys();
    if (c.birth == Birth::NotKeptByTheFileSystem) {
      sys.statx = [](int d, const char* p, int f, unsigned mask, struct statx* stx) {
        const int rc = ::statx(d, p, f, mask, stx);
        stx->stx_mask &= ~static_cast<unsigned>(STATX_BTIME);
        return rc;
      };
    } else if (c.birth == Birth::NotReadable) {
      sys.statx = [](int, const char*, int, unsigned, struct statx*) {
        errno = ENOSYS;
        return -1;
      };
    }

    EXPECT_EQ(clear_work_leftovers(journal, sys), std::vector<WorkNote>{});
    EXPECT_FALSE(fs::exists(file));
    if (c.birth == Birth::Known) {
      EXPECT_TRUE(test::trash_of(h).empty());
    } else {
      EXPECT_EQ(test::trash_of(h), (std::map<std::string, std::string>{{".clip.clarn.mp4", file.string()}}));
      EXPECT_EQ(test::read_file(h / ".local/share/Trash/files/.clip.clarn.mp4"), c.content);
    }
    EXPECT_TRUE(records_in(journal).empty());
  }
}

// A compression that keeps its name, cut once the new file and the source
// were both recorded under the hidden name: ~/Videos/clip.mp4 holds the
// old picture and .clip.clarn-old.mp4 the new one, the journal records the
// new file there and the source set aside under the same name.
struct CutExchange {
  explicit CutExchange(const test::TempHome& h)
      : folder(h / "Videos"),
        source(test::write_file(folder / "clip.mp4", "old picture")),
        hidden(test::write_file(folder / ".clip.clarn-old.mp4", "new picture")),
        journal(WorkJournal::of_user()),
        made(record_of(WorkKind::Temporary, hidden)),
        aside(record_of(WorkKind::SetAside, source, "clip.mp4")) {
    aside.name = hidden.filename().string();
    EXPECT_TRUE(journal.change_then({made, aside}, {}).ok());
  }
  const fs::path folder, source, hidden;
  const WorkJournal journal;
  const WorkRecord made;
  WorkRecord aside;
};

// A new file recorded under the hidden name it shares with its set-aside
// source, left there after the source already went to the Trash (as a run
// that trashed the source before naming the new file left it when it was
// killed): it is the folder's only copy of the picture and is never
// removed. It takes its source's free name, or a visible name of its own
// beside a file that took that name; while the recorded source still
// stands under its name, the new file is a leftover as before.
TEST(ClearWorkLeftovers, ANewFileWhoseSourceIsGoneKeepsThePicture) {
  enum class AtName { Nothing, TheSource, AnotherFile, TheNewFileAsWell };
  struct Case {
    std::string name;
    AtName at_name;
    std::string kept_as;  // "" when the new file is removed
  };
  const std::vector<Case> cases = {
      {"the source's name is free", AtName::Nothing, "clip.mp4"},
      {"another file took the source's name", AtName::AnotherFile, "clip (compressed).mp4"},
      {"the source still stands under its name", AtName::TheSource, ""},
      // Where the file system cannot rename without replacing, the new file
      // takes the name by a link and a removal; cut between the two, it
      // stands under both names, and only ours goes.
      {"the new file stands under the source's name as well", AtName::TheNewFileAsWell, "clip.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome h;
    const CutExchange cut(h);
    const fs::path &folder = cut.folder, &source = cut.source, &hidden = cut.hidden;
    const WorkJournal& journal = cut.journal;
    if (c.at_name != AtName::TheSource) {
      // The source went to the Trash (kept alive there, so its inode
      // number cannot go to a file put in its place).
      fs::create_directories(h / "elsewhere");
      fs::rename(source, h / "elsewhere/clip.mp4");
    }
    if (c.at_name == AtName::AnotherFile) test::write_file(source, "saved since");
    if (c.at_name == AtName::TheNewFileAsWell) fs::create_hard_link(hidden, source);
    test::write_file(folder / "clip (compressed).mp4.keep", "");  // nothing of the user's is taken

    const auto problems = clear_work_leftovers(journal, system_compress_sys());
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_TRUE(test::trash_of(h).empty());
    EXPECT_TRUE(records_in(journal).empty());
    switch (c.at_name) {
      case AtName::Nothing:
      case AtName::TheNewFileAsWell:
        EXPECT_EQ(test::read_file(folder / "clip.mp4"), "new picture");
        EXPECT_EQ(fs::hard_link_count(folder / "clip.mp4"), 1u);
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"clip (compressed).mp4.keep", "clip.mp4"}));
        EXPECT_TRUE(problems.empty());
        break;
      case AtName::AnotherFile:
        EXPECT_EQ(test::read_file(folder / "clip.mp4"), "saved since");
        EXPECT_EQ(test::read_file(folder / c.kept_as), "new picture");
        EXPECT_EQ(problems, (std::vector<WorkNote>{{WorkNoteKind::KeptAs, folder.string(), c.kept_as, "clip.mp4", ""}}));
        break;
      case AtName::TheSource:
        EXPECT_EQ(test::read_file(folder / "clip.mp4"), "old picture");
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"clip (compressed).mp4.keep", "clip.mp4"}));
        EXPECT_TRUE(problems.empty());
        break;
    }
  }
}

// A step of the recovery fails (EIO) on a new file whose source already
// went to the Trash: its recorded folder cannot be opened, or the file
// cannot take its source's name. The folder's only copy of the picture
// stays under the hidden name with both its records (its own and its
// source's, which tells the next recovery that it is no leftover), and the
// user is told which file and why; the next start, the disk well again,
// gives it its source's name.
TEST(ClearWorkLeftovers, AStepThatFailsKeepsTheOnlyCopyRecordedAndSaysWhy) {
  enum class Fault { FolderUnopenable, NameNotGiven };
  struct Case {
    std::string name;
    Fault fault;
  };
  const std::vector<Case> cases = {
      {"the recorded folder cannot be opened", Fault::FolderUnopenable},
      {"the new file cannot take its source's name", Fault::NameNotGiven},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome h;
    const CutExchange cut(h);
    const fs::path &folder = cut.folder, &source = cut.source, &hidden = cut.hidden;
    const WorkJournal& journal = cut.journal;
    const WorkRecord &made = cut.made, &aside = cut.aside;
    fs::create_directories(h / "elsewhere");
    fs::rename(source, h / "elsewhere/clip.mp4");
    CompressSys sys = system_compress_sys();
    if (c.fault == Fault::FolderUnopenable) {
      sys.openat = [real = sys.openat, folder](int d, const char* p, int f, mode_t m) {
        if (d == AT_FDCWD && fs::path(p) == folder) {
          errno = EIO;
          return -1;
        }
        return real(d, p, f, m);
      };
    } else {
      sys.renameat2 = [real = sys.renameat2](int od, const char* op, int nd, const char* np, unsigned flags) {
        if (std::string_view(np) == "clip.mp4") {
          errno = EIO;
          return -1;
        }
        return real(od, op, nd, np, flags);
      };
    }
    const std::string eio = os_error_text(EIO);
    std::vector<WorkNote> told = {{WorkNoteKind::Leftover, folder.string(), made.name, "clip.mp4", eio}};
    if (c.fault == Fault::FolderUnopenable)
      told.push_back({WorkNoteKind::HiddenOriginal, folder.string(), made.name, "clip.mp4", eio});

    EXPECT_EQ(clear_work_leftovers(journal, sys), told);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{".clip.clarn-old.mp4"});
    EXPECT_EQ(test::read_file(hidden), "new picture");
    EXPECT_EQ(records_in(journal), (std::vector<WorkRecord>{made, aside}));

    EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()), std::vector<WorkNote>{});
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(test::read_file(folder / "clip.mp4"), "new picture");
    EXPECT_TRUE(records_in(journal).empty());
    EXPECT_TRUE(test::trash_of(h).empty());
  }
}

// The record of an information file a move into the Trash made before its
// item followed (a kill between the two, or while the file was written):
// the recovery removes the file only while it is the very one recorded
// (the same file where the record knows which, a regular file of this
// user, and the same text or the start of it), holds no item of its name
// in `files`, and no move holds it; anything else stays as it is, and
// only the record goes (or stays, for a file in use).
TEST(ClearWorkLeftovers, ATrashRecordOfOursIsRemovedOnlyWhileItIsTheOneWeWrote) {
  const std::string ours = "[Trash Info]\nPath=/home/ann/Pictures/a.jpg\nDeletionDate=2026-01-02T03:04:05\n";
  const auto user = test::unprivileged_user();
  struct Case {
    std::string name;
    std::function<void(const fs::path& info, WorkRecord& r)> then;
    bool removed;
    bool stays_recorded = false;
  };
  // Cut after the file was made and `text` of it written.
  const auto cut_at = [&](std::string text, bool known) {
    return [text, known](const fs::path& info, WorkRecord& r) {
      if (!known) r.inode = 0;
      test::write_file(info, text);
    };
  };
  const auto replaced = [](const fs::path& info, WorkRecord&) {
    fs::rename(info, info.parent_path().parent_path() / "kept elsewhere");
    test::write_file(info, "[Trash Info]\nPath=/home/ann/Pictures/a.jpg\nDeletionDate=2026-01-02T03:04:05\n");
  };
  const std::vector<Case> cases = {
      {"ours, its item never moved in", {}, true},
      {"ours, written before the record knew which file", [](const fs::path&, WorkRecord& r) { r.inode = 0; }, true},
      {"its item moved in after all",
       [](const fs::path& info, WorkRecord&) { test::write_file(info.parent_path().parent_path() / "files/a.jpg", "x"); },
       false},
      {"another file with the same text under the name", replaced, false},
      {"the same file, its text changed", [](const fs::path& info, WorkRecord&) { test::write_file(info, "changed"); },
       false},
      {"another file with other text, the record not knowing which", [](const fs::path& info, WorkRecord& r) {
         r.inode = 0;
         test::write_file(info, "[Trash Info]\nPath=/home/ann/b.jpg\nDeletionDate=2026-01-02T03:04:05\n");
       },
       false},
      {"a link under the name",
       [](const fs::path& info, WorkRecord&) {
         fs::rename(info, info.parent_path() / "real");
         fs::create_symlink("real", info);
       },
       false},
      {"held by a move of ours", {}, false, true},
      {"ours, cut before its text was written and before the record knew which file", cut_at("", false), true},
      {"ours, cut before its text was written", cut_at("", true), true},
      {"ours, cut while its text was written", cut_at(ours.substr(0, 20), true), true},
      {"ours, cut while its text was written, the record not knowing which", cut_at(ours.substr(0, 20), false),
       true},
      {"the same file, its text ours and more", cut_at(ours + "Path=/x\n", true), false},
      {"another empty file under the name",
       [](const fs::path& info, WorkRecord&) {
         fs::rename(info, info.parent_path().parent_path() / "kept elsewhere");
         test::write_file(info, "");
       },
       false},
      {"another user's empty file, the record not knowing which",
       [&](const fs::path& info, WorkRecord& r) {
         r.inode = 0;
         test::write_file(info, "");
         if (user) {
           ASSERT_EQ(::chown(info.c_str(), user->first, user->second), 0);
         }
       },
       !user},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome h;
    const fs::path trash = h / ".local/share/Trash";
    fs::create_directories(trash / "files");
    const fs::path info = test::write_file(trash / "info/a.jpg.trashinfo", ours);
    WorkRecord record = record_of(WorkKind::TrashInfo, info, "a.jpg");
    record.text = ours;
    if (c.then) c.then(info, record);
    const WorkJournal journal = WorkJournal::of_user();
    ASSERT_TRUE(journal.change_then({record}, {}).ok());
    Fd held;
    if (c.stays_recorded) {
      held = Fd(::open(info.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);
    }

    EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()), std::vector<WorkNote>{});
    EXPECT_EQ(fs::exists(fs::symlink_status(info)), !c.removed);
    EXPECT_EQ(records_in(journal).size(), c.stays_recorded ? 1u : 0u);
  }
}

// A compression's move into the Trash records the information file before
// it is made, and once it is made which file it is (before a byte of it is
// written, so that a cut while it is written leaves a file the journal
// knows), and holds the journal's lock until the item has followed it, so
// that no recovery beside it finds the file without its item; the record
// goes once the item is in.
TEST(TrashRecorded, TheInformationFileIsRecordedAndTheJournalHeldUntilTheItemIsIn) {
  test::TempHome h;
  const fs::path folder = h / "Pictures";
  test::write_file(folder / "a.jpg", "my photo");
  const fs::path info = h / ".local/share/Trash/info/a.jpg.trashinfo";
  // What the information file held when the journal first knew which file
  // it is.
  std::optional<std::string> when_known;
  const WorkJournal journal = WorkJournal::of_user([&](int od, const char* op, int nd, const char* np) {
    const auto records = parse_work_journal(test::read_file(fs::path(fd_path(od)) / op));
    struct stat st {};
    for (const auto& r : records.value_or(std::vector<WorkRecord>{}))
      if (!when_known && r.inode != 0 && ::stat(info.c_str(), &st) == 0 && st.st_ino == r.inode)
        when_known = test::read_file(info);
    return ::renameat(od, op, nd, np);
  });
  CompressSys sys = system_compress_sys();
  bool looked = false;
  sys.trash.renameat2 = [&, real = sys.trash.renameat2](int od, const char* op, int nd, const char* np,
                                                         unsigned flags) {
    if (std::string_view(np) == "a.jpg") {
      looked = true;
      const auto records = parse_work_journal(test::read_file(journal.file()));
      EXPECT_TRUE(records);
      struct stat st {};
      EXPECT_EQ(::stat(info.c_str(), &st), 0);
      if (records) {
        EXPECT_EQ(records->size(), 1u);
        for (const auto& r : *records) {
          EXPECT_EQ(r.kind, WorkKind::TrashInfo);
          EXPECT_EQ(r.folder, info.parent_path().string());
          EXPECT_EQ(r.name, "a.jpg.trashinfo");
          EXPECT_EQ(r.original, "a.jpg");
          EXPECT_EQ(r.inode, st.st_ino);
          EXPECT_EQ(r.text, test::read_file(info));
        }
      }
      Fd lock(::open((journal.file().parent_path() / "work-files.lock").c_str(), O_RDWR | O_CLOEXEC));
      EXPECT_TRUE(lock.ok());
      EXPECT_NE(::flock(lock.get(), LOCK_EX | LOCK_NB), 0) << "the journal is not held";
    }
    return real(od, op, nd, np, flags);
  };
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto moved = trash_recorded(journal, dir.get(), "a.jpg", "a.jpg", sys);
  ASSERT_TRUE(std::holds_alternative<TrashedItem>(moved)) << std::get<std::string>(moved);
  EXPECT_TRUE(looked);
  EXPECT_EQ(when_known, "");
  EXPECT_EQ(test::trash_of(h), (std::map<std::string, std::string>{{"a.jpg", (folder / "a.jpg").string()}}));
  EXPECT_TRUE(records_in(journal).empty());
}

// A record of a folder outside the home (a journal written under another
// home, or by hand): what the cleaner would move to the Trash there is
// refused by the path safety check, stays where it is and keeps its
// record, and the listing says why.
TEST(ClearWorkLeftovers, NothingGoesToTheTrashThatThePathCheckRefuses) {
  struct Case {
    std::string name;
    WorkKind kind;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"a set-aside source whose name is taken", WorkKind::SetAside, ".clip.clarn-old.mp4"},
      {"a new file of ours without a birth time", WorkKind::Temporary, ".clip.clarn.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome h;
    const fs::path outside = h.root() / "outside";
    const fs::path file = test::write_file(outside / c.file, "ours");
    test::write_file(outside / "clip.mp4", "new");
    WorkRecord record = record_of(c.kind, file, c.kind == WorkKind::SetAside ? "clip.mp4" : "");
    record.born_seconds = 0, record.born_nanoseconds = 0;
    const WorkJournal journal = WorkJournal::of_user();
    ASSERT_TRUE(journal.change_then({record}, {}).ok());
    const bool original = c.kind == WorkKind::SetAside;
    EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()),
              (std::vector<WorkNote>{{original ? WorkNoteKind::HiddenOriginal : WorkNoteKind::Leftover,
                                      outside.string(), c.file, original ? "clip.mp4" : "",
                                      "outside your home folder"}}));
    EXPECT_EQ(test::read_file(file), "ours");
    EXPECT_EQ(test::read_file(outside / "clip.mp4"), "new");
    EXPECT_TRUE(test::trash_of(h).empty());
    EXPECT_EQ(records_in(journal), std::vector<WorkRecord>{record});
  }
}

// Another file is swapped in while the cleaner looks: before it opens the
// name (and ours put back before its last look, so that the lock it took
// was on the other file), or after it took the lock. Nothing is removed.
TEST(ClearWorkLeftovers, AFileSwappedWhileItIsLookedAtIsLeft) {
  struct Case {
    std::string name;
    bool held;      // a running compression holds our file
    int swap_at;    // the call on our name that swaps theirs in first
    int back_at;    // the call that puts ours back first (0: never)
  };
  // The calls on the name: its status, the open, its status after the lock
  // (then its removal, which never comes).
  const std::vector<Case> cases = {
      {"swapped as it is opened and back after", true, 2, 3},
      {"swapped after the lock", false, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome h;
    const fs::path folder = h / "Videos";
    const fs::path file = test::write_file(folder / ".clip.clarn.mp4", "ours");
    const fs::path theirs = test::write_file(h / "theirs", "theirs");
    const fs::path ours_aside = h / "ours";
    const WorkJournal journal = WorkJournal::of_user();
    ASSERT_TRUE(journal.change_then({record_of(WorkKind::Temporary, file)}, {}).ok());
    Fd held;
    if (c.held) {
      held = Fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);
    }
    auto calls = std::make_shared<int>(0);
    const auto on_call = [&, calls](const char* name) {
      if (std::string_view(name) != file.filename().string()) return;
      ++*calls;
      if (*calls == c.swap_at) {
        fs::rename(file, ours_aside);
        fs::rename(theirs, file);
      } else if (*calls == c.back_at) {
        fs::rename(file, theirs);
        fs::rename(ours_aside, file);
      }
    };
    CompressSys sys = system_compress_sys();
    auto real_stat = sys.fstatat;
    sys.fstatat = [real_stat, on_call](int d, const char* p, struct stat* st, int f) {
      on_call(p);
      return real_stat(d, p, st, f);
    };
    auto real_open = sys.openat;
    sys.openat = [real_open, on_call](int d, const char* p, int f, mode_t m) {
      on_call(p);
      return real_open(d, p, f, m);
    };
    auto real_unlink = sys.unlinkat;
    sys.unlinkat = [real_unlink, on_call](int d, const char* p, int f) {
      on_call(p);
      return real_unlink(d, p, f);
    };
    clear_work_leftovers(journal, sys);
    EXPECT_GE(*calls, c.swap_at);
    EXPECT_EQ(test::read_file(fs::exists(ours_aside) ? ours_aside : file), "ours");
    EXPECT_EQ(test::read_file(fs::exists(theirs) ? theirs : file), "theirs");
  }
}

// A recorded inode that now stands under its name as something else than a
// regular file of this user is left as it is.
TEST(ClearWorkLeftovers, NeitherAnotherKindOfFileNorAnotherUsersFile) {
  test::TempHome h;
  const fs::path folder = h / "Videos";
  fs::create_directories(folder);
  const fs::path fifo = folder / ".a.clarn.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::vector<WorkRecord> records = {record_of(WorkKind::Temporary, fifo)};
  const auto user = test::unprivileged_user();
  const fs::path theirs = test::write_file(folder / ".b.clarn.mp4", "theirs");
  if (user) {
    ASSERT_EQ(::chown(theirs.c_str(), user->first, user->second), 0);
    records.push_back(record_of(WorkKind::Temporary, theirs));
  }
  const WorkJournal journal = WorkJournal::of_user();
  ASSERT_TRUE(journal.change_then(records, {}).ok());
  EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()), std::vector<WorkNote>{});
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(test::read_file(theirs), "theirs");
  EXPECT_TRUE(records_in(journal).empty());
  if (!user) GTEST_SKIP() << "another user's file needs root: " << test::why_no_unprivileged_user();
}

// Without a never-replacing rename, a hard link and the removal of the old
// name stand in; they never replace a file either, and a removal that fails
// takes the new name back.
TEST(RenameNoReplace, TheLinkAndRemovalNeverReplace) {
  struct Case {
    std::string name;
    bool target_taken;
    bool removal_fails;
    int error;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"a free name", false, false, 0, {"to"}},
      {"a taken name", true, false, EEXIST, {"from", "to"}},
      {"the old name stays", false, true, EACCES, {"from"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    test::write_file(d / "from", "mine");
    if (c.target_taken) test::write_file(d / "to", "theirs");
    CompressSys sys = system_compress_sys();
    sys.renameat2 = [](int, const char*, int, const char*, unsigned) {
      errno = EINVAL;
      return -1;
    };
    if (c.removal_fails) {
      auto real = sys.unlinkat;
      sys.unlinkat = [real](int fd, const char* p, int f) {
        if (std::string_view(p) == "from") {
          errno = EACCES;
          return -1;
        }
        return real(fd, p, f);
      };
    }
    Fd dir(::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(rename_no_replace(dir.get(), "from", "to", sys), c.error);
    EXPECT_EQ(names_in(d.path()), c.left);
    if (c.target_taken) {
      EXPECT_EQ(test::read_file(d / "to"), "theirs");
    } else if (!c.removal_fails) {
      EXPECT_EQ(test::read_file(d / "to"), "mine");
    }
  }
}

}  // namespace
}  // namespace clarn
