#pragma once
// The desktop Trash (freedesktop.org layout): moving a path into it, listing
// its entries, reading one entry's metadata, deleting entries for good and
// putting them back. Every failure is a description text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Where a moved item went.
struct TrashedItem {
  std::string trashed_path;  // <trash>/files/N
  std::string info_path;     // <trash>/info/N.trashinfo
};

// Moves one path into the Trash of its volume: the home Trash when the path
// lies on the same mounted file system, else the volume's own Trash. Never
// copies. The caller has already run the path safety check; the move works
// from a descriptor of the parent folder opened without following links, so
// a final symbolic link is moved itself, never its target.
std::variant<TrashedItem, std::string> trash_move(std::string_view path,
                                                  const TrashSys& sys = system_trash_sys());
// The same for the entry `name` of a folder the caller has open (and has
// checked): the entry found in that very folder moves, wherever the folder
// lies now.
std::variant<TrashedItem, std::string> trash_move_at(int parent_fd, std::string_view name,
                                                     const TrashSys& sys = system_trash_sys());
// The same, for an entry that stands in the folder under another name for
// a moment: the Trash keeps it as `original_name` of that folder (its name
// in the Trash and the path it is put back to), never as `entry`.
std::variant<TrashedItem, std::string> trash_move_at_as(int parent_fd, std::string_view entry,
                                                        std::string_view original_name,
                                                        const TrashSys& sys = system_trash_sys());

// Every entry of the home Trash and of the volume Trash folders, home first,
// each Trash in info-file name order. Info files without a usable Path are
// left out.
std::variant<std::vector<TrashRecord>, std::string> list_trash_records(
    const TrashSys& sys = system_trash_sys());

// A file's byte count or a folder's entry count.
struct TrashMetadata {
  bool is_folder = false;
  uint64_t count = 0;
};
std::variant<TrashMetadata, std::string> trash_record_metadata(const TrashRecord& record,
                                                               const TrashSys& sys = system_trash_sys());

// Removes each entry's file or folder (never following a link) and then its
// info file. Goes on after a failure; gives the first failure's text.
std::optional<std::string> purge_trash_records(const std::vector<TrashRecord>& records,
                                               const TrashSys& sys = system_trash_sys());

// Puts entries back where they were deleted from, never over an existing
// path. Every target is checked before anything moves. Gives one result per
// record, in order: nothing when it was restored, else why not.
std::vector<std::optional<std::string>> restore_trash_records(const std::vector<TrashRecord>& records,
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
