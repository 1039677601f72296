// Compressing a file while the world around it changes: a folder swapped
// for a link, a source replaced or still growing, a file system that cannot
// rename without replacing, a program killed in the middle. Each race is
// staged at its very step, through the stand-in tools' hooks (while the
// encoder runs) or through the file steps' system calls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "compress/engine.h"
#include "compress/run.h"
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
using test::heads_in;
using test::sparse_file;
using test::TempDir;
using test::TempHome;
using test::recorded_names;
using test::trash_of;
using test::without_unnamed_files;

CompressResult compress(const CompressEngine& engine, const fs::path& path, MediaKind kind,
                        const CompressSys& sys = system_compress_sys()) {
  const std::atomic<bool> cancel{false};
  return compress_one(engine, protected_folders_from_home(), path, kind, Level::Balanced, [](double) {}, cancel, sys);
}

std::string error_text(int err) { return os_error_text(err); }

// Runs `action` once, right after the first rename or link that gives a
// file a name not hidden (the new file's final name).
void after_final_rename(CompressSys& sys, std::function<void()> action) {
  auto pending = std::make_shared<bool>(true);
  const auto after = [pending, action = std::move(action)](int rc, const char* name) {
    if (rc == 0 && *pending && name[0] != '.') {
      *pending = false;
      action();
    }
    return rc;
  };
  auto real_rename = sys.renameat2;
  sys.renameat2 = [real_rename, after](int od, const char* op, int nd, const char* np, unsigned flags) {
    return after(real_rename(od, op, nd, np, flags), np);
  };
  auto real_link = sys.linkat;
  sys.linkat = [real_link, after](int od, const char* op, int nd, const char* np, int flags) {
    return after(real_link(od, op, nd, np, flags), np);
  };
}

// ---- The folder swapped for a link ------------------------------------------

// The folder of the source is swapped for a link to another folder, right
// after the new file got its final name or as soon as the source was
// opened. Everything goes on in the folder that was opened: the encoder reads
// the source found there and writes the file made there, and the outside
// folder is neither written nor emptied, also when the Trash then refuses
// the source and the new file is taken back.
TEST(CompressRace, AFolderSwappedForALinkLeadsNowhereElse) {
  enum class When { AfterTheFinalRename, AfterTheSourceOpened, AsTheSourceIsOpened };
  struct Case {
    std::string name;
    std::string source;  // in ~/Videos/Trips
    When when;
    bool trash_refuses;
  };
  const std::vector<Case> cases = {
      {"beside", "clip.mov", When::AfterTheFinalRename, false},
      {"beside, the Trash refuses", "clip.mov", When::AfterTheFinalRename, true},
      {"in place", "clip.mp4", When::AfterTheFinalRename, false},
      {"in place, the Trash refuses", "clip.mp4", When::AfterTheFinalRename, true},
      {"beside, swapped as the source is opened", "clip.mov", When::AfterTheSourceOpened, false},
      {"in place, swapped as the source is opened", "clip.mp4", When::AfterTheSourceOpened, false},
      // Between the folder's opening and the source's: only a source
      // opened inside the opened folder is the one that was checked.
      {"beside, swapped just before the source is opened", "clip.mov", When::AsTheSourceIsOpened, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path trips = h / "Videos/Trips";
    const fs::path source = sparse_file(trips / c.source, 1'000'000, "mine");
    // Files of the same names outside, larger: an encoder that read one of
    // them would make a new file of another size.
    const fs::path outside = h.root() / "outside";
    sparse_file(outside / "clip.mov", 3'000'000, "keep me");
    sparse_file(outside / "clip.mp4", 3'000'000, "keep me");
    const auto outside_before = heads_in(outside);

    CompressSys sys = system_compress_sys();
    const auto swap = [&] {
      fs::rename(trips, h / "Videos/Trips.moved");
      fs::create_directory_symlink(outside, trips);
    };
    if (c.when == When::AfterTheFinalRename) {
      after_final_rename(sys, swap);
    } else if (c.when == When::AsTheSourceIsOpened) {
      // The open after the folder's, whatever it is opened from.
      auto real = sys.openat;
      auto opens = std::make_shared<int>(0);
      sys.openat = [real, swap, opens](int d, const char* p, int f, mode_t m) {
        if (++*opens == 2) swap();
        return real(d, p, f, m);
      };
    } else {
      // Right after the source was opened in its folder.
      auto real = sys.openat;
      auto pending = std::make_shared<bool>(true);
      sys.openat = [real, swap, pending](int d, const char* p, int f, mode_t m) {
        const int fd = real(d, p, f, m);
        if (d != AT_FDCWD && *pending) {
          *pending = false;
          swap();
        }
        return fd;
      };
    }
    if (c.trash_refuses)
      sys.trash.renameat2 = [](int, const char*, int, const char*, unsigned) {
        errno = EACCES;
        return -1;
      };
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);

    EXPECT_EQ(heads_in(outside), outside_before);
    EXPECT_EQ(fs::file_size(outside / "clip.mov"), 3'000'000u);
    EXPECT_EQ(fs::file_size(outside / "clip.mp4"), 3'000'000u);
    const fs::path moved = h / "Videos/Trips.moved";
    if (c.trash_refuses) {
      EXPECT_EQ(r.status, CompressStatus::Failed) << r.reason.value_or("");
      EXPECT_EQ(r.reason.value_or("").rfind("trash: ", 0), 0u) << r.reason.value_or("");
      EXPECT_EQ(heads_in(moved), (std::map<std::string, std::string>{{c.source, "mine"}}));
      EXPECT_TRUE(trash_of(h).empty());
    } else {
      EXPECT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
      // Half the source, as the stand-in encoder makes it from what it read.
      EXPECT_EQ(r.after, 500'000u);
      EXPECT_EQ(heads_in(moved), (std::map<std::string, std::string>{{"clip.mp4", ""}}));
      // The Trash knows where the source really was.
      EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{c.source, (moved / c.source).string()}}));
    }
  }
}

