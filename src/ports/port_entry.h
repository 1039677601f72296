#pragma once
// One listening process of the ports view, why it may not be stopped, and
// the building of a fresh listing from the kernel's sockets, the process
// table and the container engine.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/json_writer.h"
#include "model/records.h"
#include "ports/listening_sockets.h"
#include "ports/process_table.h"
#include "ports/server_kind.h"

namespace clarn {

// Why a listed process must not be stopped.
enum class PortLock {
  Clarn,      // the program itself
  System,     // process 0 or 1, or a process of the operating system
  OtherUser,  // another user's process
  Unknown,    // no owner or no start time known
  Docker,     // part of the container engine
};

// The lock's word in JSON: "clarn", "system", "otherUser", "unknown", "docker".
std::string_view port_lock_word(PortLock lock);

// One process listening on one port. The fields are in their JSON order.
struct PortEntry {
  std::string id;  // "{pid}:{started_at}:{port}"
  std::uint16_t port = 0;
  std::string address;  // the most local of `addresses`, or ""
  std::vector<std::string> addresses;
  std::uint32_t pid = 0;
  std::string name;
  std::string command;
  std::optional<std::string> cwd;
  std::optional<std::string> user;
  bool mine = false;
  std::uint64_t started_at = 0;
  std::uint64_t memory = 0;
  ServerKind kind = ServerKind::Other;
  std::optional<PortLock> lock;
  std::vector<std::string> containers;

  // Not shown: the start time in clock ticks after boot (0 when unknown),
  // exact where started_at is rounded to the second. A stop compares it
  // with the process it is about to signal.
  std::uint64_t start_ticks = 0;

  bool operator==(const PortEntry&) const = default;
};

// Writes the `port` and `lock` keys of a JSON object.
void write_port_field(json& object, std::uint16_t port);
void write_lock_field(json& object, const std::optional<PortLock>& lock);

json to_json(const PortEntry& entry);
json to_json(const std::vector<PortEntry>& listing);

// The entry of one listener group, or nothing when its process is not in
// the table.
std::optional<PortEntry> build_port_entry(const ListenerGroup& group, const ProcessTable& table, UserNameCache& users,
                                          std::uint32_t own_pid);

// Orders a listing: stoppable and container entries first, then by port,
// then by pid; stable.
void sort_port_entries(std::vector<PortEntry>& entries);

// A fresh listing of every process listening on a TCP port, in listing
// order, as the process file system at `proc_root` shows them (a fake tree
// in tests). Never fails: what cannot be read is missing.
std::vector<PortEntry> list_dev_servers(const std::filesystem::path& proc_root = "/proc");

}  // namespace clarn
