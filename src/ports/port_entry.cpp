/*
 * Builds the ports view's listing and writes it as JSON. list_dev_servers groups the kernel's
 * listening sockets by process and port, reads the process table for just those pids, and turns
 * each group into a PortEntry with its kind, owner, command and lock. Containers are looked up
 * only when some entry is of the docker kind, and the listing is then ordered so that stoppable
 * and container entries come first.
 */
#include "ports/port_entry.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "ports/docker_ports.h"

namespace clarn {

namespace {

std::string join_args(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += args[i];
  }
  return line;
}

std::optional<PortLock> decide_lock(const ProcessFacts& p, ServerKind kind, bool mine,
                                    const std::optional<std::string>& uid_text, std::uint32_t own_pid) {
  // The checks run in order and the first match wins: the program's own pid, then pid 0 or 1, then
  // the container engine, then system processes, then a missing uid or start time. Only a process
  // of the same user that passes all of these gets no lock, meaning it may be stopped.
  if (p.pid == own_pid) return PortLock::Clarn;
  if (p.pid <= 1) return PortLock::System;
  if (kind == ServerKind::Docker) return PortLock::Docker;
  if (is_system_process(p.name, uid_text)) return PortLock::System;
  if (!p.uid || p.started_at == 0) return PortLock::Unknown;
  if (mine) return std::nullopt;
  return PortLock::OtherUser;
}

// Entries that may be stopped, and the container engine's, come first.
int lock_rank(const std::optional<PortLock>& lock) { return !lock || *lock == PortLock::Docker ? 0 : 1; }

}  // namespace

std::string_view port_lock_word(PortLock lock) {
  // Indexed by the enum's value, so this list must follow PortLock's declaration order.
  static constexpr std::array<std::string_view, 5> kWords = {"clarn", "system", "otherUser", "unknown", "docker"};
  return kWords[static_cast<std::size_t>(lock)];
}

void write_port_field(json& object, std::uint16_t port) { object["port"] = port; }

void write_lock_field(json& object, const std::optional<PortLock>& lock) {
  object["lock"] = lock ? json(port_lock_word(*lock)) : json(nullptr);
}

json to_json(const PortEntry& e) {
  json j = json::object();
  j["id"] = e.id;
  write_port_field(j, e.port);
  j["address"] = e.address;
  j["addresses"] = e.addresses;
  j["pid"] = e.pid;
  j["name"] = e.name;
  j["command"] = e.command;
  j["cwd"] = e.cwd ? json(*e.cwd) : json(nullptr);
  j["user"] = e.user ? json(*e.user) : json(nullptr);
  j["mine"] = e.mine;
  j["startedAt"] = e.started_at;
  j["memory"] = e.memory;
  j["kind"] = server_kind_word(e.kind);
  write_lock_field(j, e.lock);
  j["containers"] = e.containers;
  return j;
}

json to_json(const std::vector<PortEntry>& listing) { return json_list(listing); }

std::optional<PortEntry> build_port_entry(const ListenerGroup& group, const ProcessTable& table, UserNameCache& users,
                                          std::uint32_t own_pid) {
  const ProcessFacts* p = table.find(group.pid);
  if (!p) return std::nullopt;
  PortEntry e;
  e.kind = classify_dev_server(p->name, p->args, p->exe, group.port);
  // False whenever either uid is unknown, so an unknown owner never counts as the user's own.
  e.mine = table.own_uid && p->uid && *table.own_uid == *p->uid;
  const std::optional<std::string> uid_text = p->uid ? std::optional(std::to_string(*p->uid)) : std::nullopt;
  e.lock = decide_lock(*p, e.kind, e.mine, uid_text, own_pid);
  if (uid_text) e.user = lookup_user_name(*uid_text, users);
  // The command is the arguments joined by spaces, else the executable path, else the process
  // name.
  e.command = !p->args.empty() ? join_args(p->args) : p->exe ? *p->exe : p->name;
  // An empty working folder or "/" is left unset.
  if (p->cwd && !p->cwd->empty() && *p->cwd != "/") e.cwd = p->cwd;
  // Pairs the pid with its start time, so a reused pid gives a different id; e.g. pid 4242,
  // started_at 900, port 8080 gives "4242:900:8080".
  e.id = std::to_string(p->pid) + ":" + std::to_string(p->started_at) + ":" + std::to_string(group.port);
  e.port = group.port;
  // The group's addresses are already sorted most local first, so the front one is the most local.
  e.address = group.addresses.empty() ? std::string() : group.addresses.front();
  e.addresses = group.addresses;
  e.pid = p->pid;
  e.name = p->name;
  e.started_at = p->started_at;
  e.memory = p->memory;
  e.start_ticks = p->start_ticks;
  return e;
}

void sort_port_entries(std::vector<PortEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
    // Stable, so entries equal in rank, port and pid keep the group order they were built in.
    return std::tuple(lock_rank(a.lock), a.port, a.pid) < std::tuple(lock_rank(b.lock), b.port, b.pid);
  });
}

std::vector<PortEntry> list_dev_servers(const std::filesystem::path& proc_root) {
  const auto groups = group_listeners(read_listening_sockets(proc_root));
  std::vector<std::uint32_t> pids;
  pids.reserve(groups.size());
  for (const auto& g : groups) pids.push_back(g.pid);
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  const ProcessTable table = read_process_table(std::move(pids), own_pid, proc_root);
  UserNameCache users;

  std::vector<PortEntry> entries;
  for (const auto& g : groups) {
    if (auto e = build_port_entry(g, table, users, own_pid)) entries.push_back(std::move(*e));
  }
  const bool has_docker =
      std::any_of(entries.begin(), entries.end(), [](const PortEntry& e) { return e.kind == ServerKind::Docker; });
  // Runs docker only when some entry needs its containers, so listings with no container ports
  // never start it.
  if (has_docker) fill_docker_containers(entries);
  sort_port_entries(entries);
  return entries;
}

}  // namespace clarn