// A folder above the source's (~/Videos above ~/Videos/Trips) is swapped
// for a link to a folder outside the home between the check and the
// opening of the source's folder, where a file of the same name and size
// waits: the folder opened is not the one checked, and nothing there is
// probed, compressed or moved to the Trash.
TEST(CompressRace, AParentFolderSwappedForALinkLeadsNowhereElse) {
  for (const std::string name : {"clip.mov", "clip.mp4"}) {
    SCOPED_TRACE(name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos/Trips" / name, 1'000'000, "mine");
    const fs::path outside = h.root() / "outside";
    sparse_file(outside / "Trips" / name, 1'000'000, "theirs");
    CompressSys sys = system_compress_sys();
    auto real = sys.openat;
    auto pending = std::make_shared<bool>(true);
    sys.openat = [&, real, pending](int d, const char* p, int f, mode_t m) {
      if (d == AT_FDCWD && (f & O_DIRECTORY) && *pending) {
        *pending = false;
        fs::rename(h / "Videos", h / "Videos.moved");
        fs::create_directory_symlink(outside, h / "Videos");
      }
      return real(d, p, f, m);
    };
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);
    EXPECT_FALSE(*pending);
    EXPECT_EQ(r.status, CompressStatus::Failed);
    EXPECT_EQ(r.reason, "cannot open the folder " + (h / "Videos/Trips").string() + ": " + error_text(ELOOP));
    EXPECT_EQ(tools.calls(), std::vector<std::string>{});
    EXPECT_EQ(heads_in(outside / "Trips"), (std::map<std::string, std::string>{{name, "theirs"}}));
    EXPECT_EQ(fs::file_size(outside / "Trips" / name), 1'000'000u);
    EXPECT_EQ(heads_in(h / "Videos.moved/Trips"), (std::map<std::string, std::string>{{name, "mine"}}));
    EXPECT_TRUE(trash_of(h).empty());
  }
}

// ---- The source changed while it was compressed -----------------------------

// Appends to the file and gives it back its modification time, to the
// nanosecond.
constexpr const char* kGrownTimeKept = R"(t=$(stat -c %y "$1"); printf more >> "$1"; touch -m -d "$t" "$1")";

