#pragma once
// The window lives in a module beside the executable, so the headless runs
// never load GTK, WebKitGTK or their libraries. The window path loads it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace clarn {

// The module's file name, looked up in the executable's own folder.
inline constexpr std::string_view kWindowModuleName = "clarn-window.so";

// What the executable hands the window: plain values, so that its copy of
// the core and the module's never share an object.
struct WindowStart {
  // 1 for "--scan".
  int scan_on_start = 0;
  // The desktop's startup notification id that the start-up took out of
  // the environment (start_environment.h), or null.
  const char* startup_id = nullptr;
  // The program's own environment, "NAME=value" entries ending with a
  // null: the process's own environment is the toolkit's view, which may
  // point the user's folders that did not answer elsewhere
  // (start_folders.h).
  const char* const* environment = nullptr;
  // Which of the user's folders did not answer (kSilentHome, ...).
  unsigned silent_folders = 0;
  // The stand-in the toolkit's view points into, or null.
  const char* stand_in = nullptr;
  // The looks at mounts still stuck, with their children
  // (disk/mount_probe.h): `stuck_count` mount points and pids.
  const char* const* stuck_points = nullptr;
  const pid_t* stuck_pids = nullptr;
  unsigned long stuck_count = 0;
};
inline constexpr unsigned kSilentHome = 1, kSilentData = 2, kSilentConfig = 4, kSilentCache = 8;

// The one function the module exports: runs the window application until its
// window is closed and never returns. The environment is final when it is
// called: the module freezes the program's own first.
inline constexpr const char* kWindowEntrySymbol = "clarn_run_window";
using WindowEntry = void (*)(const WindowStart* start);

// The module beside the running executable (through /proc/self/exe, so a
// link to the executable finds the real folder).
std::filesystem::path window_module_path();

// Loads the module at `path` and finds its entry point; else the error text
// "cannot load the window module {path}: {reason}".
std::variant<WindowEntry, std::string> load_window_module(const std::filesystem::path& path);

}  // namespace clarn
