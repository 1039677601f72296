#pragma once
// The Trash as the Trash view lists it: entries with stable ids, sizes on
// disk, kinds and times, largest first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/json_writer.h"
#include "model/records.h"
#include "trash/listed_trash_entry.h"
#include "trash/syscalls.h"

namespace clarn {

enum class TrashAccess { Full, Finder, Denied };
std::string_view trash_access_name(TrashAccess a);

// What the listing says beside its items, for the user to look at: a part
// of the Trash it left out, or a thing it found set aside, and where.
enum class TrashNoteKind {
  // A thing found in the program's own folder of a Trash under a name of
  // ours and set aside there, untouched (trash/slots.h). `path` is where it
  // lies now.
  SetAside,
  // A volume whose mount does not answer (a network share or a disk that
  // went away): its Trash folder was not read. `path` is its mount point.
  MountNotAnswering,
  // An item that another copy of the program (in another sandbox, or on
  // another machine) left in a slot of its own, cut short while moving it,
  // and that no copy here will bring back: without locks, that copy may
  // still be at work. `name` is the item's own name, `path` where it lies.
  HeldElsewhere,
};
std::string_view trash_note_kind_name(TrashNoteKind k);

struct TrashNote {
  TrashNoteKind kind = TrashNoteKind::SetAside;
  std::string path;  // its own bytes
  std::string name = {};  // HeldElsewhere: the item's name, its own bytes
  bool operator==(const TrashNote&) const = default;
};
json to_json(const TrashNote& n);

struct TrashListing {
  std::vector<TrashEntry> items;
  uint64_t total = 0;
  uint64_t count = 0;
  TrashAccess access = TrashAccess::Full;
  bool can_delete_items = false;
  bool can_restore = false;
  bool sizes_partial = false;
  std::optional<std::string> error;
  std::vector<TrashNote> notes;
  bool operator==(const TrashListing&) const = default;
};

json to_json(const TrashListing& l);
std::string serialize_trash_listing(const TrashListing& l);

// The listing and the entries it was made from, in the listing's order.
struct ListedTrash {
  TrashListing listing;
  std::vector<ListedTrashEntry> entries;
};

// Lists every entry the Trash knows.
ListedTrash list_trash(const TrashSys& sys = system_trash_sys());

// Sorts by size, largest first (a missing size counts as 0), then by name
// byte by byte, and sums.
ListedTrash finish_trash_listing(std::vector<ListedTrashEntry> entries, TrashAccess access, bool can_delete_items,
                                 bool can_restore, std::optional<std::string> error,
                                 std::vector<TrashNote> notes = {});

// The canonical `files` folder of the home Trash when it is a real folder
// (not a symbolic link); empty otherwise.
std::vector<std::string> trash_files_dir();
std::vector<std::string> home_trash_files_path(std::string_view home);
std::vector<std::string> canonicalize_existing(const std::vector<std::string>& paths);

// Why the item test turned a path down. `Gone` only when the system said
// the path or its folder does not exist; any other failure to examine it is
// `Unexaminable`, with its errno value, so that it is never taken for gone.
enum class TrashPathCode { NotAbsolute = 0, DotDot = 1, Gone = 2, NotInTrash = 3, Unexaminable = 4 };
struct TrashPathRefusal {
  TrashPathCode code;
  int error = 0;
};
// "not an absolute path", "path contains '..'", "not an item in the Trash",
// the system's text for Unexaminable, empty for Gone.
std::string trash_path_refusal_text(const TrashPathRefusal& r);

// Accepts only an existing direct child of one of `trash_folders`, giving
// its folder's canonical path joined with its final name.
std::variant<std::string, TrashPathRefusal> check_trash_item_path(std::string_view path,
                                                                  const std::vector<std::string>& trash_folders);

// 16 lower-case hex digits of 64-bit FNV-1a over "{identifier}|{deletion
// time}", the identifier's raw bytes (the same as its text when it is UTF-8).
std::string trash_entry_id(std::string_view identifier, int64_t deletion_time);

}  // namespace clarn