TEST(CompressRace, ASourceChangedWhileItWasEncodedIsLeftAsItIs) {
  struct Case {
    std::string name;
    std::string source;
    std::string change;  // run with the source's path as $1 while it is encoded
    std::string head;    // what the source holds afterwards
    uint64_t size;
  };
  const std::vector<Case> cases = {
      {"replaced beside", "clip.mov", R"(mv "$(dirname "$1")/theirs" "$1")", "theirs", 1'000'000},
      {"replaced in place", "clip.mp4", R"(mv "$(dirname "$1")/theirs" "$1")", "theirs", 1'000'000},
      {"grown beside", "clip.mov", R"(printf more >> "$1")", "mine", 1'000'004},
      {"grown in place", "clip.mp4", R"(printf more >> "$1")", "mine", 1'000'004},
      {"touched beside", "clip.mov", R"(touch -m -d @1700000000 "$1")", "mine", 1'000'000},
      {"touched in place", "clip.mp4", R"(touch -m -d @1700000000 "$1")", "mine", 1'000'000},
      // A tool that puts the time back after it wrote: only the size tells.
      {"grown beside, its time put back", "clip.mov", kGrownTimeKept, "mine", 1'000'004},
      {"grown in place, its time put back", "clip.mp4", kGrownTimeKept, "mine", 1'000'004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos" / c.source, 1'000'000, "mine");
    sparse_file(h / "Videos/theirs", 1'000'000, "theirs");
    tools.on_encode(c.change);
    struct stat before {};
    ASSERT_EQ(::stat(source.c_str(), &before), 0);
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video);
    EXPECT_EQ(r.status, CompressStatus::Skipped);
    EXPECT_EQ(r.reason, "changed while compressing");
    EXPECT_EQ(r.new_path, std::nullopt);
    EXPECT_EQ(r.after, 0u);
    EXPECT_EQ(heads_in(h / "Videos")[c.source], c.head);
    std::error_code ec;
    EXPECT_EQ(fs::file_size(source, ec), c.size);
    if (c.change == kGrownTimeKept) {
      struct stat after {};
      ASSERT_EQ(::stat(source.c_str(), &after), 0);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    std::vector<std::string> left = {c.source};
    if (c.change.find("theirs") == std::string::npos) left.push_back("theirs");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(h / "Videos"), left);
    EXPECT_TRUE(trash_of(h).empty());
  }
}

// The source is replaced in the instant between the last look at it and
// the exchange that gives its name to the new file: what the exchange set
// aside is not the source, so the two are exchanged back.
TEST(CompressRace, ASourceReplacedJustBeforeTheExchangeIsExchangedBack) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  const fs::path source = sparse_file(h / "Videos/clip.mp4", 1'000'000, "mine");
  const fs::path theirs = sparse_file(h / "Videos/theirs", 1'000'000, "theirs");
  CompressSys sys = system_compress_sys();
  auto real = sys.renameat2;
  sys.renameat2 = [&, real](int od, const char* op, int nd, const char* np, unsigned flags) {
    if ((flags & RENAME_EXCHANGE) && fs::exists(theirs)) fs::rename(theirs, source);
    return real(od, op, nd, np, flags);
  };
  const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);
  EXPECT_EQ(r.status, CompressStatus::Skipped);
  EXPECT_EQ(r.reason, "changed while compressing");
  EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{"clip.mp4", "theirs"}}));
  EXPECT_TRUE(trash_of(h).empty());
}

// Saves `text` under `path` as editors do: a new file written beside it,
// then renamed over it.
void save_as_an_editor_does(const fs::path& path, const std::string& text) {
  const fs::path written = test::write_file(path.parent_path().parent_path() / "editor-save", text);
  fs::rename(written, path);
}

// The user's editor saving "theirs" under the source's name, once: the
// first call saves, every later one does nothing. Copies share the one
// save, so that each seam that may see the moment holds one.
class EditorSave {
 public:
  explicit EditorSave(fs::path source) : source_(std::move(source)) {}
  void operator()() const {
    if (!*pending_) return;
    *pending_ = false;
    save_as_an_editor_does(source_, "theirs");
  }
  bool pending() const { return *pending_; }

 private:
  fs::path source_;
  std::shared_ptr<bool> pending_ = std::make_shared<bool>(true);
};

