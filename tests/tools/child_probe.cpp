// Test helper run as a child process: the PATH rebuild changes the whole
// process, and permission cases must run as another user.
//   clarn-child-probe import-path [MS]    rebuild PATH (the shell given MS
//                                         milliseconds), print it
//   clarn-child-probe check HOME PATH     print the safety check's answer
//   clarn-child-probe describe FILE|-     how this process was started
//   clarn-child-probe write-after-exit N  ends at once; a helper it leaves
//                                         writes N bytes to its standard
//                                         output once it has ended
//   clarn-child-probe death-signal        the signal it gets when its parent ends
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <string>
#include <variant>

#include "base/login_path.h"
#include "disk/path_safety.h"

namespace {

std::string fd_target(int fd) {
  char buf[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  if (n < 0) return "closed";
  const std::string target(buf, static_cast<size_t>(n));
  return target.rfind("pipe:", 0) == 0 ? "pipe" : target;
}

int other_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != ::dirfd(dir)) ++count;
  }
  ::closedir(dir);
  return count;
}

// The process group, standard streams, extra descriptors, and signals that
// are blocked or ignored (glibc hides its two reserved ones from sigaction).
std::string describe() {
  std::string out = ::getpgrp() == ::getpid() ? "own group\n" : "shared group\n";
  for (int fd = 0; fd < 3; ++fd) out += "fd" + std::to_string(fd) + " " + fd_target(fd) + "\n";
  out += "other fds " + std::to_string(other_descriptors()) + "\n";
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  std::string blocked, ignored;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mask, sig) == 1) blocked += " " + std::to_string(sig);
    struct sigaction sa{};
    if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) ignored += " " + std::to_string(sig);
  }
  out += "blocked" + blocked + "\nignored" + ignored + "\n";
  return out;
}

// The helper watches this process through a pidfd opened while it still
// runs, and writes only once it has ended, so that every byte arrives
// after the end of the program that was started.
int write_after_exit(std::size_t bytes) {
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  const pid_t parent = ::getpid();
  const pid_t helper = ::fork();
  if (helper < 0) return 1;
  if (helper == 0) {
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
    if (watch < 0) ::_exit(1);
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    pollfd p{watch, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0) {
    }
    const std::string data(bytes, 'x');
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(1, data.data() + done, data.size() - done);
      if (n <= 0) ::_exit(0);  // the reader went away
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  char c;
  return ::read(ready[0], &c, 1) == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "import-path" && (argc == 2 || argc == 3)) {
    if (argc == 3) {
      clarn::import_login_shell_path(std::chrono::milliseconds(std::atoll(argv[2])));
    } else {
      clarn::import_login_shell_path();
    }
    const char* path = std::getenv("PATH");
    std::printf("%s", path ? path : "(unset)");
    return 0;
  }
  if (mode == "check" && argc == 4) {
    const auto folders = clarn::build_protected_folders(argv[2]);
    const auto answer = clarn::check_path_safety(folders, argv[3]);
    if (const auto* refusal = std::get_if<clarn::Refusal>(&answer))
      std::printf("refused: %s", std::string(clarn::refusal_text(*refusal)).c_str());
    else
      std::printf("ok: %s", std::get<std::filesystem::path>(answer).c_str());
    return 0;
  }
  if (mode == "death-signal" && argc == 2) {
    int sig = 0;
    ::prctl(PR_GET_PDEATHSIG, &sig);
    std::printf("%d", sig);
    return 0;
  }
  if (mode == "describe" && argc == 3) {
    const std::string target = argv[2];
    if (target == "-") {
      std::printf("%s", describe().c_str());
      return 0;
    }
    // Written aside and renamed, so a reader never sees half of it.
    const std::string text = describe();
    std::ofstream(target + ".tmp") << text << ::getpid() << "\n";
    std::filesystem::rename(target + ".tmp", target);
    return 0;
  }
  if (mode == "write-after-exit" && argc == 3) return write_after_exit(std::stoul(argv[2]));
  std::fputs("usage: clarn-child-probe import-path | check HOME PATH | describe FILE|- | write-after-exit N | "
             "death-signal\n",
             stderr);
  return 2;
}
