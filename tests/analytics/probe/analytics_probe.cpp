// Test helper: starts analytics for a whole process the way the window
// does, then does one thing, so tests can watch start-up, the settings
// file, crash reporting and the sender thread from outside.
#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "analytics/analytics.h"
#include "analytics/crash.h"
#include "base/environment.h"

namespace {

void print_state() {
  clarn::json out = clarn::to_json(clarn::analytics_state());
  const clarn::Analytics* record = clarn::analytics_instance();
  out["client_id"] = record ? record->client_id : "";
  std::printf("%s\n", clarn::dump_compact(out).c_str());
  std::fflush(stdout);
}

void print_thread_names() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    std::printf("%s\n", name.c_str());
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "state";
  if (what == "uninitialised") {
    clarn::set_analytics_enabled(false);
    clarn::track_event("scan_start", clarn::json::object());
    print_state();
    return 0;
  }
  // The environment is frozen before analytics start, as in the window.
  clarn::freeze_environment();
  clarn::init_analytics();
  if (what == "state") {
    print_state();
  } else if (what == "opt-out") {
    clarn::set_analytics_enabled(false);
    print_state();
  } else if (what == "threads") {
    print_thread_names();
  } else if (what == "crash") {
    std::thread([] { throw std::runtime_error("disk read failed at /home/someone/secret.txt"); }).join();
  } else if (what == "job-failures") {
    // Failures the program survives (a command's job) are each reported.
    clarn::report_panic({"first job failed", "", 0});
    clarn::report_panic({"second job failed", "src/commands/job.cpp", 12});
  } else if (what == "fatal") {
    clarn::fatal_error("error while running Clarn");
  } else {
    std::fprintf(stderr, "unknown request %s\n", what.c_str());
    return 2;
  }
  return 0;
}
