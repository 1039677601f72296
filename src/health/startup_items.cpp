#include "health/startup_items.h"

#include <cstdlib>

#include "base/small_file.h"
#include "text_trim.h"
#include "util.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// A desktop entry is a few kilobytes; anything far larger is not one.
constexpr std::size_t kEntryCap = std::size_t{256} << 10;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The text after the file name's last dot; a name whose only dot leads it
// has none.
std::optional<std::string_view> extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

fs::path config_folder(const fs::path& home) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  return home / ".config";
}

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
  if (extension_of(path.filename().native()) != "desktop") return std::nullopt;
  // Opened without following a final link and non-blocking, checked to be a
  // regular file and capped: a FIFO or a device planted under a desktop
  // entry's name can neither hang the check nor fill memory.
  auto read = read_small_file(path, SmallFileOptions{.cap = kEntryCap, .no_follow = true});
  const auto* text = std::get_if<std::string>(&read);
  if (text == nullptr || lossy_utf8(*text) != *text) return std::nullopt;
  auto entry = parse_autostart_entry(*text);
  if (!entry) return std::nullopt;
  return StartupItem{std::move(entry->label), "autostart", std::move(entry->program), lossy_utf8(path.native())};
}

std::vector<StartupItem> list_startup_items(const fs::path& home) {
  std::vector<StartupItem> items;
  for (const auto& path : list_dir_sorted(config_folder(home) / "autostart")) {
    if (auto item = read_autostart_entry(path)) items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace clarn
