#pragma once
// The text of a .trashinfo file: a "[Trash Info]" group with a
// percent-encoded Path and a local DeletionDate "YYYY-MM-DDThh:mm:ss".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clarn {

struct TrashInfo {
  std::string path;           // decoded bytes: absolute, or relative to a volume's top folder
  int64_t deletion_time = 0;  // Unix seconds; 0 when the date is missing or malformed
};

// Every byte except A-Z a-z 0-9 - _ . ~ and "/" becomes %XX.
std::string percent_encode_path(std::string_view bytes);
// Nothing when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode_path(std::string_view text);

// Local time of `secs` as "YYYY-MM-DDThh:mm:ss".
std::string format_deletion_date(int64_t secs);
// Nothing unless the text is exactly that form and a valid local time.
std::optional<int64_t> parse_deletion_date(std::string_view text);

std::string format_trash_info(std::string_view path, int64_t deletion_time);
// Nothing when the text has no "[Trash Info]" group or no usable Path.
std::optional<TrashInfo> parse_trash_info(std::string_view text);

}  // namespace clarn
