// The port listing: entries built from a listener group and the process
// facts (locks, texts, JSON form, order), the process table and owner
// names, and fresh listings of real listeners started by the test.
#include "ports/port_entry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <ctime>

#include "fake_proc.h"
#include "listen_socket.h"
#include "listener_fixture.h"
#include "system/proc_pid.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::Listener;
using test::ListenerKit;
using test::ListenerOptions;

// Passed as the program's own pid to build_port_entry; the case table shows that a process with
// this pid gets the "clarn" lock whatever its name or owner.
constexpr std::uint32_t kOwnPid = 4242;

// Every process made here has a nonzero start time (1700000000) and start tick 123, so only cases
// that clear started_at on purpose lose it; the id check below reads back pid, this time and port
// as "700:1700000000:5173".
ProcessFacts facts(std::uint32_t pid, std::string name, std::optional<std::uint32_t> uid) {
  ProcessFacts p;
  p.pid = pid;
  p.name = std::move(name);
  p.uid = uid;
  p.started_at = 1700000000;
  p.start_ticks = 123;
  return p;
}

// Builds one entry from a table holding only this process, a fresh name cache and a group of one
// address on the port, with kOwnPid as the program's pid. A missing entry fails the check here and
// yields a default PortEntry, so the caller's comparisons fail instead of the test reading an
// empty optional.
PortEntry entry_for(const ProcessFacts& p, std::optional<std::uint32_t> own_uid, std::uint16_t port = 3000) {
  ProcessTable table;
  table.processes[p.pid] = p;
  table.own_uid = own_uid;
  UserNameCache users;
  auto e = build_port_entry({p.pid, port, {"127.0.0.1"}}, table, users, kOwnPid);
  EXPECT_TRUE(e.has_value());
  return e.value_or(PortEntry{});
}

// An absent lock becomes the word "null", so "no lock" can sit in the case table beside the lock
// words.
std::string lock_text(const std::optional<PortLock>& lock) {
  return lock ? std::string(port_lock_word(*lock)) : "null";
}

// The cases show the order of the rules: the own pid wins over a docker name and a root owner, the
// engine wins over root and over another user, and a missing owner or start time wins over the
// same-user case. In every case mine is true exactly when the process's uid equals own_uid, so an
// unknown own uid makes nothing mine.
TEST(PortEntry, TheFirstMatchingRuleDecidesTheLock) {
  struct Case {
    const char* why;
    ProcessFacts process;
    std::optional<std::uint32_t> own_uid;
    const char* lock;
    bool mine;
  };
  // A start time of 0 stands for one never read; with a matching owner it still gives "unknown".
  auto started_never = facts(700, "node", 1000);
  started_never.started_at = 0;
  const std::vector<Case> cases = {
      {"the program itself", facts(kOwnPid, "docker-proxy", 0), 0, "clarn", true},
      {"process 1", facts(1, "node", 1000), 1000, "system", true},
      {"process 0", facts(0, "node", 1000), 1000, "system", true},
      {"engine of another user", facts(700, "docker-proxy", 2000), 1000, "docker", false},
      {"engine of root", facts(700, "dockerd", 0), 1000, "docker", false},
      {"root", facts(700, "nginx", 0), 1000, "system", false},
      {"root seen by root", facts(700, "node", 0), 0, "system", true},
      {"init system", facts(700, "systemd-resolved", 1000), 1000, "system", true},
      {"no owner", facts(700, "node", std::nullopt), 1000, "unknown", false},
      {"no start time", started_never, 1000, "unknown", true},
      {"same user", facts(700, "node", 1000), 1000, "null", true},
      {"another user", facts(700, "node", 2000), 1000, "otherUser", false},
      {"own owner unknown", facts(700, "node", 1000), std::nullopt, "otherUser", false},
  };
  // Each case is built on port 3000; the why text names the failing case.
  for (const auto& c : cases) {
    const PortEntry e = entry_for(c.process, c.own_uid);
    EXPECT_EQ(lock_text(e.lock), c.lock) << c.why;
    EXPECT_EQ(e.mine, c.mine) << c.why;
  }
}