// The user's editor saves a newer version of the source while it is being
// replaced: just before the source leaves its name, or as the Trash's
// information file for it appears. The newer file stays under the name,
// untouched, the new file (made from the older version) goes, and the run
// answers "skipped"; only the version that was probed stays in the Trash.
// On every road: a new name beside the source, where the source goes to
// the Trash from its name (a save just before takes its place there, is
// seen not to be the source, and comes back; a save as the information
// file appears replaced the source under its name, as the editor meant),
// the source's own name, where it is set aside by the exchange first, and
// the source's own name on a file system that cannot exchange two names,
// where it goes to the Trash from its name too.
TEST(CompressRace, AFileSavedUnderTheSourcesNameMeanwhileStays) {
  enum class Moment { SourceLeavingItsName, InformationFileAppears };
  struct Case {
    std::string name;
    std::string source;
    bool without_exchange;
    Moment moment;
    bool original_trashed;  // the version probed is in the Trash afterwards
  };
  const std::vector<Case> cases = {
      {"beside, as the source leaves its name", "clip.mov", false, Moment::SourceLeavingItsName, false},
      {"beside, as the information file appears", "clip.mov", false, Moment::InformationFileAppears, false},
      {"in place, as the source leaves its name", "clip.mp4", false, Moment::SourceLeavingItsName, false},
      {"in place, as the information file appears", "clip.mp4", false, Moment::InformationFileAppears, true},
      {"in place without exchange, as the source leaves its name", "clip.mp4", true,
       Moment::SourceLeavingItsName, false},
      {"in place without exchange, as the information file appears", "clip.mp4", true,
       Moment::InformationFileAppears, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos" / c.source, 1'000'000, "mine");
    const EditorSave save(source);
    CompressSys sys = system_compress_sys();
    if (c.moment == Moment::SourceLeavingItsName) {
      // The source's name given up: an exchange with it, or a rename from
      // it (into the Trash among them).
      auto real = sys.renameat2;
      sys.renameat2 = [real, save, name = c.source](int od, const char* op, int nd, const char* np, unsigned flags) {
        if (((flags & RENAME_EXCHANGE) && np == name) || op == name) save();
        return real(od, op, nd, np, flags);
      };
      auto real_trash = sys.trash.renameat2;
      sys.trash.renameat2 = [real_trash, save, name = c.source](int od, const char* op, int nd, const char* np,
                                                                unsigned flags) {
        if (op == name) save();
        return real_trash(od, op, nd, np, flags);
      };
    } else {
      auto real = sys.trash.openat;
      sys.trash.openat = [real, save](int d, const char* p, int f, mode_t m) {
        const int fd = real(d, p, f, m);
        if (fd >= 0 && (f & O_CREAT) && std::string_view(p).ends_with(".trashinfo")) save();
        return fd;
      };
    }
    if (c.without_exchange) sys = test::without_exchange(sys);
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);
    EXPECT_FALSE(save.pending());
    EXPECT_EQ(r.status, CompressStatus::Skipped) << r.reason.value_or("");
    EXPECT_EQ(r.reason, "changed while compressing");
    EXPECT_EQ(r.new_path, std::nullopt);
    EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{c.source, "theirs"}}));
    if (c.original_trashed) {
      EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{c.source, source.string()}}));
      EXPECT_EQ(heads_in(h / ".local/share/Trash/files"), (std::map<std::string, std::string>{{c.source, "mine"}}));
    } else {
      EXPECT_TRUE(trash_of(h).empty());
      // The newer file that went for a moment came back with its record
      // gone from the Trash too.
      const fs::path info = h / ".local/share/Trash/info";
      EXPECT_TRUE(!fs::exists(info) || names_in(info).empty());
    }
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  }
}

// The user's editor saves under the source's name just after the source
// left it: right after the exchange that set the source aside under a
// hidden name of ours, or right after the source's own move to the Trash.
// The source is in the Trash as its own name, with a record of its own
// path, never under the hidden name; the newer file keeps the name, and
// the new file, made from the older version, goes. On every road.
TEST(CompressRace, AnOriginalWhoseNameWasTakenGoesToTheTrashAsItsOwnName) {
  struct Case {
    std::string name;
    std::string source;
    bool without_exchange;
  };
  const std::vector<Case> cases = {
      {"beside", "clip.mov", false},
      {"in place, set aside by the exchange", "clip.mp4", false},
      {"in place without exchange", "clip.mp4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos" / c.source, 1'000'000, "mine");
    const EditorSave save(source);
    CompressSys sys = c.without_exchange ? test::without_exchange() : system_compress_sys();
    auto real = sys.renameat2;
    sys.renameat2 = [real, save](int od, const char* op, int nd, const char* np, unsigned flags) {
      const int rc = real(od, op, nd, np, flags);
      if (rc == 0 && (flags & RENAME_EXCHANGE)) save();
      return rc;
    };
    auto real_trash = sys.trash.renameat2;
    sys.trash.renameat2 = [real_trash, save, name = c.source](int od, const char* op, int nd, const char* np,
                                                              unsigned flags) {
      const int rc = real_trash(od, op, nd, np, flags);
      if (rc == 0 && op == name) save();
      return rc;
    };
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);
    EXPECT_FALSE(save.pending());
    EXPECT_EQ(r.status, CompressStatus::Skipped) << r.reason.value_or("");
    EXPECT_EQ(r.reason, "changed while compressing");
    EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{c.source, "theirs"}}));
    EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{c.source, source.string()}}));
    EXPECT_EQ(heads_in(h / ".local/share/Trash/files"), (std::map<std::string, std::string>{{c.source, "mine"}}));
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  }
}

