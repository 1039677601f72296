// What a compression leaves in the user's folders when it is killed, and
// what listings and runs then do: they clear the files of ours that the
// journal recorded, and never a file of the user's because of its name,
// also when a listing runs beside a compression.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/app_state.h"
#include "compress/candidates.h"
#include "compress/run.h"
#include "compress/work_files.h"
#include "compress/work_journal.h"
#include "fake_tools.h"
#include "media_fixture.h"
#include "compress_printers.h"
#include "test_support.h"
#include "work_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::FakeTools;
using test::sparse_file;
using test::TempHome;
using test::recorded_names;
using test::trash_of;

constexpr uint64_t kBigVideo = 200'000'000;

// The text a file begins with, up to its first NUL byte (the stand-in
// encoder writes no data) or 8 bytes.
std::string head_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head.substr(0, head.find('\0'));
}

// ---- Files named like ours ---------------------------------------------------

// Hidden files of the user's named as compressions name theirs (and as
// earlier versions named them), some of them another user's, and files at
// the very hidden names a run would take: listings and runs leave every
// one of them as it is, as root and as a user without privileges.
TEST(CompressLeftovers, FilesNamedLikeOursSurviveListingsAndRuns) {
  for (const bool as_root : {true, false}) {
    SCOPED_TRACE(as_root ? "as root" : "as a user");
    const auto nobody = test::unprivileged_user();
    if (!nobody) GTEST_SKIP() << test::why_no_unprivileged_user();
    TempHome h;
    FakeTools tools(h.root() / "tools");
    std::map<fs::path, std::string> theirs = {
        {h / "Videos/.holiday.clarn.mp4", "holiday"},
        {h / "Documents/.draft.clarn-2024.jpg", "draft"},
        {h / "Pictures/sub/.notes.clarn-old.jpg", "notes"},
        // The names the two runs below would give their files first.
        {h / "Videos/.clip.clarn.mp4", "clip tmp"},
        {h / "Videos/.clip.clarn-old.mp4", "clip old"},
        {h / "Videos/.trip.clarn.mp4", "trip tmp"},
    };
    for (const auto& [path, head] : theirs) sparse_file(path, kBigVideo, head);
    const fs::path clip = sparse_file(h / "Videos/clip.mp4", kBigVideo, "mine");
    const fs::path trip = sparse_file(h / "Videos/trip.mov", kBigVideo, "mine");
    const std::string program = (h.root() / "clarn-compress-probe").string();
    fs::copy_file(CLARN_COMPRESS_PROBE, program);
    test::ProcessOptions opts;
    opts.env["PATH"] = tools.dir().string() + ":/usr/bin:/bin";
    if (!as_root) {
      test::chown_tree(h.root(), *nobody);
      fs::permissions(h.root(), fs::perms(0755));
      opts.as_user = nobody;
    }
    // Another user's file, of the same kinds.
    const fs::path other = sparse_file(h / "Videos/.other.clarn.mp4", kBigVideo, "other");
    const fs::path other_old = sparse_file(h / "Videos/.other.clarn-old.mp4", kBigVideo, "other");
    const auto someone_else = as_root ? *nobody : std::pair<uint32_t, uint32_t>{0, 0};
    for (const auto& p : {other, other_old}) ASSERT_EQ(::chown(p.c_str(), someone_else.first, someone_else.second), 0);
    theirs[other] = "other";
    theirs[other_old] = "other";

    const auto run = [&](const std::vector<std::string>& args) {
      std::vector<std::string> argv = {program};
      argv.insert(argv.end(), args.begin(), args.end());
      const auto r = test::run_process(argv, opts);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      return r.exit_code == 0 ? json::parse(r.out) : json();
    };
    const json listed = run({"list", "balanced"});
    std::vector<std::string> paths;
    for (const auto& p : listed) paths.push_back(p.get<std::string>());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{clip.string(), trip.string()}));
    EXPECT_EQ(run({"one", clip.string(), "video", "balanced"})["status"], "done");
    EXPECT_EQ(run({"one", trip.string(), "video", "balanced"})["status"], "done");
    run({"list", "balanced"});

    for (const auto& [path, head] : theirs) {
      EXPECT_EQ(head_of(path), head) << path;
      EXPECT_EQ(fs::file_size(path), kBigVideo) << path;
    }
    EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{"clip.mp4", clip.string()},
                                                               {"trip.mov", trip.string()}}));
    EXPECT_EQ(head_of(clip), "");
    EXPECT_TRUE(fs::exists(h / "Videos/trip.mp4"));
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  }
}

// ---- A program killed between its steps ------------------------------------

// A video that keeps its name is killed with its new file under the hidden
// name, just before the two change places: the next listing removes the
// new file, which never was the user's, and the original stays under its
// name. Killed after they changed places, just before the original goes to
// the Trash: the next listing moves the original to the Trash as its own
// name, and the new file keeps the name.
TEST(CompressLeftovers, AKilledRunIsClearedByTheNextListing) {
  struct Case {
    std::string step;
    std::string at_the_name;  // what clip.mp4 holds afterwards
    std::map<std::string, std::string> trashed;
  };
  for (const auto& c : std::vector<Case>{{"exchange", "mine", {}}, {"trash", "", {{"clip.mp4", "mine"}}}}) {
    SCOPED_TRACE("killed before the " + c.step);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path clip = sparse_file(h / "Videos/clip.mp4", kBigVideo, "mine");
    test::ProcessOptions opts;
    opts.env["PATH"] = tools.dir().string() + ":/usr/bin:/bin";
    const auto r = test::run_process({CLARN_COMPRESS_PROBE, "one", clip.string(), "video", "balanced", "die-before",
                                      c.step},
                                     opts);
    ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
    EXPECT_EQ(names_in(h / "Videos"), (std::vector<std::string>{".clip.clarn-old.mp4", "clip.mp4"}));
    // The hidden name is recorded: what stands there, the new file before
    // the exchange, the source after.
    const auto recorded = recorded_names();
    EXPECT_FALSE(recorded.empty());
    for (const auto& name : recorded) EXPECT_EQ(name, ".clip.clarn-old.mp4");

    std::atomic<bool> cancel{false};
    EXPECT_EQ(clear_work_leftovers(WorkJournal::of_user(), system_compress_sys()), std::vector<WorkNote>{});
    walk_media_files({h / "Videos"}, cancel);

    EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(head_of(clip), c.at_the_name);
    std::map<std::string, std::string> trashed;
    for (const auto& [name, from] : trash_of(h)) {
      EXPECT_EQ(from, clip.string());
      trashed[name] = head_of(h / ".local/share/Trash/files" / name);
    }
    EXPECT_EQ(trashed, c.trashed);
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  }
}