TEST(PortEntry, TakesItsTextsFromTheFacts) {
  auto p = facts(700, "node", 0);
  p.args = {"node", "server.js", "--port", "3000"};
  p.exe = "/usr/bin/node";
  p.cwd = "/srv/app";
  p.memory = 52428800;
  // Port 5173 makes the kind Vite although the arguments name no vite, and uid 0 shows as the user
  // "root".
  PortEntry e = entry_for(p, 0, 5173);
  EXPECT_EQ(e.id, "700:1700000000:5173");
  EXPECT_EQ(e.command, "node server.js --port 3000");
  EXPECT_EQ(e.cwd, "/srv/app");
  EXPECT_EQ(e.user, "root");
  EXPECT_EQ(e.kind, ServerKind::Vite);
  EXPECT_EQ(e.memory, 52428800u);
  EXPECT_EQ(e.start_ticks, 123u);

  // Without arguments the command falls back to the executable path, and without both to the
  // process name.
  p.args.clear();
  EXPECT_EQ(entry_for(p, 0).command, "/usr/bin/node");
  p.exe.reset();
  EXPECT_EQ(entry_for(p, 0).command, "node");

  // The root directory, an empty path and no path all leave cwd empty.
  for (const std::optional<std::string>& cwd : {std::optional<std::string>("/"), std::optional<std::string>(""),
                                                 std::optional<std::string>()}) {
    p.cwd = cwd;
    EXPECT_EQ(entry_for(p, 0).cwd, std::nullopt) << cwd.value_or("(none)");
  }

  // A uid without an account shows its digits; no uid shows nothing.
  EXPECT_EQ(entry_for(facts(700, "node", 3999999999u), 0).user, "3999999999");
  EXPECT_EQ(entry_for(facts(700, "node", std::nullopt), 0).user, std::nullopt);

  // An empty table holds no facts for pid 9, so no entry is built for its listener.
  ProcessTable empty;
  UserNameCache users;
  EXPECT_FALSE(build_port_entry({9, 80, {"0.0.0.0"}}, empty, users, kOwnPid));
}

// The expected string pins the key order of the JSON form, and shows that an unset cwd and user
// are written as null rather than left out.
TEST(PortEntry, WritesItsKeysInOrder) {
  PortEntry e;
  e.id = "700:1700000000:8080";
  e.port = 8080;
  e.address = "0.0.0.0";
  e.addresses = {"0.0.0.0", "::"};
  e.pid = 700;
  e.name = "docker-proxy";
  e.command = "docker-proxy -proto tcp";
  e.mine = false;
  e.started_at = 1700000000;
  e.memory = 4096;
  e.kind = ServerKind::Docker;
  e.lock = PortLock::Docker;
  e.containers = {"web"};
  EXPECT_EQ(dump_compact(to_json(e)),
            R"({"id":"700:1700000000:8080","port":8080,"address":"0.0.0.0","addresses":["0.0.0.0","::"],)"
            R"("pid":700,"name":"docker-proxy","command":"docker-proxy -proto tcp","cwd":null,"user":null,)"
            R"("mine":false,"startedAt":1700000000,"memory":4096,"kind":"docker","lock":"docker",)"
            R"("containers":["web"]})");
  // A reset lock is also written as null, while a set cwd and user write their values.
  e.lock.reset();
  e.cwd = "/srv";
  e.user = "ana";
  const json j = to_json(e);
  EXPECT_EQ(j["lock"], nullptr);
  EXPECT_EQ(j["cwd"], "/srv");
  EXPECT_EQ(j["user"], "ana");
  // An empty listing gives an empty array.
  EXPECT_EQ(dump_compact(to_json(std::vector<PortEntry>{})), "[]");
}