// The file under the source's name has the source's inode number, size and
// time but another birth: a file made anew in the place of one that is
// gone. It is not what was probed, and stays.
TEST(CompressRace, AFileBornAnewUnderTheSameInodeIsNotTheSource) {
  for (const std::string name : {"clip.mov", "clip.mp4"}) {
    SCOPED_TRACE(name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos" / name, 1'000'000, "mine");
    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    // Every look at the source after the first tells of a later birth.
    CompressSys sys = system_compress_sys();
    auto looks = std::make_shared<int>(0);
    sys.statx = [looks, inode = st.st_ino](int d, const char* p, int f, unsigned mask, struct statx* stx) {
      const int rc = ::statx(d, p, f, mask, stx);
      if (rc == 0 && stx->stx_ino == inode && ++*looks > 1) stx->stx_btime.tv_sec += 1;
      return rc;
    };
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);
    EXPECT_GT(*looks, 1);
    EXPECT_EQ(r.status, CompressStatus::Skipped) << r.reason.value_or("");
    EXPECT_EQ(r.reason, "changed while compressing");
    EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{name, "mine"}}));
    EXPECT_TRUE(trash_of(h).empty());
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  }
}

// Two copies of the program compress the same file under its own name at
// once: the second runs all the way through in the instant between the
// first's last look at the source and its move, so the first finds the
// second's new file where its source was. The Trash takes only the
// original, the name holds one new file, and the first copy answers
// "skipped". Also on a file system that cannot exchange two names.
TEST(CompressRace, TwoCopiesAtOnceTrashOnlyTheOriginal) {
  for (const bool without_exchange : {false, true}) {
    SCOPED_TRACE(without_exchange ? "without exchange" : "with exchange");
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos/clip.mp4", 1'000'000, "mine");
    std::optional<json> second;
    const auto run_second = [&] {
      if (second) return;
      test::ProcessOptions opts;
      opts.env["PATH"] = tools.dir().string() + ":/usr/bin:/bin";
      std::vector<std::string> argv = {CLARN_COMPRESS_PROBE, "one", source.string(), "video", "balanced"};
      if (without_exchange) argv.push_back("no-exchange");
      const auto r = test::run_process(argv, opts);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      second = r.exit_code == 0 ? json::parse(r.out) : json();
    };
    // The first copy's exchange (refused where the file system cannot) is
    // the first step that moves its source.
    CompressSys sys = without_exchange ? test::without_exchange() : system_compress_sys();
    auto real = sys.renameat2;
    sys.renameat2 = [real, run_second](int od, const char* op, int nd, const char* np, unsigned flags) {
      if (flags & RENAME_EXCHANGE) run_second();
      return real(od, op, nd, np, flags);
    };
    const CompressResult first = compress(tools.engine(), source, MediaKind::Video, sys);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["status"], "done") << *second;
    EXPECT_EQ(first.status, CompressStatus::Skipped) << first.reason.value_or("");
    EXPECT_EQ(first.reason, "changed while compressing");
    EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{"clip.mp4", ""}}));
    EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{"clip.mp4", source.string()}}));
    EXPECT_EQ(heads_in(h / ".local/share/Trash/files"), (std::map<std::string, std::string>{{"clip.mp4", "mine"}}));
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  }
}

