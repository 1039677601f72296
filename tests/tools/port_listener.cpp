// A small listening server for the ports tests and the benchmark. It
// listens on every address given ("127.0.0.1:0", "[::1]:0", "[::]:=" for
// the port of the address before it), prints the bound ports on one line,
// and then waits to be signalled. With --ignore-term it ignores SIGTERM.
// Arguments without a ":" are only there to be seen in its command line.
// The tests run it through links named node, python3 or docker-proxy, which
// is the name the kernel then gives the process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "port_listener: %s\n", what.c_str());
  std::exit(2);
}

int listen_on(std::string host, unsigned port) {
  const bool v6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (v6) host = host.substr(1, host.size() - 2);
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail("socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET6, host.c_str(), &sa.sin6_addr) != 1) fail("bad address " + host);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) fail("bad address " + host);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  if (rc != 0 || ::listen(fd, 16) != 0) fail("cannot listen on " + host + ":" + std::to_string(port));
  return fd;
}

unsigned bound_port(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction term {};
  term.sa_handler = SIG_DFL;
  std::vector<unsigned> ports;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ignore-term") {
      term.sa_handler = SIG_IGN;
      continue;
    }
    const auto colon = arg.rfind(':');
    if (colon == std::string::npos) continue;
    const std::string port_text = arg.substr(colon + 1);
    unsigned port = 0;
    if (port_text == "=") {
      if (ports.empty()) fail("= needs an address before it");
      port = ports.back();
    } else {
      port = static_cast<unsigned>(std::stoul(port_text));
    }
    ports.push_back(bound_port(listen_on(arg.substr(0, colon), port)));
  }
  ::sigaction(SIGTERM, &term, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  std::string line;
  for (const unsigned p : ports) line += (line.empty() ? "" : " ") + std::to_string(p);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
