#include "launch/window_module.h"

#include <dlfcn.h>

#include <string_view>
#include <system_error>

#include "base/utf8.h"

namespace clarn {

namespace fs = std::filesystem;

fs::path window_module_path() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // Without /proc the module is looked for in the current folder, and the
  // error then names that path.
  const fs::path folder = ec ? fs::path(".") : self.parent_path();
  return folder / kWindowModuleName;
}

namespace {

// The loader's text for the last failure, without the file name it starts
// with when it has one (the message names the file already).
std::string loader_reason(const fs::path& path, const char* fallback) {
  const char* why = ::dlerror();
  if (why == nullptr) return fallback;
  std::string_view text(why);
  const std::string named = path.native() + ": ";
  if (text.starts_with(named) && text.size() > named.size()) text.remove_prefix(named.size());
  return lossy_utf8(text);
}

}  // namespace

std::variant<WindowEntry, std::string> load_window_module(const fs::path& path) {
  const std::string shown = "cannot load the window module " + lossy_utf8(path.native()) + ": ";
  // Every symbol is bound now, so a module whose libraries are missing or
  // too old fails here with a message rather than later with a crash.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return shown + loader_reason(path, "unknown error");
  ::dlerror();
  void* entry = ::dlsym(handle, kWindowEntrySymbol);
  if (entry == nullptr) {
    std::string why = loader_reason(path, "no entry point");
    ::dlclose(handle);
    return shown + why;
  }
  return reinterpret_cast<WindowEntry>(entry);
}

}  // namespace clarn
