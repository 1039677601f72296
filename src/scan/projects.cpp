#include <sys/stat.h>

#include <array>
#include <chrono>
#include <map>
#include <set>

#include "base/ascii_text.h"
#include "base/parse_number.h"
#include "base/path_text.h"
#include "base/process_runner.h"
#include "disk/folder_listing.h"
#include "disk/path_compare.h"
#include "disk/size.h"
#include "scan/driver.h"
#include "scan/projects.h"
#include "scan/size_batch.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kGitLimit{20};
constexpr int kProjectDepth = 4;
constexpr int kActivityDepth = 5;
constexpr uint64_t kActivityEntries = 20000;
constexpr uint64_t kArchiveFloor = 10ull * 1024 * 1024;

// Where a project keeps its build folders: itself and the native folders
// of a mobile app.
const std::array<fs::path, 4> kPlaces = {fs::path(), fs::path("ios"), fs::path("android"), fs::path("android/app")};

constexpr std::array<std::string_view, 5> kArchiveSuffixes = {".zip", ".tar", ".gz", ".tgz", ".7z"};

struct Project {
  fs::path folder;
  fs::path root;  // the project root under which it was found first
};

struct Candidate {
  fs::path project;
  fs::path folder;
  std::optional<fs::path> repo;
};

// A scanned project may come from anywhere, and its repository settings
// can name programs for git to run: a file-system monitor when the index is
// read, a signature checker when a commit is shown, a pager, and a
// transport (with its own ssh command) to fetch objects a partial clone
// lacks. Each is switched off here; the answers (ignore rules, commit
// times) still come from the repository and the user's own settings.
const std::vector<std::string> kGitSafety = {"--no-pager", "-c", "core.fsmonitor=false",
                                             "-c", "log.showSignature=false"};
// An empty list of allowed transports: git reaches no remote at all.
const std::vector<std::string> kGitSafetyEnv = {"GIT_ALLOW_PROTOCOL="};

std::optional<int> git_status(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), kGitSafety.begin(), kGitSafety.end());
  argv.insert(argv.end(), args.begin(), args.end());
  const CommandResult r = run_with_timeout(argv, kGitLimit, std::nullopt, kGitSafetyEnv);
  const auto* done = std::get_if<CommandOutput>(&r);
  if (!done) return std::nullopt;
  if (out) *out = done->stdout_text;
  return done->code;
}

std::vector<Project> collect_projects(const ScanContext& ctx) {
  std::vector<Project> projects;
  std::set<fs::path> listed;
  for (const fs::path& root : ctx.roots)
    for (fs::path& folder : find_projects(root, kProjectDepth, ctx))
      if (listed.insert(folder).second) projects.push_back({std::move(folder), root});
  return projects;
}

// git's word that the folder is ignored: it ran to its end and exited 0.
bool git_ignores(const fs::path& repo, const fs::path& folder) {
  if (!path_is_under(folder.native(), repo.native())) return false;
  const fs::path rel = folder.lexically_relative(repo);
  return git_status({"-C", path_text(repo), "check-ignore", "-q", path_text(rel)}) == 0;
}

// Nothing means cancelled.
std::optional<std::vector<Candidate>> collect_candidates(const std::vector<Project>& projects,
                                                         const ScanContext& ctx) {
  std::vector<Candidate> out;
  std::set<fs::path> seen;
  for (const Project& project : projects) {
    if (ctx.cancelled()) return std::nullopt;
    const std::optional<fs::path> repo = find_git_root(project.folder, ctx.home);
    for (const BuildFolderKind& kind : build_folder_kinds()) {
      for (const fs::path& place : kPlaces) {
        const fs::path folder = (place.empty() ? project.folder : project.folder / place) / kind.name;
        if (!is_real_dir(folder)) continue;
        if (!seen.insert(folder).second) continue;
        if (repo && !git_ignores(*repo, folder)) continue;
        out.push_back({project.folder, folder, repo});
      }
    }
  }
  return out;
}

