/*
 * Writes and reads the text of a Trash info file: one "[Trash Info]" group holding the original
 * path, percent-encoded, and the deletion date as local time with no zone. Encoding escapes every
 * byte outside a small set, so any path bytes survive the round trip. Decoding refuses malformed
 * escapes and NUL bytes. Parsing skips blank and '#' lines, reads only the first such group, takes
 * its first Path and its last DeletionDate line, and falls back to date 0 when that date is
 * malformed.
 */
#include "trash/info_file.h"

#include <ctime>

#include "base/ascii_text.h"
#include "base/parse_number.h"

namespace clarn {

namespace {

// '/' stays as it is so separators remain readable; every other byte outside this set, '%' and
// space included, is escaped.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~' || c == '/';
}

// A trailing '\r' is dropped too, so lines ended by CRLF still match keys and the group header.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string percent_encode_path(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      // Each escaped byte becomes three characters, its high nibble then its low one: a space
      // (0x20) gives "%20", byte 0xC3 gives "%C3".
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode_path(std::string_view text) {
  auto decoded = percent_decode(text, MalformedEscape::Refused);
  // A path holding a NUL byte would name another file than it says.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

// Always 19 characters with no zone, the only shape parse_deletion_date accepts back.
std::string format_deletion_date(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Only the exact 19-character shape is accepted, with separators at offsets 4, 7, 10, 13 and 16;
// anything else gives nothing.
std::optional<int64_t> parse_deletion_date(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  const std::string_view parts[] = {s.substr(0, 4),  s.substr(5, 2),  s.substr(8, 2),
                                    s.substr(11, 2), s.substr(14, 2), s.substr(17, 2)};
  int fields[6];
  for (size_t i = 0; i < 6; ++i) {
    const auto field = parse_decimal<unsigned>(parts[i]);
    if (!field) return std::nullopt;
    fields[i] = static_cast<int>(*field);
  }
  struct tm tm {};
  tm.tm_year = fields[0] - 1900;
  tm.tm_mon = fields[1] - 1;
  tm.tm_mday = fields[2];
  tm.tm_hour = fields[3];
  tm.tm_min = fields[4];
  tm.tm_sec = fields[5];
  tm.tm_isdst = -1;
  // A seconds field of 60 passes, which leaves room for a leap second.
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return std::nullopt;
  const struct tm wanted = tm;
  time_t t = std::mktime(&tm);
  // mktime rolls 31 February over into March; such a date is malformed.
  if (tm.tm_mday != wanted.tm_mday) return std::nullopt;
  // -1 is both mktime's failure and one second before the epoch: only the
  // local time of -1 tells them apart.
  if (t == static_cast<time_t>(-1)) {
    struct tm back {};
    if (!::localtime_r(&t, &back) || back.tm_year != wanted.tm_year || back.tm_mon != wanted.tm_mon ||
        back.tm_mday != wanted.tm_mday || back.tm_hour != wanted.tm_hour || back.tm_min != wanted.tm_min ||
        back.tm_sec != wanted.tm_sec)
      return std::nullopt;
  }
  return static_cast<int64_t>(t);
}

std::string format_trash_info(std::string_view path, int64_t deletion_time) {
  return "[Trash Info]\nPath=" + percent_encode_path(path) + "\nDeletionDate=" +
         format_deletion_date(deletion_time) + "\n";
}

std::optional<TrashInfo> parse_trash_info(std::string_view text) {
  bool in_group = false, seen_group = false;
  std::optional<std::string> path;
  int64_t when = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Trash Info]";
      if (in_group && seen_group) break;  // a second group of the same name is ignored
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // Only the first Path counts; an undecodable or empty one rejects the whole file rather than
    // falling back.
    if (key == "Path" && !path) {
      path = percent_decode_path(value);
      if (!path || path->empty()) return std::nullopt;
    } else if (key == "DeletionDate") {
      // A malformed date becomes 0 instead of rejecting the entry, and a later DeletionDate line
      // overrides an earlier one.
      when = parse_deletion_date(value).value_or(0);
    }
  }
  if (!path) return std::nullopt;
  return TrashInfo{std::move(*path), when};
}

}  // namespace clarn
