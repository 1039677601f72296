#pragma once
// The window lives in a module beside the executable, so the headless runs
// never load GTK, WebKitGTK or their libraries. The window path loads it.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace clarn {

// The module's file name, looked up in the executable's own folder.
inline constexpr std::string_view kWindowModuleName = "clarn-window.so";

// The one function the module exports: runs the window application until its
// window is closed and never returns. `scan_on_start` is 1 for "--scan";
// `startup_id` is the desktop's startup notification id that the start-up
// took out of the environment (start_environment.h), or null. The
// environment is final when it is called: the module freezes it first.
inline constexpr const char* kWindowEntrySymbol = "clarn_run_window";
using WindowEntry = void (*)(int scan_on_start, const char* startup_id);

// The module beside the running executable (through /proc/self/exe, so a
// link to the executable finds the real folder).
std::filesystem::path window_module_path();

// Loads the module at `path` and finds its entry point; else the error text
// "cannot load the window module {path}: {reason}".
std::variant<WindowEntry, std::string> load_window_module(const std::filesystem::path& path);

}  // namespace clarn
