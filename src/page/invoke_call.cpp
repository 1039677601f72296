#include "page/invoke_call.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "model/json_reader.h"

namespace clarn {

namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, or nothing.
std::optional<unsigned> escape_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    unit = unit * 16 + digit;
  }
  return unit;
}

// In a UTF-16 pair the high unit comes first and the low unit second.
bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Walks the text once. Only the structure of the top-level object matters:
// which member a string belongs to, and where each member's value lies.
class SurrogateScan {
 public:
  explicit SurrogateScan(std::string_view text) : text_(text) { out_.repaired = std::string(text); }

  LoneSurrogates run() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '"') {
        string();
        continue;
      }
      if (c == '{' || c == '[') {
        // A container that opens directly in a member's value starts that value at its bracket.
        if (depth_ == 1) start_value();
        ++depth_;
        // Only a top-level object expects keys; the elements of a top-level array are never
        // recorded as members.
        if (depth_ == 1) expect_key_ = c == '{';
      } else if (c == '}' || c == ']') {
        // The closing bracket of the top-level object ends the last member's value.
        if (depth_ == 1) end_value();
        --depth_;
      } else if (c == ',' && depth_ == 1) {
        end_value();
        expect_key_ = true;
      } else if (depth_ == 1 && c != ':' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        start_value();  // a number, true, false or null
      }
      ++i_;
    }
    return std::move(out_);
  }

 private:
  // Only the first character of a value sets its begin; the later characters of the same value
  // leave it alone.
  void start_value() {
    if (member_ && !value_started_) {
      member_->begin = i_;
      value_started_ = true;
    }
  }
  // The end stops at the comma or closing brace, less trailing white space: for `"args": 5 ,` it
  // falls just after the 5.
  void end_value() {
    if (member_ && value_started_) {
      std::size_t end = i_;
      while (end > member_->begin && std::string_view(" \t\n\r").find(text_[end - 1]) != std::string_view::npos) --end;
      member_->end = end;
    }
    member_ = nullptr;
    value_started_ = false;
  }

  // One string literal, from its opening quote past its closing one.
  void string() {
    // At depth 1 a string is a key when one is expected; otherwise it is a member's value.
    const bool is_key = depth_ == 1 && expect_key_;
    if (!is_key && depth_ == 1) start_value();
    const std::size_t begin = i_++;
    bool lone = false;
    while (i_ < text_.size() && text_[i_] != '"') {
      if (text_[i_] != '\\') {
        ++i_;
        continue;
      }
      const auto unit = escape_unit(text_, i_);
      if (!unit) {
        // Any other escape skips the backslash and the character after it, so an escaped quote
        // does not end the string.
        i_ += 2;
        continue;
      }
      if (is_high(*unit)) {
        const auto next = escape_unit(text_, i_ + 6);
        // A high escape followed by a low escape is a valid pair and is skipped whole (12
        // characters).
        if (next && is_low(*next)) {
          i_ += 12;
          continue;
        }
      }
      if (is_high(*unit) || is_low(*unit)) {
        // Both escapes are six characters long, so the repaired text keeps the same offsets as the
        // original, and begin and end fit both.
        out_.repaired.replace(i_, kReplacementEscape.size(), kReplacementEscape);
        lone = true;
      }
      i_ += 6;
    }
    // Steps past the closing quote, or past the end of an unterminated string.
    ++i_;
    if (lone) out_.found = true;
    if (is_key) {
      // The key is decoded by parsing its literal from the repaired text, so keys are compared by
      // value. A key seen again resets its member record.
      const std::string literal = out_.repaired.substr(begin, i_ - begin);
      const nlohmann::json key = nlohmann::json::parse(literal, nullptr, false);
      member_ = key.is_string() ? &(out_.members[key.get<std::string>()] = {}) : nullptr;
      expect_key_ = false;
      value_started_ = false;
    }
    // This also marks the member when the lone surrogate was in its key.
    if (lone && member_) member_->lone_surrogate = true;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  int depth_ = 0;
  bool expect_key_ = false;
  LoneSurrogates::Member* member_ = nullptr;
  bool value_started_ = false;
  LoneSurrogates out_;
};

// A call id as the page makes them: short, and plain enough to stand in
// any text unescaped.
bool is_call_id(const std::string& id) {
  // An id is 1 to 64 characters, each a letter, a digit, '.', '-' or '_'.
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

}  // namespace

LoneSurrogates find_lone_surrogates(std::string_view json_text) { return SurrogateScan(json_text).run(); }

