#pragma once
// From the process list to the apps of the health view: each process gets a
// display label (a developer tool running under java, node or python is
// named after what it runs), processes of one owner with the same label are
// summed into one AppUsage, and the two top lists are picked from the result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "health/health_report.h"

namespace clarn {

// One process of the list, as the snapshot reads it. Texts hold the bytes
// the kernel gave.
struct ProcessEntry {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  std::string name;
  std::vector<std::string> args;  // the whole argument vector, program first
  std::optional<std::string> exe;
  std::optional<uint32_t> uid;
  uint64_t memory = 0;  // resident bytes
  float cpu = 0;        // percent of one processor since the previous read
};

// One process as the grouping sees it: two measured intervals.
struct ProcessSample {
  std::string name;                   // invalid UTF-8 replaced
  std::optional<std::string> exe;     // as the kernel gave it
  std::optional<std::string> friendly;
  uint64_t memory = 0;
  float cpu_a = 0;  // percent of one processor, first interval
  float cpu_b = 0;  // second interval
  uint32_t pid = 0;
  std::optional<uint32_t> uid;  // the owner, when known
  bool same_user = false;
  // Set on the program's own processes (itself and the helper processes
  // of its window): the label of the app they form together, the
  // program's own.
  std::optional<std::string> own_app;
};

// In 32-bit floating point: times 10, rounded with halves away from zero,
// divided by 10.
float round_to_tenth(float value);
// (a + b) x 0.5 in 32-bit floating point.
float mean_of_two(float a, float b);

// The sample of one entry: its first-interval use looked up by process id
// (0 when it was not in that read), the second interval its own `cpu`.
ProcessSample sample_process(const ProcessEntry& entry, const std::unordered_map<uint32_t, float>& first_interval,
                             std::optional<uint32_t> own_uid);

// What a java, node, ruby, deno, bun, php, python, python3 or dotnet
// process runs, from its argument vector (the program first); nothing for
// other processes or when the arguments do not tell.
std::optional<std::string> friendly_process_name(std::string_view name, const std::vector<std::string>& argv);

// The last component of a jar's path without its ".jar" endings.
std::string jar_display_name(std::string_view path);

// Whether an executable lies in a folder that only the operating system
// fills with programs of its own. On Linux the user's own programs live in
// /usr/bin and /bin too, so those folders say nothing and are not listed.
bool is_system_path(std::string_view path);

// Whether a process of the desktop user is part of the desktop session
// itself (display server, compositor or shell, session and service
// managers, sound server, portals, settings daemons, indexers), by its
// shown name.
bool is_session_program(std::string_view name);

// "{friendly} ({name})", or the name; the program's own label for its own
// processes.
std::string process_label(const ProcessSample& sample);
// Another user's process, process 1, or one of the user's own that belongs
// to the system: the session's programs and the named system processes.
bool is_system_sample(const ProcessSample& sample);

// The program's own processes among `entries`: the one with `own_pid`,
// and the helper processes its window started (WebKit's web and network
// processes, found by name among its descendants).
std::unordered_set<uint32_t> own_process_ids(const std::vector<ProcessEntry>& entries, uint32_t own_pid);

// Gives the samples whose process id is in `own` the program's label (the
// label of the sample with `own_pid`), so they form one app with it.
void group_with_the_program(std::vector<ProcessSample>& samples, const std::unordered_set<uint32_t>& own,
                            uint32_t own_pid);

// The apps, largest memory first, equal memory by name. An app never spans
// owners: the user's processes form apps of their own, and each other
// owner's processes theirs, so one label may name two apps. The user's app
// has the label for key (with a second "@" before a label that begins with
// one); another owner's has "@", the owner's user id ("?" when unknown), ":"
// and the label. No key of one form can take the other's.
std::vector<AppUsage> group_processes(const std::vector<ProcessSample>& samples);

struct TopApps {
  std::vector<AppUsage> top_memory;
  std::vector<AppUsage> top_cpu;
};

// The `count` apps holding the most memory, and the `count` busiest apps
// among those using at least 0.1% of a processor.
TopApps pick_top_apps(const std::vector<AppUsage>& apps, std::size_t count);

// Gives the other users' apps of the top lists their owner's account name
// (`user`), one lookup in the user database per user id. Only the listed
// apps are named: a lookup may be slow where the database is remote.
void name_other_owners(TopApps& top);

}  // namespace clarn