// The last commit, or the later index write, of a repository's top folder;
// otherwise the newest time of the project's own files.
std::optional<double> project_activity(const Candidate& c) {
  if (c.repo && same_path(c.repo->native(), c.project.native())) {
    std::string out;
    if (git_status({"-C", path_text(c.project), "log", "-1", "--format=%ct"}, &out) == 0) {
      if (const auto committed = parse_decimal<double>(trim_ascii(out)))
        return std::max(*committed, modified_secs(c.project / ".git" / "index").value_or(0.0));
    }
  }
  return newest_modified_secs(c.project, kActivityDepth, kActivityEntries, false, skip_build_or_hidden, 0.0);
}

std::string_view rebuild_hint(std::string_view name) {
  for (const BuildFolderKind& kind : build_folder_kinds())
    if (kind.name == name) return kind.rebuild_hint;
  return "next build";
}

fs::path root_of(const std::vector<Project>& projects, const fs::path& folder) {
  for (const Project& p : projects)
    if (p.folder == folder) return p.root;
  return {};
}

std::string title_under(const fs::path& root, const fs::path& folder) {
  if (!root.empty() && path_is_under(folder.native(), root.native()))
    return path_text(folder.lexically_relative(root));
  return path_text(folder);
}

std::vector<Finding> build_folder_findings(const std::vector<Project>& projects,
                                           const std::vector<Candidate>& candidates, const ScanContext& ctx) {
  std::vector<Finding> out;
  if (candidates.empty()) return out;
  std::vector<fs::path> folders;
  for (const Candidate& c : candidates) folders.push_back(c.folder);
  const std::vector<uint64_t> sizes = measure_paths(folders, cancel_flag(ctx));
  std::map<fs::path, std::optional<double>> activity;
  const double age_limit = static_cast<double>(ctx.days) * 86400.0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (sizes[i] == 0 || sizes[i] < (ctx.min_bytes >> 1)) continue;
    auto known = activity.find(c.project);
    if (known == activity.end()) known = activity.emplace(c.project, project_activity(c)).first;
    const std::optional<double> last = known->second;
    const std::string name = c.folder.filename().native();
    const std::string_view hint = rebuild_hint(name);
    const bool untouched = !last || ctx.now - *last > age_limit;
    auto [risk, note] = project_note(untouched, c.repo.has_value(), lossy_utf8(name), hint);
    const std::string title = title_under(root_of(projects, c.project), c.folder);
    const std::string path = finding_path(c.folder);
    out.push_back(new_finding("projects", "projects", {title, title}, sizes[i], risk, std::move(note), path, last,
                              TrashAction{{path}}));
  }
  return out;
}

bool has_archive_suffix(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view suffix : kArchiveSuffixes)
    if (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  return false;
}

// Archives lying directly in a root beside a folder of their base name. Only
// a regular file is an archive: a folder merely named like one is the
// user's own data.
std::vector<Finding> archive_findings(const ScanContext& ctx) {
  std::vector<Finding> out;
  for (const fs::path& root : ctx.roots) {
    for (const fs::path& entry : list_dir_sorted(root)) {
      const std::string name = path_text(entry.filename());
      if (!has_archive_suffix(name)) continue;
      const std::string base = name.substr(0, name.find('.'));
      if (base.empty()) continue;
      const std::string raw = entry.filename().native();
      if (!is_real_dir(root / raw.substr(0, raw.find('.')))) continue;
      if (!is_regular_file_nofollow(entry)) continue;
      const uint64_t size = path_size(entry, cancel_flag(ctx));
      if (size < kArchiveFloor) continue;
      out.push_back(new_finding("projects", "projects",
                                {"Archive next to its folder: " + name, "File nén cạnh thư mục đã giải nén: " + name},
                                size, Risk::Review,
                                {"An extracted folder '" + base + "' already exists beside it.",
                                 "Bên cạnh đã có thư mục '" + base + "' được giải nén."},
                                finding_path(entry), modified_secs(entry), TrashAction{{finding_path(entry)}}));
    }
  }
  return out;
}

}  // namespace

std::vector<Finding> scan_projects(const ScanContext& ctx) {
  const std::vector<Project> projects = collect_projects(ctx);
  const auto candidates = collect_candidates(projects, ctx);
  if (!candidates) return {};
  std::vector<Finding> out = build_folder_findings(projects, *candidates, ctx);
  for (Finding& f : archive_findings(ctx)) out.push_back(std::move(f));
  return out;
}

}  // namespace clarn
