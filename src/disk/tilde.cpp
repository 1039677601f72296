#include "disk/tilde.h"

#include "base/utf8.h"

namespace clarn {

namespace fs = std::filesystem;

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

}  // namespace clarn
