#pragma once
// What the process's environment says about the user, read from one copy of
// the environment taken at start-up.
//
// The environment of a process is one table that getenv reads and setenv
// rewrites with no lock: a thread that reads it while another changes it
// may follow a pointer into freed memory. So every change the program makes
// (the window's PATH and drawing choice, the startup notification id taken
// out of it) comes first, on the start-up's one thread; then the entry
// freezes the environment, and every later read of ours, on any thread, and
// the environment handed to every child come from that frozen copy. Nothing
// changes the environment after that, so the libraries that still call
// getenv from their own threads (libcurl's proxy variables, GLib) read a
// table that stays as it is.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clarn {

// The environment's "NAME=value" entries at one moment, never changed.
class EnvSnapshot {
 public:
  explicit EnvSnapshot(std::vector<std::string> entries);
  // The process's environment as it stands now.
  static EnvSnapshot of_process();

  // The value of the first entry named `name`, as getenv would find it; its
  // bytes as they are. Nothing when no entry has that name.
  std::optional<std::string> value(std::string_view name) const;
  // Every entry in the environment's order: what a child is given.
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// Takes the process's environment as it stands now as the one every later
// read sees, whatever the environment becomes. The entry calls it once,
// after the program's own changes and before any thread starts. Tests call
// it again after they change a variable (TempHome, ScopedEnv); the copy in
// use is replaced whole, so a reader on another thread keeps the one it had.
void freeze_environment();
// The same with `entries` ("NAME=value") as the environment every later
// read sees and every child is handed: the window's start hands its copy of
// the program the environment it made, while the process's own may differ
// in what only the toolkit reads (launch/start_folders.h).
void freeze_environment(std::vector<std::string> entries);

// The frozen environment. Before the first freeze (only the start-up runs
// then, on its one thread), a copy of the live environment.
std::shared_ptr<const EnvSnapshot> environment();

// A variable of the frozen environment, its bytes as they are.
std::optional<std::string> env_value(std::string_view name);

// The user's home folder: HOME, else the password database; nothing when
// neither gives one. Callers that must go on without a home choose their
// own stand-in. Its text is normalized once here: no repeated slashes and
// none at the end, so "~" forms work for HOME=/home/u/ too.
std::optional<std::filesystem::path> home_dir();

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(std::string_view name);

// The per-user base folders of the XDG convention.
enum class XdgFolder {
  Config,  // XDG_CONFIG_HOME, else ~/.config
  Cache,   // XDG_CACHE_HOME, else ~/.cache
  Data,    // XDG_DATA_HOME, else ~/.local/share
};

// The folder's variable when it holds an absolute path (a relative or empty
// one is ignored, as the convention asks), else its default under `home`.
std::filesystem::path xdg_folder(XdgFolder which, const std::filesystem::path& home);
// The same under the user's home folder; nothing when the variable does not
// decide and there is no home.
std::optional<std::filesystem::path> xdg_folder(XdgFolder which);

}  // namespace clarn