// A video that keeps its own name (clip.mp4 to clip.mp4) stands under that
// name at every step: the new file takes the name in the same step as the
// source leaves it, so while the source moves to the Trash and after, the
// name holds a video.
TEST(CompressRace, AVideoStandsUnderItsNameAtEveryStep) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  const fs::path source = sparse_file(h / "Videos/clip.mp4", 1'000'000, "mine");
  CompressSys sys = system_compress_sys();
  std::vector<std::string> seen;  // what clip.mp4 holds around the move to the Trash
  auto real = sys.trash.renameat2;
  sys.trash.renameat2 = [&, real](int od, const char* op, int nd, const char* np, unsigned flags) {
    seen.push_back(heads_in(h / "Videos").count("clip.mp4") ? heads_in(h / "Videos")["clip.mp4"] : "nothing");
    const int rc = real(od, op, nd, np, flags);
    seen.push_back(heads_in(h / "Videos").count("clip.mp4") ? heads_in(h / "Videos")["clip.mp4"] : "nothing");
    return rc;
  };
  const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);
  EXPECT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
  EXPECT_EQ(seen, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(trash_of(h), (std::map<std::string, std::string>{{"clip.mp4", source.string()}}));
  EXPECT_EQ(test::read_file(h / ".local/share/Trash/files/clip.mp4").substr(0, 4), "mine");
}

// ---- The file steps' own guards ---------------------------------------------

// Something takes the hidden name the new file would be made under, just
// before it is made: a hard link to a file elsewhere. The new file is only
// ever made new: it takes the next hidden name, and the file behind the
// link is neither written nor removed.
TEST(CompressRace, TheTemporaryIsOnlyEverCreatedNew) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  const fs::path source = sparse_file(h / "Videos/clip.mov", 1'000'000, "mine");
  const fs::path victim = test::write_file(h.root() / "victim", "keep me");
  CompressSys sys = without_unnamed_files();
  auto real = sys.openat;
  auto planted = std::make_shared<bool>(false);
  sys.openat = [&, real, planted](int d, const char* p, int f, mode_t m) {
    if ((f & O_CREAT) && !*planted) *planted = ::linkat(AT_FDCWD, victim.c_str(), d, p, 0) == 0;
    return real(d, p, f, m);
  };
  const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);
  EXPECT_TRUE(*planted);
  EXPECT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_EQ(fs::hard_link_count(victim), 2u);
  EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{".clip.clarn.mp4", "keep m"},
                                                                         {"clip.mp4", ""}}));
  EXPECT_EQ(recorded_names(), std::vector<std::string>{});
}

// A new file that cannot be flushed to the disk might not survive a crash:
// the source is not touched.
TEST(CompressRace, ANewFileThatCannotBeFlushedNeverReplacesItsSource) {
  for (const std::string name : {"clip.mov", "clip.mp4"}) {
    SCOPED_TRACE(name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos" / name, 1'000'000, "mine");
    CompressSys sys = system_compress_sys();
    auto real = sys.fsync;
    sys.fsync = [real](int fd) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
      }
      return real(fd);
    };
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);
    EXPECT_EQ(r.status, CompressStatus::Failed);
    EXPECT_EQ(r.reason, "fsync: " + error_text(EIO));
    EXPECT_EQ(heads_in(h / "Videos"), (std::map<std::string, std::string>{{name, "mine"}}));
    EXPECT_TRUE(trash_of(h).empty());
  }
}

