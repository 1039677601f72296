#include "health/startup_items.h"

#include "base/ascii_text.h"
#include "base/environment.h"
#include "base/path_text.h"
#include "base/small_file.h"
#include "base/text_trim.h"
#include "disk/folder_listing.h"
#include "disk/mount_probe.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// A desktop entry is a few kilobytes; anything far larger is not one.
constexpr std::size_t kEntryCap = std::size_t{256} << 10;

}  // namespace

std::optional<AutostartEntry> parse_autostart_entry(std::string_view text) {
  std::optional<std::string> label;
  std::optional<std::string> program;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim_unicode_space(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (equals_ignoring_ascii_case(line, "X-GNOME-Autostart-enabled=false") ||
        equals_ignoring_ascii_case(line, "hidden=true"))
      return std::nullopt;
    if (!label && line.starts_with("Name=")) label = std::string(line.substr(5));
    else if (!program && line.starts_with("Exec=")) program = std::string(line.substr(5));
  }
  if (!label) return std::nullopt;
  return AutostartEntry{std::move(*label), std::move(program)};
}

std::optional<StartupItem> read_autostart_entry(const fs::path& path) {
  if (file_extension(path.filename().native()) != "desktop") return std::nullopt;
  // A linked entry (a link to a system-wide desktop entry is a common way
  // to add one) is followed to its final target. The open is non-blocking
  // and what it opened is checked to be a regular file, with the read
  // capped: a link to a FIFO or a device, or one planted under a desktop
  // entry's name, can neither hang the check nor fill memory.
  auto read = read_small_file(path, SmallFileOptions{.cap = kEntryCap});
  const auto* text = std::get_if<std::string>(&read);
  if (text == nullptr || !is_valid_utf8(*text)) return std::nullopt;
  auto entry = parse_autostart_entry(*text);
  if (!entry) return std::nullopt;
  return StartupItem{std::move(entry->label), "autostart", std::move(entry->program), lossy_utf8(path.native())};
}

std::vector<StartupItem> list_startup_items(const fs::path& home) {
  std::vector<StartupItem> items;
  // Listed only once every mount on the way answers: the configuration
  // folder may lie on a share whose server went away.
  const fs::path folder = xdg_folder(XdgFolder::Config, home) / "autostart";
  if (!MountWatch().resolve(folder.native())) return items;
  for (const auto& path : list_dir_sorted(folder)) {
    if (auto item = read_autostart_entry(path)) items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace clarn
