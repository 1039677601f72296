// Program lookup along PATH and the small path helpers: display forms,
// "~" expansion, sorted listings, modification times, the home folder.
#include "base/process_runner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "model/records.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool is_regular(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// The UTF-8 forms of the Unicode White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool has_white_space(std::string_view s) {
  if (s.find_first_of(" \t\n\v\f\r") != std::string_view::npos) return true;
  return std::any_of(kWideSpaces.begin(), kWideSpaces.end(),
                     [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
  if (has_nul(name)) return std::nullopt;
  struct stat st;
  if (!name.empty() && name.front() == '/') {
    std::string path(name);
    if (is_regular(path, &st)) return path;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  if (!env) return std::nullopt;
  std::string_view rest(env);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    std::string candidate(folder);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_regular(candidate, &st) && (st.st_mode & 0111)) return candidate;
  }
  return std::nullopt;
}

std::string display_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    if (has_white_space(arg)) line += '"' + arg + '"';
    else line += arg;
  }
  return line;
}

std::string display_with_tilde(std::string_view path, const fs::path& home) {
  const std::string h = lossy_utf8(home.native());
  if (path.substr(0, h.size()) != h) return std::string(path);
  const std::string_view rest = path.substr(h.size());
  if (rest.empty() || rest.front() == '/' || rest.front() == '\\') return "~" + std::string(rest);
  return std::string(path);
}

std::string expand_tilde(const fs::path& home, std::string_view text) {
  if (text == "~") return home.string();
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    // Joined as text: a rest that starts with "/" stays inside the home
    // folder instead of replacing it.
    std::string out = home.string();
    if (out.empty() || out.back() != '/') out += '/';
    out += text.substr(2);
    return out;
  }
  return std::string(text);
}

std::vector<fs::path> list_dir_sorted(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    if (name == ".DS_Store") continue;
    out.push_back(folder / name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<double> modified_secs(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1000000000L)
    return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return fs::path(found->pw_dir);
}

}  // namespace clarn