TEST(PortEntry, SortsStoppableAndContainerEntriesFirstThenByPortAndPid) {
  // Only port, pid and lock matter to the order; the id "pid:port" lets the result be read back.
  auto make = [](std::uint16_t port, std::uint32_t pid, std::optional<PortLock> lock) {
    PortEntry e;
    e.port = port, e.pid = pid, e.lock = lock;
    e.id = std::to_string(pid) + ":" + std::to_string(port);
    return e;
  };
  std::vector<PortEntry> entries = {
      make(3000, 9, PortLock::OtherUser), make(8080, 5, std::nullopt), make(5432, 7, PortLock::Docker),
      make(3000, 4, std::nullopt),        make(3000, 2, std::nullopt), make(80, 1, PortLock::System),
      make(22, 50, PortLock::Unknown),
  };
  sort_port_entries(entries);
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  // Entries with no lock or the Docker lock come first, then those with any other lock, each group
  // by port and then pid: 3000 from pids 2 and 4, 5432, 8080, then 22 (Unknown), 80 (System), 3000
  // (OtherUser). Port 22 trails 8080 only because of its lock.
  EXPECT_EQ(ids, (std::vector<std::string>{"2:3000", "4:3000", "7:5432", "5:8080", "50:22", "1:80", "9:3000"}));
}

// The cache is keyed by the uid's text and also keeps failed lookups, as empty values.
TEST(UserNames, LooksEachUidUpOnceAndFallsBackToDigits) {
  UserNameCache cache;
  EXPECT_EQ(lookup_user_name("0", cache), "root");
  // Overwriting the cached value shows the cache is read before any account lookup.
  cache["0"] = "cached";
  EXPECT_EQ(lookup_user_name("0", cache), "cached");
  // 3999999999 fits in 32 bits but has no account here, so its digits come back.
  EXPECT_EQ(lookup_user_name("3999999999", cache), "3999999999");
  // Text that is not a number, and 4294967296, one more than the largest 32-bit value, give no
  // name at all.
  EXPECT_EQ(lookup_user_name("abc", cache), std::nullopt);
  EXPECT_EQ(lookup_user_name("4294967296", cache), std::nullopt);
  // All four texts are kept, the two rejected ones with an empty value, so a second lookup of them
  // is answered from the cache.
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.at("abc"), std::nullopt);
}

// The listener starts between two clock readings so its start time can be bounded; the second one
// is killed and reaped before the table is read.
TEST(ProcessTable, ReadsTheFactsOfLiveProcessesOnly) {
  ListenerKit kit;
  test::TempDir work;
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  Listener child(kit, ListenerOptions("node", {"127.0.0.1:0", "serve"}).in(work.path()));
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));
  Listener gone(kit, ListenerOptions("python3", {"127.0.0.1:0"}));
  gone.kill_and_reap();

  const auto own = static_cast<std::uint32_t>(::getpid());
  // The child's pid is asked twice and this process's pid not at all; the table holds the child
  // once, nothing for the reaped pid, and this process as well, with own_uid set to its uid.
  const ProcessTable table = read_process_table({child.pid(), gone.pid(), child.pid()}, own);
  EXPECT_EQ(table.processes.size(), 2u);
  EXPECT_EQ(table.own_uid, ::getuid());
  ASSERT_TRUE(table.find(own));
  EXPECT_FALSE(table.find(gone.pid()));
  const ProcessFacts* p = table.find(child.pid());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "node");
  // The listener is launched as kit.program("node"), which resolves to the kit's
  // clarn-port-listener binary, so name and first argument follow the launch name while exe is the
  // canonical binary path.
  EXPECT_EQ(p->args, (std::vector<std::string>{kit.program("node").string(), "127.0.0.1:0", "serve"}));
  EXPECT_EQ(p->exe, fs::canonical(kit.folder() / "clarn-port-listener").string());
  EXPECT_EQ(p->cwd, fs::canonical(work.path()).string());
  EXPECT_EQ(p->uid, ::getuid());
  EXPECT_GT(p->memory, 0u);
  EXPECT_GT(p->start_ticks, 0u);
  // The start time comes from the boot time and the start tick, both cut
  // to whole seconds.
  EXPECT_GE(p->started_at + 2, before);
  EXPECT_LE(p->started_at, after + 2);
}

