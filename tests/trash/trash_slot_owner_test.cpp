// Where the file system gives no locks (an NFS home without its lock
// service), a slot's name says who named it: a process and its start, on a
// boot of a machine, in a pid namespace. A slot is settled only once that
// very process is known to have ended; a number given to another process
// since, or the same number in another sandbox, is never taken for it. And
// only an empty folder of ours is a spare: anything else named like one is
// set aside, named by the listing, and a real spare is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failing_syscalls.h"
#include "system/proc_pid.h"
#include "test_support.h"
#include "trash/expunge.h"
#include "trash/facility.h"
#include "trash/operations.h"
#include "trash/slot_owner.h"
#include "trash_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::arrived_an_hour_ago;
using test::count_files;
using test::FixtureTrash;
using test::no_volumes;
using test::Op;
using test::slots;
using test::snapshot;
using test::spare_slots;

// The real calls on a file system that gives no locks.
TrashSys no_locks() {
  TrashSys sys = no_volumes();
  sys.flock = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  return sys;
}

// A process of this namespace that has ended, its number free again.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

uint64_t monotonic_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

std::string id_of(const SlotOwner& owner) { return owner_text(owner) + "-1"; }

// A Trash holding a.txt, cut on its way out in a slot named `id` (or, with
// `empty`, cut before anything moved into it).
struct CutSlot {
  CutSlot(const test::TempHome& h, const std::string& id, bool empty) : t(h) {
    t.file("a.txt", h / "docs");
    slot = t.dir / kTakenOutFolder / slot_name(SlotState::Taking, id);
    fs::create_directories(slot);
    fs::permissions(slot, fs::perms::owner_all);
    if (empty) return;
    fs::rename(t.files() / "a.txt", slot / "a.txt");
    fs::rename(t.dir / "info/a.txt.trashinfo", slot / "a.txt.trashinfo");
  }
  FixtureTrash t;
  fs::path slot;
};

