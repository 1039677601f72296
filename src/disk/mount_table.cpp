// The mount table: one parser and one escape decoder for every reader.
#include "disk/mount_table.h"

#include "base/ascii_text.h"
#include "base/parse_number.h"
#include "base/small_file.h"

namespace clarn {

namespace {

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string decode_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // \ooo stands for one byte, so its first digit is 0 to 3.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        is_octal_digit(field[i + 2]) && is_octal_digit(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    // The kernel escapes every blank inside a field, so a plain split is exact.
    const auto fields = split_ascii_words(line);
    if (fields.size() < 7) continue;
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) continue;
    const auto id = parse_decimal<uint64_t>(fields[0]);
    if (!id) continue;
    std::string mount_point = decode_mount_field(fields[4]);
    if (mount_point.empty() || mount_point.front() != '/') continue;
    out.push_back({std::move(mount_point), decode_mount_field(fields[dash + 1]), std::string(fields[2]), *id});
  }
  return out;
}

std::vector<MountEntry> read_mount_table() {
  return parse_mount_table(read_small_file_or_empty("/proc/self/mountinfo", {.cap = kKernelTableCap}));
}

}  // namespace clarn
