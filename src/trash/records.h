#pragma once
// The entries of the desktop Trash as its info files describe them: listing
// them, one entry's metadata, and the names that tie an info file to its
// item.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trash/syscalls.h"

namespace clarn {

// One entry as the Trash keeps it, carried unchanged from the listing to
// purge and restore.
struct TrashRecord {
  std::string identifier;     // absolute path of the entry's info file
  std::string name;           // last component of the path it was deleted from
  std::string former_folder;  // the folder it was deleted from
  int64_t deletion_time = 0;  // Unix seconds; 0 when the info file has no usable date
  std::string trash_dir;      // the Trash folder holding `info` and `files`
  std::string topdir;         // top folder of the volume of a volume Trash; empty for the home Trash
  bool operator==(const TrashRecord&) const = default;
};

// Every entry of the home Trash and of the volume Trash folders, home first,
// each Trash in info-file name order. Info files without a usable Path are
// left out, and so are those whose item is not in `files` (a move still
// under way, an item still being copied in, one that failed or crashed
// after writing the info file). Such an info file is never removed for
// that: its item is listed once it is there.
std::variant<std::vector<TrashRecord>, std::string> list_trash_records(
    const TrashSys& sys = system_trash_sys());

// A file's byte count or a folder's entry count.
struct TrashMetadata {
  bool is_folder = false;
  uint64_t count = 0;
};
std::variant<TrashMetadata, std::string> trash_record_metadata(const TrashRecord& record,
                                                               const TrashSys& sys = system_trash_sys());

// The path a record was deleted from: former folder joined with the name.
std::string record_original_path(const TrashRecord& record);
// The file name of the entry inside `files` (the info file name without ".trashinfo").
std::string record_stem(const TrashRecord& record);
// Nothing when the record names an entry of its Trash: an info file
// "N.trashinfo" where N is one ordinary name (not empty, "." or "..").
// Else the refusal "not an entry of the Trash: {identifier}": a stem of "."
// or ".." would name the files folder or the Trash itself, and nothing of
// the Trash is ever acted on through such a record.
std::optional<std::string> check_trash_record(const TrashRecord& record);

}  // namespace clarn
