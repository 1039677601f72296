/*
 * Reads and checks the arguments of one command call, turning each JSON value into one alternative
 * of Args::Value stored under its key. read_args walks the specs in order and stops at the first
 * key that the caller marked unreadable, that is missing, or that has the wrong JSON type.
 * read_one picks the reader for each ArgType. The typed accessors then fetch a stored value with
 * std::get, which throws when a command asks for a type other than the one it declared.
 */
#include "commands/args.h"

#include <stdexcept>

#include "base/enum_names.h"
#include "model/json_reader.h"

namespace clarn {

namespace {

std::string mismatch(const json& v, std::string_view expected) { return json_type_mismatch(v, expected); }

using Read = std::variant<Args::Value, std::string>;

Read read_list(const json& v) {
  if (!v.is_array()) return mismatch(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return mismatch(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return Args::Value{std::move(out)};
}

Read read_level(const json& v) {
  if (!v.is_string()) return mismatch(v, "enum Level");
  const auto text = v.get<std::string>();
  if (const auto level = parse_level(text)) return Args::Value{*level};
  // A bad name such as "huge" yields "unknown variant `huge`, expected one of" followed by the
  // quoted names of kLevels.
  return "unknown variant `" + text + "`, expected one of " + quoted_names(kLevels, level_name);
}

Read read_params(const json& v) {
  // A null reads as monostate, the same as an absent key, so params() gives nullopt for both.
  if (v.is_null()) return Args::Value{};
  if (!v.is_object()) return mismatch(v, "a map");
  json params = v;
  // A key given twice keeps its last value, as for any other object.
  params.erase(std::string(kDuplicateKeyMarker));
  return Args::Value{std::move(params)};
}

Read read_one(ArgType type, const json& v) {
  switch (type) {
    case ArgType::Text:
      if (!v.is_string()) return mismatch(v, "a string");
      return Args::Value{v.get<std::string>()};
    case ArgType::List: return read_list(v);
    case ArgType::Bool:
      if (!v.is_boolean()) return mismatch(v, "a boolean");
      return Args::Value{v.get<bool>()};
    case ArgType::Options: {
      auto read = read_scan_options_arg(v);
      if (auto* err = std::get_if<ReadError>(&read)) return err->message;
      return Args::Value{std::get<ScanOptions>(std::move(read))};
    }
    case ArgType::Level: return read_level(v);
    case ArgType::Params: return read_params(v);
  }
  // Reached only for a value outside the listed enum cases.
  return std::string("unknown argument type");
}

}  // namespace

std::variant<Args, std::string> read_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                          const json& object, const UnreadableArgs& unreadable) {
  Args args;
  for (const auto& spec : specs) {
    const std::string key(spec.key);
    auto fail = [&](const std::string& reason) {
      return "invalid args `" + key + "` for command `" + std::string(command) + "`: " + reason;
    };
    // This check comes before the object lookup, so a key the text reader flagged is rejected even
    // if the object holds it.
    if (const auto why = unreadable.find(key); why != unreadable.end()) return fail(why->second);
    // A non-object value, such as an array or null, finds no key, so every spec that is not Params
    // is reported missing.
    const auto it = object.is_object() ? object.find(key) : object.end();
    if (it == object.end()) {
      if (spec.type == ArgType::Params) {
        // The key is stored as monostate, so that at() still finds it declared.
        args.set(spec.key, Args::Value{});
        continue;
      }
      return fail("command " + std::string(command) + " missing required key " + key);
    }
    auto read = read_one(spec.type, *it);
    if (auto* err = std::get_if<std::string>(&read)) return fail(*err);
    args.set(spec.key, std::get<Args::Value>(std::move(read)));
  }
  return args;
}

void Args::set(std::string_view key, Value value) { values_.insert_or_assign(std::string(key), std::move(value)); }

const Args::Value& Args::at(std::string_view key) const {
  const auto it = values_.find(key);
  // This is a coding error in a command, not bad user input, hence logic_error rather than a
  // rejection text.
  if (it == values_.end()) throw std::logic_error("argument `" + std::string(key) + "` was not declared");
  return it->second;
}

const std::string& Args::text(std::string_view key) const { return std::get<std::string>(at(key)); }

const std::vector<std::string>& Args::list(std::string_view key) const {
  return std::get<std::vector<std::string>>(at(key));
}

bool Args::flag(std::string_view key) const { return std::get<bool>(at(key)); }

const ScanOptions& Args::options(std::string_view key) const { return std::get<ScanOptions>(at(key)); }

Level Args::level(std::string_view key) const { return std::get<Level>(at(key)); }

std::optional<json> Args::params(std::string_view key) const {
  const auto& v = at(key);
  if (const auto* j = std::get_if<json>(&v)) return *j;
  return std::nullopt;
}

}  // namespace clarn
