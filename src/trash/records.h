#pragma once
// The entries of the desktop Trash as its info files describe them: listing
// them, one entry's metadata, the names that tie an info file to its item,
// and the clean-up of info files whose item never arrived.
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
// left out, and so are those whose item is not in `files` (a move that
// failed or crashed after writing the info file, or one still under way).
std::variant<std::vector<TrashRecord>, std::string> list_trash_records(
    const TrashSys& sys = system_trash_sys());

// A file's byte count or a folder's entry count.
struct TrashMetadata {
  bool is_folder = false;
  uint64_t count = 0;
};
std::variant<TrashMetadata, std::string> trash_record_metadata(const TrashRecord& record,
                                                               const TrashSys& sys = system_trash_sys());

// How old an info file without its item must be before it is removed: a
// move writes the info file first and renames the item in afterwards, and
// another program's move (one that copies a large folder across, say) may
// take minutes between the two.
inline constexpr int64_t kOrphanInfoAgeSecs = 60 * 60;

// Removes, in the Trash folders the listing reads, the info files whose
// item is not in `files` and that were last written at least
// kOrphanInfoAgeSecs before `now` (Unix seconds). An item that cannot be
// looked for (anything but "no such file") keeps its info file. Gives how
// many were removed.
std::size_t remove_orphan_info_files(int64_t now, const TrashSys& sys = system_trash_sys());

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