std::optional<InvokeCall> parse_invoke_call(std::string_view message_json) {
  nlohmann::json msg = nlohmann::json::parse(message_json, nullptr, false);
  std::optional<LoneSurrogates> lone;
  if (msg.is_discarded()) {
    lone = find_lone_surrogates(message_json);
    // Only text that fails to parse is repaired; if the scan finds no lone surrogate, the message
    // stays refused.
    if (!lone->found) return std::nullopt;
    msg = nlohmann::json::parse(lone->repaired, nullptr, false);
  }
  if (!msg.is_object()) return std::nullopt;
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return std::nullopt;
  // Arguments default to an empty object when args is missing or null.
  InvokeCall call{cmd->get<std::string>(), "{}", {}};
  if (auto id = msg.find("call"); id != msg.end()) {
    // A call id that is present but not a string, or not plain, refuses the whole message.
    if (!id->is_string() || !is_call_id(id->get_ref<const std::string&>())) return std::nullopt;
    call.id = id->get<std::string>();
  }
  auto args = msg.find("args");
  if (args == msg.end() || args->is_null()) return call;
  if (lone) {
    const auto raw = lone->members.find("args");
    if (raw != lone->members.end() && raw->second.lone_surrogate) {
      const auto& m = raw->second;
      call.args_json = std::string(message_json.substr(m.begin, m.end - m.begin));
      return call;
    }
  }
  // Arguments nested deeper than the command layer reads are passed on as
  // the page wrote them, for it to refuse with its own text: writing them
  // out again would recurse once per level.
  if (json_nesting_depth(message_json) > kMaxJsonDepth) {
    // The scan is used here only to find where args lies in the raw text; if no span is found, the
    // arguments are written out below.
    const auto members = find_lone_surrogates(message_json).members;
    const auto raw = members.find("args");
    if (raw != members.end() && raw->second.end > raw->second.begin) {
      call.args_json = std::string(message_json.substr(raw->second.begin, raw->second.end - raw->second.begin));
      return call;
    }
  }
  // Invalid UTF-8 inside strings becomes U+FFFD instead of making dump throw.
  call.args_json = args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return call;
}

std::optional<std::string> ascii_json(std::string_view head, std::string_view json_text, std::string_view tail) {
  const char* p = json_text.data();
  const std::size_t n = json_text.size();
  // The end of the run of ASCII bytes from `i`, eight bytes at a time.
  const auto ascii_run_end = [p, n](std::size_t i) {
    // Eight bytes are tested at once; a word with any high bit set stops that loop, and the byte
    // loop then finds the exact position.
    for (std::uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
  };
  // First the size, which also proves the text well-formed, so that the
  // escaped text is written once into a buffer of its final size.
  std::size_t size = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t end = ascii_run_end(i);
    size += end - i;
    if ((i = end) == n) break;
    const Utf8Sequence seq = utf8_sequence_at(json_text, i);
    // Malformed UTF-8 gives nothing, and answer_envelope then answers with an error.
    if (seq.length == 0) return std::nullopt;
    // A four-byte character needs a surrogate pair of two six-character escapes (12); any other
    // needs one escape (6). "é", two bytes, adds 6.
    size += seq.length == 4 ? 12 : 6;
    i += seq.length;
  }
  std::string out;
  out.reserve(head.size() + size + tail.size());
  out += head;
  constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&out, &kHex](char32_t unit) {
    const char e[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                       kHex[unit & 0xF]};
    out.append(e, 6);
  };
  for (std::size_t i = 0; i < n;) {
    const std::size_t end = ascii_run_end(i);
    out.append(p + i, end - i);
    if ((i = end) == n) break;
    // The first pass proved every sequence valid, so the length is nonzero here.
    const std::size_t length = utf8_sequence_at(json_text, i).length;
    const char32_t c = utf8_code_point(p + i, length);
    if (c >= 0x10000) {
      // U+1F600: 0x1F600 - 0x10000 = 0xF600; 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF
      // = 0x200 gives 0xDE00.
      escape(0xD800 + ((c - 0x10000) >> 10));
      escape(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      escape(c);
    }
    i += length;
  }
  out += tail;
  return out;
}

std::string answer_envelope(const InvokeAnswer& answer) {
  // An envelope written before is given again unchanged.
  if (answer.envelope) return *answer.envelope;
  // Only a body that parses is embedded as the value; any other ok body becomes an error envelope.
  if (answer.ok && nlohmann::json::accept(answer.body)) {
    if (auto envelope = ascii_json("{\"ok\":true,\"value\":", answer.body, "}")) return std::move(*envelope);
  }
  std::string text = answer.ok ? "the command answered with invalid JSON" : answer.body;
  nlohmann::json env = {{"ok", false}, {"error", text}};
  // ensure_ascii is true here, so the error envelope is ASCII too, like the ok envelope.
  return env.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace clarn
