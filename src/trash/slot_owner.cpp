#include "trash/slot_owner.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "base/parse_number.h"
#include "base/small_file.h"
#include "model/records.h"
#include "system/proc_pid.h"

namespace clarn {

namespace {

constexpr size_t kTagDigits = 8;
constexpr size_t kBootDigits = 16;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The hex digits of a small file of the system (a machine or boot id), in
// lower case, dashes and the closing newline left out; empty when it cannot
// be read or holds anything else.
std::string hex_id_of(const char* path) {
  const auto read = read_small_file(path, {.cap = 256});
  const auto* text = std::get_if<std::string>(&read);
  if (!text) return {};
  std::string digits;
  for (const char c : *text) {
    if (c == '-' || c == '\n') continue;
    if (!is_hex(c)) return {};
    digits += static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
  }
  return digits;
}

// The machine's name, as the names of its slots have carried it.
std::string host_tag() {
  struct utsname u {};
  return fnv1a_hex(::uname(&u) == 0 ? u.nodename : "").substr(0, kTagDigits);
}

// This process's stat line as /proc shows it; /proc may belong to another
// pid namespace than the process's own (a sandbox that did not mount its
// own), and then shows the process under another number.
std::optional<PidStat> own_stat() {
  const auto read = read_small_file("/proc/self/stat");
  const auto* text = std::get_if<std::string>(&read);
  return text ? parse_pid_stat(*text) : std::nullopt;
}

// This process as it names its slots, and whether /proc shows the
// processes of its own pid namespace (only then can a number from a slot's
// name be looked up there).
struct Self {
  SlotOwner owner;
  bool proc_is_ours = false;
};

Self read_self() {
  Self self;
  SlotOwner& o = self.owner;
  o.host = host_tag();
  if (const std::string machine = hex_id_of("/etc/machine-id"); !machine.empty())
    o.machine = fnv1a_hex(machine).substr(0, kTagDigits);
  if (const std::string boot = hex_id_of("/proc/sys/kernel/random/boot_id"); boot.size() >= kBootDigits)
    o.boot = boot.substr(0, kBootDigits);
  struct stat ns {};
  if (::stat("/proc/self/ns/pid", &ns) == 0) o.pid_ns = ns.st_ino;
  o.pid = static_cast<uint64_t>(::getpid());
  if (const auto st = own_stat()) {
    o.start = st->start_ticks;
    self.proc_is_ours = st->pid == o.pid;
  }
  return self;
}

// Read once, and again in a child made by fork, which is another process.
Self this_process() {
  static std::mutex mutex;
  static std::optional<Self> self;
  std::lock_guard lock(mutex);
  if (!self || self->owner.pid != static_cast<uint64_t>(::getpid())) self = read_self();
  return *self;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(sep, from)) != std::string_view::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

uint64_t clock_ns(clockid_t clock) {
  struct timespec ts {};
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Whether a process of number `pid` runs in this process's pid namespace
// (one that cannot be signalled still runs).
bool runs(uint64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// The start of the process of number `pid`, in clock ticks after the boot;
// 0 when it runs but its start cannot be read, nothing when it is gone.
std::optional<uint64_t> start_of(uint64_t pid) {
  const auto read = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (const int* err = std::get_if<int>(&read)) {
    if ((*err == ENOENT || *err == ESRCH) && !runs(pid)) return std::nullopt;
    return 0;
  }
  const auto st = parse_pid_stat(std::get<std::string>(read));
  return st ? st->start_ticks : 0;
}

// What a slot's name says of its copy, told finer than SlotOwnerState:
// a copy that may be at work is either a live process of this pid
// namespace, which is seen to end, or one out of sight from here.
enum class Judged { Gone, LiveHere, OutOfSight, OldForm };

// A name "{host}.{machine}.{boot}.{pidns}.{pid}.{start}".
Judged judge_owner(const std::vector<std::string_view>& f, const Self& self) {
  const SlotOwner& me = self.owner;
  SlotOwner o;
  o.host = f[0];
  o.machine = f[1];
  o.boot = f[2];
  const auto ns = parse_whole_number<uint64_t>(f[3]);
  const auto pid = parse_whole_number<uint64_t>(f[4]);
  const auto start = parse_whole_number<uint64_t>(f[5]);
  if (!ns || !pid || !start || *pid == 0) return Judged::OutOfSight;
  o.pid_ns = *ns;
  o.pid = *pid;
  o.start = *start;
  // Another machine's processes cannot be looked at from here.
  if (o.host != me.host || o.machine != me.machine) return Judged::OutOfSight;
  if (o.boot != me.boot) {
    // An earlier boot of this very machine: nothing of it runs. Without a
    // machine id, another machine of the same name is not told apart; and
    // a boot the name does not know may be this one.
    const bool known = me.machine != "0" && me.boot != "0" && o.boot != "0";
    return known ? Judged::Gone : Judged::OutOfSight;
  }
  // Another pid namespace of this boot (a sandbox): its processes are not
  // this namespace's, and a number means nothing here.
  if (o.pid_ns == 0 || o.pid_ns != me.pid_ns) return Judged::OutOfSight;
  // A start the name does not know: any live process of that number may
  // be the one.
  if (o.start == 0) return runs(o.pid) ? Judged::LiveHere : Judged::Gone;
  if (o.pid == me.pid && o.start == me.start) return Judged::Gone;
  if (!self.proc_is_ours) return runs(o.pid) ? Judged::LiveHere : Judged::Gone;
  const auto now = start_of(o.pid);
  if (!now) return Judged::Gone;
  // The number was given again since: the process of the name ended.
  if (*now != 0 && *now != o.start) return Judged::Gone;
  return Judged::LiveHere;
}

// A name "{host}.{pid}" followed by "-{count}-{nanoseconds}", the time of
// the naming on the monotonic clock of its boot.
Judged judge_older_owner(std::string_view host, std::string_view pid_text, std::string_view rest,
                         const Self& self) {
  const auto pid = parse_whole_number<uint64_t>(pid_text);
  if (host != self.owner.host || !pid || *pid == 0) return Judged::OutOfSight;
  const auto named = parse_whole_number<uint64_t>(rest.substr(rest.rfind('-') + 1));
  const uint64_t mono_now = clock_ns(CLOCK_MONOTONIC);
  // Named later than now on this boot's clock: on an earlier boot.
  if (named && mono_now && *named > mono_now) return Judged::Gone;
  if (!runs(*pid)) return Judged::Gone;
  if (!named || !self.proc_is_ours) return Judged::LiveHere;
  const auto start = start_of(*pid);
  if (!start) return Judged::Gone;
  if (*start == 0) return Judged::LiveHere;
  // The start is counted on the boot-time clock, which runs ahead of the
  // monotonic one by the time spent suspended; that lead only grows, so
  // the naming happened no later than its monotonic time plus today's
  // lead. A process that started after that took the number since.
  const uint64_t boot_now = clock_ns(CLOCK_BOOTTIME);
  if (!boot_now || boot_now < mono_now) return Judged::LiveHere;
  const uint64_t ticks = clock_ticks_per_second();
  const uint64_t started = *start / ticks * 1000000000u + *start % ticks * (1000000000u / ticks);
  return started > *named + (boot_now - mono_now) ? Judged::Gone : Judged::LiveHere;
}

Judged judge(std::string_view id) {
  const size_t dash = id.find('-');
  if (dash == std::string_view::npos) return Judged::OutOfSight;
  const auto fields = split(id.substr(0, dash), '.');
  const Self self = this_process();
  switch (fields.size()) {
    case 6: return judge_owner(fields, self);
    case 2: return judge_older_owner(fields[0], fields[1], id.substr(dash), self);
    case 1: return parse_whole_number<uint64_t>(fields[0]) ? Judged::OldForm : Judged::OutOfSight;
    default: return Judged::OutOfSight;
  }
}

}  // namespace

SlotOwner this_process_owner() { return this_process().owner; }

std::string owner_text(const SlotOwner& o) {
  return o.host + "." + o.machine + "." + o.boot + "." + std::to_string(o.pid_ns) + "." + std::to_string(o.pid) + "." +
         std::to_string(o.start);
}

SlotOwnerState judge_slot_owner(std::string_view id) {
  switch (judge(id)) {
    case Judged::Gone: return SlotOwnerState::Gone;
    case Judged::LiveHere:
    case Judged::OutOfSight: return SlotOwnerState::MayBeAtWork;
    case Judged::OldForm: return SlotOwnerState::OldForm;
  }
  return SlotOwnerState::MayBeAtWork;
}

bool slot_owner_out_of_sight(std::string_view id) { return judge(id) == Judged::OutOfSight; }

}  // namespace clarn
