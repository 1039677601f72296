#pragma once
#include <optional>
#include <string>

#include "launch/start_folders.h"

namespace clarn {

// Starts the window application and runs it until its window is closed;
// the process ends then. Closing waits for the step in progress of work
// that changes files; a scan and the other jobs end with the process.
// `scan_on_start` is true when the command line asked for a scan at start
// ("--scan"). `startup_id` is the desktop's startup notification id that
// the start-up took out of the environment (launch/start_environment.h);
// the window carries it. `folders` is what the start found of the user's
// folders (launch/start_folders.h): the page keeps its storage elsewhere
// for this run when the data or cache folder did not answer. Call once the
// environment is frozen.
[[noreturn]] void run_app(bool scan_on_start, std::optional<std::string> startup_id, StartFolders folders = {});

}  // namespace clarn
