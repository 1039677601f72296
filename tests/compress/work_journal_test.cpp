// The journal of the files a compression makes, as the program meets it on
// disk: broken in every way a user's data folder can break it, written by
// two copies of the program at once, and flushed before it takes the
// place of the old one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "compress/run.h"
#include "compress/work_files.h"
#include "compress/work_journal.h"
#include "fake_tools.h"
#include "compress_printers.h"
#include "test_support.h"
#include "work_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::FakeTools;
using test::heads_in;
using test::sparse_file;
using test::TempHome;
using test::trash_of;

// The folder the journal lives in, in the fixture home.
fs::path journal_folder(const TempHome& h) { return h / ".local/share/qx.io.palbrik.clarn.desktop"; }

std::string unusable(const fs::path& path, const std::string& what) {
  return "cannot use the work journal " + path.string() + ": " + what +
         "; move it away to compress files under their own name";
}

// Compresses ~/Videos/clip.mp4 under its own name in a copy of the program
// of its own, cut off (after the runner's own time limit, far beyond what
// the compression takes) should it hang; its result, or null.
json compress_in_place(const TempHome& h, const FakeTools& tools) {
  test::ProcessOptions opts;
  opts.env["PATH"] = tools.dir().string() + ":/usr/bin:/bin";
  const auto r = test::run_process(
      {CLARN_COMPRESS_PROBE, "one", (h / "Videos/clip.mp4").string(), "video", "balanced"}, opts);
  EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << ": " << r.err;
  return r.exit_code == 0 ? json::parse(r.out) : json();
}

// A journal, its new copy or its lock that is not a regular file of this
// user, or a journal too large to be one: the compression fails with a
// reason that names the file and says what to do, the source stays, and
// the thing in the way is left as it is. A FIFO never holds the program
// up. A listing says the same.
TEST(WorkJournalOnDisk, ABrokenJournalIsNamedInTheReason) {
  struct Case {
    std::string name;
    std::string entry;  // in the journal's folder
    std::function<void(const fs::path& at, const TempHome& h)> plant;
    std::string what;
    bool needs_another_user = false;
  };
  const auto fifo = [](const fs::path& at, const TempHome&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
  const auto link = [](const fs::path& at, const TempHome& h) {
    fs::create_symlink(test::write_file(h.root() / "elsewhere.json", R"({"files":[]})"), at);
  };
  const std::vector<Case> cases = {
      {"a link", "work-files.json", link, "it is a symbolic link"},
      {"a folder", "work-files.json", [](const fs::path& at, const TempHome&) { fs::create_directories(at); },
       "it is a folder"},
      {"a FIFO", "work-files.json", fifo, "it is not a regular file"},
      {"over 4 MB", "work-files.json",
       [](const fs::path& at, const TempHome&) {
         test::write_file(at, std::string((std::size_t{4} << 20) + 1, ' '));
       },
       "it is larger than 4 MB"},
      {"another user's", "work-files.json",
       [](const fs::path& at, const TempHome&) {
         test::write_file(at, R"({"files":[]})");
         const auto user = test::unprivileged_user();
         ASSERT_EQ(::chown(at.c_str(), user->first, user->second), 0);
       },
       "it belongs to another user", true},
      {"its new copy a FIFO", "work-files.json.new", fifo, "it is not a regular file"},
      {"its new copy a link", "work-files.json.new", link, "it is a symbolic link"},
      {"its lock a FIFO", "work-files.lock", fifo, "it is not a regular file"},
  };
  bool passed_over = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_another_user && !test::unprivileged_user()) {
      passed_over = true;
      continue;
    }
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos/clip.mp4", 1'000'000, "mine");
    const fs::path at = journal_folder(h) / c.entry;
    fs::create_directories(at.parent_path());
    c.plant(at, h);
    struct stat planted {};
    ASSERT_EQ(::lstat(at.c_str(), &planted), 0);

    const json r = compress_in_place(h, tools);
    EXPECT_EQ(r["status"], "failed");
    EXPECT_EQ(r["reason"], unusable(at, c.what));
    EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{"clip.mp4", "mine"}}));
    EXPECT_TRUE(trash_of(h).empty());
    struct stat after {};
    ASSERT_EQ(::lstat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(after.st_size, planted.st_size);

    // A listing meets the journal itself only when it is there.
    if (c.entry == "work-files.json") {
      EXPECT_EQ(clear_work_leftovers(WorkJournal::of_user(), system_compress_sys()),
                (std::vector<WorkNote>{
                    {WorkNoteKind::JournalUnusable, at.parent_path().string(), c.entry, "", c.what}}));
    }
  }
  if (passed_over) GTEST_SKIP() << "another user's journal needs root: " << test::why_no_unprivileged_user();
}

