#pragma once
// The listening TCP sockets of the machine: read from the kernel's TCP
// tables under a process file system root ("/proc" in the program, a fake
// tree in the tests), matched to the processes that hold them through their
// descriptor links, and grouped by process and port. Nothing here reports
// an error: what cannot be read or parsed contributes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clarn {

// One listening socket as a kernel TCP table describes it.
struct TcpTableEntry {
  std::string address;  // dotted decimal, or IPv6 in its RFC 5952 form
  std::uint64_t inode = 0;  // never 0
  std::uint16_t port = 0;   // never 0

  bool operator==(const TcpTableEntry&) const = default;
};

// A listening socket together with one process that holds it.
struct ListeningSocket {
  std::string address;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;

  bool operator==(const ListeningSocket&) const = default;
};

// Everything one process listens on at one port.
struct ListenerGroup {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::vector<std::string> addresses;  // distinct, most local first; never empty

  bool operator==(const ListenerGroup&) const = default;
};

// The listening sockets of one table text ("net/tcp" or "net/tcp6"), in
// line order. Lines that are not well formed are skipped.
std::vector<TcpTableEntry> parse_proc_net_tcp(std::string_view text);

// Sixteen address bytes in network order as RFC 5952 text: lower-case
// groups without leading zeros, the first longest run of two or more zero
// groups as "::", and an IPv4-mapped address as "::ffff:" and dotted quad.
std::string ipv6_text(const std::uint8_t (&bytes)[16]);

// The socket inode named by a descriptor link target "socket:[N]".
std::optional<std::uint64_t> parse_socket_inode(std::string_view target);

// The listening entries of "net/tcp" then "net/tcp6" under `root`,
// owners not looked for. A table that cannot be read adds nothing.
std::vector<TcpTableEntry> read_tcp_tables(const std::filesystem::path& root);

// Every listening socket under `root` with each process that holds it: the
// entries of "net/tcp" then "net/tcp6", the owners of each in ascending pid
// order. A socket whose holder cannot be seen is left out.
std::vector<ListeningSocket> read_listening_sockets(const std::filesystem::path& root);

// Groups by (pid, port), ascending; each group's addresses distinct and
// sorted by address_less.
std::vector<ListenerGroup> group_listeners(const std::vector<ListeningSocket>& sockets);

// How local a listen address is: 0 loopback, 1 a specific address, 2 the
// wildcard.
int bind_scope_rank(std::string_view address);

// The address order: by scope, then byte by byte.
bool address_less(std::string_view a, std::string_view b);

}  // namespace clarn