// A compression killed at each step of its replacement, on the roads where
// the source goes to the Trash straight from its name: a new name beside
// it, and its own name on a file system that can neither exchange two
// names nor make a file without a name. Whatever the step, once the next
// listing has cleared what the run left, the folder holds the picture
// under its name (the original, or the new file with the original in the
// Trash as that name), nothing of ours stays, and nothing was deleted.
TEST(CompressLeftovers, AKilledRunNeverLeavesTheFolderWithoutThePicture) {
  struct Case {
    std::string name;
    std::string source;
    std::vector<std::string> how;  // the probe's arguments after the level
    std::map<std::string, std::string> left;  // the folder afterwards, with the heads
    bool trashed;                             // the original is in the Trash
  };
  const std::map<std::string, std::string> original = {{"clip.mp4", "mine"}};
  const std::map<std::string, std::string> replaced = {{"clip.mp4", ""}};
  const std::vector<Case> cases = {
      {"in place, before the source goes to the Trash", "clip.mp4", {"no-exchange", "die-before", "trash"},
       original, false},
      // The new file waits under its recorded hidden name: the next start
      // gives it the name its source left.
      {"in place, before the new file takes the name", "clip.mp4", {"no-exchange", "die-before", "final-name"},
       replaced, true},
      {"in place, after the source went to the Trash", "clip.mp4", {"no-exchange", "die-after", "trash"},
       replaced, true},
      {"beside, before the new file takes its name", "clip.mov", {"die-before", "final-name"},
       {{"clip.mov", "mine"}}, false},
      {"beside, before the source goes to the Trash", "clip.mov", {"die-before", "trash"},
       {{"clip.mov", "mine"}, {"clip.mp4", ""}}, false},
      {"beside, after the source went to the Trash", "clip.mov", {"die-after", "trash"}, replaced, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos" / c.source, kBigVideo, "mine");
    test::ProcessOptions opts;
    opts.env["PATH"] = tools.dir().string() + ":/usr/bin:/bin";
    std::vector<std::string> argv = {CLARN_COMPRESS_PROBE, "one", source.string(), "video", "balanced"};
    argv.insert(argv.end(), c.how.begin(), c.how.end());
    const auto r = test::run_process(argv, opts);
    ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;

    std::atomic<bool> cancel{false};
    EXPECT_EQ(clear_work_leftovers(WorkJournal::of_user(), system_compress_sys()), std::vector<WorkNote>{});
    walk_media_files({h / "Videos"}, cancel);

    std::map<std::string, std::string> left;
    for (const auto& name : names_in(h / "Videos")) left[name] = head_of(h / "Videos" / name);
    EXPECT_EQ(left, c.left);
    std::map<std::string, std::string> trashed;
    for (const auto& [name, from] : trash_of(h)) {
      EXPECT_EQ(from, source.string());
      trashed[name] = head_of(h / ".local/share/Trash/files" / name);
    }
    std::map<std::string, std::string> expected_trash;
    if (c.trashed) expected_trash[c.source] = "mine";
    EXPECT_EQ(trashed, expected_trash);
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  }
}

// ---- Killed at every step, then a plain start --------------------------------

// What the window's start-up runs before the page can act, with the notes
// it keeps for the page.
std::vector<WorkNote> start_up_recovery() {
  const auto state = make_app_state(false);
  recover_compress_work(*state->compress_recovery);
  return state->compress_recovery->copy();
}

// A plain start (recover_cut_work), then the notes the search of the whole
// home beside the window hands the page, once it has: the state, and what
// was handed.
struct PlainStart {
  std::shared_ptr<AppState> state;
  std::vector<json> handed;
};
PlainStart plain_start() {
  PlainStart start{make_app_state(false), {}};
  auto mutex = std::make_shared<std::mutex>();
  auto handed = std::make_shared<std::vector<json>>();
  const EventSink to_page = [mutex, handed](std::string_view name, std::string payload) {
    const std::lock_guard lock(*mutex);
    if (name == kCompressRecoveryEvent) handed->push_back(json::parse(payload));
  };
  recover_cut_work(*start.state, system_trash_sys(), to_page);
  EXPECT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(*mutex);
    return !handed->empty();
  }));
  const std::lock_guard lock(*mutex);
  start.handed = *handed;
  return start;
}

// Each file of a folder and of the fixture Trash with its bytes; the Trash's
// with the path its record gives.
struct Seen {
  std::map<std::string, std::string> folder;
  std::map<std::string, std::pair<std::string, std::string>> trash;  // name: (bytes, recorded path)
};

Seen seen_in(const TempHome& h, const fs::path& folder) {
  Seen seen;
  for (const auto& name : names_in(folder)) seen.folder[name] = test::read_file(folder / name);
  for (const auto& [name, from] : trash_of(h))
    seen.trash[name] = {test::read_file(h / ".local/share/Trash/files" / name), from};
  return seen;
}

// One road of a compression in a program of its own: the source's name,
// the name the new file takes, and whether the file system can exchange
// two names (and make a file without a name).
struct Road {
  std::string name;
  std::string source;
  std::string made;
  bool exchange;
};

// What a plain start after a kill must have left in `folder`: the original
// (`original` its bytes) under its name or in the Trash with a record of
// its path, never anywhere else, never deleted; when it left its name, the
// new file holds the name the run was giving it; nothing of ours stays,
// hidden or recorded; the Trash holds no record of an item that is not in
// it (a kill between the information file and the move), and the original
// went into it once, under its own name, never a second time as "a_2.jpg".
void expect_put_right(const TempHome& h, const fs::path& folder, const Road& road, const std::string& original) {
  Seen seen = seen_in(h, folder);
  // Where the file system makes no file without a name, a kill between
  // making the new file under its hidden name and recording it leaves
  // it there, empty and unrecorded: nothing is ever removed that the
  // journal does not name.
  if (const auto empty = seen.folder.find(temporary_name(fs::path(road.source).stem().string(), "jpg"));
      !road.exchange && empty != seen.folder.end() && empty->second.empty())
    seen.folder.erase(empty);
  for (const auto& [name, bytes] : seen.folder) EXPECT_NE(name[0], '.') << name << " stays in the folder";
  EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  int originals = 0;
  const auto at_name = seen.folder.find(road.source);
  if (at_name != seen.folder.end() && at_name->second == original) ++originals;
  for (const auto& [name, held] : seen.trash) {
    EXPECT_EQ(held.second, (folder / road.source).string()) << name;
    if (held.first == original) ++originals;
  }
  EXPECT_EQ(originals, 1);
  if (at_name == seen.folder.end() || at_name->second != original) {
    const auto made = seen.folder.find(road.made);
    ASSERT_NE(made, seen.folder.end()) << "the folder was left without the picture";
    EXPECT_NE(made->second, original);
    EXPECT_EQ(test::decode_photo(folder / road.made).width, 1200);
  }
  // Nothing else appears: the original, the new file, the Trash.
  for (const auto& [name, bytes] : seen.folder) EXPECT_TRUE(name == road.source || name == road.made) << name;
  const fs::path trash = h / ".local/share/Trash";
  if (fs::exists(trash / "info")) {
    for (const auto& info : names_in(trash / "info")) {
      EXPECT_TRUE(fs::exists(trash / "files" / fs::path(info).stem())) << info << " records nothing in the Trash";
    }
  }
  for (const auto& [name, held] : seen.trash) EXPECT_EQ(name, road.source);
}

// A photo of 1200x800 at `source`, small enough to keep each run quick
// ("small" re-encodes it at a lower quality without resizing it), with a
// copy of its bytes beside the home to start each run from.
struct Photo {
  fs::path source;
  fs::path copy;
  std::string original;
  Photo(const TempHome& h, const fs::path& at)
      : source(test::make_photo(at, {.codec = test::PhotoCodec::Jpeg, .width = 1200, .height = 800})),
        copy(h.root() / "original"),
        original(test::read_file(source)) {
    fs::copy_file(source, copy);
  }
  // The folder as it was before any run, and an empty Trash.
  void restore(const TempHome& h) const {
    fs::remove_all(source.parent_path());
    fs::remove_all(h / ".local/share/Trash");
    fs::create_directories(source.parent_path());
    fs::copy_file(copy, source);
  }
  // Compresses it in a program of its own on `road`, told when to die.
  test::ProcessResult compress(const Road& road, const std::string& when, const std::string& step) const {
    std::vector<std::string> argv = {CLARN_COMPRESS_PROBE, "one", source.string(), "photo", "small"};
    if (!road.exchange) argv.push_back("no-exchange");
    argv.insert(argv.end(), {when, step});
    return test::run_process(argv);
  }
};

