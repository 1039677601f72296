/*
 * Knows which folder names are build output and which file names mark a project root, and writes
 * the risk and two-language note for a found build folder. The kinds table gives each build folder
 * name the command that rebuilds it and whether that name only ever holds build output. The lookup
 * helpers search the table by exact name. project_note picks Info for an active project, Safe when
 * the project is in a git repo or the name is always build output, and Review otherwise.
 */
#include <algorithm>
#include <array>
#include <string>

#include "scan/projects.h"

namespace clarn {

namespace {

constexpr std::array<std::string_view, 12> kProjectMarkers = {
    ".git",         "go.mod",        "Podfile",         "Cargo.toml",     "package.json",     "build.gradle",
    "pubspec.yaml", "Package.swift", "pyproject.toml", "settings.gradle", "build.gradle.kts", "requirements.txt",
};

// Replaces each "{}" in turn with the next value. Once the values run out, the remaining braces
// stay as written, and extra values are ignored: "a {} b {}" with {"x"} gives "a x b {}".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && value != values.end()) {
      out.append(*value++);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

}  // namespace

const std::vector<BuildFolderKind>& build_folder_kinds() {
  // Built once on first call and shared by every caller. Names are compared exactly, so case
  // matters: "pods" is no build folder.
  static const std::vector<BuildFolderKind> kinds = {
      {"node_modules", "npm/yarn/pnpm install", true},
      {"Pods", "pod install", true},
      {".gradle", "next Gradle build", true},
      {"build", "next build", false},
      {"dist", "next build", false},
      {".next", "next build", true},
      {".nuxt", "next build", true},
      {".expo", "next expo start", true},
      {".turbo", "next turbo run", true},
      {".parcel-cache", "next build", true},
      {".svelte-kit", "next build", true},
      {"DerivedData", "next Xcode build", true},
      {".venv", "python -m venv + pip install", false},
      {"venv", "python -m venv + pip install", false},
      {"target", "cargo build", false},
      {".dart_tool", "flutter pub get", true},
      {".cxx", "next Android NDK build", true},
  };
  return kinds;
}

bool is_build_folder_name(std::string_view name) {
  const auto& kinds = build_folder_kinds();
  return std::any_of(kinds.begin(), kinds.end(), [&](const BuildFolderKind& k) { return k.name == name; });
}

bool skip_build_or_hidden(std::string_view name) {
  // Any name starting with a dot is skipped, build folder or not. An empty name is never taken as
  // hidden.
  return is_build_folder_name(name) || (!name.empty() && name.front() == '.');
}

bool is_project_marker(std::string_view name) {
  return std::find(kProjectMarkers.begin(), kProjectMarkers.end(), name) != kProjectMarkers.end();
}

std::pair<Risk, LocalizedText> project_note(bool untouched, bool in_repo, std::string_view name,
                                            std::string_view hint) {
  // An active project is only Info, whatever the folder holds.
  if (!untouched)
    return {Risk::Info,
            {fill("Active project; delete only if you need the space now. Rebuilt with: {}.", {hint}),
             fill("Dự án đang hoạt động; chỉ xoá nếu cần chỗ ngay. Tạo lại bằng: {}.", {hint})}};
  const auto& kinds = build_folder_kinds();
  const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const BuildFolderKind& k) { return k.name == name; });
  // Without git's word, only a name that never holds anything else is safe.
  if (in_repo || (kind != kinds.end() && kind->always_build_output))
    return {Risk::Safe,
            {fill("Project untouched for a while. Rebuilt with: {}.", {hint}),
             fill("Dự án đã lâu không đụng tới. Tạo lại bằng: {}.", {hint})}};
  // Reached for an untouched project outside a repo whose folder name is missing from the table or
  // may hold more than build output, such as "build" or "target".
  return {Risk::Review,
          {fill("Project untouched for a while, but it isn't in a git repo, so Clarn can't confirm '{}' only "
                "holds build output. Look inside first. Rebuilt with: {}.",
                {name, hint}),
           fill("Dự án đã lâu không đụng tới, nhưng không nằm trong git repo nên Clarn không thể chắc '{}' chỉ "
                "chứa kết quả build. Hãy xem bên trong trước. Tạo lại bằng: {}.",
                {name, hint})}};
}

}  // namespace clarn
