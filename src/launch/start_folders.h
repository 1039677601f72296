#pragma once
// The user's folders that the window's start and its toolkit touch (the
// data folder holds the work journal, the home Trash and the page's
// storage; the configuration folder the analytics settings, GTK's and
// fontconfig's settings and dconf's database; the cache folder what WebKit
// and the fonts keep), looked at before anything touches them. Each may
// lie on a network share whose server went away: a single read there would
// keep the window from ever opening. The start looks at the mounts on the
// way to each (disk/mount_probe.h, without a thread: the environment may
// still change), and points the toolkit's view of one that does not answer
// at a private stand-in folder, while the program itself keeps the user's
// folders as they are set, and leaves them alone for this run.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "disk/mount_probe.h"

namespace clarn {

// Which of the user's folders did not answer at the start.
struct SilentFolders {
  bool home = false;
  bool data = false;
  bool config = false;
  bool cache = false;
  bool any() const { return home || data || config || cache; }
};

// What the start found and did, for the window.
struct StartFolders {
  SilentFolders silent;
  // The program's own environment, taken before the toolkit's view was
  // changed: what the program reads and hands its children.
  std::vector<std::string> environment;
  // The private folder the toolkit's view of the silent folders points
  // into; "" when none was needed (or none could be made).
  std::string stand_in;
  // The looks still stuck, for the window's copy of the program to take up.
  std::vector<StuckLook> stuck;
};

// Looks at the mounts on the way to the home, data, configuration and
// cache folders (all of them together, within one bound), and for each
// that does not answer sets the matching variable of the process's own
// environment (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME) to a
// folder of a fresh private stand-in, made in the runtime folder
// (XDG_RUNTIME_DIR) or else the system's temporary folder, so that the
// toolkit, fontconfig, dconf and WebKit's own processes never read the
// folder that does not answer. Call on the start's one thread, before any
// other thread runs and before the environment is frozen.
StartFolders look_at_user_folders();

// What the stand-in's name begins with, in the folder that holds it.
inline constexpr std::string_view kStandInPrefix = "clarn-toolkit-";

// The environment variable that names each folder to the toolkit, and the
// name of its place in the stand-in ("data", "config", "cache", "home").
struct StandInPlace {
  const char* variable;
  const char* name;
};
inline constexpr StandInPlace kStandInData{"XDG_DATA_HOME", "data"};
inline constexpr StandInPlace kStandInConfig{"XDG_CONFIG_HOME", "config"};
inline constexpr StandInPlace kStandInCache{"XDG_CACHE_HOME", "cache"};
inline constexpr StandInPlace kStandInHome{"HOME", "home"};

// Removes the stand-in made by look_at_user_folders once the window has
// closed: its folders are made read-only, so that the toolkit keeps
// nothing there, and only empty folders of ours are removed (as root, who
// may write in them anyway, one the toolkit wrote in is left, in the
// runtime or temporary folder, which the system clears).
void remove_stand_in(const std::string& stand_in);

// The window's copy of the program takes over what the executable's start
// found: it freezes the program's own environment (as `start` gives it),
// takes up the looks at mounts still under way, and answers what the
// start found of the user's folders.
struct WindowStart;
StartFolders take_over_start(const WindowStart& start);

}  // namespace clarn
