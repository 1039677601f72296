/*
 * Helpers several scanners share: extension and ASCII-case tests on names, entry-type tests that
 * never follow links, text accepted only when it is valid UTF-8, builders for "cmd" clean actions,
 * and a runner for listing tools. The tools' time limit sits in one atomic, read at every call, so
 * a change through set_tool_listing_limit reaches the next listing on any thread.
 */
#include "scan/common.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "base/small_file.h"
#include "size.h"
#include "util.h"

namespace clarn {

const std::atomic<bool>& cancel_flag(const ScanContext& ctx) {
  // A context without a flag still yields a reference, so callers never test for null.
  return ctx.cancel ? *ctx.cancel : never_cancelled();
}

std::string file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz"; ".bashrc" (dot at 0) and "README" give empty; "name." gives empty too,
  // as nothing follows its dot.
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_real_dir(const std::filesystem::path& p) {
  struct stat st;
  // lstat, so a link to a folder is not a folder here.
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file_nofollow(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& p) {
  auto read = read_small_file(p);
  auto* text = std::get_if<std::string>(&read);
  // Any U+FFFD replacement means invalid UTF-8, so the text is refused rather than altered.
  if (!text || lossy_utf8(*text) != *text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (lossy_utf8(s) != s) return std::nullopt;
  return s;
}

CleanAction cmd_action(const std::vector<std::string>& argv, std::string effect_en, std::string effect_vi) {
  return CmdAction{{argv}, {std::move(effect_en), std::move(effect_vi)}};
}

CleanAction multi_cmd_action(const std::vector<std::vector<std::string>>& cmds, std::string effect_en,
                             std::string effect_vi) {
  return CmdAction{cmds, {std::move(effect_en), std::move(effect_vi)}};
}

namespace {
// Nanosecond count: 30 s is 30,000,000,000, well within int64_t.
std::atomic<int64_t> g_tool_limit_ns{std::chrono::nanoseconds(kToolListingLimit).count()};
}  // namespace

void set_tool_listing_limit(std::chrono::nanoseconds limit) { g_tool_limit_ns = limit.count(); }

std::string tool_listing(const std::vector<std::string>& argv) {
  const CommandResult r = run_with_timeout(argv, std::chrono::nanoseconds(g_tool_limit_ns.load()));
  // A timeout, a failed start and a nonzero exit all give empty text, as does a tool that printed
  // nothing.
  if (const auto* out = std::get_if<CommandOutput>(&r); out && out->code == 0) return out->stdout_text;
  return {};
}

}  // namespace clarn
