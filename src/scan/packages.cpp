/*
 * Turns the disabled revisions in `snap list --all` output into one Review finding each, with a
 * `snap remove --revision` action. It also adds a single finding for unused Flatpak runtimes,
 * where the command itself does the choosing. A snap name and revision must pass the validators
 * before they reach a file path or an argument vector, and revisions smaller than half the scan's
 * minimum size are dropped.
 */
#include "scan/packages.h"

#include <sys/stat.h>

#include "base/ascii_text.h"
#include "base/program_lookup.h"
#include "disk/folder_listing.h"
#include "disk/size.h"
#include "scan/clean_actions.h"
#include "scan/driver.h"
#include "scan/scanners.h"
#include "scan/tool_listing.h"

namespace clarn {

namespace {

// The notes column is split on commas, and one piece must equal "disabled" exactly:
// "base,disabled" passes, "disabledx" does not.
bool notes_say_disabled(std::string_view notes) {
  size_t start = 0;
  while (true) {
    const auto comma = notes.find(',', start);
    if (notes.substr(start, comma == notes.npos ? notes.npos : comma - start) == "disabled") return true;
    if (comma == notes.npos) return false;
    start = comma + 1;
  }
}

// Returns the text up to the next newline and moves rest past it; with no newline left, the whole
// rest is the line and rest becomes empty.
std::string_view next_line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == rest.npos ? std::string_view{} : rest.substr(nl + 1);
  return line;
}

}  // namespace

bool is_valid_snap_name(std::string_view name) {
  // A parallel instance adds "_key": lower-case letters and digits, at most 10.
  if (const auto underscore = name.find('_'); underscore != std::string_view::npos) {
    const std::string_view key = name.substr(underscore + 1);
    // E.g. "firefox_beta2" keeps "firefox" once the key "beta2" passes.
    if (key.empty() || key.size() > 10) return false;
    for (char c : key)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    name = name.substr(0, underscore);
  }
  if (name.empty() || name.size() > 64 || name.front() == '-' || name.back() == '-') return false;
  bool letter = false;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') letter = true;
    else if (!((c >= '0' && c <= '9') || c == '-')) return false;
  }
  // An all-digit name such as "123" fails here; "0ad" passes.
  return letter;
}

bool is_valid_snap_revision(std::string_view revision) {
  // Side-loaded builds get local revisions: "x1", "x2", ...
  if (!revision.empty() && revision.front() == 'x') revision.remove_prefix(1);
  // E.g. "x1" and "1974" pass, while "", "x" and a 21-digit revision fail.
  if (revision.empty() || revision.size() > 20) return false;
  for (char c : revision)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<SnapRevision> next_disabled_snap(std::string_view& rest) {
  while (!rest.empty()) {
    // Lines with fewer than three words are skipped. The first word is the name, the third the
    // revision and the last the notes: "hello 2.10 38 latest/stable pub disabled" gives ("hello",
    // "38").
    const auto cols = split_ascii_words(next_line(rest));
    if (cols.size() < 3 || !notes_say_disabled(cols.back())) continue;
    return SnapRevision{std::string(cols[0]), std::string(cols[2])};
  }
  return std::nullopt;
}

std::vector<SnapRevision> parse_disabled_snaps(std::string_view text) {
  next_line(text);  // the column header
  std::vector<SnapRevision> out;
  while (auto s = next_disabled_snap(text)) out.push_back(std::move(*s));
  return out;
}

CleanAction snap_remove_action(const std::string& name, const std::string& revision) {
  return cmd_action({"snap", "remove", name, "--revision=" + revision},
                    "snapd removes this disabled revision for good: you can no longer roll back to it (`snap "
                    "revert`). The active revision isn't touched. Asks for your password.",
                    "snapd xoá hẳn bản cũ đã tắt này: bạn không thể quay lại bản đó nữa (`snap revert`). Bản đang "
                    "chạy không bị đụng tới. Sẽ hỏi mật khẩu.");
}

std::vector<Finding> scan_packages(const ScanContext& ctx) {
  std::vector<Finding> findings;
  if (find_program("snap")) {
    for (const auto& [name, rev] : parse_disabled_snaps(tool_listing({"snap", "list", "--all"}))) {
      if (!is_valid_snap_name(name) || !is_valid_snap_revision(rev)) continue;
      // Validated names and revisions hold no "/" or ".", so this path names one file directly
      // inside the snaps folder.
      const std::string file = "/var/lib/snapd/snaps/" + name + "_" + rev + ".snap";
      const uint64_t size = path_size(file, cancel_flag(ctx));
      // The threshold is half the scan's minimum size: with min_bytes at 100 MiB, a 60 MiB
      // revision is still reported.
      if (size < ctx.min_bytes / 2) continue;
      findings.push_back(new_finding(
          "packages", "packages",
          {"Old snap revision: " + name + " (rev " + rev + ")", "Bản snap cũ: " + name + " (rev " + rev + ")"},
          size, Risk::Review,
          {"Disabled revision kept for rollback. Removing it means you can't roll back to it. Asks for your "
           "password.",
           "Bản cũ được giữ để rollback. Gỡ đi thì không quay lại bản này được nữa. Sẽ hỏi mật khẩu."},
          file, modified_secs(file), snap_remove_action(name, rev)));
    }
  }
  if (find_program("flatpak")) {
    const std::string text = tool_listing({"flatpak", "list", "--runtime", "--columns=application"});
    bool any = false;
    // The cast keeps a negative char away from std::isspace, which is undefined for such values.
    for (char c : text)
      if (!std::isspace(static_cast<unsigned char>(c))) any = true;
    // The listing shows installed runtimes, not unused ones. Any non-blank output adds the single
    // finding, with size 0 and no path or time, and the uninstall command decides what is unused.
    if (any)
      findings.push_back(new_finding(
          "packages", "packages", {"Unused Flatpak runtimes", "Runtime Flatpak không dùng"}, 0, Risk::Review,
          {"Runtimes and extensions no installed app needs. Flatpak doesn't report the size up front; the command "
           "lists what it removes, and does nothing if nothing is unused.",
           "Runtime và extension không ứng dụng nào cần. Flatpak không báo trước dung lượng; lệnh sẽ liệt kê những "
           "gì nó gỡ, và không làm gì nếu không có gì thừa."},
          std::nullopt, std::nullopt,
          cmd_action({"flatpak", "uninstall", "--unused", "-y"},
                     "Flatpak uninstalls runtimes and extensions that no installed app uses. They are installed "
                     "again automatically if an app needs them.",
                     "Flatpak gỡ các runtime và extension không ứng dụng nào đang dùng. Chúng sẽ tự được cài lại "
                     "nếu ứng dụng cần.")));
  }
  return findings;
}

}  // namespace clarn
