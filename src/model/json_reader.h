#pragma once
// Strict reading of JSON arguments: repeated keys noticed, the reader's own
// error texts.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/json_writer.h"

namespace clarn {

// The deepest nesting of arrays and objects the reader accepts. Deeper text
// comes only from a broken or hostile writer, and everything that walks a
// value (copying, writing, comparing) recurses once per level.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses JSON text like nlohmann::json::parse, but keeps a trace of keys
// given twice in an object: the object gets the member kDuplicateKeyMarker
// holding the list of its repeated keys, each once, in the order in which
// their first repeat comes in the text. Throws nlohmann::json::parse_error
// on malformed text and on text nested deeper than kMaxJsonDepth ("nesting
// deeper than 512 levels"), without building the deeper levels.
inline constexpr std::string_view kDuplicateKeyMarker{"\0duplicate", 10};
json parse_json_keeping_duplicates(std::string_view text);

// The deepest nesting of arrays and objects in JSON text (0 for a text
// without any), found in one pass without parsing: brackets inside strings
// do not count. Malformed text gives a number too.
std::size_t json_nesting_depth(std::string_view text);

// Of the keys `among`, the one whose repeat comes first in the text of an
// object read by parse_json_keeping_duplicates; nothing when none repeats.
std::optional<std::string> first_repeated_key(const json& object, std::initializer_list<std::string_view> among);
// The key whose repeat comes first in the text, whatever it is.
std::optional<std::string> first_repeated_key(const json& object);

// The reader's text for a value of the wrong type:
// "invalid type: {what it is}, expected {expected}".
std::string json_type_mismatch(const json& value, std::string_view expected);

// Reads the `options` argument of command `scan`. On failure the error is
// the reader's text (e.g. "missing field `only`").
struct ReadError {
  std::string message;
};
std::variant<ScanOptions, ReadError> read_scan_options_arg(const json& value);

}  // namespace clarn
