// The headless runs start without the window's libraries; the window path
// loads its module, and a missing or broken module is a clear error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launch/window_module.h"
#include "test_support.h"

namespace clarn::test {
namespace {

// The libraries of the window: GTK, GDK, WebKitGTK and its JavaScript
// engine, libsoup and GIO; and libvips, which the photo compression of the
// window uses and which would bring GIO along.
const char* const kWindowLibraries[] = {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                                        "libsoup-3", "libgio-2.0", "libvips"};

// The window libraries the dynamic loader reported loading (LD_DEBUG=libs
// lines "file=<name> [0];  needed by ...", and "calling init" lines).
std::vector<std::string> window_libraries_loaded(const std::string& loader_log) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < loader_log.size()) {
    size_t end = loader_log.find('\n', start);
    if (end == std::string::npos) end = loader_log.size();
    const std::string line = loader_log.substr(start, end - start);
    start = end + 1;
    if (line.find("file=") == std::string::npos && line.find("calling init") == std::string::npos) continue;
    for (const char* lib : kWindowLibraries)
      if (line.find(lib) != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST(HeadlessStart, LoadsNoWindowLibrary) {
  TempHome home;
  make_allocated_file(home / ".cache/pip/http/blob", 2 * 1024 * 1024);
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } runs[] = {
      {{"--version"}, 0},
      {{"-V"}, 0},
      {{"--help"}, 0},
      {{"-h"}, 0},
      {{"--scan-json", "--quiet"}, 0},  // every scanner
      {{"--scan-json", "--pretty", "--only", "caches,large"}, 0},
      {{"--scan-json", "--bogus"}, 2},  // an option error
      {{"--scan-json", "--days", "x"}, 2},
      {{"--scan-json", "--only", "nothing"}, 2},
  };
  for (const auto& run : runs) {
    std::vector<std::string> argv = {desktop_binary().string()};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    ProcessOptions opts;
    opts.env = {{"LD_DEBUG", "libs"}};
    const ProcessResult r = run_process(argv, opts);
    std::string shown;
    for (const std::string& a : run.args) shown += a + " ";
    // The loader's own lines prove it was listening: the C library at least.
    ASSERT_TRUE(r.err.find("calling init:") != std::string::npos && r.err.find("libc.so") != std::string::npos)
        << shown << ": no loader trace\n" << r.err;
    EXPECT_EQ(window_libraries_loaded(r.err), std::vector<std::string>{}) << shown;
    EXPECT_EQ(r.exit_code, run.exit_code) << shown << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 2000));
  }
}

TEST(HeadlessStart, TheWindowPathLoadsTheWindowLibraries) {
  // The same evidence on the window's path, so the check above cannot pass
  // for a reason of its own: without a display the window stops at once,
  // after its module and libraries are loaded.
  TempHome home;
  ProcessOptions opts;
  opts.env = {{"LD_DEBUG", "libs"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
              {"GDK_BACKEND", "x11"}, {"WEBKIT_INSPECTOR_SERVER", std::nullopt}};
  const ProcessResult r = run_process({desktop_binary().string()}, opts);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.err.find("error while running Clarn: cannot open the display"), std::string::npos);
  const fs::path module = fs::canonical(desktop_binary()).parent_path() / "clarn-window.so";
  EXPECT_NE(r.err.find("calling init: " + module.string()), std::string::npos);
  const std::vector<std::string> loaded = window_libraries_loaded(r.err);
  for (const char* lib : kWindowLibraries)
    EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(),
                            [&](const std::string& line) { return line.find(lib) != std::string::npos; }))
        << lib << " not loaded";
}

// A copy of the executable alone in a folder, with `module` (if any) as the
// window module beside it.
fs::path lone_copy(const TempDir& dir, const std::optional<std::string>& module) {
  const fs::path exe = dir.path() / "clarn-desktop";
  fs::copy_file(desktop_binary(), exe);
  fs::permissions(exe, fs::perms::owner_all);
  if (module) write_file(dir.path() / std::string(kWindowModuleName), *module);
  return exe;
}

TEST(WindowModule, MissingOrBrokenIsAClearErrorWithStatus1) {
  const struct {
    const char* what;
    std::optional<std::string> module;
  } cases[] = {
      {"missing", std::nullopt},
      {"not a library", std::string("this is not a shared object\n")},
  };
  for (const auto& c : cases) {
    TempHome home;
    TempDir dir;
    const fs::path exe = lone_copy(dir, c.module);
    const ProcessResult r = run_process({exe.string()});
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.err;
    const std::string expected = "error: cannot load the window module " + (dir.path() / "clarn-window.so").string();
    EXPECT_NE(r.err.find(expected), std::string::npos) << c.what << ": " << r.err;
    // The headless runs do not need the module at all.
    EXPECT_EQ(run_process({exe.string(), "--version"}).exit_code, 0) << c.what;
  }
}

TEST(WindowModule, ALibraryWithoutTheEntryPointIsRefused) {
  // A real shared object that is not the window module.
  const auto loaded = load_window_module("libm.so.6");
  ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
  EXPECT_NE(std::get<std::string>(loaded).find("cannot load the window module libm.so.6: "), std::string::npos)
      << std::get<std::string>(loaded);
  EXPECT_NE(std::get<std::string>(loaded).find(kWindowEntrySymbol), std::string::npos);
}

}  // namespace
}  // namespace clarn::test
