// The commands that tell the page about the application and the machine.
#include <sys/stat.h>

#include <filesystem>

#include "base/ascii_text.h"
#include "base/environment.h"
#include "base/version.h"
#include "commands/handlers.h"
#include "commands/locale.h"
#include "disk/mount_probe.h"
#include "disk/volume.h"
#include "scan/rules/rule_file.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

fs::path home_or_root() { return home_dir().value_or(fs::path("/")); }

}  // namespace

// Whether a text typed in the page names an existing folder. This is the
// one command that expands variables in text from the page, and it only
// answers what it expanded; nothing is opened or changed.
Start check_root_command(const CommandCall& call) {
  const fs::path home = home_or_root();
  const auto expanded = expand_rule_path(trim_ascii(call.args.text("path")), home, env_text);
  if (!expanded || expanded->empty() || expanded->front() != '/') return answer_null();
  // On the window's own thread: a typed path on a network share whose
  // server went away is followed only as far as its mounts answer.
  MountWatch mounts;
  const auto real = mounts.resolve(*expanded);
  struct stat st{};
  if (!real || ::lstat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return answer_null();
  return answer_json(lossy_utf8(*expanded));
}

Start app_info_command(const CommandCall& call) {
  const fs::path home = home_or_root();
  ScanOptions defaults;
  MountWatch mounts;
  defaults.roots = display_roots(default_project_roots(home, mounts), home);
  json info;
  info["version"] = kAppVersion;
  info["os"] = "linux";
  info["home"] = lossy_utf8(home.string());
  // Where the home really lies, for a home reached through a link: paths
  // the core found by what they are (a recovered folder, a mount point)
  // are named from there, and the page tells them inside the home from
  // either.
  info["realHome"] = lossy_utf8(mounts.resolve(home.native()).value_or(home.native()));
  info["locale"] = preferred_locale();
  info["defaults"] = to_json(defaults);
  info["scanners"] = to_json(scanner_entries());
  info["autoscan"] = call.state->scan_on_start;
  info["disk"] = to_json(volume_usage(home));
  // What the recovery at start-up (or a later one) could not put right.
  info["recovery"] = json_list(call.state->compress_recovery->copy());
  return answer_json(info);
}

Start disk_info_command(const CommandCall&) { return answer_json(to_json(volume_usage(home_or_root()))); }

}  // namespace clarn
