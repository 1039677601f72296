/*
 * Finds the machine's listening TCP sockets and the processes that hold them. read_tcp_tables
 * parses the "net/tcp" and "net/tcp6" tables under a root into entries keyed by socket inode.
 * read_listening_sockets then walks every numeric process folder once, reading each descriptor
 * link, and pairs each entry with every pid whose links name its inode. group_listeners folds
 * those pairs into one group per (pid, port) with its distinct addresses ordered most local first,
 * by bind_scope_rank and address_less.
 */
#include "ports/listening_sockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/parse_number.h"
#include "base/small_file.h"
#include "base/system_calls.h"
#include "base/utf8.h"
#include "model/records.h"

namespace clarn {

namespace {

// The kernel writes a listening socket's state as this text.
constexpr std::string_view kListenState = "0A";

// A busy server's tables hold one line per connection; allow far more than
// a desktop ever has rather than drop the listeners with the rest.
constexpr std::size_t kTableCap = std::size_t{64} << 20;

// Splits on runs of spaces and tabs, so leading, trailing and repeated separators make no empty
// fields; an empty or blank line gives no fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::string dotted(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// The address digits of a table line as text: groups of eight hex digits,
// each a 32-bit number in host (little-endian) byte order.
std::optional<std::string> address_text(std::string_view digits) {
  // Eight digits are one IPv4 word and thirty-two are four IPv6 words; any other length is
  // rejected.
  if (digits.size() != 8 && digits.size() != 32) return std::nullopt;
  std::uint8_t bytes[16]{};
  for (std::size_t g = 0; g * 8 < digits.size(); ++g) {
    const auto word = parse_unsigned<std::uint32_t>(digits.substr(g * 8, 8), 16);
    if (!word) return std::nullopt;
    for (int k = 0; k < 4; ++k) bytes[g * 4 + k] = static_cast<std::uint8_t>(*word >> (8 * k));
  }
  if (digits.size() == 8) return dotted(bytes);
  return ipv6_text(bytes);
}

// Uses the second field (address:port), the fourth (state), the eighth, which must be a decimal
// number, and the tenth (inode); lines with fewer than ten fields or any other state are skipped.
std::optional<TcpTableEntry> parse_table_line(std::string_view line) {
  const auto fields = split_fields(line);
  if (fields.size() < 10) return std::nullopt;
  if (fields[3] != kListenState) return std::nullopt;
  const std::string_view local = fields[1];
  const auto colon = local.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto address = address_text(local.substr(0, colon));
  if (!address) return std::nullopt;
  // The port is hexadecimal, e.g. "1F90" is 8080; port 0 and inode 0 are rejected, which keeps
  // TcpTableEntry's "never 0" rule.
  const auto port = parse_unsigned<std::uint16_t>(local.substr(colon + 1), 16);
  if (!port || *port == 0) return std::nullopt;
  if (!parse_unsigned<std::uint32_t>(fields[7])) return std::nullopt;
  const auto inode = parse_unsigned<std::uint64_t>(fields[9]);
  if (!inode || *inode == 0) return std::nullopt;
  return TcpTableEntry{std::move(*address), *inode, *port};
}

void append_table(const std::filesystem::path& file, std::vector<TcpTableEntry>& out) {
  auto read = read_small_file(file, {.cap = kTableCap});
  auto* text = std::get_if<std::string>(&read);
  // A table that cannot be read, or is not valid UTF-8, adds nothing rather than failing the whole
  // listing.
  if (!text || !is_valid_utf8(*text)) return;
  auto entries = parse_proc_net_tcp(*text);
  out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

// The folder `name` of the open folder `dir_fd`, for listing.
FolderStream open_listing(int dir_fd, const char* name) {
  return FolderStream(Fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

using Owners = std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>;

// Adds `pid` as an owner of every wanted inode among its descriptors.
void scan_descriptors(int root_fd, const char* pid_name, std::uint32_t pid,
                      const std::unordered_set<std::uint64_t>& wanted, Owners& owners) {
  const std::string fd_folder = std::string(pid_name) + "/fd";
  FolderStream fds = open_listing(root_fd, fd_folder.c_str());
  char target[256];
  while (const dirent* entry = fds.next()) {
    const char* name = entry->d_name;
    // readlinkat writes no terminator, so the returned length alone bounds the target text; a
    // failed or empty read skips the descriptor.
    const ssize_t n = ::readlinkat(fds.fd(), name, target, sizeof target);
    if (n <= 0) continue;
    // Read as bytes: a target that is not UTF-8 cannot name a socket, so
    // replacing its bytes first would change nothing.
    const auto inode = parse_socket_inode(std::string_view(target, static_cast<std::size_t>(n)));
    if (!inode || !wanted.contains(*inode)) continue;
    auto& list = owners[*inode];
    // A process holding several descriptors to one socket is still listed once for it.
    if (std::find(list.begin(), list.end(), pid) == list.end()) list.push_back(pid);
  }
}

// One walk over the process folders for all sockets together. It stays on
// the calling thread: spreading it over the data-parallel pool measured
// slower on a busy machine, since the kernel's descriptor and name lookups
// are the work and they contend.
Owners find_owners(const std::filesystem::path& root, const std::unordered_set<std::uint64_t>& wanted) {
  Owners owners;
  FolderStream processes = open_listing(AT_FDCWD, root.c_str());
  while (const dirent* entry = processes.next()) {
    // Only folder names that parse as numbers are processes; other entries of the root are passed
    // over.
    if (const auto pid = parse_unsigned<std::uint32_t>(entry->d_name))
      scan_descriptors(processes.fd(), entry->d_name, *pid, wanted, owners);
  }
  return owners;
}

}  // namespace

std::string ipv6_text(const std::uint8_t (&bytes)[16]) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes)) return "::ffff:" + dotted(bytes + 12);

  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The first longest run of at least two zero groups becomes "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // best_len starts at 1, so a lone zero group is never compressed; with ties the earlier run
    // wins because only a strictly longer run replaces it. Example: 2001:db8:0:0:0:0:0:1 gives
    // best_start 2, best_len 5, and prints "2001:db8::1".
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      i += best_len - 1;
      continue;
    }
    // No separator right after "::", which already ends with a colon.
    if (!text.empty() && text.back() != ':') text += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = groups[i] >> shift & 0xf;
      // Leading zero digits are dropped, but the last digit is always written, so a zero group
      // prints as "0".
      if (digit != 0 || started || shift == 0) text += kHex[digit], started = true;
    }
  }
  return text;
}