// The data folder cannot be written: read-only, or full. Mounting needs a
// private mount namespace, so the cases run in a child.
TEST(WorkJournalOnDisk, AReadOnlyOrFullDataFolderIsNamedInTheReason) {
  if (!test::in_test_child()) {
    test::rerun_in_private_mount_namespace();
    return;
  }
  struct Case {
    std::string name;
    std::vector<std::string> options;
    int error;
  };
  const std::vector<Case> cases = {
      {"read-only", {"-o", "ro"}, EROFS},
      {"full", {"-o", "size=4k"}, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos/clip.mp4", 1'000'000, "mine");
    const fs::path folder = journal_folder(h);
    fs::create_directories(folder);
    std::vector<std::string> mount = {"mount", "-t", "tmpfs"};
    mount.insert(mount.end(), c.options.begin(), c.options.end());
    mount.insert(mount.end(), {"none", folder.string()});
    if (test::run_process(mount).exit_code != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    if (c.error == ENOSPC) {
      // Filled to the last byte.
      std::ofstream fill(folder / "filler", std::ios::binary);
      const std::string block(512, 'x');
      while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
      }
    }

    const std::atomic<bool> cancel{false};
    const CompressResult r = compress_one(tools.engine(), protected_folders_from_home(), source, MediaKind::Video,
                                          Level::Balanced, [](double) {}, cancel);
    EXPECT_EQ(r.status, CompressStatus::Failed);
    EXPECT_EQ(r.reason, unusable(folder / "work-files.json", os_error_text(c.error)));
    EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{"clip.mp4", "mine"}}));
    EXPECT_TRUE(trash_of(h).empty());
    test::run_process({"umount", "-l", folder.string()});
  }
}

// A sync tool's conflict marker appended to a journal that records a
// user's photo set aside under a name of ours: the journal is no longer
// one, and is never read as empty nor written over. The recovery names it
// and what is wrong, and the photo its text names, which stays where the
// record says it is; a
// compression under the file's own name (which needs the journal) is
// refused with the usual reason, one beside the file (which needs none)
// goes on, and the journal's text is the same byte for byte after all of
// them.
TEST(WorkJournalOnDisk, AJournalThatIsNoLongerOneIsNeverWrittenOver) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  const fs::path source = sparse_file(h / "Videos/clip.mp4", 1'000'000, "mine");
  const fs::path beside = sparse_file(h / "Videos/trip.mov", 1'000'000, "mine");
  const fs::path hidden = test::write_file(h / "Pictures/.a.clarn-old.jpg", "my photo");
  const WorkJournal journal = WorkJournal::of_user();
  ASSERT_TRUE(journal.change_then({test::record_of(WorkKind::SetAside, hidden, "a.jpg")}, {}).ok());
  {
    std::ofstream out(journal.file(), std::ios::app);
    out << "<<<<<<< HEAD\n=======\n{\"files\": []}\n>>>>>>> laptop\n";
  }
  const std::string text = test::read_file(journal.file());
  const std::string what = "its text is not a work journal (something else changed it)";

  EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()),
            (std::vector<WorkNote>{
                {WorkNoteKind::JournalUnusable, journal.file().parent_path().string(), "work-files.json", "", what},
                {WorkNoteKind::JournalNamed, (h / "Pictures").string(), ".a.clarn-old.jpg", "a.jpg", ""}}));
  EXPECT_EQ(test::read_file(hidden), "my photo");

  const json in_place = compress_in_place(h, tools);
  EXPECT_EQ(in_place["status"], "failed");
  EXPECT_EQ(in_place["reason"], unusable(journal.file(), what));
  const std::atomic<bool> cancel{false};
  const CompressResult r = compress_one(tools.engine(), protected_folders_from_home(), beside, MediaKind::Video,
                                        Level::Balanced, [](double) {}, cancel);
  EXPECT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
  EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{"clip.mp4", "mine"}, {"trip.mp4", ""}}));
  EXPECT_EQ(heads_in(h / "Pictures"), (std::map<std::string, std::string>{{".a.clarn-old.jpg", "my pho"}}));
  EXPECT_EQ(test::read_file(journal.file()), text);
  EXPECT_EQ(fs::exists(source), true);
}