// Each kind of name, and whether its slot is settled where no lock can
// tell: only when the process that named it is known to have ended.
TEST(TrashNoLocks, ASlotIsSettledOnlyOnceTheVeryProcessThatNamedItEnded) {
  const SlotOwner me = this_process_owner();
  ASSERT_EQ(me.host.size(), 8u);
  const pid_t ended = ended_process();
  // Named on the boot's clock before the live process below started; the
  // wait lets its start, counted in whole clock ticks, fall after it.
  const uint64_t before_it_started = monotonic_ns();
  ::usleep(50'000);
  test::BackgroundProcess running({"sleep", "600"});
  const auto stat = read_pid_stat("/proc", static_cast<uint32_t>(running.pid()));
  ASSERT_TRUE(stat);
  const uint64_t started = stat->start_ticks;
  const std::string now = std::to_string(monotonic_ns());

  auto owner = [&](const std::function<void(SlotOwner&)>& change) {
    SlotOwner o = me;
    change(o);
    return id_of(o);
  };
  const auto live = static_cast<uint64_t>(running.pid());
  struct Case {
    std::string label;
    std::string id;
    bool settled;
    bool empty = false;
  };
  std::vector<Case> cases = {
      {"a process that ended", owner([&](SlotOwner& o) { o.pid = ended, o.start = 1; }), true},
      {"a live process, of the start named", owner([&](SlotOwner& o) { o.pid = live, o.start = started; }), false},
      {"a live process of another start: the number was given again",
       owner([&](SlotOwner& o) { o.pid = live, o.start = started + 1; }), true},
      // A start the name does not know: the live process of that number
      // may be the one.
      {"a live process, its start unknown", owner([&](SlotOwner& o) { o.pid = live, o.start = 0; }), false},
      {"a process that ended, its start unknown", owner([&](SlotOwner& o) { o.pid = ended, o.start = 0; }), true},
      {"this very process, no longer at work in it", id_of(me), true},
      {"another machine's name", owner([&](SlotOwner& o) { o.host = "0badc0de", o.pid = ended; }), false},
      {"another machine's id", owner([&](SlotOwner& o) { o.machine = "0badc0de", o.pid = ended; }), false},
      {"another pid namespace, this process's number and start",
       owner([&](SlotOwner& o) { o.pid_ns = me.pid_ns + 1; }), false},
      {"another pid namespace, a number that ended here",
       owner([&](SlotOwner& o) { o.pid_ns = me.pid_ns + 1, o.pid = ended; }), false},
      {"the older form, a process that ended", me.host + "." + std::to_string(ended) + "-1-" + now, true},
      {"the older form, a live process named since it started", me.host + "." + std::to_string(live) + "-1-" + now,
       false},
      {"the older form, a live process that started after the naming",
       me.host + "." + std::to_string(live) + "-1-" + std::to_string(before_it_started), true},
      {"the older form, another machine", "0badc0de." + std::to_string(ended) + "-1-" + now, false},
      {"the older form, named on an earlier boot",
       me.host + "." + std::to_string(live) + "-1-" + std::to_string(monotonic_ns() + 1'000'000'000'000'000u), true},
      {"the oldest form, naming no machine", std::to_string(ended) + "-1-1", false},
  };
  // An earlier boot of this machine is told apart only where the machine
  // has an id (else another machine of the same name may run it).
  if (me.machine != "0" && me.boot != "0") {
    cases.push_back({"a live process of its start, on an earlier boot",
                     owner([&](SlotOwner& o) { o.boot = "0123456789abcdef", o.pid = live, o.start = started; }), true});
    // A boot the name does not know may be this one, whatever the process.
    cases.push_back({"a process that ended, on a boot the name does not know",
                     owner([&](SlotOwner& o) { o.boot = "0", o.pid = ended, o.start = 1; }), false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + ": " + c.id);
    test::TempHome h;
    CutSlot cut(h, c.id, false);
    finish_taken_out_items(no_locks());
    EXPECT_EQ(fs::exists(cut.t.files() / "a.txt"), c.settled);
    EXPECT_EQ(fs::exists(cut.t.dir / "info/a.txt.trashinfo"), c.settled);
    EXPECT_EQ(fs::exists(cut.slot / "a.txt"), !c.settled);
    EXPECT_EQ(list_trash(no_volumes()).listing.count, c.settled ? 1u : 0u);
  }
  // A slot of the oldest form holding nothing is removed: nothing of
  // anyone's can go with it.
  {
    SCOPED_TRACE("the oldest form, empty");
    test::TempHome h;
    CutSlot cut(h, std::to_string(ended) + "-1-1", true);
    finish_taken_out_items(no_locks());
    EXPECT_FALSE(fs::exists(cut.slot));
    EXPECT_TRUE(fs::exists(cut.t.files() / "a.txt"));
  }
}

// A Put back that could neither move its item home nor back into the
// Trash (an I/O error each way) leaves its slot behind, and the process
// goes on. Without locks, its next Trash action settles that slot: the
// process knows it is no longer at work there.
TEST(TrashNoLocks, ASlotThisProcessLeftBehindIsSettledByItsNextAction) {
  test::TempHome h;
  FixtureTrash t(h);
  t.folder("proj", h / "docs", 5);
  t.file("note.txt", h / "docs");
  fs::create_directories(h / "docs");
  TrashSys failing = no_locks();
  failing.renameat2 = [real = failing.renameat2](int od, const char* op, int nd, const char* np, unsigned f) {
    const fs::path into = fd_path(nd);
    if (test::last_name(op) == "proj" && into.filename() != kTakenOutFolder &&
        into.parent_path().filename() != kTakenOutFolder) {
      errno = EIO;
      return -1;
    }
    return real(od, op, nd, np, f);
  };
  const auto out = test::run_op(Op::Restore, list_trash(no_volumes()).entries, failing);
  ASSERT_EQ(out.report.failures.size(), 1u);
  const auto left = slots(t.dir);
  ASSERT_EQ(left.size(), 1u);
  const auto parsed = parse_slot_name(left[0]);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->id.starts_with(owner_text(this_process_owner()) + "-")) << parsed->id;

  // The next action, on another row.
  const auto next = test::run_op(Op::Delete, list_trash(no_volumes()).entries, no_locks(), "note.txt");
  EXPECT_TRUE(next.report.failures.empty()) << next.report.failures[0].error;
  EXPECT_TRUE(slots(t.dir).empty());
  EXPECT_EQ(count_files(t.files() / "proj"), 5);
  EXPECT_TRUE(fs::exists(t.dir / "info/proj.trashinfo"));
  ASSERT_EQ(next.listing.count, 1u);
  EXPECT_EQ(next.listing.items[0].original_path, (h / "docs/proj").string());
}

// Two copies started in sandboxes of their own are each the first process
// of their pid namespace, under the same number. A slot that one of them
// left behind, cut, is left alone by the other, and by a copy outside
// (where that number is the init process): neither can tell whether the
// copy that named it still runs. The copy outside names its item in the
// Trash view. Each copy runs in a pid namespace made with unshare (as
// root; skipped where that is refused).
//
// Each judgement is made on purpose, never by chance. A namespace's number
// (its inode) is given again once the namespace is gone, so a second
// sandbox would at times get the very number of the first and judge the
// slot as one of its own namespace: the test holds the first namespace
// until it ends, so that the last sandbox always runs in another. The
// judgement within one namespace is made on purpose too: while the first
// copy still works, a second copy joins its sandbox, where /proc shows the
// machine's processes rather than the sandbox's, and must not look the
// slot's process up there.
constexpr const char* kRole = "CLARN_TEST_SANDBOX_ROLE";
// Where the first copy tells its process's number outside the sandbox,
// and learns that it may end.
constexpr const char* kMeet = "CLARN_TEST_SANDBOX_MEET";

fs::path trash_of_this_home() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

TEST(TrashNoLocks, ASlotOfAnotherPidNamespaceIsLeftAlone) {
  if (test::in_test_child()) {
    const TrashSys sys = no_locks();
    const fs::path trash = trash_of_this_home();
    if (std::string(std::getenv(kRole)) == "settle") {
      finish_taken_out_items(sys);
      return;
    }
    // Cut while taking a.txt out: the slot claimed, the item and its
    // record moved in, and the copy gone without letting the slot go.
    Fd trash_fd(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd place(open_private_place(trash_fd.get(), true, sys));
    ASSERT_TRUE(place.ok());
    Slot slot;
    ASSERT_EQ(slot.claim(place.get(), sys), 0);
    ASSERT_EQ(::renameat(AT_FDCWD, (trash / "files/a.txt").c_str(), slot.fd(), "a.txt"), 0);
    ASSERT_EQ(::renameat(AT_FDCWD, (trash / "info/a.txt.trashinfo").c_str(), slot.fd(), "a.txt.trashinfo"), 0);
    // This /proc is the one outside, which shows this process under its
    // number there.
    const fs::path meet = std::getenv(kMeet);
    test::write_file(meet / "pid.part", fs::read_symlink("/proc/self").string());
    fs::rename(meet / "pid.part", meet / "pid");
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(meet / "go"); }));
    std::fflush(nullptr);
    ::_exit(0);
  }
  test::TempHome h;
  FixtureTrash t(h);
  t.file("a.txt", h / "docs");
  const fs::path meet = h.root() / "meet";
  fs::create_directories(meet);
  test::ProcessOptions cut;
  cut.env = {{kRole, "cut"}, {kMeet, meet.string()}};
  auto cutting =
      std::async(std::launch::async, [&] { return test::rerun_test_in_child({"unshare", "--pid", "--fork"}, cut); });
  ASSERT_TRUE(test::wait_until([&] {
    return fs::exists(meet / "pid") || cutting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  test::ProcessOptions settle;
  settle.env = {{kRole, "settle"}};
  Fd first_namespace;
  std::optional<test::ProcessResult> joined;
  if (fs::exists(meet / "pid")) {
    const std::string ns = "/proc/" + test::read_file(meet / "pid") + "/ns/pid";
    first_namespace = Fd(::open(ns.c_str(), O_RDONLY | O_CLOEXEC));
    // A second copy in the first one's sandbox, while the first still runs.
    joined = test::rerun_test_in_child({"nsenter", "--pid=" + ns, "--"}, settle);
    test::write_file(meet / "go", "");
    ASSERT_TRUE(first_namespace.ok()) << ns << ": " << os_error_text(errno);
  }
  const auto r = cutting.get();
  if (r.exit_code != 0 && !fs::exists(t.dir / kTakenOutFolder))
    GTEST_SKIP() << "cannot make a pid namespace here (needs root): " << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto left = slots(t.dir);
  ASSERT_EQ(left.size(), 1u);
  const fs::path slot = t.dir / kTakenOutFolder / left[0];
  ASSERT_TRUE(fs::exists(slot / "a.txt"));
  // The copy was the first process of its namespace.
  const auto parsed = parse_slot_name(left[0]);
  ASSERT_TRUE(parsed);
  const std::string owner = parsed->id.substr(0, parsed->id.find('-'));
  EXPECT_TRUE(owner.ends_with(".1." + owner.substr(owner.rfind('.') + 1))) << owner;
  EXPECT_EQ(owner.find(owner_text(this_process_owner()).substr(0, 8)), 0u);
  // The copy that joined its sandbox left it alone.
  ASSERT_TRUE(joined);
  EXPECT_TRUE(test::child_test_passed(*joined)) << joined->out << joined->err;

  // A copy outside the sandbox, where that number is the init process.
  finish_taken_out_items(no_locks());
  EXPECT_TRUE(fs::exists(slot / "a.txt"));
  // Another sandboxed copy, the first process of its own namespace too.
  const auto other = test::rerun_test_in_child({"unshare", "--pid", "--fork"}, settle);
  EXPECT_TRUE(test::child_test_passed(other)) << other.out << other.err;
  EXPECT_TRUE(fs::exists(slot / "a.txt"));
  EXPECT_TRUE(fs::exists(slot / "a.txt.trashinfo"));
  EXPECT_FALSE(fs::exists(t.files() / "a.txt"));
  // The Trash view names the item, and where it lies.
  const std::vector<TrashNote> named = {{TrashNoteKind::HeldElsewhere, (slot / "a.txt").string(), "a.txt"}};
  EXPECT_EQ(list_trash(no_locks()).listing.notes, named);
}

// Without locks, an item that another copy of the program left in a slot
// of its own (cut short while putting it back, in another sandbox or on
// another machine) stays there for good, as that copy may still be at
// work: the listing names it, by its own name (its bytes) and where it
// lies, and changes nothing; and its record, left in `info`, is no record
// of nothing: Empty Trash keeps it, however old. A slot of a live process
// of this namespace is at work, and one of a process that ended is
// settled: neither is named.
TEST(TrashNoLocks, AnItemAnotherCopyLeftInItsSlotIsNamedAndKeepsItsRecord) {
  const SlotOwner me = this_process_owner();
  const pid_t ended = ended_process();
  test::BackgroundProcess running({"sleep", "600"});
  const auto stat = read_pid_stat("/proc", static_cast<uint32_t>(running.pid()));
  ASSERT_TRUE(stat);
  const auto live = static_cast<uint64_t>(running.pid());
  auto owner = [&](const std::function<void(SlotOwner&)>& change) {
    SlotOwner o = me;
    change(o);
    return owner_text(o);
  };
  struct Case {
    std::string label;
    std::string owner;  // the id of its slots, but for the count
    bool named;
  };
  std::vector<Case> cases = {
      {"another pid namespace", owner([&](SlotOwner& o) { o.pid_ns = me.pid_ns + 1; }), true},
      {"another machine", owner([&](SlotOwner& o) { o.host = "0badc0de", o.pid = ended; }), true},
      {"the oldest form, naming no machine", std::to_string(ended), true},
      {"a live process of this namespace, at work",
       owner([&](SlotOwner& o) { o.pid = live, o.start = stat->start_ticks; }), false},
      {"a process that ended: the next settling brings it back", owner([&](SlotOwner& o) { o.pid = ended; }), false},
  };
  if (me.boot != "0")
    cases.push_back({"a boot the name does not know", owner([&](SlotOwner& o) { o.boot = "0", o.pid = ended; }), true});
  const std::string raw = "caf\xe9.txt";  // a name that is no UTF-8
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + ": " + c.owner);
    test::TempHome h;
    FixtureTrash t(h);
    t.folder("proj", h / "docs", 3);
    t.file(raw, h / "docs");
    t.file("gone.txt", h / "docs");
    fs::remove(t.files() / "gone.txt");
    const fs::path place = t.dir / kTakenOutFolder;
    // Cut while being put back: the folder taken out, its record still in
    // `info`; the file taken out with its record, ready to go home.
    const fs::path taking = place / slot_name(SlotState::Taking, c.owner + "-1");
    const fs::path restoring = place / slot_name(SlotState::Restoring, c.owner + "-2");
    for (const auto& slot : {taking, restoring}) {
      fs::create_directories(slot);
      fs::permissions(slot, fs::perms::owner_all);
    }
    fs::rename(t.files() / "proj", taking / "proj");
    fs::rename(t.files() / raw, restoring / raw);
    fs::rename(t.dir / "info" / (raw + ".trashinfo"), restoring / (raw + ".trashinfo"));

    const std::string before = snapshot(t.dir);
    const TrashListing listing = list_trash(no_locks()).listing;
    EXPECT_EQ(snapshot(t.dir), before) << "the listing changed something";
    EXPECT_EQ(listing.count, 0u);
    std::vector<TrashNote> named;
    if (c.named)
      named = {{TrashNoteKind::HeldElsewhere, (restoring / raw).string(), raw},
               {TrashNoteKind::HeldElsewhere, (taking / "proj").string(), "proj"}};
    EXPECT_EQ(listing.notes, named);
    const std::string text = serialize_trash_listing(listing);
    const std::string proj_note =
        R"({"kind":"heldElsewhere","path":")" + (taking / "proj").string() + R"(","name":"proj"})";
    EXPECT_EQ(text.find(proj_note) != std::string::npos, c.named) << text;
    // Its text for the page: the bytes that are no UTF-8 read as U+FFFD.
    if (c.named) {
      EXPECT_NE(text.find(R"("name":"caf)" "\xEF\xBF\xBD" R"(.txt"})"), std::string::npos) << text;
    }
    // Where the file system gives locks, the slots tell for themselves:
    // one that no copy holds is settled by the next settling, whoever
    // named it, and none is named.
    EXPECT_TRUE(list_trash(no_volumes()).listing.notes.empty());
    EXPECT_EQ(snapshot(t.dir), before) << "the listing changed something";

    // Empty Trash, every record an hour old, on what the settling left.
    finish_taken_out_items(no_locks());
    const auto out = test::run_op(Op::Empty, list_trash(no_locks()).entries, arrived_an_hour_ago(no_locks()));
    EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
    EXPECT_FALSE(fs::exists(t.dir / "info/gone.txt.trashinfo")) << "a record of nothing stays";
    const bool stays = c.named || c.label.starts_with("a live process");
    if (stays) {
      EXPECT_TRUE(fs::exists(t.dir / "info/proj.trashinfo")) << "the record of an item held elsewhere went";
      EXPECT_EQ(count_files(taking / "proj"), 3);
      EXPECT_TRUE(fs::exists(restoring / raw));
      EXPECT_TRUE(fs::exists(restoring / (raw + ".trashinfo")));
      EXPECT_EQ(out.report.done, 0u);
    } else {
      // Back in the Trash, listed, and emptied with it.
      EXPECT_EQ(out.report.done, 2u);
      EXPECT_TRUE(fs::is_empty(t.dir / "info"));
      EXPECT_TRUE(slots(t.dir).empty());
    }
  }
}

// Whatever is found under a spare's name that is not an empty folder of the
// user's of the mode a spare is made with is set aside untouched, named by
// the listing, and never counted: a real spare is made, and Delete for good
// then works on a full volume.
TEST(TrashFullDisk, AnythingElseNamedLikeASpareIsSetAsideAndARealSpareMade) {
  struct Shape {
    const char* label;
    std::function<void(const fs::path& at, const test::TempHome& h)> plant;
    std::string name = "spare-planted";
    bool root_only = false;
  };
  const std::vector<Shape> shapes = {
      {"a file", [](const fs::path& at, const test::TempHome&) { test::write_file(at, "mine"); }},
      {"an empty file", [](const fs::path& at, const test::TempHome&) { test::write_file(at, ""); }},
      {"a link to a folder of the user's",
       [](const fs::path& at, const test::TempHome& h) {
         test::write_file(h / "docs/linked/keep.txt", "keep");
         fs::create_directory_symlink(h / "docs/linked", at);
       }},
      {"a link to an empty folder",
       [](const fs::path& at, const test::TempHome& h) {
         fs::create_directories(h / "empty");
         fs::permissions(h / "empty", fs::perms::owner_all);
         fs::create_directory_symlink(h / "empty", at);
       }},
      {"a link to nowhere", [](const fs::path& at, const test::TempHome& h) { fs::create_symlink(h / "nowhere", at); }},
      {"a named pipe", [](const fs::path& at, const test::TempHome&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a folder holding a file", [](const fs::path& at, const test::TempHome&) { test::write_file(at / "f", "f"); }},
      {"a folder holding an empty folder",
       [](const fs::path& at, const test::TempHome&) { fs::create_directories(at / "inner"); }},
      {"a folder holding a hidden file",
       [](const fs::path& at, const test::TempHome&) { test::write_file(at / ".hidden", "h"); }},
      {"an empty folder open to others",
       [](const fs::path& at, const test::TempHome&) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms(0755));
       }},
      {"an empty folder not writable",
       [](const fs::path& at, const test::TempHome&) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms(0500));
       }},
      {"a file under a name of 255 bytes",
       [](const fs::path& at, const test::TempHome&) { test::write_file(at, "long"); },
       "spare-" + std::string(249, 'x')},
      {"another user's empty folder",
       [](const fs::path& at, const test::TempHome&) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms::owner_all);
         test::chown_tree(at, *test::unprivileged_user());
       },
       "spare-planted", true},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.label);
    if (shape.root_only && (::geteuid() != 0 || !test::unprivileged_user())) {
      std::cout << "skipped '" << shape.label << "': " << test::why_no_unprivileged_user() << "\n";
      continue;
    }
    test::TempHome h;
    FixtureTrash t(h);
    t.folder("proj", h / "docs", 4);
    const fs::path place = t.dir / kTakenOutFolder;
    fs::create_directories(place);
    fs::permissions(place, fs::perms::owner_all);
    shape.plant(place / shape.name, h);
    const std::string before = snapshot(place / shape.name);

    // At start (and after every action) the program makes sure of a spare.
    keep_spare_slots(no_volumes());
    EXPECT_EQ(spare_slots(t.dir), 1u);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(place))
      if (e.path().filename().string().starts_with(kSetAsidePrefix)) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(snapshot(aside[0]), before);
    if (shape.name.size() + kSetAsidePrefix.size() <= 255) {
      EXPECT_EQ(aside[0].filename(), std::string(kSetAsidePrefix) + shape.name);
    }
    const auto notes = list_trash(no_volumes()).listing.notes;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, TrashNoteKind::SetAside);
    EXPECT_EQ(notes[0].path, aside[0].string());

    // The disk then fills up: Delete for good works from the real spare.
    TrashSys full = no_volumes();
    full.mkdirat = [](int, const char*, mode_t) {
      errno = ENOSPC;
      return -1;
    };
    const auto out = test::run_op(Op::Delete, list_trash(full).entries, full);
    EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
    EXPECT_EQ(out.report.done, 1u);
    EXPECT_FALSE(fs::exists(t.files() / "proj"));
    EXPECT_EQ(snapshot(aside[0]), before) << "what was set aside was touched";
    ASSERT_EQ(out.listing.notes.size(), 1u);
    EXPECT_EQ(out.listing.notes[0].path, aside[0].string());
    if (fs::exists(h / "docs/linked")) {
      EXPECT_EQ(test::read_file(h / "docs/linked/keep.txt"), "keep");
    }
  }
}