std::vector<TcpTableEntry> parse_proc_net_tcp(std::string_view text) {
  std::vector<TcpTableEntry> entries;
  // The first line is the table's heading and is skipped whatever it holds.
  bool heading = true;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (heading) {
      heading = false;
      continue;
    }
    if (auto entry = parse_table_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<std::uint64_t> parse_socket_inode(std::string_view target) {
  constexpr std::string_view kPrefix = "socket:[";
  // Needs at least one character between "socket:[" and "]", e.g. "socket:[12345]" gives 12345.
  if (target.size() < kPrefix.size() + 2 || !target.starts_with(kPrefix) || !target.ends_with(']')) return std::nullopt;
  const auto inner = target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1);
  return parse_unsigned<std::uint64_t>(inner, 10, PlusSign::Accepted);
}

std::vector<TcpTableEntry> read_tcp_tables(const std::filesystem::path& root) {
  std::vector<TcpTableEntry> entries;
  append_table(root / "net" / "tcp", entries);
  append_table(root / "net" / "tcp6", entries);
  return entries;
}

std::vector<ListeningSocket> read_listening_sockets(const std::filesystem::path& root) {
  const auto entries = read_tcp_tables(root);
  // With no listening entries the process folders are not walked at all.
  if (entries.empty()) return {};
  std::unordered_set<std::uint64_t> wanted;
  for (const auto& e : entries) wanted.insert(e.inode);
  auto owners = find_owners(root, wanted);

  std::vector<ListeningSocket> sockets;
  for (const auto& e : entries) {
    const auto it = owners.find(e.inode);
    if (it == owners.end()) continue;
    auto pids = it->second;
    std::sort(pids.begin(), pids.end());
    // A socket held by several processes gives one ListeningSocket per holder, in ascending pid
    // order; a socket with no seen holder gives none.
    for (const auto pid : pids) sockets.push_back({e.address, pid, e.port});
  }
  return sockets;
}

std::vector<ListenerGroup> group_listeners(const std::vector<ListeningSocket>& sockets) {
  std::vector<ListenerGroup> groups;
  std::unordered_map<std::uint64_t, std::size_t> index;  // pid << 16 | port
  for (const auto& s : sockets) {
    // pid takes the upper bits and the 16-bit port the lower ones, so distinct (pid, port) pairs
    // never share a key.
    const std::uint64_t key = std::uint64_t{s.pid} << 16 | s.port;
    auto [it, added] = index.try_emplace(key, groups.size());
    if (added) groups.push_back({s.pid, s.port, {}});
    auto& addresses = groups[it->second].addresses;
    if (std::find(addresses.begin(), addresses.end(), s.address) == addresses.end()) addresses.push_back(s.address);
  }
  // The index map points into groups only while building; sorting afterwards leaves it stale,
  // which is fine since it is not used again.
  std::sort(groups.begin(), groups.end(),
            [](const ListenerGroup& a, const ListenerGroup& b) { return std::tie(a.pid, a.port) < std::tie(b.pid, b.port); });
  for (auto& g : groups) {
    std::sort(g.addresses.begin(), g.addresses.end(),
              [](const std::string& a, const std::string& b) { return address_less(a, b); });
  }
  return groups;
}

int bind_scope_rank(std::string_view address) {
  if (address == "*" || address == "::" || address == "0.0.0.0") return 2;
  if ((address.size() >= 4 && address.starts_with("127.")) || address == "localhost" || address == "::1" ||
      address == "::ffff:127.0.0.1") {
    return 0;
  }
  return 1;
}

bool address_less(std::string_view a, std::string_view b) {
  const int ra = bind_scope_rank(a), rb = bind_scope_rank(b);
  if (ra != rb) return ra < rb;
  return a < b;
}

}  // namespace clarn
