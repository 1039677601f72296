#include <csignal>

#include "launch/entry.h"

int main(int argc, char** argv) {
  // A closed output pipe must become a write error, never a silent death.
  // Children get the default back when they start.
  std::signal(SIGPIPE, SIG_IGN);
  return clarn::real_main(argc, argv);
}
