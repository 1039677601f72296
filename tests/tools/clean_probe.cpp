// Plans a clean of one trash finding over the given paths, locks a folder
// (mode 000) between planning and cleaning, cleans, and prints the plan and
// the report as JSON; or plans and cleans a folder's contents as they are. Lets the tests clean as an unprivileged user, for
// whom permissions hold.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "clean/execute.h"
#include "protect.h"
#include "size.h"

namespace {

// `contents FOLDER`: one finding whose action moves the folder's entries
// while the folder itself stays, sized as the whole folder.
int clean_contents(const std::string& folder) {
  using namespace clarn;
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) entries.push_back(entry.path().string());
  const Finding finding = new_finding("caches", "app_caches", {"Tool cache", "vi"},
                                      path_size(folder, never_cancelled()), Risk::Safe, {"", ""}, folder,
                                      std::nullopt, TrashAction{entries});
  const PathChecker checker = path_checker(protected_folders_from_home());
  const CleanPlan plan = build_clean_plan({finding}, {finding.id}, checker);
  const CleanReport report = execute_clean_plan(plan, checker, [](const CleanProgress&) {});
  json out = json::object();
  out["plan"] = to_json(plan);
  out["report"] = to_json(report);
  std::printf("%s\n", dump_compact(out).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "contents") return clean_contents(argv[2]);
  if (argc < 4) {
    std::fprintf(stderr, "usage: clarn-clean-probe SIZE LOCK PATH...\n       clarn-clean-probe contents FOLDER\n");
    return 2;
  }
  using namespace clarn;
  const uint64_t size = std::stoull(argv[1]);
  const std::string lock = argv[2];
  std::vector<std::string> paths(argv + 3, argv + argc);
  const Finding finding = new_finding("caches", "cache", {"Locked cache", "vi"}, size, Risk::Safe, {"", ""},
                                      paths.front(), std::nullopt, TrashAction{paths});
  const PathChecker checker = path_checker(protected_folders_from_home());
  const CleanPlan plan = build_clean_plan({finding}, {finding.id}, checker);
  if (::chmod(lock.c_str(), 0) != 0) {
    std::perror("chmod");
    return 1;
  }
  const CleanReport report = execute_clean_plan(plan, checker, [](const CleanProgress&) {});
  ::chmod(lock.c_str(), 0755);
  json out = json::object();
  out["plan"] = to_json(plan);
  out["report"] = to_json(report);
  std::printf("%s\n", dump_compact(out).c_str());
  return 0;
}