// Another copy of the program took the journal's lock and was stopped (or
// froze) before it let go: a change waits a few seconds for it, then gives
// up with "another copy of the program is using the work journal {path};
// try again when it ends". A compression that needs the journal fails with
// it, its source untouched; the recovery says the same, as a value.
TEST(WorkJournalOnDisk, ACopyHoldingTheLockIsWaitedForAFewSecondsOnly) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  const fs::path source = sparse_file(h / "Videos/clip.mp4", 1'000'000, "mine");
  const WorkJournal journal = WorkJournal::of_user();
  test::write_file(journal.file(), R"({"files":[]})");
  const test::StoppedJournalHolder holder(CLARN_COMPRESS_PROBE);
  ASSERT_TRUE(holder.stopped());

  EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()),
            (std::vector<WorkNote>{
                {WorkNoteKind::JournalBusy, journal.file().parent_path().string(), "work-files.json", "", ""}}));
  const std::atomic<bool> cancel{false};
  const CompressResult r = compress_one(tools.engine(), protected_folders_from_home(), source, MediaKind::Video,
                                        Level::Balanced, [](double) {}, cancel);
  EXPECT_EQ(r.status, CompressStatus::Failed);
  EXPECT_EQ(r.reason, "another copy of the program is using the work journal " + journal.file().string() +
                          "; try again when it ends");
  EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{"clip.mp4", "mine"}}));
  EXPECT_TRUE(trash_of(h).empty());
}

// Another copy at work holds the journal's lock far longer than the few
// seconds' patience, but changes the journal all along (as a copy making
// change after change on a slow disk does): it is at work, not stuck, and
// a change waits for it and is made once it lets go.
TEST(WorkJournalOnDisk, ACopyChangingTheJournalIsWaitedForAsLongAsItWorks) {
  TempHome h;
  const WorkJournal journal = WorkJournal::of_user();
  const WorkRecord first{WorkKind::Temporary, "/nowhere", 1, 1, "first", 1, 1, "", 0, 0};
  ASSERT_TRUE(journal.change_then({first}, {}).ok());
  const fs::path folder = journal.file().parent_path();
  Fd lock(::open((folder / "work-files.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(lock.ok());
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

  std::optional<bool> changed;
  std::thread waiter([&] {
    const WorkRecord second{WorkKind::Temporary, "/nowhere", 1, 1, "second", 1, 2, "", 0, 0};
    changed = journal.change_then({second}, {}).ok();
  });
  // A new copy of the journal every fifth of a second, for well over the
  // patience, under the lock; then the lock goes.
  const std::string text = test::read_file(journal.file());
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    test::write_file(folder / "rewritten", text);
    fs::rename(folder / "rewritten", journal.file());
  }
  ::flock(lock.get(), LOCK_UN);
  waiter.join();
  ASSERT_TRUE(changed.has_value());
  EXPECT_TRUE(*changed) << "the change gave up on a copy at work";
  EXPECT_EQ(test::recorded_names(), (std::vector<std::string>{"first", "second"}));
}

// Another copy holds the journal's lock, stopped, while one run compresses
// five videos: four that keep their names and need the journal, and one
// given a new name, which needs none where the file system makes files
// without a name. The first that needs the journal fails with the reason
// after the few seconds' wait, before it is encoded; the copy then ends,
// and still each later file that needs the journal fails at once with the
// same reason, none of them encoded: the run met the journal held once and
// does not wait again. The file that needs none is compressed. Where the
// file system makes no file without a name, every file needs the journal.
TEST(WorkJournalOnDisk, AHeldJournalIsMetOncePerRunAndBeforeAnyEncoding) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "files made without a name" : "files made under a hidden name");
    TempHome h;
    FakeTools tools(h.root() / "tools");
    std::vector<ListedMedia> jobs;
    for (const char* name : {"a.mp4", "b.mp4", "trip.mov", "c.mp4", "d.mp4"}) {
      const fs::path file = sparse_file(h / "Videos" / name, 1'000'000, "mine");
      jobs.push_back({file.string(), MediaKind::Video, file});
    }
    const WorkJournal journal = WorkJournal::of_user();
    test::write_file(journal.file(), R"({"files":[]})");
    std::optional<test::StoppedJournalHolder> holder(std::in_place, CLARN_COMPRESS_PROBE);
    ASSERT_TRUE(holder->stopped());
    // The copy ends once the first file is through.
    const auto progress = [&](const CompressProgress& p) {
      if (p.index == 1) holder.reset();
    };
    const std::atomic<bool> cancel{false};
    const auto results = compress_files(tools.engine(), jobs, Level::Balanced, progress, cancel,
                                        unnamed ? system_compress_sys() : test::without_unnamed_files());

    const std::string busy =
        "another copy of the program is using the work journal " + journal.file().string() + "; try again when it ends";
    ASSERT_EQ(results.size(), jobs.size());
    std::map<std::string, std::string> heads = {
        {"a.mp4", "mine"}, {"b.mp4", "mine"}, {"trip.mov", "mine"}, {"c.mp4", "mine"}, {"d.mp4", "mine"}};
    for (const auto& r : results) {
      SCOPED_TRACE(r.path);
      if (unnamed && r.path == jobs[2].path) {
        EXPECT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
        heads.erase("trip.mov");
        heads["trip.mp4"] = "";
        continue;
      }
      EXPECT_EQ(r.status, CompressStatus::Failed);
      EXPECT_EQ(r.reason, busy);
    }
    const auto calls = tools.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ffmpeg"), unnamed ? 1 : 0);
    EXPECT_EQ(heads_in(h / "Videos"), heads);
    EXPECT_EQ(trash_of(h).size(), unnamed ? 1u : 0u);
  }
}

