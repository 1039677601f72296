// The listening sockets: the kernel's TCP table lines, the address texts,
// descriptor links, the grouping and order, a fake /proc tree and the
// machine's own /proc with sockets this test holds.
#include "ports/listening_sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "listen_socket.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::ListenSocket;
using test::TempDir;
using test::write_file;

// Every table built here starts with this heading, because the parser treats the first line as
// headings and skips it.
constexpr std::string_view kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One table line as the kernel writes it, with the fields the parser reads
// given and the rest filled in.
std::string line(std::string_view local, std::string_view state = "0A", std::string_view uid = "1000",
                 std::string_view inode = "4711") {
  // The fields are slot, local address, remote address, state, queues, timer, retransmits, uid,
  // timeout, inode and seven trailing fields. The default state "0A" is the one the parser lists.
  return "   0: " + std::string(local) + " 00000000:0000 " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000 " + std::string(uid) + "        0 " + std::string(inode) +
         " 1 0000000000000000 100 0 0 10 0\n";
}

// The kernel's form of an IPv6 address: four 32-bit words in host order.
std::string kernel_hex6(const char* text) {
  // Each 32-bit word is written with its bytes reversed. For "::1", the last word's bytes 00 00 00
  // 01 become "01000000", which gives the thirty-two digits the tests use for ::1.
  std::uint8_t b[16];
  EXPECT_EQ(::inet_pton(AF_INET6, text, b), 1) << text;
  std::string hex;
  char buf[9];
  for (int w = 0; w < 4; ++w) {
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", b[w * 4 + 3], b[w * 4 + 2], b[w * 4 + 1], b[w * 4]);
    hex += buf;
  }
  return hex;
}

TEST(TcpTable, ReadsTheListeningLinesOfBothFamilies) {
  const std::string text = std::string(kHeading) + line("0100007F:1F90", "0A", "1000", "11") +
                           line("00000000000000000000000001000000:0BB8", "0A", "0", "12") +
                           line("00000000000000000000000000000000:1F90", "0A", "0", "13") +
                           line("0000000000000000FFFF00000100007F:1f90", "0A", "0", "14") +
                           line("0500A8C0:0050", "0A", "1000", "15");
  // Entries keep table order, and a mapped address stays in IPv6 text. The port's hex may be lower
  // case, as 1f90 shows, although the state may not.
  const std::vector<TcpTableEntry> expected = {
      {"127.0.0.1", 11, 8080}, {"::1", 12, 3000}, {"::", 13, 8080}, {"::ffff:127.0.0.1", 14, 8080},
      {"192.168.0.5", 15, 80}};
  EXPECT_EQ(parse_proc_net_tcp(text), expected);
}

TEST(TcpTable, SkipsEveryMalformedOrNonListeningLine) {
  struct Case {
    const char* why;
    std::string line;
  };
  // The state must be exactly "0A", and the port and inode must be non-zero. The address must have
  // exactly 8 or 32 hex digits and the port at most four. The uid must be a decimal that fits 32
  // bits. The nine-field line stops before the inode.
  const std::vector<Case> cases = {
      {"established", line("0100007F:1F90", "01")},
      {"state in lower case", line("0100007F:1F90", "0a")},
      {"port 0", line("0100007F:0000")},
      {"inode 0", line("0100007F:1F90", "0A", "1000", "0")},
      {"inode not decimal", line("0100007F:1F90", "0A", "1000", "12x")},
      {"inode negative", line("0100007F:1F90", "0A", "1000", "-5")},
      {"inode beyond 64 bits", line("0100007F:1F90", "0A", "1000", "18446744073709551616")},
      {"uid not decimal", line("0100007F:1F90", "0A", "abc")},
      {"uid beyond 32 bits", line("0100007F:1F90", "0A", "4294967296")},
      {"no colon", line("0100007F1F90")},
      {"seven address digits", line("100007F:1F90")},
      {"sixteen address digits", line("000000000100007F:1F90")},
      {"address not hexadecimal", line("0100007G:1F90")},
      {"port beyond 16 bits", line("0100007F:10000")},
      {"port not hexadecimal", line("0100007F:1F9Z")},
      {"empty port", line("0100007F:")},
      {"nine fields", "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 0\n"},
      {"blank line", "\n"},
  };
  // Each case follows the heading, so an empty result means the line itself was dropped.
  for (const auto& c : cases) {
    EXPECT_TRUE(parse_proc_net_tcp(std::string(kHeading) + c.line).empty()) << c.why;
  }
}

TEST(TcpTable, TakesTheFirstLineAsHeadingsAndCopesWithCarriageReturns) {
  // A heading line is skipped even when it would parse.
  EXPECT_TRUE(parse_proc_net_tcp(line("0100007F:1F90")).empty());
  std::string crlf = std::string(kHeading) + line("0100007F:1F90");
  // The carriage return is placed just before the final line feed, after the last field. The line
  // still parses, with the default inode 4711.
  crlf.insert(crlf.size() - 1, "\r");
  EXPECT_EQ(parse_proc_net_tcp(crlf), (std::vector<TcpTableEntry>{{"127.0.0.1", 4711, 8080}}));
  // Empty text has neither a heading nor entries.
  EXPECT_TRUE(parse_proc_net_tcp("").empty());
  // The last line may lack its line feed.
  std::string cut = std::string(kHeading) + line("0100007F:1F90");
  // This removes the final line feed.
  cut.pop_back();
  EXPECT_EQ(parse_proc_net_tcp(cut).size(), 1u);
}