// A photo compressed in a program of its own that is killed just before
// its first file call, then its second, and on, through every call of the
// compression's file steps, the Trash's and the work journal's, until one
// run ends by itself. After each kill a plain start of the window's
// recovery runs, has nothing to tell, and leaves the folder and the Trash
// put right (`expect_put_right`). On every road: a new name beside the
// source and its own name, each with and without a file system that can
// exchange two names (and make a file without a name).
TEST(CompressLeftovers, AKillAtEveryStepIsPutRightByTheNextStart) {
  const std::vector<Road> roads = {
      {"its own name", "a.jpg", "a.jpg", true},
      {"its own name, without exchange", "a.jpg", "a.jpg", false},
      {"a new name", "b.jpeg", "b.jpg", true},
      {"a new name, without exchange", "b.jpeg", "b.jpg", false},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    TempHome h;
    const Photo photo(h, h / "Pictures" / road.source);
    int kills = 0;
    for (int at = 1;; ++at) {
      SCOPED_TRACE("killed before file call " + std::to_string(at));
      photo.restore(h);
      const auto r = photo.compress(road, "die-at", std::to_string(at));
      if (r.signal == 0) {
        // Past the last file call: the run ends by itself, done.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(json::parse(r.out)["status"], "done") << r.out;
        break;
      }
      ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
      ++kills;
      EXPECT_EQ(start_up_recovery(), std::vector<WorkNote>{});
      expect_put_right(h, h / "Pictures", road, photo.original);
    }
    // Every road has a good many steps; a counter that counted nothing
    // would end at once.
    EXPECT_GE(kills, 15);
  }
}

// A compression killed just after its move of the original to the Trash
// made the Trash's information file, before a byte of it was written (or,
// cut while it was written, with only the start of it): the file stands
// empty (or part written) under the name the journal recorded, before the
// journal knew which file it is. The next start removes it, and the
// original goes back under its name, or into the Trash as its own name,
// never "a_2.jpg" beside a record of nothing.
TEST(CompressLeftovers, AKillWhileTheTrashRecordIsWrittenLeavesNoRecordBehind) {
  const std::vector<Road> roads = {
      {"its own name", "a.jpg", "a.jpg", true},
      {"its own name, without exchange", "a.jpg", "a.jpg", false},
  };
  for (const auto& road : roads) {
    for (const bool part : {false, true}) {
      SCOPED_TRACE(road.name + (part ? ", the record part written" : ", the record empty"));
      TempHome h;
      const Photo photo(h, h / "Pictures" / road.source);
      const auto r = photo.compress(road, "die-after", "info-made");
      ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
      const fs::path info = h / ".local/share/Trash/info" / (road.source + ".trashinfo");
      ASSERT_EQ(test::read_file(info), "");
      if (part) {
        const auto records = parse_work_journal(test::read_file(WorkJournal::of_user().file()));
        ASSERT_TRUE(records);
        const auto recorded = std::find_if(records->begin(), records->end(),
                                           [](const WorkRecord& w) { return w.kind == WorkKind::TrashInfo; });
        ASSERT_NE(recorded, records->end());
        EXPECT_EQ(recorded->inode, 0u);
        test::write_file(info, recorded->text.substr(0, recorded->text.size() / 2));
      }
      EXPECT_EQ(start_up_recovery(), std::vector<WorkNote>{});
      expect_put_right(h, h / "Pictures", road, photo.original);
      if (road.exchange) {
        EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{road.source, photo.source.string()}}));
      }
    }
  }
}

// A compression is killed just after its source changed places with the
// new file (the source under a hidden name of ours), and the user then
// renames the folder, moves it into another media folder, or moves it away
// and puts another folder in its place, before the next start: the start
// finds the folder by what it is and moves the original to the Trash as
// its own name in the folder as it is now (the new file holds the name).
// A folder moved out of reach keeps its record: the start says where the
// original was set aside, and once the folder is back, the next start
// puts it right. So too with a journal written before folders were marked,
// where the folder is told by the recorded files it holds.
TEST(CompressLeftovers, AnOriginalSetAsideIsFoundAfterItsFolderMoved) {
  struct Case {
    std::string name;
    std::string moved_to;  // under the home folder, or the fixture root for "outside"
    bool another_in_its_place;
    bool out_of_reach;
  };
  const std::vector<Case> cases = {
      {"renamed", "Pictures/Trip-2024", false, false},
      {"moved into another media folder", "Documents/Trip", false, false},
      {"moved to the home folder, another folder in its place", "Trip", true, false},
      {"moved out of reach", "", false, true},
  };
  for (const auto& c : cases) {
    for (const bool marked : {true, false}) {
      SCOPED_TRACE(c.name + (marked ? "" : ", a journal without marks"));
      TempHome h;
      const fs::path trip = h / "Pictures/Trip";
      const fs::path source =
          test::make_photo(trip / "a.jpg", {.codec = test::PhotoCodec::Jpeg, .width = 1200, .height = 800});
      const std::string original = test::read_file(source);
      fs::create_directories(h / "Documents");
      const auto r = test::run_process({CLARN_COMPRESS_PROBE, "one", source.string(), "photo", "small", "die-after", "exchange"});
      ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
      ASSERT_EQ(names_in(trip), (std::vector<std::string>{".a.clarn-old.jpg", "a.jpg"}));
      ASSERT_EQ(test::read_file(trip / ".a.clarn-old.jpg"), original);
      if (!marked) test::unmark_journal();

      const fs::path now = c.out_of_reach ? h.root() / "away/Trip" : h / c.moved_to;
      fs::create_directories(now.parent_path());
      fs::rename(trip, now);
      if (c.another_in_its_place) fs::create_directories(trip);
      if (c.out_of_reach) {
        // Cut between the exchange and the Trash: the journal holds the new
        // file's record of the hidden name as well, so either may stand
        // under it for all the journal knows.
        EXPECT_EQ(start_up_recovery(), (std::vector<WorkNote>{{WorkNoteKind::FolderMissingPair, trip.string(),
                                                               ".a.clarn-old.jpg", "a.jpg", ""}}));
        EXPECT_EQ(names_in(now), (std::vector<std::string>{".a.clarn-old.jpg", "a.jpg"}));
        EXPECT_EQ(recorded_names().size(), 2u);
        // The user puts it back.
        fs::rename(now, trip);
      }
      const fs::path where = c.out_of_reach ? trip : now;
      EXPECT_EQ(start_up_recovery(), std::vector<WorkNote>{});
      EXPECT_EQ(names_in(where), std::vector<std::string>{"a.jpg"});
      EXPECT_NE(test::read_file(where / "a.jpg"), original);
      EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{"a.jpg", (where / "a.jpg").string()}}));
      EXPECT_EQ(test::read_file(h / ".local/share/Trash/files/a.jpg"), original);
      EXPECT_EQ(recorded_names(), std::vector<std::string>{});
      if (c.another_in_its_place) {
        EXPECT_TRUE(fs::is_empty(trip));
      }
    }
  }
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The calls of the recovery on a file system that gave new files and
// folders the inode numbers of removed ones (`numbers`: new to old) and,
// for those in `births`, their birth times too: made certain here, where
// the real file system may give others.
CompressSys reusing(std::map<ino_t, ino_t> numbers, std::map<ino_t, BirthTime> births = {}) {
  CompressSys sys = system_compress_sys();
  sys.fstatat = [real = sys.fstatat, numbers](int d, const char* p, struct stat* st, int f) {
    const int rc = real(d, p, st, f);
    if (const auto n = numbers.find(st->st_ino); rc == 0 && n != numbers.end()) st->st_ino = n->second;
    return rc;
  };
  sys.statx = [real = sys.statx, numbers, births](int d, const char* p, int f, unsigned m, struct statx* st) {
    const int rc = real(d, p, f, m, st);
    if (const auto n = numbers.find(st->stx_ino); rc == 0 && n != numbers.end()) st->stx_ino = n->second;
    if (const auto b = births.find(st->stx_ino); rc == 0 && b != births.end()) {
      st->stx_btime.tv_sec = b->second.first;
      st->stx_btime.tv_nsec = b->second.second;
    }
    return rc;
  };
  return sys;
}