// The name of a listed process is the one the health view shows: a command
// name that fills the kernel's 15 bytes is completed from the command line
// or the executable; a shorter one stays.
TEST(ProcessTable, NamesProcessesInFull) {
  // The fake /proc gives each pid its own command name: pids 10, 12 and 13 fill the 15 bytes, pid
  // 11's 14 bytes do not. Pid 10 is completed from its first argument, pid 12 from its executable
  // because its first argument is python3, and pid 13 keeps its 15 bytes since neither python3 nor
  // python3.11 begins with them.
  test::FakeProc proc;
  // The btime line is the boot time that start times are counted from.
  proc.write("stat", "cpu  0 0 0 0 0 0 0 0 0 0\nbtime 1700000000\n");
  proc.write_pid({.pid = 10, .comm = "WebKitNetworkPr", .start_ticks = 5,
                  .args = {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess", "3", "9"}});
  proc.write_pid({.pid = 11, .comm = "gnome-software", .start_ticks = 5,
                  .args = {"/usr/bin/gnome-software-service"}});
  proc.write_pid({.pid = 12, .comm = "jupyter-noteboo", .start_ticks = 5, .args = {"python3", "-m", "jupyter"},
                  .exe = "/opt/py/bin/jupyter-notebook"});
  proc.write_pid({.pid = 13, .comm = "my-long-worker-", .start_ticks = 5, .args = {"python3", "w.py"},
                  .exe = "/usr/bin/python3.11"});
  const ProcessTable table = read_process_table({10, 11, 12, 13}, kOwnPid, proc.root());
  struct Case {
    std::uint32_t pid;
    const char* name;
  } cases[] = {{10, "WebKitNetworkProcess"}, {11, "gnome-software"}, {12, "jupyter-notebook"}, {13, "my-long-worker-"}};
  UserNameCache users;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessFacts* p = table.find(c.pid);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, c.name);
    // The entry takes its name from the table, so both must show the full name.
    const auto entry = build_port_entry({c.pid, 8080, {"127.0.0.1"}}, table, users, kOwnPid);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, c.name);
  }
}

// Returns a pointer into listing, valid only while that vector lives unchanged; nullptr when no
// entry has this pid and port.
const PortEntry* find_entry(const std::vector<PortEntry>& listing, std::uint32_t pid, std::uint16_t port) {
  for (const auto& e : listing) {
    if (e.pid == pid && e.port == port) return &e;
  }
  return nullptr;
}

// A real listener started through a link whose name is longer than the
// kernel keeps is listed under the link's whole name.
TEST(ListDevServers, NamesARealListenerInFull) {
  ListenerKit kit;
  const std::string long_name = "a-dev-server-with-a-long-name";
  // The process is started under the link's name, while the executable stays the myserver program.
  fs::create_symlink(kit.program("myserver"), kit.folder() / long_name);
  Listener server(kit, ListenerOptions(long_name, {"127.0.0.1:0"}));
  const auto dir = PidDir::open("/proc", server.pid());
  ASSERT_TRUE(dir);
  // This proves the kernel really cut the name, so the listing's full name must have been
  // completed rather than read as is.
  ASSERT_EQ(dir->stat()->comm, long_name.substr(0, kCommBytes));  // what the kernel keeps
  const auto listing = list_dev_servers();
  const PortEntry* e = find_entry(listing, server.pid(), server.port());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, long_name);
}