TEST(TcpTable, WritesIpv6InTheRfc5952Form) {
  struct Case {
    const char* address;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"::1", "::1"},
      {"::", "::"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      // The first of two equally long runs is the one shortened.
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      // The longest run wins over an earlier shorter one.
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      // A single zero group is written as 0, never as "::".
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"fe80::abcd:ef01", "fe80::abcd:ef01"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:0:1:0:0:0:0:0", "0:0:1::"},
      {"FFFF:ABCD:0:0:0:0:0:0", "ffff:abcd::"},
      {"::ffff:192.168.1.5", "::ffff:192.168.1.5"},
      // IPv4-compatible and other embedded forms stay hexadecimal.
      {"::1.2.3.4", "::102:304"},
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
  };
  // Every address goes through kernel_hex6 with port 0050, so only the address text varies between
  // cases.
  for (const auto& c : cases) {
    const auto entries = parse_proc_net_tcp(std::string(kHeading) + line(kernel_hex6(c.address) + ":0050"));
    ASSERT_EQ(entries.size(), 1u) << c.address;
    EXPECT_EQ(entries[0].address, c.text) << c.address;
  }
}

// Only a decimal inside "socket:[" and "]" is accepted, with at most one leading plus.
// 18446744073709551615 is the largest 64-bit value, and one more is refused.
TEST(SocketInode, ReadsOnlySocketLinks) {
  struct Case {
    const char* target;
    std::optional<std::uint64_t> inode;
  };
  const std::vector<Case> cases = {
      {"socket:[4711]", 4711},
      {"socket:[+4711]", 4711},
      {"socket:[18446744073709551615]", 18446744073709551615ull},
      {"socket:[18446744073709551616]", std::nullopt},
      {"socket:[]", std::nullopt},
      {"socket:[47a]", std::nullopt},
      {"socket:[-1]", std::nullopt},
      {"socket:[++1]", std::nullopt},
      {"socket:[ 1]", std::nullopt},
      {"socket:[1", std::nullopt},
      {"pipe:[4711]", std::nullopt},
      {"/dev/null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_socket_inode(c.target), c.inode) << c.target;
}

TEST(AddressOrder, RanksLoopbackThenSpecificThenWildcard) {
  struct Case {
    const char* address;
    int rank;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0", 2}, {"::", 2},  {"*", 2},          {"127.0.0.1", 0}, {"127.5.5.5", 0}, {"localhost", 0},
      {"::1", 0},     {"::ffff:127.0.0.1", 0},       {"127.", 0}, {"127", 1},      {"192.168.1.5", 1}, {"", 1},
      {"::ffff:127.0.0.2", 1},                       {"fe80::1", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(bind_scope_rank(c.address), c.rank) << c.address;
}

TEST(GroupListeners, GroupsByProcessAndPortWithTheMostLocalAddressFirst) {
  const std::vector<ListeningSocket> sockets = {
      {"::", 20, 8080},          {"0.0.0.0", 20, 8080},  // one process, both wildcards
      {"192.168.1.5", 10, 3000}, {"::1", 10, 3000},      {"127.0.0.1", 10, 3000},
      {"127.0.0.1", 10, 3000},  // the same address twice (port reuse)
      {"127.0.0.1", 10, 80},     {"0.0.0.0", 7, 5173},   {"0.0.0.0", 9, 5173},  // a socket shared after fork
  };
  const std::vector<ListenerGroup> expected = {
      {7, 5173, {"0.0.0.0"}},
      {9, 5173, {"0.0.0.0"}},
      {10, 80, {"127.0.0.1"}},
      {10, 3000, {"127.0.0.1", "::1", "192.168.1.5"}},
      {20, 8080, {"0.0.0.0", "::"}},
  };
  EXPECT_EQ(group_listeners(sockets), expected);
  // No sockets give no groups.
  EXPECT_TRUE(group_listeners({}).empty());
}

TEST(GroupListeners, OrdersAddressesOfOneScopeByteByByte) {
  const auto groups = group_listeners({{"10.0.0.2", 1, 1}, {"10.0.0.10", 1, 1}, {"10.0.0.1", 1, 1}, {"10.0.0", 1, 1}});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].addresses, (std::vector<std::string>{"10.0.0", "10.0.0.1", "10.0.0.10", "10.0.0.2"}));
}

// A fake /proc: the two tables and process folders whose descriptor links
// name sockets.
class FakeProc {
 public:
  void table(const std::string& name, const std::string& lines) {
    // The heading is added here, so callers pass only the table lines.
    write_file(dir_ / "net" / name, std::string(kHeading) + lines);
  }
  void descriptor(const std::string& pid, int fd, const std::string& target) {
    fs::create_directories(dir_ / pid / "fd");
    // The link target need not exist; only the link's text is read.
    fs::create_symlink(target, dir_ / pid / "fd" / std::to_string(fd));
  }
  const fs::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

TEST(ReadListeningSockets, MatchesTableInodesToTheProcessesHoldingThem) {
  FakeProc proc;
  proc.table("tcp", line("0100007F:1F90", "0A", "0", "100") +   // held by 30 and 12
                        line("00000000:0BB8", "0A", "0", "101") +  // held by nobody readable
                        line("0100007F:0050", "01", "0", "102"));  // established
  proc.table("tcp6", line("00000000000000000000000001000000:1F90", "0A", "0", "200"));
  proc.descriptor("30", 3, "socket:[100]");
  proc.descriptor("30", 4, "socket:[100]");  // the same socket twice in one process
  proc.descriptor("12", 0, "/dev/null");
  proc.descriptor("12", 5, "socket:[100]");
  proc.descriptor("12", 6, "socket:[200]");
  proc.descriptor("12", 7, "socket:[102]");
  proc.descriptor("self", 3, "socket:[200]");  // not a process number
  proc.descriptor("4294967296", 3, "socket:[200]");
  fs::create_directories(proc.root() / "44");  // a process without a readable fd folder
  // Inode 101 has no holder and inode 102 is not listening, so neither appears. Pid 30's two
  // descriptors for one socket give a single entry, and the folders "self", "4294967296" and "44"
  // add nothing. The expected order lists the IPv4 socket's holders first, by pid, and then the
  // IPv6 socket.
  const std::vector<ListeningSocket> expected = {
      {"127.0.0.1", 12, 8080}, {"127.0.0.1", 30, 8080}, {"::1", 12, 8080}};
  EXPECT_EQ(read_listening_sockets(proc.root()), expected);
}

TEST(ReadListeningSockets, CopesWithMissingOrUnreadableTables) {
  // A missing tcp6 table is no error.
  FakeProc ipv4_only;
  ipv4_only.table("tcp", line("0100007F:1F90", "0A", "0", "100"));
  ipv4_only.descriptor("5", 3, "socket:[100]");
  EXPECT_EQ(read_listening_sockets(ipv4_only.root()), (std::vector<ListeningSocket>{{"127.0.0.1", 5, 8080}}));

  FakeProc bad_text;
  // Bytes that are not valid UTF-8 are appended to an otherwise valid table.
  bad_text.table("tcp", line("0100007F:1F90", "0A", "0", "100") + "\xff\xfe\n");
  bad_text.table("tcp6", line("00000000000000000000000001000000:1F90", "0A", "0", "200"));
  bad_text.descriptor("5", 3, "socket:[100]");
  bad_text.descriptor("5", 4, "socket:[200]");
  // A table that is not UTF-8 contributes nothing; the other still counts.
  EXPECT_EQ(read_listening_sockets(bad_text.root()), (std::vector<ListeningSocket>{{"::1", 5, 8080}}));

  // A root without tables, and a root that does not exist, both give an empty result rather than a
  // failure.
  TempDir empty;
  EXPECT_TRUE(read_listening_sockets(empty.path()).empty());
  EXPECT_TRUE(read_listening_sockets(empty / "missing").empty());
  EXPECT_TRUE(read_tcp_tables(empty.path()).empty());
}

TEST(ReadListeningSockets, FindsTheSocketsThisProcessHolds) {
  ListenSocket v4("127.0.0.1", 0);
  ListenSocket v6("::1", 0);
  ListenSocket wildcard4("0.0.0.0", 0);
  ListenSocket wildcard6("::", wildcard4.port());
  const auto pid = static_cast<std::uint32_t>(::getpid());

  // The machine's /proc lists this process's descriptors, which link to the four sockets opened
  // above.
  const auto groups = group_listeners(read_listening_sockets("/proc"));
  auto group_of = [&](std::uint16_t port) -> std::vector<std::string> {
    for (const auto& g : groups) {
      if (g.pid == pid && g.port == port) return g.addresses;
    }
    return {};
  };
  EXPECT_EQ(group_of(v4.port()), (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(group_of(v6.port()), (std::vector<std::string>{"::1"}));
  EXPECT_EQ(group_of(wildcard4.port()), (std::vector<std::string>{"0.0.0.0", "::"}));

  // A closed socket is gone from the next reading.
  v4.close();
  // Closing v4 removes its socket from the kernel table, so this reading no longer pairs its port
  // with this pid.
  const auto after = read_listening_sockets("/proc");
  EXPECT_FALSE(std::any_of(after.begin(), after.end(),
                           [&](const ListeningSocket& s) { return s.pid == pid && s.port == v4.port(); }));
  // The raw tables still hold v6's socket, which stays open.
  const auto tables = read_tcp_tables("/proc");
  EXPECT_TRUE(std::any_of(tables.begin(), tables.end(), [&](const TcpTableEntry& e) { return e.port == v6.port(); }));
}

}  // namespace
}  // namespace clarn
