// The folders of src/ depend one way: every #include of a file in another
// folder must be an edge of the list below, and the list has no cycle. A
// new edge is a choice made here, in the open, never a side effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Folder = std::string;  // relative to src/; "." for the entry point

// Which folders each folder may include, from the bottom up: base; disk
// and system; model; page (the contract between the page and the core:
// the bridge, invoke calls, events, the page's files; it knows no feature);
// the feature folders, a few of which build on others (cleaning,
// compression and the uninstaller move files through the Trash, the
// uninstaller removes through cleaning, the AI summary explains the health
// report); the commands over all of them; the window layer and the window's
// start-up; the headless mode and the launcher at the top. Every edge is
// one some include takes: an edge nothing uses any more is taken out.
const std::map<Folder, std::set<Folder>> kAllowed = {
    {"base", {}},
    {"disk", {"base"}},
    {"system", {"base"}},
    {"model", {"base", "disk"}},
    {"page", {"base", "model"}},
    {"scan/rules", {"base", "disk", "model"}},
    {"scan", {"base", "disk", "model", "scan/rules"}},
    {"trash", {"base", "disk", "model", "system"}},
    {"clean", {"base", "disk", "model", "trash"}},
    {"compress", {"base", "disk", "model", "trash"}},
    {"uninstall", {"base", "clean", "disk", "model", "trash"}},
    {"ports", {"base", "model", "system"}},
    {"analytics", {"base", "disk", "model"}},
    {"ai", {"base", "health", "model"}},
    {"health", {"base", "disk", "model", "system"}},
    {"commands",
     {"ai", "analytics", "base", "clean", "compress", "disk", "health", "model", "page", "ports", "scan",
      "scan/rules", "trash", "uninstall"}},
    {"webview", {"base", "page"}},
    {"app", {"analytics", "base", "commands", "launch", "page", "webview"}},
    {"cli", {"base", "model", "scan"}},
    {"launch", {"base", "cli", "disk"}},
    {".", {"launch"}},
};

struct Include {
  std::string file;  // relative to src/
  int line = 0;
  Folder from, to;
};

Folder folder_of(const fs::path& relative) {
  const fs::path parent = relative.parent_path();
  return parent.empty() ? "." : parent.generic_string();
}

// Every quoted include of a file under src/ that lies in another folder.
std::vector<Include> cross_folder_includes(const fs::path& src) {
  static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const fs::path rel = fs::relative(entry.path(), src);
    std::ifstream in(entry.path());
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
      std::smatch m;
      if (!std::regex_search(text, m, quoted)) continue;
      const fs::path target = m[1].str();
      if (!fs::exists(src / target)) continue;  // not a file of src/ (a generated table, a system header)
      const Folder from = folder_of(rel), to = folder_of(target);
      if (from != to) out.push_back({rel.generic_string(), n, from, to});
    }
  }
  return out;
}

}  // namespace

TEST(FolderEdges, EveryIncludeAcrossFoldersIsAnAllowedEdge) {
  const fs::path src = fs::path(CLARN_SOURCE_DIR) / "src";
  const std::vector<Include> includes = cross_folder_includes(src);
  ASSERT_FALSE(includes.empty()) << "no include read under " << src;
  for (const Include& inc : includes) {
    const auto allowed = kAllowed.find(inc.from);
    ASSERT_NE(allowed, kAllowed.end()) << "folder " << inc.from << " (of " << inc.file
                                       << ") is not in the list: give it its place";
    EXPECT_TRUE(allowed->second.count(inc.to))
        << inc.file << ":" << inc.line << " includes from " << inc.to << ": the edge " << inc.from << " -> "
        << inc.to << " is not allowed";
  }
}

// A stale edge would let a dependency come back unseen.
TEST(FolderEdges, EveryAllowedEdgeIsTaken) {
  std::set<std::pair<Folder, Folder>> taken;
  for (const Include& inc : cross_folder_includes(fs::path(CLARN_SOURCE_DIR) / "src")) taken.insert({inc.from, inc.to});
  for (const auto& [from, targets] : kAllowed) {
    for (const Folder& to : targets) {
      EXPECT_TRUE(taken.count({from, to})) << "no include takes the edge " << from << " -> " << to
                                           << ": take it out of the list";
    }
  }
}

TEST(FolderEdges, EveryFolderOfTheSourcesHasItsPlace) {
  const fs::path src = fs::path(CLARN_SOURCE_DIR) / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const Folder folder = folder_of(fs::relative(entry.path(), src));
    EXPECT_TRUE(kAllowed.count(folder)) << "folder " << folder << " is not in the list";
  }
}

TEST(FolderEdges, TheAllowedEdgesHaveNoCycle) {
  // Depth-first search for a back edge; the path to it is the cycle.
  std::map<Folder, int> state;  // 0 unseen, 1 on the path, 2 done
  std::vector<Folder> path;
  std::function<void(const Folder&)> visit = [&](const Folder& f) {
    state[f] = 1;
    path.push_back(f);
    const auto it = kAllowed.find(f);
    if (it != kAllowed.end()) {
      for (const Folder& next : it->second) {
        if (state[next] == 1) {
          std::string cycle;
          for (auto p = std::find(path.begin(), path.end(), next); p != path.end(); ++p) cycle += *p + " -> ";
          ADD_FAILURE() << "cycle: " << cycle << next;
        } else if (state[next] == 0) {
          visit(next);
        }
      }
    }
    path.pop_back();
    state[f] = 2;
  };
  for (const auto& [folder, _] : kAllowed)
    if (state[folder] == 0) visit(folder);
  for (const auto& [folder, edges] : kAllowed)
    for (const Folder& to : edges) EXPECT_TRUE(kAllowed.count(to)) << folder << " -> " << to << ": no such folder";
}
