// Test helper: a FUSE file system that answers and then holds every
// request (tests/support/fuse_server.h), mounted in the caller's mount
// namespace, for the window tests, which run the real program beside it.
//   clarn-fuse-holder MOUNTPOINT [ANSWERS]
// Mounts at MOUNTPOINT, answering the first ANSWERS requests (all until
// told to hold when it is not given), and says "ready" (or "error: ..."
// and ends). Then reads lines on its standard input: "hold" holds every
// request from then on; "requests" prints the operation codes read so far
// on one line. At the end of its input it aborts the connection (every
// wait on the mount ends) and detaches the mount.
#include <cstdio>
#include <iostream>
#include <string>

#include "fuse_server.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: clarn-fuse-holder MOUNTPOINT [ANSWERS]\n");
    return 2;
  }
  const int answers = argc == 3 ? std::stoi(argv[2]) : -1;
  clarn::test::HoldingFuse fuse(argv[1], answers);
  if (!fuse.why_not().empty()) {
    std::printf("error: %s\n", fuse.why_not().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "hold") {
      fuse.hold();
      std::printf("holding\n");
    } else if (line == "requests") {
      std::string codes;
      for (const auto code : fuse.requests()) codes += (codes.empty() ? "" : " ") + std::to_string(code);
      std::printf("%s\n", codes.c_str());
    }
    std::fflush(stdout);
  }
  fuse.end();
  return 0;
}
