#pragma once
// Where the video tools are and which folders of the home folder hold the
// media worth compressing.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compress/types.h"
#include "disk/mount_probe.h"

namespace clarn {

// Both tools, each taken from beside the running executable when it is
// there, else from PATH; nothing unless both are found. Looked up afresh on
// every call.
std::optional<CompressEngine> find_compress_engine();

// `name` in the folder of the running executable, when that is a regular
// file (links followed) that someone may execute.
std::optional<std::string> sidecar_path(const std::string& name);

// Movies, Videos, Pictures, Desktop, Downloads and Documents of `home`, in
// this order, each only when it is a real folder (a link to one is not).
// One on a mount that does not answer (a network share mounted there whose
// server went away) is left out unexamined: examining it would wait for
// good. The mounts are looked at through `mounts`, the caller's work's.
std::vector<std::filesystem::path> compress_roots(const std::filesystem::path& home, MountWatch& mounts);
// The same on a watch of its own.
std::vector<std::filesystem::path> compress_roots(const std::filesystem::path& home);

// Each root as text, with "~" for the home folder.
std::vector<std::string> display_compress_roots(const std::vector<std::filesystem::path>& roots,
                                                const std::filesystem::path& home);

}  // namespace clarn