// An original set aside in ~/Pictures/Trip, the compressed copy under its
// name, as a cut compression leaves them. The user copies the folder to a
// USB stick and removes it; then a new folder takes the removed one's
// inode number.
struct CopiedAway {
  const TempHome& h;
  fs::path trip;
  fs::path stick;
  WorkRecord record;
  CopiedAway(const TempHome& home, const fs::path& usb) : h(home), trip(h / "Pictures/Trip"), stick(usb / "Trip") {
    const fs::path hidden = test::write_file(trip / ".a.clarn-old.jpg", "my photo");
    test::write_file(trip / "a.jpg", "compressed");
    record = test::record_of(WorkKind::SetAside, hidden, "a.jpg");
    EXPECT_TRUE(WorkJournal::of_user().change_then({record}, {}).ok());
    fs::create_directories(usb);
    fs::copy(trip, stick, fs::copy_options::recursive);
    fs::remove_all(trip);
  }
  // What the user is told of it: the original at its last known place.
  WorkNote note() const { return {WorkNoteKind::FolderMissing, trip.string(), ".a.clarn-old.jpg", "a.jpg", ""}; }
  // The record stays, with its note, and neither the stick nor the new
  // folder `made` (empty, or a copy of the stick's) is touched; forgetting
  // it is the user's way out.
  void expect_kept(const std::vector<WorkNote>& notes, const fs::path& made, bool copied = false) const {
    EXPECT_EQ(notes, std::vector<WorkNote>{note()});
    EXPECT_EQ(recorded_names(), std::vector<std::string>{".a.clarn-old.jpg"});
    if (!copied) {
      EXPECT_TRUE(fs::is_empty(made));
    }
    for (const fs::path& folder : copied ? std::vector<fs::path>{stick, made} : std::vector<fs::path>{stick}) {
      EXPECT_EQ(names_in(folder), (std::vector<std::string>{".a.clarn-old.jpg", "a.jpg"})) << folder;
      EXPECT_EQ(test::read_file(folder / ".a.clarn-old.jpg"), "my photo") << folder;
    }
    EXPECT_TRUE(trash_of(h).empty());
    const WorkNote n = note();
    EXPECT_TRUE(forget_work_note(WorkJournal::of_user(), {n.kind, n.folder, n.file, n.name}));
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  }
};

// A cut compression left the original only under its hidden name in
// ~/Pictures/Trip. The user copies the folder to a USB stick and removes
// it, then makes a new folder, beside it, in its place or deep in the
// home, which takes the old folder's inode number, or copies the folder
// back, its copies taking the old numbers of the folder and of the
// original (made certain through the recovery's calls). Whether the
// journal marks its folders or was written before it did, the new folder
// is not the recorded one: the start and the search of the whole home keep
// the record and name the original at its last known place, where before
// the record was dropped and the original left hidden on the stick with no
// word. Where the copy of the original took even its birth time, only the
// folder's mark tells.
TEST(CompressLeftovers, AFolderThatTookTheNumberOfARecordedOneIsNotIt) {
  enum class Copy { None, Numbers, NumbersAndBirth };
  struct Case {
    std::string name;
    std::string made;
    Copy copy;
  };
  const std::vector<Case> cases = {
      {"a new folder beside it", "Pictures/Holiday", Copy::None},
      {"a new folder in its place", "Pictures/Trip", Copy::None},
      {"a new folder deep in the home", "Archive/2026/New", Copy::None},
      {"the folder copied back", "Pictures/Trip", Copy::Numbers},
      {"the folder copied back, the original's copy taking its birth time too", "Pictures/Trip",
       Copy::NumbersAndBirth},
  };
  bool marks = true;
  for (const auto& c : cases) {
    for (const bool marked : {true, false}) {
      if (!marked && c.copy == Copy::NumbersAndBirth) continue;
      SCOPED_TRACE(c.name + (marked ? "" : ", a journal without marks"));
      TempHome h;
      const CopiedAway away(h, h.root() / "usb");
      marks = marks && away.record.folder_mark != FolderMark{};
      if (!marked) test::unmark_journal();
      const fs::path made = h / c.made;
      fs::create_directories(made);
      std::map<ino_t, ino_t> numbers = {{inode_of(made), away.record.folder_inode}};
      std::map<ino_t, BirthTime> births;
      if (c.copy != Copy::None) {
        fs::copy(away.stick, made, fs::copy_options::recursive);
        numbers[inode_of(made / ".a.clarn-old.jpg")] = away.record.inode;
        if (c.copy == Copy::NumbersAndBirth)
          births[away.record.inode] = {away.record.born_seconds, away.record.born_nanoseconds};
      }
      FolderSearch search;
      search.whole_home = true;
      away.expect_kept(clear_work_leftovers(WorkJournal::of_user(), reusing(numbers, births), search), made,
                       c.copy != Copy::None);
    }
  }
  if (!marks) GTEST_SKIP() << "the file system here keeps neither a generation nor a birth time of its folders";
}

// An ext4 volume made in the image `image` and mounted at `at` (in the
// test's private mount namespace) for as long as this lives.
class Ext4Volume {
 public:
  Ext4Volume(const fs::path& image, const fs::path& at) {
    if (test::run_process({"truncate", "-s", "32M", image.string()}).exit_code != 0 ||
        test::run_process({"mkfs.ext4", "-q", "-F", image.string()}).exit_code != 0)
      why_ = "cannot make an ext4 volume here (mkfs.ext4)";
    else if (test::run_process({"mount", "-o", "loop", image.string(), at.string()}).exit_code != 0)
      why_ = "cannot mount a loop device here";
    else
      at_ = at;
  }
  ~Ext4Volume() {
    if (!at_.empty()) test::run_process({"umount", "-l", at_.string()});
  }
  Ext4Volume(const Ext4Volume&) = delete;
  Ext4Volume& operator=(const Ext4Volume&) = delete;
  bool mounted() const { return !at_.empty(); }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  std::string why_;
};

// The same on a real ext4 volume as the home, where the file system itself
// gives a new folder the number of the one removed: the record is kept
// and named. Mounting needs a private mount namespace, so the test runs in
// a child (skipped with the reason where mounting is refused).
TEST(CompressLeftovers, OnExt4AFolderThatTookTheNumberOfARecordedOneIsNotIt) {
  if (!test::in_test_child()) {
    test::rerun_in_private_mount_namespace();
    return;
  }
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "a journal with marks" : "a journal without marks");
    TempHome h;
    const Ext4Volume volume(h.root() / "volume.img", h.home());
    if (!volume.mounted()) GTEST_SKIP() << volume.why();
    const CopiedAway away(h, h.root() / "usb");
    if (!marked) test::unmark_journal();
    // The first of a few new folders that takes the removed one's number.
    fs::path made;
    for (int n = 1; n <= 20 && made.empty(); ++n) {
      const fs::path next = h / ("Pictures/New " + std::to_string(n));
      fs::create_directories(next);
      if (inode_of(next) == away.record.folder_inode) made = next;
    }
    if (made.empty()) GTEST_SKIP() << "ext4 gave none of 20 new folders the number of the one removed";
    FolderSearch search;
    search.whole_home = true;
    away.expect_kept(clear_work_leftovers(WorkJournal::of_user(), system_compress_sys(), search), made);
  }
}

