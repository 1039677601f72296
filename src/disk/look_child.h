#pragma once
// The child process that looks at one mount (disk/mount_probe.h): it asks
// the mount's file system how full it is and ends, and nothing else. A
// network or FUSE file system answers that from its server; one whose
// server went away keeps the child waiting, maybe for good and past
// SIGKILL, while the program goes on and may end.
//
// The child shares the program's memory and runs on a small stack of its
// own (clone with CLONE_VM): copying the page tables of a large program
// for each look, as fork would, costs tens of milliseconds, and a child
// left stuck would pin a copy of everything the program has since changed.
// So between its start and its end it makes raw system calls only, on what
// was laid out for it before it started: no library call, no errno, no
// lock. It closes every descriptor it was born with (it must hold nothing of
// ours open, the display's connection least of all), takes a process group
// of its own, and dies with the thread that started it.
#include <sys/types.h>

#include <string>

#include "base/system_calls.h"

namespace clarn {

struct LookChild {
  pid_t pid = -1;
  // Names that very child, for a wait that wakes when it ends.
  Fd pidfd;
  // What it runs on: its stack and the path it asks about. Freed once it
  // has been reaped (free_look_child_memory), never before.
  void* memory = nullptr;
};

// Starts the child looking at `mount_point`; a child whose pid is -1 (errno
// set) when none could be started.
LookChild start_look_child(const std::string& mount_point);

// Whether the child has ended, reaping it then (and freeing what it ran on).
bool reap_look_child(LookChild& child);

}  // namespace clarn
