#pragma once
// Small pieces several scanners share.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "scan/driver.h"
#include "scan/size_batch.h"

namespace clarn {

// The context's cancel flag, or a flag nobody sets.
const std::atomic<bool>& cancel_flag(const ScanContext& ctx);

// The text after the last "." of a file name, where that "." is not the
// first character; empty when there is none.
std::string file_extension(std::string_view name);
std::string ascii_lower(std::string_view s);

// A path or name as text for a finding (invalid UTF-8 becomes U+FFFD).
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// A path as a finding keeps it, in its path and its Trash action: the real
// bytes, so that cleaning reaches the very entry even when its name is not
// valid UTF-8. The JSON form writes such bytes as U+FFFD; the page names a
// finding by its id, never by that text.
inline std::string finding_path(const std::filesystem::path& p) { return p.native(); }

// The entry's own type, links not followed.
bool is_real_dir(const std::filesystem::path& p);
bool is_regular_file_nofollow(const std::filesystem::path& p);

// A small file's text (through the small-file reader), when it is valid
// UTF-8; nothing when it cannot be read or is not text.
std::optional<std::string> read_utf8_file(const std::filesystem::path& p);

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// A "cmd" clean action from one argument vector, or from several.
CleanAction cmd_action(const std::vector<std::string>& argv, std::string effect_en, std::string effect_vi);
CleanAction multi_cmd_action(const std::vector<std::vector<std::string>>& cmds, std::string effect_en,
                             std::string effect_vi);

// Runs a listing tool (docker, snap, flatpak) with its time limit: its
// stdout when it exited 0, otherwise an empty text.
std::string tool_listing(const std::vector<std::string>& argv);

// The listing tools' limit: 30 s. Tests shorten it to exercise a tool that hangs.
inline constexpr std::chrono::seconds kToolListingLimit{30};
void set_tool_listing_limit(std::chrono::nanoseconds limit);

}  // namespace clarn
