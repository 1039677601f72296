// The commands that tell the page about the application and the machine.
#include <filesystem>

#include "commands/bodies.h"
#include "size.h"
#include "util.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

fs::path home_or_root() { return home_dir().value_or(fs::path("/")); }

}  // namespace

Start disk_info_command(const CommandCall&) { return answer_json(to_json(volume_usage(home_or_root()))); }

}  // namespace clarn
