#pragma once
// What the ports view knows of the processes that listen: read from /proc
// for just those processes (and the program itself), with the account name
// of each owner looked up once per listing (system/user_names).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "system/user_names.h"

namespace clarn {

struct ProcessFacts {
  std::uint32_t pid = 0;
  std::string name;               // the shown name (shown_process_name); invalid UTF-8 replaced
  std::vector<std::string> args;  // may be empty
  std::optional<std::string> exe;
  std::optional<std::string> cwd;
  std::optional<std::uint32_t> uid;  // the real user id
  std::uint64_t started_at = 0;      // seconds since the epoch; 0 when unknown
  std::uint64_t memory = 0;          // resident bytes
  std::uint64_t start_ticks = 0;     // clock ticks after boot; 0 when unknown
};

struct ProcessTable {
  std::map<std::uint32_t, ProcessFacts> processes;
  std::optional<std::uint32_t> own_uid;

  const ProcessFacts* find(std::uint32_t pid) const;
};

// The facts of `pids` and of `own_pid`, read under `proc_root`; processes
// that have ended are missing.
ProcessTable read_process_table(std::vector<std::uint32_t> pids, std::uint32_t own_pid,
                                const std::filesystem::path& proc_root = "/proc");

}  // namespace clarn
