/*
 * Reports big entries of the user's download folder. The folder comes from XDG_DOWNLOAD_DIR in
 * user-dirs.dirs, else ~/Downloads, and is refused whenever it is the home folder or holds it.
 * scan_downloads lists it, measures every entry, drops those under 10 MiB, and lets installer_note
 * decide by extension, entry type and age whether and how to report each remaining one. A
 * finding's path and Trash action keep the raw name bytes, while its title is the lossy UTF-8
 * text.
 */
#include "scan/downloads.h"

#include <array>
#include <sstream>

#include "base/ascii_text.h"
#include "base/environment.h"
#include "base/path_text.h"
#include "base/small_file.h"
#include "base/system_calls.h"
#include "disk/folder_listing.h"
#include "disk/mount_probe.h"
#include "disk/path_compare.h"
#include "scan/driver.h"
#include "scan/scanners.h"
#include "scan/size_batch.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// Only entries at least this big are considered, whatever the scan's minimum.
constexpr uint64_t kDownloadFloor = 10ull * 1024 * 1024;
// Turns the scan's age limit in days into seconds.
constexpr double kSecondsPerDay = 86400.0;

// Exact comparison; callers lower-case the extension first.
bool one_of(std::string_view ext, std::initializer_list<std::string_view> list) {
  for (auto e : list)
    if (ext == e) return true;
  return false;
}

// Whether the folder is the home folder or holds it, however it is spelt
// ("/home/u/", "$HOME/.", "$HOME/..") and wherever links lead. Such a
// folder is no download folder: its entries are the user's own folders.
bool holds_home(const fs::path& folder, const fs::path& home) {
  // Lexical test first: "$HOME/.." normalises to the home's parent, which holds it, without
  // touching the disk.
  if (path_is_under(home.lexically_normal().native(), folder.lexically_normal().native())) return true;
  // A folder that left_out names is not resolved through links, and counts as not holding home.
  if (left_out(folder.native())) return false;
  const auto real_folder = real_path(folder.native());
  const auto real_home = real_path(home.native());
  const auto* folder_text = std::get_if<std::string>(&real_folder);
  const auto* home_text = std::get_if<std::string>(&real_home);
  // When either path cannot be resolved, the folder counts as not holding home.
  return folder_text && home_text && path_is_under(*home_text, *folder_text);
}

}  // namespace

std::optional<std::pair<Risk, LocalizedText>> installer_note(std::string_view extension, bool is_file,
                                                              bool is_old) {
  // "Setup.EXE" becomes "setup.exe", so case does not matter.
  const std::string ext = ascii_lower(extension);
  // Reported for review whatever its age, but only when it is a regular file; a folder named
  // "x.iso" falls through to the age test.
  if (is_file && one_of(ext, {"iso", "ipa", "apk", "exe", "msi", "msix", "appimage"}))
    return std::make_pair(
        Risk::Review,
        LocalizedText{"Installer, disk image or portable app. You may want it to reinstall, sideload or run it, so "
                      "check before removing.",
                      "File cài đặt, ảnh đĩa hoặc ứng dụng chạy trực tiếp. Có thể bạn cần để cài lại, cài sang máy "
                      "khác hoặc chạy nó, nên hãy xem trước khi xoá."});
  // Installers: an old one is Safe, a recent one still needs review.
  if (is_file && one_of(ext, {"dmg", "pkg", "xip", "deb", "rpm"})) {
    if (is_old)
      return std::make_pair(Risk::Safe,
                            LocalizedText{"Installer not opened in a long time. Once the app is installed it isn't "
                                          "needed.",
                                          "File cài đặt đã lâu không mở. Khi ứng dụng đã cài xong thì không cần nữa."});
    return std::make_pair(
        Risk::Review, LocalizedText{"Installer downloaded recently. Remove it once the app is installed and working.",
                                    "File cài đặt mới tải gần đây. Hãy xoá khi ứng dụng đã cài và chạy ổn."});
  }
  // Any other entry, folders included, is reported only when old.
  if (is_old)
    return std::make_pair(Risk::Review, LocalizedText{"Downloaded and not opened in a long time.",
                                                      "Đã tải về và lâu rồi không mở."});
  return std::nullopt;
}

