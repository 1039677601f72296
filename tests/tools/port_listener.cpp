// A small listening server for the ports tests and the benchmark. It
// listens on every address given ("127.0.0.1:0", "[::1]:0", "[::]:=" for
// the port of the address before it), prints the bound ports on one line,
// and then waits to be signalled. With --ignore-term it ignores SIGTERM.
// Arguments without a ":" are only there to be seen in its command line.
// The tests run it through links named node, python3 or docker-proxy, which
// is the name the kernel then gives the process.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../ports/listen_socket.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "port_listener: %s\n", what.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction term {};
  term.sa_handler = SIG_DFL;
  std::vector<unsigned> ports;
  std::vector<std::unique_ptr<clarn::test::ListenSocket>> sockets;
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
    std::string host = arg.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    try {
      sockets.push_back(std::make_unique<clarn::test::ListenSocket>(host, static_cast<std::uint16_t>(port)));
    } catch (const std::exception& e) {
      fail(e.what());
    }
    ports.push_back(sockets.back()->port());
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
