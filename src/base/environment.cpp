#include "base/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/utf8.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

struct XdgDefault {
  const char* variable;
  const char* in_home;
};

XdgDefault xdg_default(XdgFolder which) {
  switch (which) {
    case XdgFolder::Config:
      return {"XDG_CONFIG_HOME", ".config"};
    case XdgFolder::Cache:
      return {"XDG_CACHE_HOME", ".cache"};
    case XdgFolder::Data:
      break;
  }
  return {"XDG_DATA_HOME", ".local/share"};
}

// The variable's folder when it is set to an absolute path. Its bytes are
// taken as they are: a folder name need not be UTF-8.
std::optional<fs::path> absolute_env_folder(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// The home folder's text in the one form every "~" comparison expects:
// repeated slashes made one and no slash at the end ("/home/u/" and
// "/home//u" are /home/u), the root staying "/". Nothing else is changed:
// "." and ".." may name other places once links are followed.
fs::path normalized_home(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return fs::path(out);
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return normalized_home(h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return normalized_home(found->pw_dir);
}

std::optional<std::string> env_text(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

fs::path xdg_folder(XdgFolder which, const fs::path& home) {
  const XdgDefault d = xdg_default(which);
  if (auto folder = absolute_env_folder(d.variable)) return *folder;
  return home / d.in_home;
}

std::optional<fs::path> xdg_folder(XdgFolder which) {
  const XdgDefault d = xdg_default(which);
  if (auto folder = absolute_env_folder(d.variable)) return *folder;
  if (auto home = home_dir()) return *home / d.in_home;
  return std::nullopt;
}

}  // namespace clarn