// A compression is killed just after its source changed places with the
// new file, and the user then moves the folder three levels down into the
// home, where the start's first look does not reach. The start names it
// and does not wait; beside the window, the search of the whole home finds
// the folder by what it is and puts it right there (the original goes to
// the Trash as its own name, the compressed copy keeps the name), or, when
// the user already did what the note says (the hidden original renamed),
// only drops its records, touching nothing. Either way the page is handed
// the notes again, now with nothing to tell.
TEST(CompressLeftovers, AFolderMovedDeepIntoTheHomeIsFoundBesideTheWindow) {
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "the hidden original renamed by the user" : "as the cut left it");
    TempHome h;
    const fs::path trip = h / "Pictures/Trip";
    const fs::path source =
        test::make_photo(trip / "b.jpg", {.codec = test::PhotoCodec::Jpeg, .width = 1200, .height = 800});
    const std::string original = test::read_file(source);
    const auto r = test::run_process({CLARN_COMPRESS_PROBE, "one", source.string(), "photo", "small", "die-after", "exchange"});
    ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
    const fs::path now = h / "Archive/2026/old photos";
    fs::create_directories(now.parent_path());
    fs::rename(trip, now);
    ASSERT_EQ(names_in(now), (std::vector<std::string>{".b.clarn-old.jpg", "b.jpg"}));
    if (renamed) fs::rename(now / ".b.clarn-old.jpg", now / "b original.jpg");

    // The first look, before the window opens, does not reach it.
    EXPECT_EQ(start_up_recovery(), (std::vector<WorkNote>{{WorkNoteKind::FolderMissingPair, trip.string(),
                                                           ".b.clarn-old.jpg", "b.jpg", ""}}));
    EXPECT_EQ(recorded_names().size(), 2u);

    // A plain start.
    const auto start = plain_start();
    EXPECT_EQ(start.handed, std::vector<json>{json::array()});
    EXPECT_EQ(start.state->compress_recovery->copy(), std::vector<WorkNote>{});
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
    if (renamed) {
      EXPECT_EQ(names_in(now), (std::vector<std::string>{"b original.jpg", "b.jpg"}));
      EXPECT_EQ(test::read_file(now / "b original.jpg"), original);
      EXPECT_TRUE(trash_of(h).empty());
    } else {
      EXPECT_EQ(names_in(now), std::vector<std::string>{"b.jpg"});
      EXPECT_NE(test::read_file(now / "b.jpg"), original);
      // The Trash's record keeps the path escaped.
      EXPECT_EQ(trash_of(h),
                (std::map<std::string, std::string>{{"b.jpg", (h / "Archive/2026/old%20photos/b.jpg").string()}}));
      EXPECT_EQ(test::read_file(h / ".local/share/Trash/files/b.jpg"), original);
    }
  }
}

// A search of the whole home that stops at `max_folders` folders or once
// `max_time` passed.
FolderSearch whole_home_search(std::size_t max_folders, std::chrono::milliseconds max_time) {
  FolderSearch search;
  search.whole_home = true;
  search.max_folders = max_folders;
  search.max_time = max_time;
  return search;
}

// The calls of a disk slow enough, when `max_time` is shorter than a
// search's own, that each folder opened takes twice as long (the search is
// then bound by time passing, never by a machine that is fast or busy),
// and that refuses to open the folder `refused`, when given.
CompressSys slow_disk(std::chrono::milliseconds max_time, std::string refused = "") {
  CompressSys sys = system_compress_sys();
  const bool timed = max_time != FolderSearch{}.max_time;
  sys.openat = [real = sys.openat, timed, pause = 2 * max_time, refused = std::move(refused)](int d, const char* p,
                                                                                               int f, mode_t m) {
    if (timed && (f & O_DIRECTORY)) std::this_thread::sleep_for(pause);
    if (!refused.empty() && p == refused) {
      errno = EACCES;
      return -1;
    }
    return real(d, p, f, m);
  };
  return sys;
}

// The search of the whole home for a moved folder goes only so far: never
// through a link, never into the Trash (a folder the user deleted), and
// no further than its count of folders or its time. A folder it does not
// find keeps its records and its note, and nothing in it is touched;
// found, it is put right as anywhere else.
TEST(CompressLeftovers, TheSearchOfTheHomeGoesOnlySoFar) {
  struct Case {
    std::string name;
    std::function<fs::path(const TempHome&, const fs::path& folder)> move;
    std::size_t max_folders;
    // Each folder opened takes twice as long as this.
    std::chrono::milliseconds max_time = FolderSearch{}.max_time;
  };
  const auto deep = [](const TempHome& h, const fs::path& folder) {
    const fs::path deep = h / "Archive/2026/old photos";
    fs::create_directories(deep.parent_path());
    fs::rename(folder, deep);
    return deep;
  };
  const std::vector<Case> cases = {
      {"behind a link",
       [](const TempHome& h, const fs::path& folder) {
         const fs::path away = h.root() / "away/Trip";
         fs::create_directories(away.parent_path());
         fs::rename(folder, away);
         fs::create_directories(h / "Links");
         fs::create_directory_symlink(away, h / "Links/trip");
         return away;
       },
       FolderSearch{}.max_folders},
      {"in the Trash",
       [](const TempHome& h, const fs::path& folder) {
         const fs::path trashed = h / ".local/share/Trash/files/Trip";
         fs::create_directories(trashed.parent_path());
         fs::rename(folder, trashed);
         return trashed;
       },
       FolderSearch{}.max_folders},
      // The home, one folder of its first level and one of its second are
      // read before the third level's is: three folders find nothing there.
      {"beyond the count of folders", deep, 3},
      // A home of many folders on a disk so slow that each folder opened
      // takes longer than the whole search may: its time is up once the
      // home itself is read.
      {"beyond its time",
       [&](const TempHome& h, const fs::path& folder) {
         for (int n = 0; n < 40; ++n) fs::create_directories(h / ("Album " + std::to_string(n)) / "Best");
         return deep(h, folder);
       },
       FolderSearch{}.max_folders, std::chrono::milliseconds(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    const fs::path trip = h / "Pictures/Trip";
    const fs::path hidden = test::write_file(trip / ".a.clarn-old.jpg", "my photo");
    const WorkJournal journal = WorkJournal::of_user();
    ASSERT_TRUE(journal.change_then({test::record_of(WorkKind::SetAside, hidden, "a.jpg")}, {}).ok());
    const fs::path now = c.move(h, trip);
    FolderSearch search = whole_home_search(c.max_folders, c.max_time);
    const CompressSys sys = slow_disk(c.max_time);
    const bool bounded = c.max_time != FolderSearch{}.max_time || c.max_folders != FolderSearch{}.max_folders;

    EXPECT_EQ(clear_work_leftovers(journal, sys, search),
              (std::vector<WorkNote>{{WorkNoteKind::FolderMissing, trip.string(), ".a.clarn-old.jpg", "a.jpg", ""}}));
    EXPECT_EQ(names_in(now), std::vector<std::string>{".a.clarn-old.jpg"});
    EXPECT_EQ(test::read_file(now / ".a.clarn-old.jpg"), "my photo");
    EXPECT_EQ(recorded_names(), std::vector<std::string>{".a.clarn-old.jpg"});
    if (bounded) {
      search = whole_home_search(FolderSearch{}.max_folders, FolderSearch{}.max_time);
      EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys(), search), std::vector<WorkNote>{});
      EXPECT_EQ(names_in(now), std::vector<std::string>{"a.jpg"});
      EXPECT_EQ(recorded_names(), std::vector<std::string>{});
    }
  }
}

