#pragma once
// Who named a slot of the private place, and whether that copy of the
// program may still work in it, for the file systems that give no locks (an
// NFS home without its lock service).
//
// A process number alone does not say who: the number is given again to a
// later process, and two copies started in sandboxes of their own (each
// the first process of its pid namespace, as Flatpak or a container starts
// it) have the same one. So a slot's name says which process on which boot
// of which machine named it, and from within which pid namespace:
//
//   {host}.{machine}.{boot}.{pidns}.{pid}.{start}-{count}
//
//   host     8 hex digits of the machine's name (as before);
//   machine  8 hex digits of the machine id, "0" when there is none;
//   boot     the first 16 hex digits of the boot id, "0" when unknown;
//   pidns    the inode number of the pid namespace, 0 when unknown;
//   pid      the process id in that namespace;
//   start    the process's start, in clock ticks after the boot (the
//            kernel's own record of it), 0 when unknown;
//   count    the slots this process named so far.
//
// Two older forms are still read: "{host}.{pid}-{count}-{nanoseconds}"
// (the time of the naming on the boot's monotonic clock) and, older still,
// "{pid}-{count}-{nanoseconds}", which names no machine at all.
#include <cstdint>
#include <string>
#include <string_view>

namespace clarn {

struct SlotOwner {
  std::string host;
  std::string machine = "0";
  std::string boot = "0";
  uint64_t pid_ns = 0;
  uint64_t pid = 0;
  uint64_t start = 0;
};

// This process as the owner of the slots it names; read once per process.
SlotOwner this_process_owner();

// The owner part of a slot's id.
std::string owner_text(const SlotOwner& owner);

// What the name of a slot says of the copy that named it, where no lock
// can say it.
enum class SlotOwnerState {
  // Known to have ended: this process itself (the slots it still works in
  // are in its own list), a process of this machine's pid namespace that no
  // longer runs or whose number another process took since, or any process
  // of an earlier boot of this machine.
  Gone,
  // May still work in it: a live process that started when the name says,
  // a process of another machine or of another pid namespace (whose
  // processes cannot be looked at from here), or a name that does not say.
  MayBeAtWork,
  // A name of the oldest form, which names no machine: the slot is left
  // alone but for an empty one, which is removed (nothing of anyone's can
  // be lost with it).
  OldForm,
};
SlotOwnerState judge_slot_owner(std::string_view id);

// Whether the copy that named a slot is out of sight from here for good,
// so that no copy of this machine's pid namespace ever settles what it
// left: a copy of another machine or of another pid namespace, or one
// whose name does not say enough to look it up (an unknown boot or pid
// namespace, a name of no form of ours). Such a slot is judged
// MayBeAtWork; a live process of this namespace, which is also judged so,
// is not out of sight: its slot is settled once it ends.
bool slot_owner_out_of_sight(std::string_view id);

}  // namespace clarn
