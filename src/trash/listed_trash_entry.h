#pragma once
// One entry of a Trash listing as the page sees it, and the same entry
// together with the Trash's own record of it, as the stored listing keeps it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/json_writer.h"
#include "model/records.h"
#include "trash/facility.h"

namespace clarn {

enum class TrashKind { File, Folder, App, Link };
std::string_view trash_kind_name(TrashKind k);

struct TrashEntry {
  std::string id;                          // 16 lower-case hex digits
  std::string name;                        // the record's name as text
  std::optional<std::string> path;         // shown: the item's path when it passed the item test and is UTF-8
  TrashKind kind = TrashKind::File;
  std::optional<uint64_t> size;            // bytes on disk
  std::optional<double> trashed_at;        // Unix seconds; null when not after the epoch
  std::optional<std::string> original_path;
  std::optional<std::string> volume;       // always null here
  bool operator==(const TrashEntry&) const = default;
};

struct ListedTrashEntry {
  TrashEntry entry;
  TrashRecord record;
  // The item's own path bytes inside the home Trash, set when it passed the
  // item test. Deleting acts on these bytes, never on the text `entry.path`:
  // two names that differ only in bytes that are not UTF-8 read the same as
  // text, and the text of one may name the other.
  std::optional<std::string> item;
  bool operator==(const ListedTrashEntry&) const = default;
};

json to_json(const TrashEntry& e);

}  // namespace clarn