// A cut compression left the original under its hidden name in
// ~/Pictures/Trip (the new file's record of that name too, where the cut
// came before the two changed places); the user copied the folder to a USB
// stick and removed it, so the start named the folder as found nowhere.
// Then the user copies it back to where it was (the copy is another folder:
// its own numbers and mark) and does there what the note says: keeps the
// original under the name (the compressed copy moved away) or keeps the
// compressed copy (the hidden file moved away). The next start settles the
// note by itself once the search of the whole home has not found the
// recorded folder: its records go, and no file anywhere is touched. The
// first look, before the window, leaves it named: the recorded folder may
// yet lie deeper in the home. A copy put back in which the user did not
// do what the note says, or did something else, keeps the record and the
// note (no file touched either).
TEST(CompressLeftovers, ANoteSettlesOnceItsFolderIsBackAndSeenTo) {
  struct Case {
    std::string name;
    // What the user does in the copy put back at the recorded place.
    std::function<void(const fs::path& copy)> user;
    bool settles;
  };
  const std::vector<Case> cases = {
      {"the original kept under its name",
       [](const fs::path& copy) {
         fs::remove(copy / "a.jpg");
         fs::rename(copy / ".a.clarn-old.jpg", copy / "a.jpg");
       },
       true},
      {"the compressed copy kept", [](const fs::path& copy) { fs::remove(copy / ".a.clarn-old.jpg"); }, true},
      {"nothing done", [](const fs::path&) {}, false},
      {"both files moved away", [](const fs::path& copy) {
         fs::remove(copy / ".a.clarn-old.jpg");
         fs::remove(copy / "a.jpg");
       },
       false},
      {"a folder under the name", [](const fs::path& copy) {
         fs::remove(copy / ".a.clarn-old.jpg");
         fs::remove(copy / "a.jpg");
         fs::create_directories(copy / "a.jpg");
       },
       false},
      {"the hidden name a folder now", [](const fs::path& copy) {
         fs::remove(copy / ".a.clarn-old.jpg");
         fs::create_directories(copy / ".a.clarn-old.jpg");
       },
       false},
  };
  for (const auto& c : cases) {
    for (const bool pair : {false, true}) {
      SCOPED_TRACE(c.name + (pair ? ", either file under the hidden name" : ""));
      TempHome h;
      const fs::path trip = h / "Pictures/Trip", stick = h.root() / "usb/Trip";
      const fs::path hidden = test::write_file(trip / ".a.clarn-old.jpg", "my photo");
      test::write_file(trip / "a.jpg", "compressed");
      std::vector<WorkRecord> records = {test::record_of(WorkKind::SetAside, hidden, "a.jpg")};
      if (pair) records.push_back(test::record_of(WorkKind::Temporary, hidden));
      ASSERT_TRUE(WorkJournal::of_user().change_then(records, {}).ok());
      fs::create_directories(stick.parent_path());
      fs::copy(trip, stick, fs::copy_options::recursive);
      fs::remove_all(trip);
      const WorkNote note{pair ? WorkNoteKind::FolderMissingPair : WorkNoteKind::FolderMissing, trip.string(),
                          ".a.clarn-old.jpg", "a.jpg", ""};
      ASSERT_EQ(start_up_recovery(), std::vector<WorkNote>{note});

      fs::copy(stick, trip, fs::copy_options::recursive);
      c.user(trip);
      // Each entry of the copy with its bytes (a folder as such).
      const auto entries = [&] {
        std::map<std::string, std::string> seen;
        for (const auto& name : names_in(trip))
          seen[name] = fs::is_directory(trip / name) ? "(a folder)" : test::read_file(trip / name);
        return seen;
      };
      const auto before = entries();
      EXPECT_EQ(start_up_recovery(), std::vector<WorkNote>{note});
      EXPECT_EQ(recorded_names().size(), records.size());

      // A plain start: the search of the whole home beside the window.
      const auto start = plain_start();
      const auto& handed = start.handed;
      if (c.settles) {
        EXPECT_EQ(handed, std::vector<json>{json::array()});
        EXPECT_EQ(start.state->compress_recovery->copy(), std::vector<WorkNote>{});
        EXPECT_EQ(recorded_names(), std::vector<std::string>{});
      } else {
        EXPECT_EQ(handed, std::vector<json>{json_list(std::vector<WorkNote>{note})});
        EXPECT_EQ(recorded_names().size(), records.size());
      }
      EXPECT_EQ(entries(), before);
      EXPECT_TRUE(trash_of(h).empty());
      EXPECT_EQ(names_in(stick), (std::vector<std::string>{".a.clarn-old.jpg", "a.jpg"}));
    }
  }
}