// A record the program cannot read (a field of another type, written by
// hand or by another tool) makes the journal unusable as a text that is no
// journal does: passed over, it would be lost at the next write, and it
// records a user's photo set aside under a name of ours. The recovery names
// the journal and the photo and touches nothing, a change is refused with
// the usual reason, and the journal's text stays byte for byte.
TEST(WorkJournalOnDisk, ARecordThatCannotBeReadIsNeverDropped) {
  TempHome h;
  const fs::path hidden = test::write_file(h / "Pictures/.a.clarn-old.jpg", "my photo");
  WorkRecord aside = test::record_of(WorkKind::SetAside, hidden, "a.jpg");
  aside.born_seconds = 1'700'000'000;
  aside.born_nanoseconds = 5;
  std::string text = work_journal_text({aside});
  const std::string number = R"("bornSeconds": 1700000000)";
  const size_t at = text.find(number);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, number.size(), R"("bornSeconds": "1700000000")");
  const WorkJournal journal = WorkJournal::of_user();
  test::write_file(journal.file(), text);
  const std::string what = "its text is not a work journal (something else changed it)";

  EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()),
            (std::vector<WorkNote>{
                {WorkNoteKind::JournalUnusable, journal.file().parent_path().string(), "work-files.json", "", what},
                {WorkNoteKind::JournalNamed, (h / "Pictures").string(), ".a.clarn-old.jpg", "a.jpg", ""}}));
  const WorkRecord other{WorkKind::Temporary, "/h", 1, 2, ".b.clarn.mp4", 3, 4, ""};
  bool ran = false;
  EXPECT_EQ(journal.change_then({other}, {}, [&] { return (ran = true), 0; }).journal,
            unusable(journal.file(), what));
  EXPECT_FALSE(ran);
  EXPECT_EQ(journal.check(), (JournalProblem{JournalTrouble::Unusable, journal.file().string(), what}));
  EXPECT_EQ(test::read_file(journal.file()), text);
  EXPECT_EQ(heads_in(h / "Pictures"), (std::map<std::string, std::string>{{".a.clarn-old.jpg", "my pho"}}));
}

