#include "base/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "base/utf8.h"

extern char** environ;

namespace clarn {

namespace fs = std::filesystem;

namespace {

// The frozen environment, replaced whole under its lock. Made on first use,
// so it never depends on the order static objects start in, and never
// destroyed, so a thread still at work while the process exits reads it
// safely.
struct Frozen {
  std::mutex mutex;
  std::shared_ptr<const EnvSnapshot> snapshot;
};

Frozen& frozen() {
  static Frozen* const instance = new Frozen;
  return *instance;
}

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
  std::optional<std::string> value = env_value(variable);
  if (!value || !value->starts_with('/')) return std::nullopt;
  return fs::path(std::move(*value));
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

EnvSnapshot::EnvSnapshot(std::vector<std::string> entries) : entries_(std::move(entries)) {}

EnvSnapshot EnvSnapshot::of_process() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return EnvSnapshot(std::move(entries));
}

std::optional<std::string> EnvSnapshot::value(std::string_view name) const {
  // A name with "=" in it names no variable (getenv finds none either).
  if (name.find('=') != std::string_view::npos) return std::nullopt;
  for (const std::string& entry : entries_)
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name))
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

void freeze_environment() { freeze_environment(EnvSnapshot::of_process().entries()); }

void freeze_environment(std::vector<std::string> entries) {
  auto snapshot = std::make_shared<const EnvSnapshot>(std::move(entries));
  Frozen& f = frozen();
  std::lock_guard lock(f.mutex);
  f.snapshot.swap(snapshot);
}

std::shared_ptr<const EnvSnapshot> environment() {
  {
    Frozen& f = frozen();
    std::lock_guard lock(f.mutex);
    if (f.snapshot) return f.snapshot;
  }
  return std::make_shared<const EnvSnapshot>(EnvSnapshot::of_process());
}

std::optional<std::string> env_value(std::string_view name) { return environment()->value(name); }

std::optional<fs::path> home_dir() {
  if (const auto h = env_value("HOME"); h && !h->empty()) return normalized_home(*h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return normalized_home(found->pw_dir);
}

std::optional<std::string> env_text(std::string_view name) {
  std::optional<std::string> v = env_value(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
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