// The recorded folder still lies deep in the home, holding the original
// under its hidden name, and a copy of it stands at its recorded path, in
// which the user did what the note says. A search of the whole home that
// stopped at its count of folders or its time, or could not read a folder
// on the way, did not look everywhere: the recorded folder may be where it
// did not get to, so the copy ends nothing, and the note and the records
// stay, no file touched. A search that gets there puts the recorded folder
// right (the original to the Trash as its own name).
TEST(CompressLeftovers, ACopySeenToEndsNoNoteWhileTheSearchStoppedShort) {
  struct Case {
    std::string name;
    std::size_t max_folders;
    // Each folder opened takes twice as long as this.
    std::chrono::milliseconds max_time = FolderSearch{}.max_time;
    // A folder of the home whose listing is refused.
    std::string refused = "";
  };
  // The home and its first level's two folders are read before Archive/2026,
  // which holds the recorded folder.
  const std::vector<Case> cases = {
      {"beyond the count of folders", 3},
      {"beyond its time", FolderSearch{}.max_folders, std::chrono::milliseconds(10)},
      {"a folder it could not read", FolderSearch{}.max_folders, FolderSearch{}.max_time, "Archive"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    const fs::path trip = h / "Pictures/Trip", deep = h / "Archive/2026/old photos";
    const fs::path hidden = test::write_file(trip / ".a.clarn-old.jpg", "my photo");
    test::write_file(trip / "a.jpg", "compressed");
    const WorkJournal journal = WorkJournal::of_user();
    ASSERT_TRUE(journal.change_then({test::record_of(WorkKind::SetAside, hidden, "a.jpg")}, {}).ok());
    fs::create_directories(deep.parent_path());
    fs::rename(trip, deep);
    fs::copy(deep, trip, fs::copy_options::recursive);
    fs::remove(trip / "a.jpg");
    fs::rename(trip / ".a.clarn-old.jpg", trip / "a.jpg");

    FolderSearch search = whole_home_search(c.max_folders, c.max_time);
    const CompressSys sys = slow_disk(c.max_time, c.refused.empty() ? "" : (h / c.refused).string());
    EXPECT_EQ(clear_work_leftovers(journal, sys, search),
              (std::vector<WorkNote>{{WorkNoteKind::FolderMissing, trip.string(), ".a.clarn-old.jpg", "a.jpg", ""}}));
    EXPECT_EQ(recorded_names(), std::vector<std::string>{".a.clarn-old.jpg"});
    EXPECT_EQ(names_in(deep), (std::vector<std::string>{".a.clarn-old.jpg", "a.jpg"}));
    EXPECT_EQ(names_in(trip), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(test::read_file(trip / "a.jpg"), "my photo");
    EXPECT_TRUE(trash_of(h).empty());

    search = whole_home_search(FolderSearch{}.max_folders, FolderSearch{}.max_time);
    EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys(), search), std::vector<WorkNote>{});
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
    EXPECT_EQ(names_in(deep), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(test::read_file(deep / "a.jpg"), "compressed");
    EXPECT_EQ(test::read_file(h / ".local/share/Trash/files/a.jpg"), "my photo");
    EXPECT_EQ(test::read_file(trip / "a.jpg"), "my photo");
  }
}

// A home reached through a link (the home itself a link to where it
// really lies, or a folder on its way one): the journal keeps the folder
// where it really lies, and that folder is in the home all the same. A
// folder moved three levels deep is found by the search of the whole home,
// which starts where the home really lies, and put right there: the
// original goes to the Trash as its own name, never kept back as "outside
// your home folder".
TEST(CompressLeftovers, AHomeReachedThroughALinkIsTheHome) {
  for (const bool home_is_link : {true, false}) {
    SCOPED_TRACE(home_is_link ? "the home itself a link" : "a folder on the way to the home a link");
    TempHome h;
    const fs::path trip = h / "Pictures/Trip";
    const fs::path hidden = test::write_file(trip / ".a.clarn-old.jpg", "my photo");
    test::write_file(trip / "a.jpg", "compressed");
    const WorkJournal journal = WorkJournal::of_user();
    ASSERT_TRUE(journal.change_then({test::record_of(WorkKind::SetAside, hidden, "a.jpg")}, {}).ok());
    const fs::path deep = h / "Archive/2025/Holiday";
    fs::create_directories(deep.parent_path());
    fs::rename(trip, deep);
    fs::path linked_home;
    if (home_is_link) {
      linked_home = h.root() / "linked-home";
      fs::create_directory_symlink(h.home(), linked_home);
    } else {
      fs::create_directory_symlink(h.home().parent_path(), h.root() / "via");
      linked_home = h.root() / "via" / h.home().filename();
    }
    const test::ScopedEnv home("HOME", linked_home.string());
    FolderSearch search;
    search.whole_home = true;
    EXPECT_EQ(clear_work_leftovers(journal, system_compress_sys(), search), std::vector<WorkNote>{});
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
    EXPECT_EQ(names_in(deep), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(test::read_file(deep / "a.jpg"), "compressed");
    EXPECT_EQ(test::read_file(h / ".local/share/Trash/files/a.jpg"), "my photo");
  }
}

// On a file system that can neither exchange two names nor make a file
// without a name, the new file waits under its recorded hidden name while
// its source goes to the Trash, and then cannot take the source's name
// (EIO): it stays there with its records, the only copy of the picture in
// the folder, and the run says where; the next start gives it the name.
TEST(CompressLeftovers, ANewFileThatCannotTakeItsNameIsNamedByTheNextStart) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  const fs::path clip = sparse_file(h / "Videos/clip.mp4", kBigVideo, "mine");
  CompressSys sys = test::without_exchange();
  sys.renameat2 = [real = sys.renameat2](int od, const char* op, int nd, const char* np, unsigned flags) {
    if (std::string_view(np) == "clip.mp4" && (flags & RENAME_EXCHANGE) == 0) {
      errno = EIO;
      return -1;
    }
    return real(od, op, nd, np, flags);
  };
  const std::atomic<bool> cancel{false};
  const CompressResult r = compress_one(tools.engine(), protected_folders_from_home(), clip, MediaKind::Video,
                                        Level::Balanced, [](double) {}, cancel, sys);
  EXPECT_EQ(r.status, CompressStatus::Failed);
  EXPECT_EQ(r.reason, "rename: " + os_error_text(EIO));
  EXPECT_EQ(r.new_path, (h / "Videos/.clip.clarn-old.mp4").string());
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{".clip.clarn-old.mp4"});
  EXPECT_EQ(recorded_names(), (std::vector<std::string>{".clip.clarn-old.mp4", ".clip.clarn-old.mp4"}));
  EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{"clip.mp4", clip.string()}}));

  EXPECT_EQ(start_up_recovery(), std::vector<WorkNote>{});
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(head_of(clip), "");
  EXPECT_EQ(head_of(h / ".local/share/Trash/files/clip.mp4"), "mine");
  EXPECT_EQ(recorded_names(), std::vector<std::string>{});
}

// A home of `user` in which a cut compression left the original
// ~/Pictures/a.jpg recorded under its hidden name, ".a.clarn-old.jpg";
// `adjust` changes the home as root before the Compress listing runs as
// that user, whose result it returns.
test::ProcessResult list_with_a_set_aside_original_as(const TempHome& h, std::pair<uint32_t, uint32_t> user,
                                                      const std::function<void()>& adjust) {
  const fs::path hidden = test::write_file(h / "Pictures/.a.clarn-old.jpg", "my photo");
  EXPECT_TRUE(WorkJournal::of_user().change_then({test::record_of(WorkKind::SetAside, hidden, "a.jpg")}, {}).ok());
  const std::string program = (h.root() / "clarn-compress-probe").string();
  fs::copy_file(CLARN_COMPRESS_PROBE, program);
  test::chown_tree(h.root(), user);
  fs::permissions(h.root(), fs::perms(0755));
  adjust();
  test::ProcessOptions opts;
  opts.as_user = user;
  return test::run_process({program, "list", "balanced"}, opts);
}

// A set-aside original in a folder the user may no longer write in: it can
// go neither back under its name nor to the Trash. It stays, recorded, and
// the recovery says which file, under which name, and why, where before it
// said nothing.
TEST(CompressLeftovers, AnOriginalInAFolderTheUserMayNotWriteInIsNamed) {
  const auto nobody = test::unprivileged_user();
  if (!nobody) GTEST_SKIP() << test::why_no_unprivileged_user();
  TempHome h;
  const fs::path folder = h / "Pictures", hidden = folder / ".a.clarn-old.jpg";
  const auto r = list_with_a_set_aside_original_as(h, *nobody, [&] { fs::permissions(folder, fs::perms(0555)); });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, work_note_text({WorkNoteKind::HiddenOriginal, folder.string(), ".a.clarn-old.jpg", "a.jpg",
                                   os_error_text(EACCES)}) +
                       "\n");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{".a.clarn-old.jpg"});
  EXPECT_EQ(recorded_names(), std::vector<std::string>{".a.clarn-old.jpg"});
}

// A set-aside original that belongs to another user (a picture copied in
// as root), in a folder of the user's: a compression may set it aside as it
// sets aside the user's own, so the recovery puts it back under its name
// all the same, where before it dropped its record and left it hidden.
TEST(CompressLeftovers, AnOriginalOfAnotherUserGoesBackUnderItsName) {
  const auto nobody = test::unprivileged_user();
  if (!nobody) GTEST_SKIP() << test::why_no_unprivileged_user();
  TempHome h;
  const fs::path folder = h / "Pictures", hidden = folder / ".a.clarn-old.jpg";
  const auto r = list_with_a_set_aside_original_as(h, *nobody, [&] { ASSERT_EQ(::chown(hidden.c_str(), 0, 0), 0); });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(test::read_file(folder / "a.jpg"), "my photo");
  EXPECT_EQ(recorded_names(), std::vector<std::string>{});
}

// ---- A listing beside a compression ----------------------------------------