// The process's umask may take bits of the mode a slot is made with. The
// spares and slots made are given that mode all the same, so that none is
// later taken for something else, set aside and named: the listing names
// nothing, and one real spare is kept.
TEST(TrashFullDisk, SparesAndSlotsAreMadeOfTheirModeWhateverTheUmask) {
  test::TempHome h;
  FixtureTrash t(h);
  t.folder("proj", h / "docs", 3);
  struct Umask {
    mode_t was = ::umask(0277);
    ~Umask() { ::umask(was); }
  } umask;
  const fs::path place = t.dir / kTakenOutFolder;
  auto spare_modes = [&] {
    std::vector<fs::perms> modes;
    for (const auto& e : fs::directory_iterator(place)) modes.push_back(fs::symlink_status(e.path()).permissions());
    return modes;
  };
  keep_spare_slots(no_volumes());
  EXPECT_EQ(spare_modes(), std::vector<fs::perms>{fs::perms::owner_all});
  // A deletion that finds no spare makes its own slot, a spare afterwards.
  for (const auto& e : fs::directory_iterator(place)) fs::remove(e.path());
  const auto out = test::run_op(Op::Delete, list_trash(no_volumes()).entries, no_volumes());
  EXPECT_TRUE(out.report.failures.empty()) << out.report.failures[0].error;
  EXPECT_EQ(out.report.done, 1u);
  EXPECT_TRUE(out.listing.notes.empty());
  keep_spare_slots(no_volumes());
  EXPECT_EQ(spare_modes(), std::vector<fs::perms>{fs::perms::owner_all});
  EXPECT_TRUE(list_trash(no_volumes()).listing.notes.empty());
}

}  // namespace
}  // namespace clarn
