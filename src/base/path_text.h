#pragma once
// Paths and names as text for the page.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace clarn {

// A path or name as text for a finding (invalid UTF-8 becomes U+FFFD).
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// A path as a finding keeps it, in its path and its Trash action: the real
// bytes, so that cleaning reaches the very entry even when its name is not
// valid UTF-8. The JSON form writes such bytes as U+FFFD; the page names a
// finding by its id, never by that text.
inline std::string finding_path(const std::filesystem::path& p) { return p.native(); }

// The text after the last "." of a file name, where that "." is not the
// first character; empty when there is none.
std::string file_extension(std::string_view name);

// The last component of a path, trailing separators ignored: "b" for
// "/a/b" and "/a/b/", the whole text when it holds no separator, empty for
// the root.
std::string_view final_name(std::string_view path);

// `name` inside `folder`, with exactly one separator between them.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace clarn
