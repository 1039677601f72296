#include "launch/start_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/path_text.h"
#include "base/system_calls.h"
#include "launch/window_module.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// Whether every mount on the way to `path` answers, each step's link
// followed only once the mount it leads onto answered.
bool answers(MountWatch& mounts, const std::optional<fs::path>& path) {
  return !path || mounts.resolve(path->native()).has_value();
}

// A fresh folder of this user's own, open to nobody else, in the runtime
// folder when it is set and answers, else in the temporary folder; "" when
// none can be made.
std::string make_stand_in(MountWatch& mounts) {
  std::vector<std::string> bases;
  if (const auto runtime = env_value("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/'))
    bases.push_back(*runtime);
  bases.push_back("/tmp");
  for (const auto& base : bases) {
    if (!mounts.resolve(base)) continue;
    std::string made = join_path(base, std::string(kStandInPrefix) + "XXXXXX");
    if (::mkdtemp(made.data()) != nullptr) return made;
  }
  return {};
}

}  // namespace

StartFolders look_at_user_folders() {
  StartFolders out;
  out.environment = EnvSnapshot::of_process().entries();
  {
    LooksOnThisThread start;
    MountWatch mounts;
    const auto home = home_dir();
    // All the mounts of the four ways first, together, within one bound.
    std::vector<std::string> ways;
    for (const auto& folder : {home, xdg_folder(XdgFolder::Data), xdg_folder(XdgFolder::Config),
                               xdg_folder(XdgFolder::Cache)})
      if (folder) ways.push_back(folder->native());
    mounts.look_at_paths(ways);
    out.silent.home = !answers(mounts, home);
    out.silent.data = !answers(mounts, xdg_folder(XdgFolder::Data));
    out.silent.config = !answers(mounts, xdg_folder(XdgFolder::Config));
    out.silent.cache = !answers(mounts, xdg_folder(XdgFolder::Cache));
    if (out.silent.any()) out.stand_in = make_stand_in(mounts);
    out.stuck = take_stuck_looks();
  }
  if (out.stand_in.empty()) return out;
  const std::pair<bool, StandInPlace> places[] = {{out.silent.data, kStandInData},
                                                 {out.silent.config, kStandInConfig},
                                                 {out.silent.cache, kStandInCache},
                                                 {out.silent.home, kStandInHome}};
  for (const auto& [silent, place] : places) {
    if (!silent) continue;
    // Read-only: there is nothing to read in it, and nothing of the
    // toolkit's is kept there.
    const std::string folder = join_path(out.stand_in, place.name);
    ::mkdir(folder.c_str(), 0500);
    ::setenv(place.variable, folder.c_str(), 1);
  }
  return out;
}

void remove_stand_in(const std::string& stand_in) {
  if (stand_in.empty() || !std::string_view(final_name(stand_in)).starts_with(kStandInPrefix)) return;
  const Fd holder(::open(stand_in.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!holder.ok()) return;
  for (const char* place : {kStandInData.name, kStandInConfig.name, kStandInCache.name, kStandInHome.name})
    ::unlinkat(holder.get(), place, AT_REMOVEDIR);
  ::rmdir(stand_in.c_str());
}

StartFolders take_over_start(const WindowStart& start) {
  std::vector<std::string> environment;
  for (const char* const* e = start.environment; e != nullptr && *e != nullptr; ++e) environment.emplace_back(*e);
  if (start.environment != nullptr) freeze_environment(std::move(environment));
  else freeze_environment();
  StartFolders folders;
  for (unsigned long i = 0; i < start.stuck_count; ++i)
    folders.stuck.push_back({start.stuck_points[i], start.stuck_pids[i]});
  adopt_stuck_looks(folders.stuck);
  folders.silent.home = (start.silent_folders & kSilentHome) != 0;
  folders.silent.data = (start.silent_folders & kSilentData) != 0;
  folders.silent.config = (start.silent_folders & kSilentConfig) != 0;
  folders.silent.cache = (start.silent_folders & kSilentCache) != 0;
  if (start.stand_in != nullptr) folders.stand_in = start.stand_in;
  return folders;
}

}  // namespace clarn
