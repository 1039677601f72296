/*
 * Lists nvm's installed Node version folders and reports each as a Review finding that moves it to
 * the Trash. It spares the versions in use, the one the default alias names, and the newest when
 * the default is "node" or "stable". All folders are measured in one batch before the per-folder
 * decision.
 */
#include "scan/nvm.h"


#include "base/ascii_text.h"
#include "base/environment.h"
#include "base/parse_number.h"
#include "base/path_text.h"
#include "base/small_file.h"
#include "disk/folder_listing.h"
#include "scan/driver.h"
#include "scan/scanners.h"
#include "scan/size_batch.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

// How many alias files the default alias may chain through.
constexpr int kMaxAliasReads = 6;

// Follows alias files from "default", reading at most six, until a file is missing, empty or names
// itself. E.g. alias/default holding "lts/iron" and alias/lts/iron holding "v20.11.0" gives
// "v20.11.0"; with no alias/default the result stays "default".
std::string resolve_default_alias(const fs::path& nvm_dir) {
  std::string name = "default";
  for (int i = 0; i < kMaxAliasReads; ++i) {
    const auto text = read_utf8_file(nvm_dir / "alias" / name);
    if (!text) break;
    std::string next(trim_ascii(*text));
    if (next.empty() || next == name) break;
    name = std::move(next);
  }
  return name;
}

std::string_view strip_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

// Version order: numeric parts compared in turn; an unreadable part is 0.
std::vector<uint64_t> version_key(std::string_view name) {
  // E.g. "v18.19.0" gives {18, 19, 0} and "v20.x" gives {20, 0}; the vectors compare part by part,
  // so 18 beats 9 although "9" sorts after "18" as text.
  std::vector<uint64_t> key;
  std::string_view rest = strip_v(name);
  while (true) {
    const auto dot = rest.find('.');
    key.push_back(parse_unsigned<uint64_t>(rest.substr(0, dot), 10, PlusSign::Accepted).value_or(0));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return key;
}

std::vector<std::string> in_use_entries() {
  // A non-empty NVM_BIN alone decides; otherwise every PATH entry under "/.nvm/versions/node/"
  // counts as in use.
  if (auto bin = env_text("NVM_BIN"); bin && !bin->empty()) return {*bin};
  std::vector<std::string> out;
  if (auto path = env_text("PATH")) {
    std::string_view rest = *path;
    while (auto e = find_nvm_path_entry(rest)) out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace

std::optional<std::string> find_nvm_path_entry(std::string_view& rest) {
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // After the last entry no colon is left, so rest becomes empty and the loop ends.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (entry.find("/.nvm/versions/node/") != std::string_view::npos) return std::string(entry);
  }
  return std::nullopt;
}

std::vector<Finding> scan_nvm(const ScanContext& ctx) {
  const auto nvm_env = env_text("NVM_DIR");
  const fs::path nvm_dir = nvm_env ? fs::path(*nvm_env) : ctx.home / ".nvm";

  std::vector<fs::path> versions;
  for (auto& p : list_dir_sorted(nvm_dir / "versions" / "node"))
    if (is_real_dir(p)) versions.push_back(std::move(p));
  // A single version, or none, is never reported.
  if (versions.size() < 2) return {};

  const std::string default_name = resolve_default_alias(nvm_dir);
  const std::vector<std::string> in_use = in_use_entries();

  std::string newest = versions.front().filename().native();
  for (size_t i = 1; i < versions.size(); ++i) {
    std::string name = versions[i].filename().native();
    // Only a strictly greater current key keeps the current choice, so equal keys pick the later
    // folder in listing order.
    if (!(version_key(newest) > version_key(name))) newest = std::move(name);
  }

  const std::vector<uint64_t> sizes = measure_paths(versions, cancel_flag(ctx));
  const std::string_view default_bare = strip_v(default_name);
  const bool newest_is_default = default_name == "node" || default_name == "stable";

  std::vector<Finding> findings;
  for (size_t i = 0; i < versions.size(); ++i) {
    const fs::path& dir = versions[i];
    const std::string& dir_text = dir.native();
    const std::string name = dir.filename().native();
    bool spared = false;
    for (const auto& e : in_use)
      if (e == dir_text || e.rfind(dir_text + "/", 0) == 0) spared = true;
    // A default of "18" or "v18" spares every version whose name, with its leading "v" removed,
    // starts with "18", such as v18.19.0.
    if (!default_bare.empty() && strip_v(name).substr(0, default_bare.size()) == default_bare) spared = true;
    if (newest_is_default && name == newest) spared = true;
    if (spared) continue;
    const std::string title = "Node " + lossy_utf8(name) + " (nvm)";
    findings.push_back(new_finding(
        "nvm", "dev_caches", {title, title}, sizes[i], Risk::Review,
        {"Node version not set as nvm default. Re-install with `nvm install` if a project needs it.",
         "Phiên bản Node không phải mặc định của nvm. Cài lại bằng `nvm install` nếu dự án cần."},
        finding_path(dir), modified_secs(dir), TrashAction{{finding_path(dir)}}));
  }
  return findings;
}

}  // namespace clarn