std::optional<fs::path> parse_user_dirs_download(std::string_view text, const fs::path& home) {
  std::istringstream in{std::string(text)};
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    std::string l(trim_ascii(line));
    if (l.empty() || l.front() == '#') continue;
    const auto eq = l.find('=');
    // Only the XDG_DOWNLOAD_DIR key, with spaces around it trimmed, is looked at.
    if (eq == std::string::npos || trim_ascii(l.substr(0, eq)) != "XDG_DOWNLOAD_DIR") continue;
    std::string value(trim_ascii(l.substr(eq + 1)));
    // An unquoted value clears an earlier good entry, so a later bad line disables the folder.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
      found.reset();
      continue;
    }
    // Unquote, honouring backslash escapes.
    std::string raw;
    // A backslash takes the next character literally: the value "a\"b" unquotes to a"b. A
    // backslash just before the closing quote stays as it is.
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      raw += value[i];
    }
    fs::path result;
    // "$HOMEX/..." is not the home variable; it falls to the absolute-path test and is refused.
    if (raw.rfind("$HOME", 0) == 0 && (raw.size() == 5 || raw[5] == '/')) {
      std::string rest = raw.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      // "$HOME/" means the folder is turned off, not that it is home itself.
      if (rest.empty()) {
        found.reset();
        continue;
      }
      // "$HOME//Dl" drops both slashes and gives home/Dl.
      result = home / rest;
    } else if (!raw.empty() && raw.front() == '/') {
      result = raw;
    } else {
      // A relative path is refused, clearing any earlier entry.
      found.reset();
      continue;
    }
    found = result;  // the last entry wins, as when the file is sourced
  }
  return found;
}

std::optional<fs::path> download_folder(const fs::path& home) {
  // Read only once every mount on the way answers: the configuration
  // folder may lie on a share whose server went away.
  const fs::path dirs_file = xdg_folder(XdgFolder::Config, home) / "user-dirs.dirs";
  // When a mount on the way does not answer, the text stays empty, nothing is parsed and
  // ~/Downloads is tried.
  const std::string text = MountWatch().resolve(dirs_file.native()) ? read_small_file_or_empty(dirs_file) : "";
  // A configured folder that holds home is ignored in favour of ~/Downloads rather than reported.
  if (auto p = parse_user_dirs_download(text, home); p && !holds_home(*p, home)) return *p;
  // A folder that is the home folder counts as turned off, as "$HOME/" does.
  fs::path fallback = home / "Downloads";
  // For example ~/Downloads as a link to home or to "/" gives no folder at all.
  if (holds_home(fallback, home)) return std::nullopt;
  return fallback;
}

std::vector<Finding> scan_downloads(const ScanContext& ctx) {
  const std::optional<fs::path> folder = download_folder(ctx.home);
  if (!folder) return {};
  const std::vector<fs::path> entries = list_dir_sorted(*folder);
  // An empty folder returns before any measuring.
  if (entries.empty()) return {};
  const std::vector<uint64_t> sizes = measure_paths(entries, cancel_flag(ctx));

  std::vector<Finding> findings;
  for (size_t i = 0; i < entries.size(); ++i) {
    // This floor applies even when the scan's own minimum is lower.
    if (sizes[i] < kDownloadFloor) continue;
    const fs::path& p = entries[i];
    const auto mtime = modified_secs(p);
    // No readable time counts as old. With days = 30 the limit is 2,592,000 s, so a file modified
    // 31 days ago is old.
    const bool is_old = !mtime || ctx.now - *mtime > static_cast<double>(ctx.days) * kSecondsPerDay;
    const std::string name = p.filename().native();
    // A link to an installer is not a regular file here, so only the age test can report it.
    auto note = installer_note(file_extension(name), is_regular_file_nofollow(p), is_old);
    if (!note) continue;
    const std::string title = lossy_utf8(name);
    // The same title serves both languages, as it is the entry's own name.
    findings.push_back(new_finding("downloads", "downloads", {title, title}, sizes[i], note->first,
                                   std::move(note->second), finding_path(p), mtime, TrashAction{{finding_path(p)}}));
  }
  return findings;
}

}  // namespace clarn