// A file system that can neither rename without replacing nor exchange two
// names: a hard link and the removal of the old name stand in, and they
// never replace a file either.
TEST(CompressRace, WithoutNeverReplacingRenamesNothingIsReplaced) {
  struct Case {
    std::string name;
    std::string source;
    bool taken_at_rename = false;  // clip.mp4 appears just before the new file would take it
    bool old_name_stays = false;   // removing the hidden name fails
    CompressStatus status;
    std::map<std::string, std::string> left;  // the folder afterwards, with the heads
    std::vector<std::string> trashed;
  };
  const std::string made;  // a new file's head
  const std::vector<Case> cases = {
      {"a free name", "clip.mov", false, false, CompressStatus::Done, {{"clip.mp4", made}}, {"clip.mov"}},
      {"a name taken at the last moment",
       "clip.mov",
       true,
       false,
       CompressStatus::Done,
       {{"clip.mp4", "theirs"}, {"clip (compressed).mp4", made}},
       {"clip.mov"}},
      {"in place", "clip.mp4", false, false, CompressStatus::Done, {{"clip.mp4", made}}, {"clip.mp4"}},
      {"the old name cannot be removed",
       "clip.mov",
       false,
       true,
       CompressStatus::Failed,
       {{"clip.mov", "mine"}, {".clip.clarn.mp4", made}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos" / c.source, 1'000'000, "mine");
    // Such a file system makes no file without a name either.
    CompressSys sys = without_unnamed_files();
    auto real_rename = sys.renameat2;
    const fs::path taken = h / "Videos/clip.mp4";
    sys.renameat2 = [&, real_rename](int od, const char* op, int nd, const char* np, unsigned flags) {
      if (c.taken_at_rename && std::string_view(np) == "clip.mp4" && !fs::exists(taken))
        test::write_file(taken, "theirs");
      if (flags & (RENAME_NOREPLACE | RENAME_EXCHANGE)) {
        errno = EINVAL;
        return -1;
      }
      return real_rename(od, op, nd, np, flags);
    };
    if (c.old_name_stays) {
      auto real_unlink = sys.unlinkat;
      sys.unlinkat = [real_unlink](int d, const char* p, int f) {
        if (std::string_view(p).find(".clarn.") != std::string_view::npos) {
          errno = EACCES;
          return -1;
        }
        return real_unlink(d, p, f);
      };
    }
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);
    EXPECT_EQ(r.status, c.status) << r.reason.value_or("");
    if (c.old_name_stays) {
      // The new file was whole; only its name could not be given.
      EXPECT_EQ(r.reason, "rename: " + error_text(EACCES));
      EXPECT_EQ(r.after, 500'000u);
      EXPECT_EQ(r.new_path, std::nullopt);
    }
    EXPECT_EQ(heads_in(h / "Videos"), c.left);
    std::vector<std::string> trashed;
    for (const auto& [name, path] : trash_of(h)) trashed.push_back(name);
    EXPECT_EQ(trashed, c.trashed);
    if (c.old_name_stays) {
      // The new file that could not be removed stays recorded, and goes
      // with the next run or listing.
      EXPECT_EQ(recorded_names(), std::vector<std::string>{".clip.clarn.mp4"});
      EXPECT_EQ(clear_work_leftovers(WorkJournal::of_user(), system_compress_sys()), std::vector<WorkNote>{});
      EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"clip.mov"});
    }
    EXPECT_EQ(recorded_names(), std::vector<std::string>{});
  }
}

// The new file is moved away from its name by someone else, who puts a
// file of their own there; then the Trash refuses the source and the run
// fails. What stands under the new file's name is not ours and stays.
TEST(CompressRace, AFileWhereTheNewFileWasSurvivesAFailedRun) {
  for (const std::string name : {"clip.mov", "clip.mp4"}) {
    SCOPED_TRACE(name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos" / name, 1'000'000, "mine");
    const fs::path hidden = h / "Videos/.clip.clarn-old.mp4";
    CompressSys sys = system_compress_sys();
    // Beside: the new file's own name; in place: the hidden name it took
    // before it changes places with the source.
    const fs::path where = name == "clip.mov" ? h / "Videos/clip.mp4" : hidden;
    const auto swap = [&] {
      fs::rename(where, h.root() / "moved away");
      test::write_file(where, "theirs");
    };
    if (name == "clip.mov") {
      after_final_rename(sys, swap);
    } else {
      auto real = sys.renameat2;
      sys.renameat2 = [real, swap](int od, const char* op, int nd, const char* np, unsigned flags) {
        if (flags & RENAME_EXCHANGE) {
          swap();
          errno = EACCES;
          return -1;
        }
        return real(od, op, nd, np, flags);
      };
    }
    sys.trash.renameat2 = [](int, const char*, int, const char*, unsigned) {
      errno = EACCES;
      return -1;
    };
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video, sys);
    EXPECT_EQ(r.status, CompressStatus::Failed);
    EXPECT_EQ(r.new_path, std::nullopt);
    EXPECT_EQ(test::read_file(where), "theirs");
    EXPECT_EQ(heads_in(h / "Videos")[name], "mine");
    EXPECT_TRUE(trash_of(h).empty());
  }
}

// The source was swapped for a FIFO or for a link to another file after
// the listing: it is not a regular file of its own, and is skipped before
// any probe or encoder runs.
TEST(CompressRace, ASourceSwappedForAFifoOrALinkIsSkippedBeforeAnyProbe) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link");
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = h / "Videos/clip.mov";
    fs::create_directories(source.parent_path());
    const fs::path target = sparse_file(h / "Documents/other.mov", 1'000'000, "theirs");
    if (fifo) {
      ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
    } else {
      fs::create_symlink(target, source);
    }
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video);
    EXPECT_EQ(r.status, CompressStatus::Skipped);
    EXPECT_EQ(r.reason, "not a regular file");
    EXPECT_EQ(tools.calls(), std::vector<std::string>{});
    EXPECT_EQ(fifo ? fs::is_fifo(source) : fs::is_symlink(source), true);
    EXPECT_EQ(heads_in(h / "Documents"), (std::map<std::string, std::string>{{"other.mov", "theirs"}}));
    EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"clip.mov"});
  }
}

