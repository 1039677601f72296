#pragma once
// Real listening processes for the ports tests: the listener program copied
// into a folder every user can reach, started through links named like the
// servers the dev-server kinds know, as this user or, when the tests run as
// root, as the unprivileged user through setpriv.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace clarn::test {

// The listener and the probe in a folder open to everyone, with the links
// the kinds are named after.
class ListenerKit {
 public:
  ListenerKit() {
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(CLARN_PORT_LISTENER, listener_);
    fs::copy_file(CLARN_PORTS_PROBE, probe_);
    for (const char* name : {"node", "python3", "docker-proxy", "myserver"}) {
      fs::create_symlink(listener_, dir_ / name);
    }
  }
  fs::path program(const std::string& name) const { return dir_ / name; }
  const fs::path& probe() const { return probe_; }
  const fs::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  fs::path listener_ = dir_ / "clarn-port-listener";
  fs::path probe_ = dir_ / "clarn-ports-probe";
};

// The setpriv prefix that runs a program as `user`.
inline std::vector<std::string> as_user_prefix(std::pair<uint32_t, uint32_t> user) {
  return {"setpriv", "--reuid=" + std::to_string(user.first), "--regid=" + std::to_string(user.second),
          "--clear-groups", "--"};
}

// How to start a listener: the link it runs through, its addresses and
// the words of its command line, and optionally its user, SIGTERM ignored,
// and its working folder.
struct ListenerOptions {
  ListenerOptions(std::string link, std::vector<std::string> arguments)
      : name(std::move(link)), args(std::move(arguments)) {}
  ListenerOptions& as(std::optional<std::pair<uint32_t, uint32_t>> u) {
    user = u;
    return *this;
  }
  ListenerOptions& ignoring_term(bool ignore = true) {
    ignore_term = ignore;
    return *this;
  }
  ListenerOptions& in(const fs::path& folder) {
    cwd = folder;
    return *this;
  }

  std::string name;
  std::vector<std::string> args;
  bool ignore_term = false;
  std::optional<std::pair<uint32_t, uint32_t>> user;
  std::optional<fs::path> cwd;
};

// One running listener, a child of the test. It is killed and reaped when
// the object goes away, unless the test reaped it already.
class Listener {
 public:
  Listener(const ListenerKit& kit, const ListenerOptions& o) {
    std::vector<std::string> argv;
    if (o.user) argv = as_user_prefix(*o.user);
    argv.push_back(kit.program(o.name).string());
    if (o.ignore_term) argv.push_back("--ignore-term");
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string cwd = o.cwd ? o.cwd->string() : std::string();

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execvp(cargv[0], cargv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ports_ = read_ports(out[0]);
    ::close(out[0]);
    if (ports_.empty()) {
      kill_and_reap();
      throw std::runtime_error("the listener printed no port");
    }
  }
  ~Listener() { kill_and_reap(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  uint16_t port(std::size_t i = 0) const { return ports_.at(i); }

  // Whether it still runs: not exited (a zombie counts as exited).
  bool running() const {
    if (status_) return false;
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
  }
  // Waits for it to exit and reaps it; the signal that ended it, or 0.
  int reap() {
    if (!status_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
    }
    return WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0;
  }
  void kill_and_reap() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    reap();
  }

 private:
  // The line of ports the listener prints once it listens; nothing when it
  // ended first.
  static std::vector<uint16_t> read_ports(int fd) {
    std::string line;
    bool ended = false;
    wait_until([&] {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) line.append(buf, static_cast<std::size_t>(n));
        ended = n <= 0;
      }
      return ended || line.find('\n') != std::string::npos;
    });
    std::vector<uint16_t> ports;
    std::istringstream in(line);
    for (unsigned p; in >> p;) ports.push_back(static_cast<uint16_t>(p));
    return ports;
  }

  pid_t pid_ = -1;
  std::vector<uint16_t> ports_;
  std::optional<int> status_;
};

}  // namespace clarn::test