TEST(ListDevServers, DescribesRealListeners) {
  ListenerKit kit;
  Listener vite(kit, ListenerOptions("node", {"node_modules/.bin/vite", "127.0.0.1:0", "[::1]:="}));
  Listener python(kit, ListenerOptions("python3", {"0.0.0.0:0", "[::]:=", "127.0.0.1:0"}));
  Listener plain(kit, ListenerOptions("myserver", {"127.0.0.1:0"}));
  // A socket held by this test process itself, which the listing treats as the program.
  test::ListenSocket own("127.0.0.1", 0);

  const auto listing = list_dev_servers();
  const PortEntry* v = find_entry(listing, vite.pid(), vite.port());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, ServerKind::Vite);
  EXPECT_EQ(v->name, "node");
  EXPECT_EQ(v->address, "127.0.0.1");
  // Both listeners of one process on one port form a single entry whose address is the first of
  // its addresses.
  EXPECT_EQ(v->addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
  // The id joins pid, start second and port with colons.
  EXPECT_EQ(v->id, std::to_string(vite.pid()) + ":" + std::to_string(v->started_at) + ":" +
                       std::to_string(vite.port()));
  EXPECT_TRUE(v->mine);
  // As root every process of the user is one of the system's.
  EXPECT_EQ(lock_text(v->lock), ::getuid() == 0 ? "system" : "null");

  // One process on two ports gives two entries; both wildcards one entry.
  const PortEntry* wild = find_entry(listing, python.pid(), python.port(0));
  // port(0) is the wildcard listener's port and port(2) that of 127.0.0.1.
  const PortEntry* local = find_entry(listing, python.pid(), python.port(2));
  ASSERT_TRUE(wild && local);
  EXPECT_NE(wild->id, local->id);
  EXPECT_EQ(wild->kind, ServerKind::Python);
  EXPECT_EQ(wild->address, "0.0.0.0");
  EXPECT_EQ(wild->addresses, (std::vector<std::string>{"0.0.0.0", "::"}));

  const PortEntry* other = find_entry(listing, plain.pid(), plain.port());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, ServerKind::Other);

  const PortEntry* self = find_entry(listing, static_cast<std::uint32_t>(::getpid()), own.port());
  ASSERT_TRUE(self);
  // The process that runs the listing gets the "clarn" lock and counts as mine.
  EXPECT_EQ(lock_text(self->lock), "clarn");
  EXPECT_TRUE(self->mine);

  // The listing is in its order.
  auto sorted = listing;
  // Sorting a copy changes nothing, which shows list_dev_servers returns its entries already in
  // sort_port_entries order.
  sort_port_entries(sorted);
  EXPECT_EQ(sorted, listing);

  // A listener that has ended is missing from the next listing.
  plain.kill_and_reap();
  EXPECT_FALSE(find_entry(list_dev_servers(), plain.pid(), plain.port()));
}

// Skipped when no unprivileged user exists; its uid is the pair's first member, as the getpwuid
// call shows.
TEST(ListDevServers, AnotherUsersProcessIsLockedAndNamed) {
  const auto user = test::unprivileged_user();
  if (!user) GTEST_SKIP() << test::why_no_unprivileged_user();
  ListenerKit kit;
  Listener theirs(kit, ListenerOptions("node", {"127.0.0.1:0"}).as(user));
  const auto listing = list_dev_servers();
  const PortEntry* e = find_entry(listing, theirs.pid(), theirs.port());
  ASSERT_TRUE(e);
  EXPECT_EQ(lock_text(e->lock), "otherUser");
  EXPECT_FALSE(e->mine);
  passwd* pw = ::getpwuid(user->first);
  // The expected user follows lookup_user_name's rule: the account name, else the uid's digits.
  EXPECT_EQ(e->user, pw ? std::string(pw->pw_name) : std::to_string(user->first));
}

