// Test helper: a process that looks at mounts as the program does, then
// ends at once, for the test that a look at a mount whose server holds
// every request never keeps a process from ending.
//   clarn-mount-look PATH...
// Prints "PATH answers" or "PATH does not answer" for each, then returns
// from main as any program ends.
#include <cstdio>

#include "disk/mount_probe.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    std::printf("%s %s\n", argv[i], clarn::path_reachable(argv[i]) ? "answers" : "does not answer");
  std::fflush(stdout);
  return 0;
}
