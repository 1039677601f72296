// Test helper run as a child process: the PATH rebuild changes the whole
// process, and permission cases must run as another user.
//   clarn-child-probe import-path [MS]    rebuild PATH (the shell given MS
//                                         milliseconds), print it
//   clarn-child-probe check HOME PATH     print the safety check's answer
//   clarn-child-probe describe FILE|-     how this process was started
#include <dirent.h>
#include <signal.h>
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
  std::fputs("usage: clarn-child-probe import-path | check HOME PATH | describe FILE|-\n", stderr);
  return 2;
}
