// Asks the model server at its fixed address, 127.0.0.1:11434, and prints
// the outcome as JSON. Run by the model server tests inside a network
// namespace of its own (`unshare -n`), where nothing else listens:
//   clarn-model-probe none    nothing on the port
//   clarn-model-probe serve   a stub server on the port first
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ai/model_server.h"
#include "recording_http_server.h"

namespace {

// A new network namespace starts with its loopback interface down.
bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "none";
  if (!bring_loopback_up()) {
    std::fprintf(stderr, "cannot bring the loopback interface up\n");
    return 2;
  }
  std::unique_ptr<clarn::test::RecordingHttpServer> server;
  if (mode == "serve") {
    server = std::make_unique<clarn::test::RecordingHttpServer>(11434);
    server->set_reply_for("/api/tags",
                          {200, R"({"models":[{"name":"llama3.2:3b","size":2019393189,"capabilities":["completion"]}]})"});
    server->set_reply_for("/api/generate", {200, R"({"response":"Served on the fixed port."})"});
  }
  clarn::HealthFacts facts;
  std::vector<clarn::HealthFinding> findings = {
      {"disk", clarn::Severity::Critical, {"The disk is almost full", "Ổ đĩa gần đầy"}, {"1 GB free", "1 GB"},
       {"Clean", "Dọn"}, {}, "clean"}};
  const auto outcome = clarn::ask_model_server(facts, findings, "en");
  nlohmann::json out;
  if (const auto* answer = std::get_if<clarn::ModelAnswer>(&outcome)) {
    out["model"] = answer->model;
    out["text"] = answer->text;
  } else {
    out["reason"] = std::get<std::string>(outcome);
  }
  if (server) out["requests"] = server->requests().size();
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
