#pragma once
// The programs that start when the user logs in to the desktop: the
// desktop entries of the user's autostart folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health/health_report.h"

namespace clarn {

// The items of `$XDG_CONFIG_HOME/autostart` (when that variable holds an
// absolute path) or of `~/.config/autostart`, in the order of their paths.
// Entries that are disabled, nameless or unreadable are left out.
std::vector<StartupItem> list_startup_items(const std::filesystem::path& home);

// One folder entry named *.desktop: a regular file, or a link whose final
// target is one, read up to a small cap and holding valid UTF-8.
std::optional<StartupItem> read_autostart_entry(const std::filesystem::path& path);

struct AutostartEntry {
  std::string label;
  std::optional<std::string> program;
};

// The first "Name=" and "Exec=" values of an entry's text, taken as the
// trimmed line holds them; nothing when the entry is disabled (a line
// "X-GNOME-Autostart-enabled=false" or "hidden=true" anywhere, any ASCII
// case) or has no name.
std::optional<AutostartEntry> parse_autostart_entry(std::string_view text);

}  // namespace clarn