// A listing looks for the folder of a set-aside original that the user
// renamed, and a compression in the same copy of the program needs the
// journal meanwhile: the listing does not hold the journal while it
// searches, so the compression goes on and ends done while the search is
// held; the listing then puts the original back under its name in the
// folder as it is now.
TEST(CompressLeftovers, ACompressionGoesOnWhileAListingSearchesForAFolder) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  const fs::path clip = sparse_file(h / "Videos/clip.mp4", kBigVideo, "mine");
  const fs::path hidden = test::write_file(h / "Pictures/Trip/.a.clarn-old.jpg", "my photo");
  ASSERT_TRUE(WorkJournal::of_user().change_then({test::record_of(WorkKind::SetAside, hidden, "a.jpg")}, {}).ok());
  fs::rename(h / "Pictures/Trip", h / "Pictures/Trip-2024");

  std::thread run;
  std::atomic<bool> done{false};
  CompressResult result;
  bool done_during_search = false;
  CompressSys sys = system_compress_sys();
  auto real_open = sys.openat;
  sys.openat = [&, real_open](int d, const char* p, int f, mode_t m) {
    // The search's first place: the folder the recorded one was in.
    if (d == AT_FDCWD && fs::path(p) == h / "Pictures" && !run.joinable()) {
      run = std::thread([&] {
        const std::atomic<bool> cancel{false};
        result = compress_one(tools.engine(), protected_folders_from_home(), clip, MediaKind::Video,
                              Level::Balanced, [](double) {}, cancel);
        done = true;
      });
      done_during_search = test::wait_until([&] { return done.load(); });
    }
    return real_open(d, p, f, m);
  };
  const auto notes = clear_work_leftovers(WorkJournal::of_user(), sys);
  ASSERT_TRUE(run.joinable());
  run.join();

  EXPECT_TRUE(done_during_search);
  EXPECT_EQ(result.status, CompressStatus::Done) << result.reason.value_or("");
  EXPECT_EQ(notes, std::vector<WorkNote>{});
  EXPECT_EQ(names_in(h / "Pictures/Trip-2024"), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(test::read_file(h / "Pictures/Trip-2024/a.jpg"), "my photo");
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(head_of(clip), "");
  EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{"clip.mp4", clip.string()}}));
  EXPECT_EQ(recorded_names(), std::vector<std::string>{});
}

// The journal changes while a listing looks for the folders of its
// records (one of them moved where no search finds it): a record written
// meanwhile (a compression's, at work now, in a folder the listing looked
// at) is left as it is, with its file, for the next recovery; a record
// seen at first and dropped meanwhile (by another copy of the program that
// found its folder) is neither written back nor named. The original whose
// record was seen is put back.
TEST(CompressLeftovers, RecordsChangedWhileAListingLooksForFoldersAreLeftToTheirWriters) {
  TempHome h;
  const fs::path seen = test::write_file(h / "Pictures/Trip/.a.clarn-old.jpg", "my photo");
  const fs::path far = test::write_file(h / "Pictures/Far/.g.clarn-old.jpg", "far photo");
  const WorkRecord dropped = test::record_of(WorkKind::SetAside, far, "g.jpg");
  const WorkJournal journal = WorkJournal::of_user();
  ASSERT_TRUE(journal.change_then({test::record_of(WorkKind::SetAside, seen, "a.jpg"), dropped}, {}).ok());
  // Where no search looks.
  fs::rename(h / "Pictures/Far", h.root() / "Far");

  const fs::path fresh = h / "Pictures/Trip/.n.clarn-old.jpg";
  std::optional<WorkRecord> written;
  CompressSys sys = system_compress_sys();
  auto real_open = sys.openat;
  sys.openat = [&, real_open](int d, const char* p, int f, mode_t m) {
    // The first look, at the first recorded folder.
    if (d == AT_FDCWD && !written) {
      written = test::record_of(WorkKind::SetAside, test::write_file(fresh, "new photo"), "n.jpg");
      EXPECT_TRUE(journal.change_then({*written}, {dropped}).ok());
    }
    return real_open(d, p, f, m);
  };
  EXPECT_EQ(clear_work_leftovers(journal, sys), std::vector<WorkNote>{});

  ASSERT_TRUE(written);
  EXPECT_EQ(test::heads_in(h / "Pictures/Trip"),
            (std::map<std::string, std::string>{{"a.jpg", "my pho"}, {".n.clarn-old.jpg", "new ph"}}));
  EXPECT_EQ(test::read_file(h.root() / "Far/.g.clarn-old.jpg"), "far photo");
  EXPECT_EQ(parse_work_journal(test::read_file(journal.file())), std::vector<WorkRecord>{*written});
  EXPECT_TRUE(trash_of(h).empty());
}

// A listing clears leftovers while a compression is at work in the same
// folder: right after the hidden file of a file system that makes no file
// without a name was created (before it is locked), once the new file is
// complete, with the new file under the hidden name just before it changes
// places with the source, and while the source stands under the hidden
// name (its information file made in the Trash, the source not yet in).
// Each time the compression's files are in use and stay, and so do their
// records, should the program end there; the run ends done.
TEST(CompressLeftovers, AListingBesideACompressionTakesNothingFromIt) {
  enum class Gap { Created, Complete, Exchange, SetAside };
  struct Case {
    std::string name;
    std::string source;
    Gap gap;
  };
  const std::vector<Case> cases = {
      {"the hidden file just made", "clip.mov", Gap::Created},
      {"the new file complete", "clip.mov", Gap::Complete},
      {"the new file under the hidden name", "clip.mp4", Gap::Exchange},
      {"the source set aside", "clip.mp4", Gap::SetAside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos" / c.source, kBigVideo, "mine");
    int listings = 0;
    const auto listing = [&] {
      ++listings;
      std::atomic<bool> cancel{false};
      EXPECT_EQ(clear_work_leftovers(WorkJournal::of_user(), system_compress_sys()), std::vector<WorkNote>{});
      walk_media_files({h / "Videos"}, cancel);
      if (c.gap == Gap::Exchange) {
        EXPECT_EQ(recorded_names(), (std::vector<std::string>{".clip.clarn-old.mp4", ".clip.clarn-old.mp4"}));
      }
      if (c.gap == Gap::SetAside) {
        EXPECT_EQ(recorded_names(), (std::vector<std::string>{".clip.clarn-old.mp4", ".clip.clarn-old.mp4",
                                                              "clip.mp4.trashinfo"}));
      }
    };
    CompressSys sys = system_compress_sys();
    auto real_open = sys.openat;
    sys.openat = [&, real_open](int d, const char* p, int f, mode_t m) {
      if ((f & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
      }
      const int fd = real_open(d, p, f, m);
      if (c.gap == Gap::Created && (f & O_CREAT) && fd >= 0) listing();
      return fd;
    };
    auto real_fsync = sys.fsync;
    sys.fsync = [&, real_fsync](int fd) {
      struct stat st {};
      if (c.gap == Gap::Complete && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) listing();
      return real_fsync(fd);
    };
    auto real_rename = sys.renameat2;
    sys.renameat2 = [&, real_rename](int od, const char* op, int nd, const char* np, unsigned flags) {
      if (c.gap == Gap::Exchange && (flags & RENAME_EXCHANGE)) listing();
      return real_rename(od, op, nd, np, flags);
    };
    auto real_trash = sys.trash.renameat2;
    sys.trash.renameat2 = [&, real_trash](int od, const char* op, int nd, const char* np, unsigned flags) {
      if (c.gap == Gap::SetAside) listing();
      return real_trash(od, op, nd, np, flags);
    };
    const std::atomic<bool> cancel{false};
    const CompressResult r = compress_one(tools.engine(), protected_folders_from_home(), source, MediaKind::Video,
                                          Level::Balanced, [](double) {}, cancel, sys);
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
    EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(head_of(h / "Videos/clip.mp4"), "");
    EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{c.source, source.string()}}));
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace clarn