// The listing is taken by the probe's list command run as the unprivileged user and parsed from
// its JSON output.
TEST(ListDevServers, SeenByAnUnprivilegedUser) {
  const auto user = test::unprivileged_user();
  if (!user) GTEST_SKIP() << test::why_no_unprivileged_user();
  ListenerKit kit;
  Listener roots(kit, ListenerOptions("node", {"127.0.0.1:0"}));
  Listener theirs(kit, ListenerOptions("node", {"127.0.0.1:0"}).as(user));
  auto argv = test::as_user_prefix(*user);
  argv.insert(argv.end(), {kit.probe().string(), "list"});
  const auto run = test::run_process(argv);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json listing = json::parse(run.out);
  const json* mine = nullptr;
  for (const auto& e : listing) {
    // Root's descriptors cannot be read by this user: its socket has no
    // visible holder and is not listed.
    EXPECT_NE(e["pid"], roots.pid());
    if (e["pid"] == theirs.pid()) mine = &e;
  }
  ASSERT_TRUE(mine) << run.out;
  // Seen by its owner, that user's own listener has no lock and is mine.
  EXPECT_EQ((*mine)["lock"], nullptr);
  EXPECT_EQ((*mine)["mine"], true);
}

// The listing of a process tree of the test's own: whether the machine
// runs a container engine (another user's, or another copy of this test's
// stand-in) plays no part.
TEST(ListDevServers, NamesContainersOnlyWhenTheEngineListens) {
  // A fake docker on PATH leaves a marker file when run and prints one container named web bound
  // to 8080, so the test sees both whether docker was asked and how containers join entries.
  test::TempDir bin;
  const fs::path asked = bin / "asked";
  test::write_script(bin / "docker", "#!/bin/sh\ntouch '" + asked.string() +
                                         "'\nprintf 'web\\t0.0.0.0:8080->80/tcp\\n'\n");
  // PATH is restored when the scope ends; an unset PATH falls back to /usr/bin:/bin.
  test::ScopedEnv path("PATH", bin.path().string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));

  test::FakeProc proc;
  proc.write("stat", "cpu  1 2 3 4\nbtime 1700000000\n");
  const std::string heading =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  // Each line is a socket in the listening state (0A in the kernel's TCP table) whose inode field
  // links it to a holder.
  auto listening = [](const char* local, const char* inode) {
    return std::string("   0: ") + local + " 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000        0 " +
           inode + " 1 0000000000000000 100 0 0 10 0\n";
  };
  // node on 127.0.0.1:3000, docker-proxy on 0.0.0.0:8080.
  proc.write("net/tcp", heading + listening("0100007F:0BB8", "501") + listening("00000000:1F90", "502"));
  // A process holds a socket when one of its fd links reads socket:[inode]; inode 502 has no
  // holder yet.
  auto holds = [&](std::uint32_t pid, const char* inode) {
    fs::create_directories(proc.root() / std::to_string(pid) / "fd");
    fs::create_symlink(std::string("socket:[") + inode + "]", proc.root() / std::to_string(pid) / "fd" / "3");
  };
  proc.write_pid({.pid = 300, .comm = "node", .start_ticks = 500, .args = {"node", "server.js"}});
  holds(300, "501");

  // Only node holds a socket, so the unheld 8080 socket is not listed and docker is never run.
  auto listing = list_dev_servers(proc.root());
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].pid, 300u);
  EXPECT_EQ(listing[0].kind, ServerKind::Node);
  EXPECT_FALSE(fs::exists(asked)) << "docker ran without a docker entry";

  // Once a root-owned docker-proxy holds 8080, docker is asked, its container is matched to that
  // port, and the entry gets the docker kind and lock.
  proc.write_pid({.pid = 400, .comm = "docker-proxy", .start_ticks = 600, .uid = 0, .args = {"docker-proxy"}});
  holds(400, "502");
  listing = list_dev_servers(proc.root());
  const PortEntry* e = find_entry(listing, 400, 8080);
  ASSERT_TRUE(e);
  EXPECT_TRUE(fs::exists(asked));
  EXPECT_EQ(e->kind, ServerKind::Docker);
  EXPECT_EQ(lock_text(e->lock), "docker");
  EXPECT_EQ(e->containers, (std::vector<std::string>{"web"}));
  ASSERT_TRUE(find_entry(listing, 300, 3000));
  // The node entry on port 3000 gets no container, as the fake docker names only 8080.
  EXPECT_TRUE(find_entry(listing, 300, 3000)->containers.empty());
}

}  // namespace
}  // namespace clarn