// A sync tool's conflict left two versions of a journal that recorded two
// originals set aside under names of ours (one in a folder the user moved
// out of the home since) and a new file of ours: the text is no journal
// now. The recovery names each original the text mentions, with its
// folder, beside the journal itself, and touches none of them (the one
// whose name is free stays hidden too: which file stands where, the text
// no longer tells for sure). Once the user moves the journal away as its
// note says, the originals are still named; a note goes once its hidden
// file is gone from its folder, and the one whose folder is found nowhere
// once the user forgets it.
TEST(WorkJournalOnDisk, TheOriginalsABrokenJournalNamesAreNamedUntilSeenTo) {
  TempHome h;
  const fs::path a = test::write_file(h / "Pictures/.a.clarn-old.jpg", "photo a");
  const fs::path b = test::write_file(h / "Pictures/Trip/.b.clarn-old.jpg", "photo b");
  const fs::path made = test::write_file(h / "Videos/.clip.clarn.mp4", "new");
  const WorkJournal journal = WorkJournal::of_user();
  const std::string ours = work_journal_text({test::record_of(WorkKind::SetAside, a, "a.jpg"),
                                              test::record_of(WorkKind::Temporary, made)});
  const std::string theirs = work_journal_text({test::record_of(WorkKind::SetAside, b, "b.jpg")});
  test::write_file(journal.file(), "<<<<<<< HEAD\n" + ours + "=======\n" + theirs + ">>>>>>> laptop\n");
  const std::string text = test::read_file(journal.file());
  fs::rename(h / "Pictures/Trip", h.root() / "Trip");
  const WorkNote named_a{WorkNoteKind::JournalNamed, (h / "Pictures").string(), ".a.clarn-old.jpg", "a.jpg", ""};
  const WorkNote named_b{WorkNoteKind::JournalNamed, (h / "Pictures/Trip").string(), ".b.clarn-old.jpg", "b.jpg", ""};

  EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()),
            (std::vector<WorkNote>{{WorkNoteKind::JournalUnusable, journal.file().parent_path().string(),
                                    "work-files.json", "", "its text is not a work journal (something else changed it)"},
                                   named_a, named_b}));
  EXPECT_EQ(test::read_file(journal.file()), text);
  EXPECT_EQ(heads_in(h / "Pictures"), (std::map<std::string, std::string>{{".a.clarn-old.jpg", "photo "}}));
  EXPECT_EQ(test::read_file(made), "new");

  // The user moves the journal away, as its note says.
  fs::rename(journal.file(), h.root() / "work-files.json.broken");
  EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()), (std::vector<WorkNote>{named_a, named_b}));
  // ... and gives the first original its name back.
  fs::rename(a, h / "Pictures/a.jpg");
  EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()), std::vector<WorkNote>{named_b});
  EXPECT_TRUE(forget_work_note(journal, {WorkNoteKind::JournalNamed, named_b.folder, named_b.file, named_b.name}));
  EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys()), std::vector<WorkNote>{});
  EXPECT_EQ(test::read_file(h.root() / "Trip/.b.clarn-old.jpg"), "photo b");
  EXPECT_EQ(test::names_in(journal.file().parent_path()), std::vector<std::string>{"work-files.lock"});
}

// Two copies of the program add 150 records each, one change at a time,
// both at once: the journal keeps all 300, since each change reads,
// changes and writes the journal under a lock no other change shares.
TEST(WorkJournalOnDisk, TwoWritersAtOnceKeepEveryRecord) {
  TempHome h;
  const fs::path go = h.root() / "go";
  std::vector<std::thread> writers;
  std::vector<test::ProcessResult> results(2);
  for (int i = 0; i < 2; ++i) {
    writers.emplace_back([&, i] {
      results[static_cast<size_t>(i)] = test::run_process(
          {CLARN_COMPRESS_PROBE, "journal-add", "150", "w" + std::to_string(i), go.string()});
    });
  }
  // Both are started and waiting before either writes.
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(go.string() + "-w0") && fs::exists(go.string() + "-w1"); }));
  test::write_file(go, "");
  for (auto& t : writers) t.join();
  for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto names = test::recorded_names();
  EXPECT_EQ(names.size(), 300u);
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 300u);
}

// The journal's new copy is flushed to the disk before it takes the old
// one's place: a crash in between never leaves an empty or partial journal
// under the journal's name. Seen in the system calls the program makes.
TEST(WorkJournalOnDisk, TheNewCopyIsFlushedBeforeItTakesThePlaceOfTheOld) {
  TempHome h;
  const fs::path go = test::write_file(h.root() / "go", "");
  const fs::path trace = h.root() / "trace";
  test::ProcessOptions opts;
  // The address sanitizer's leak check cannot run under a tracer, and ends
  // the traced program with a failure of its own.
  if (test::kAddressSanitizer) opts.env["ASAN_OPTIONS"] = "detect_leaks=0";
  const auto r = test::run_process({"strace", "-f", "-y", "-e", "trace=/^(fsync|fdatasync|rename|renameat|renameat2)$",
                                    "-o", trace.string(), CLARN_COMPRESS_PROBE, "journal-add", "2", "t",
                                    go.string()},
                                   opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(test::read_file(trace));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Each change: the new copy flushed, then renamed over the journal.
  std::vector<std::string> steps;
  for (const auto& line : lines) {
    if (line.find("fsync(") != std::string::npos && line.find("/work-files.json.new>") != std::string::npos)
      steps.push_back("flush");
    if (line.find("rename") != std::string::npos && line.find("\"work-files.json.new\"") != std::string::npos &&
        line.find("\"work-files.json\")") != std::string::npos)
      steps.push_back("rename");
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"flush", "rename", "flush", "rename"})) << test::read_file(trace);
  EXPECT_EQ(test::recorded_names(), (std::vector<std::string>{"t-1", "t-2"}));
}

}  // namespace
}  // namespace clarn
