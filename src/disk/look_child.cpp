#include "disk/look_child.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace clarn {

namespace {

// The child's memory: the plan, the path, and its stack above them.
constexpr size_t kChildMemory = 64 * 1024;

struct LookPlan {
  pid_t parent;
  char path[PATH_MAX + 1];
};

#if defined(__x86_64__) || defined(__aarch64__)

// A system call made without the C library: nothing is written but what the
// call itself writes (errno lives in the memory of the thread that started
// the child, which this child shares).
inline long raw_call(long number, long a = 0, long b = 0, long c = 0) {
#if defined(__x86_64__)
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
#else
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
#endif
}

[[gnu::noinline, gnu::no_sanitize("address", "undefined", "thread")]] int look(void* arg) {
  const auto* plan = static_cast<const LookPlan*>(arg);
  raw_call(SYS_close_range, 0, static_cast<long>(~0U), 0);
  raw_call(SYS_setpgid, 0, 0);
  raw_call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  // The thread that started it may have ended before the signal was asked
  // for.
  if (raw_call(SYS_getppid) != plan->parent) raw_call(SYS_exit, 1);
  alignas(16) unsigned char answer[512];
  raw_call(SYS_statfs, reinterpret_cast<long>(plan->path), reinterpret_cast<long>(answer));
  raw_call(SYS_exit, 0);
  return 0;
}

#endif

}  // namespace

LookChild start_look_child(const std::string& mount_point) {
  LookChild child;
  if (mount_point.size() > PATH_MAX || mount_point.find('\0') != std::string::npos) {
    errno = ENAMETOOLONG;
    return child;
  }
#if defined(__x86_64__) || defined(__aarch64__)
  void* memory = ::mmap(nullptr, kChildMemory, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return child;
  auto* plan = new (memory) LookPlan;
  plan->parent = ::getpid();
  std::memcpy(plan->path, mount_point.c_str(), mount_point.size() + 1);
  char* stack_top = static_cast<char*>(memory) + kChildMemory;
  // No handler of ours may run on the child's stack: it starts with every
  // signal blocked and never unblocks one (SIGKILL, which ends it, cannot
  // be).
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  int pidfd = -1;
  const pid_t pid = ::clone(look, stack_top, CLONE_VM | CLONE_PIDFD | SIGCHLD, plan, &pidfd);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    ::munmap(memory, kChildMemory);
    errno = clone_error;
    return child;
  }
  child.pid = pid;
  child.pidfd = Fd(pidfd);
  child.memory = memory;
#else
  // Elsewhere the child is a copy of the program, which makes the same
  // calls through the C library (its errno is its own).
  const pid_t parent = ::getpid();
  const char* path = mount_point.c_str();
  const pid_t pid = ::fork();
  if (pid < 0) return child;
  if (pid == 0) {
    ::syscall(SYS_close_range, 0u, ~0u, 0u);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    struct statfs info;
    ::statfs(path, &info);
    ::_exit(0);
  }
  child.pid = pid;
  child.pidfd = Fd(open_pidfd(static_cast<std::uint32_t>(pid)));
#endif
  return child;
}

bool reap_look_child(LookChild& child) {
  if (child.pid <= 0) return true;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(child.pid, &status, WNOHANG | __WALL);
  } while (got < 0 && errno == EINTR);
  // No child of ours by that pid (it cannot be reaped by anyone else: only
  // the looks wait for their children): nothing left to wait for.
  if (got != child.pid && !(got < 0 && errno == ECHILD)) return false;
  child.pid = -1;
  if (child.memory != nullptr) ::munmap(child.memory, kChildMemory);
  child.memory = nullptr;
  return true;
}

}  // namespace clarn