// ---- Names ------------------------------------------------------------------

TEST(CompressNames, LongNamesAndNamesWithOtherLinks) {
  const std::string stem(250, 'n');
  struct Case {
    std::string name;
    std::string source;
    std::string taken;  // present beside the source
    CompressStatus status;
    std::optional<std::string> reason;
    std::vector<std::string> left;
  };
  const std::string cut = std::string(238, 'n') + " (compressed).mp4";  // 255 bytes
  const std::vector<Case> cases = {
      {"254 bytes beside", stem + ".mov", "", CompressStatus::Done, std::nullopt, {stem + ".mp4"}},
      {"254 bytes in place", stem + ".mp4", "", CompressStatus::Done, std::nullopt, {stem + ".mp4"}},
      {"254 bytes and its name taken", stem + ".mov", stem + ".mp4", CompressStatus::Done, std::nullopt,
       {stem + ".mp4", cut}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    FakeTools tools(h.root() / "tools");
    const fs::path source = sparse_file(h / "Videos" / c.source, 1'000'000, "mine");
    if (!c.taken.empty()) test::write_file(h / "Videos" / c.taken, "theirs");
    const CompressResult r = compress(tools.engine(), source, MediaKind::Video);
    EXPECT_EQ(r.status, c.status) << r.reason.value_or("");
    EXPECT_EQ(r.reason, c.reason);
    std::vector<std::string> left = c.left;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(h / "Videos"), left);
    for (const auto& name : names_in(h / "Videos")) EXPECT_LE(name.size(), 255u);
  }
}

// A file with a second name keeps its data under that name: replacing it
// would free nothing.
TEST(CompressNames, AFileWithOtherLinksIsSkipped) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  const fs::path source = sparse_file(h / "Videos/clip.mov", 1'000'000, "mine");
  fs::create_hard_link(source, h / "Videos/same.mov");
  const CompressResult r = compress(tools.engine(), source, MediaKind::Video);
  EXPECT_EQ(r.status, CompressStatus::Skipped);
  EXPECT_EQ(r.reason, "has other links; nothing would be freed");
  EXPECT_EQ(names_in(h / "Videos"), (std::vector<std::string>{"clip.mov", "same.mov"}));
  EXPECT_TRUE(trash_of(h).empty());
}

// ---- The program killed while its encoder runs --------------------------

// The program is killed outright while ffmpeg encodes: the encoder dies
// with it, and the file it wrote, which had no name yet, goes with them.
TEST(CompressRace, NoEncoderOutlivesAKilledProgram) {
  TempHome h;
  FakeTools tools(h.root() / "tools");
  test::ScopedEnv path("PATH", tools.dir().string() + ":/usr/bin:/bin");
  const fs::path source = sparse_file(h / "Videos/clip.mov", 1'000'000, "mine");
  tools.hold_on("clip.mov");
  // Orphans of this test come back to it, so the encoder's end is seen
  // (and reaped) here whoever its parent was.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  pid_t encoder = -1;
  {
    test::BackgroundProcess program({CLARN_COMPRESS_PROBE, "one", source.string(), "video", "balanced"});
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(tools.dir() / "encoder-pid"); }));
    encoder = static_cast<pid_t>(std::stol(test::read_file(tools.dir() / "encoder-pid")));
    program.stop();  // SIGKILL: nothing of the program runs any more
  }
  const bool ended = test::wait_until(
      [&] { return ::waitpid(encoder, nullptr, WNOHANG) == encoder || ::kill(encoder, 0) != 0; });
  EXPECT_TRUE(ended) << "the encoder outlived the program";
  if (!ended) {
    ::kill(encoder, SIGKILL);
    ::waitpid(encoder, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(names_in(h / "Videos"), (std::vector<std::string>{"clip.mov"}));

  fs::remove(tools.dir() / "hold-clip.mov");
  const CompressResult r = compress(tools.engine(), source, MediaKind::Video);
  EXPECT_EQ(r.status, CompressStatus::Done) << r.reason.value_or("");
  EXPECT_EQ(names_in(h / "Videos"), std::vector<std::string>{"clip.mp4"});
}

}  // namespace
}  // namespace clarn
