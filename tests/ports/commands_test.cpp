// The ports view's two commands through the dispatcher: list_ports answers
// and stores a fresh listing; stop_port acts only on an id of the stored
// listing, answers the outcome with a fresh listing and stores that one.
#include <gtest/gtest.h>
#include <unistd.h>

#include "../commands/dispatch_harness.h"
#include "listen_socket.h"
#include "listener_fixture.h"
#include "ports/port_entry.h"

namespace clarn {
namespace {

using test::Harness;
using test::IsRejection;
using test::Listener;
using test::ListenerKit;
using test::ListenerOptions;

// The refusal stop_port gives for any id that is not in the stored listing, including when no
// listing has been stored yet.
constexpr const char* kNotListed = "not in the last port listing; refresh and try again";

// Returns the answer body as JSON. A failed answer records a test failure and yields null JSON, so
// later lookups find nothing instead of a parse throwing.
json parsed(const InvokeAnswer& a) {
  EXPECT_TRUE(a.ok) << a.body;
  return a.ok ? json::parse(a.body) : json();
}

// Null when no entry matches both the pid and the port. Callers use a non-null result to show an
// entry is present and a null one to show it is gone.
const json* entry_of(const json& listing, std::uint32_t pid, std::uint16_t port) {
  for (const auto& e : listing) {
    if (e["pid"] == pid && e["port"] == port) return &e;
  }
  return nullptr;
}

// Both keys are always present here; one test sends the object without `force` to check that the
// dispatcher requires it.
std::string stop_args(const std::string& id, bool force) {
  return json{{"id", id}, {"force", force}}.dump();
}

TEST(PortsCommands, StopNeedsAnIdOfTheStoredListing) {
  Harness h;
  // Before any list_ports call there is no stored listing, so every id is refused.
  EXPECT_TRUE(IsRejection(h.call("stop_port", stop_args("1:2:3", false)), kNotListed));
  const auto missing = h.call("stop_port", R"({"id":"1:2:3"})");
  EXPECT_FALSE(missing.ok);
  // rfind at position 0 only checks that the body starts with the message; any further text after
  // it is allowed.
  EXPECT_EQ(missing.body.rfind("invalid args `force` for command `stop_port`", 0), 0u) << missing.body;

  // The socket makes the listing non-empty, so the refusals that follow show that an unknown id
  // fails even when a listing exists.
  test::ListenSocket own("127.0.0.1", 0);
  parsed(h.call("list_ports"));
  EXPECT_TRUE(IsRejection(h.call("stop_port", stop_args("1:2:3", false)), kNotListed));
  // The empty id with force set is refused the same way; force does not bypass the listing check.
  EXPECT_TRUE(IsRejection(h.call("stop_port", stop_args("", true)), kNotListed));
}

TEST(PortsCommands, ListsStoresAndRefusesToStopTheProgramItself) {
  Harness h;
  test::ListenSocket own("127.0.0.1", 0);
  // The harness runs inside the test process, so the socket held here is listed under this pid and
  // is locked as "clarn".
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const json listing = parsed(h.call("list_ports"));
  ASSERT_TRUE(listing.is_array());
  const json* self = entry_of(listing, pid, own.port());
  ASSERT_TRUE(self) << listing;
  EXPECT_EQ((*self)["lock"], "clarn");
  // Both sides go through the same compact dump, so the comparison cannot differ in formatting.
  EXPECT_EQ(dump_compact(to_json(h.state().port_listing->copy())), dump_compact(listing));

  const json answer = parsed(h.call("stop_port", stop_args((*self)["id"], true)));
  // Checking the first key pins the answer's key order as well as its two keys, result and
  // listing.
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer.begin().key(), "result");
  const json& result = answer["result"];
  EXPECT_EQ(result["id"], (*self)["id"]);
  EXPECT_EQ(result["outcome"], "refused");
  EXPECT_EQ(result["lock"], "clarn");
  EXPECT_EQ(result["forced"], true);
  // Even a forced stop is refused, so the port stays taken.
  EXPECT_EQ(result["portFree"], false);
  EXPECT_TRUE(entry_of(answer["listing"], pid, own.port()));
  // The listing stored after stop_port is the fresh listing from the answer, not the one taken
  // before.
  EXPECT_EQ(dump_compact(to_json(h.state().port_listing->copy())), dump_compact(answer["listing"]));
}

TEST(PortsCommands, AProcessThatEndedIsGoneAndLeavesTheListing) {
  Harness h;
  ListenerKit kit;
  Listener server(kit, ListenerOptions("node", {"127.0.0.1:0"}));
  const json listing = parsed(h.call("list_ports"));
  const json* e = entry_of(listing, server.pid(), server.port());
  ASSERT_TRUE(e) << listing;
  const std::string id = (*e)["id"];
  // Reaping removes the process completely, so no zombie keeps its pid when stop_port runs.
  server.kill_and_reap();

  const json answer = parsed(h.call("stop_port", stop_args(id, false)));
  EXPECT_EQ(answer["result"]["outcome"], "gone");
  // A process that is gone carries a null lock.
  EXPECT_EQ(answer["result"]["lock"], nullptr);
  EXPECT_EQ(answer["result"]["portFree"], true);
  EXPECT_FALSE(entry_of(answer["listing"], server.pid(), server.port()));
  // The stored listing is the fresh one, which no longer holds the id.
  EXPECT_TRUE(IsRejection(h.call("stop_port", stop_args(id, false)), kNotListed));
}

TEST(PortsCommands, LockedProcessesSurviveEvenAForcedStop) {
  // A listener owned by another user needs that user's ids; without them this test cannot run.
  const auto user = test::unprivileged_user();
  if (!user) GTEST_SKIP() << test::why_no_unprivileged_user();
  Harness h;
  ListenerKit kit;
  Listener theirs(kit, ListenerOptions("node", {"127.0.0.1:0"}).as(user));
  Listener roots(kit, ListenerOptions("node", {"127.0.0.1:0"}));
  const json listing = parsed(h.call("list_ports"));

  struct Case {
    const Listener& listener;
    const char* lock;
  };
  // Both stops use the listing taken once before the loop, and each is forced yet must be refused
  // with the lock that was listed.
  for (const Case& c : {Case{theirs, "otherUser"}, Case{roots, "system"}}) {
    const json* e = entry_of(listing, c.listener.pid(), c.listener.port());
    ASSERT_TRUE(e) << listing;
    EXPECT_EQ((*e)["lock"], c.lock);
    const json answer = parsed(h.call("stop_port", stop_args((*e)["id"], true)));
    EXPECT_EQ(answer["result"]["outcome"], "refused") << answer;
    EXPECT_EQ(answer["result"]["lock"], c.lock);
    // A refusal caused by a lock carries a null error.
    EXPECT_EQ(answer["result"]["error"], nullptr);
    EXPECT_EQ(answer["result"]["portFree"], false);
    // The process must survive the refused forced stop.
    EXPECT_TRUE(c.listener.running());
  }
}

}  // namespace
}  // namespace clarn
