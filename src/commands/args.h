#pragma once
// Reading a command's arguments from the JSON object of one call: each by
// its key, in the order the command table gives them. The first one that
// cannot be read decides the rejection, and the command's body never runs.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "compress/types.h"
#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

enum class ArgType {
  Text,     // a JSON string
  List,     // a JSON array of strings
  Bool,     // true or false
  Options,  // ScanOptions
  Level,    // "high", "balanced" or "small"
  Params,   // an optional JSON object: absent or null reads as absent
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// The arguments of one call, read and checked. The accessors are only asked
// for keys the command declares with that type.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, std::vector<std::string>, bool, ScanOptions, json, clarn::Level>;

  const std::string& text(std::string_view key) const;
  const std::vector<std::string>& list(std::string_view key) const;
  bool flag(std::string_view key) const;
  const ScanOptions& options(std::string_view key) const;
  clarn::Level level(std::string_view key) const;
  // The `params` object, or nothing when it was absent or null.
  std::optional<json> params(std::string_view key) const;

  void set(std::string_view key, Value value);

 private:
  const Value& at(std::string_view key) const;
  std::map<std::string, Value, std::less<>> values_;
};

// Keys whose value could not be read from the call's text, with the
// reader's words for why.
using UnreadableArgs = std::map<std::string, std::string, std::less<>>;

// Reads `specs` from the call's arguments object. The error is the full
// rejection text: "invalid args `{key}` for command `{command}`: {reason}".
std::variant<Args, std::string> read_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                          const json& object, const UnreadableArgs& unreadable = {});

}  // namespace clarn
