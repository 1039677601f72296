#pragma once
// The desktop Trash (freedesktop.org layout): moving a path into it,
// deleting entries for good and putting them back; its entries and their
// records are in trash/records.h. Every failure is a description text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/stop_flag.h"
#include "trash/failure_kind.h"
#include "trash/records.h"
#include "trash/syscalls.h"

namespace clarn {

// Where a moved item went.
struct TrashedItem {
  std::string trashed_path;  // <trash>/files/N
  std::string info_path;     // <trash>/info/N.trashinfo
};

// Moves one path into the Trash of its volume: the home Trash when the path
// lies on the same mounted file system, else the volume's own Trash. Never
// copies. The caller has already run the path safety check; the move works
// from a descriptor of the parent folder opened without following links, so
// a final symbolic link is moved itself, never its target. On failure,
// `kind`, when given, gets the failure's kind as the system's error number
// told it: DiskFull when the volume had no room for the Trash's folders or
// the item's info file (no block, no inode, or the user's quota),
// NotAnswering when a mount on the way to the path or to its Trash does not
// answer, else Other.
std::variant<TrashedItem, std::string> trash_move(std::string_view path,
                                                  const TrashSys& sys = system_trash_sys(),
                                                  TrashFailureKind* kind = nullptr);
// The same for the entry `name` of a folder the caller has open (and has
// checked): the entry found in that very folder moves, wherever the folder
// lies now.
std::variant<TrashedItem, std::string> trash_move_at(int parent_fd, std::string_view name,
                                                     const TrashSys& sys = system_trash_sys(),
                                                     TrashFailureKind* kind = nullptr);
// The same, for an entry that stands in the folder under another name for
// a moment: the Trash keeps it as `original_name` of that folder (its name
// in the Trash and the path it is put back to), never as `entry`.
std::variant<TrashedItem, std::string> trash_move_at_as(int parent_fd, std::string_view entry,
                                                        std::string_view original_name,
                                                        const TrashSys& sys = system_trash_sys());

// What a caller that must clear up after a move cut short (a kill between
// the information file and the item's move into `files`) is told of the
// information file the move writes: `before`, just before the file is
// created, the Trash's `info` folder (open), the file's name, the name the
// item takes in `files` and the file's whole text; `made`, once the file
// is made and before its text is written, the same folder and name with
// the file open. A name found taken moves on to the next one, which is
// told again.
struct TrashInfoWatch {
  std::function<void(int info_dir, const std::string& info_name, const std::string& item_name,
                     const std::string& text)>
      before;
  std::function<void(int info_dir, const std::string& info_name, int info_fd)> made;
};
// `trash_move_at_as`, telling `watch` of its information file.
std::variant<TrashedItem, std::string> trash_move_at_as(int parent_fd, std::string_view entry,
                                                        std::string_view original_name, const TrashSys& sys,
                                                        const TrashInfoWatch& watch);

// Why one entry was not acted on: Changed when it is no longer the entry
// the listing saw (kTrashChangedText), else Other, with the text to show.
struct TrashEntryFailure {
  TrashFailureKind kind = TrashFailureKind::Other;
  std::string text;
  bool operator==(const TrashEntryFailure&) const = default;
};

// Deletes each entry for good: its item taken out of every other program's
// reach and checked to be the listed one before anything of it is deleted
// (trash/expunge.h), then its info file. Goes on after a failure; gives the
// first failure, or the first of kind Changed when an entry changed. Once
// `stop` is set, no further entry is begun.
// What a purge deleted: entries gone from the Trash by its hand (or found
// gone already), and the bytes it freed.
struct PurgeTally {
  uint64_t entries = 0;
  uint64_t bytes = 0;
};
std::optional<TrashEntryFailure> purge_trash_entries(const std::vector<TrashRecord>& records,
                                                     const TrashSys& sys = system_trash_sys(),
                                                     const StopFlag* stop = nullptr, PurgeTally* tally = nullptr);
// The same, giving the first failure's text.
std::optional<std::string> purge_trash_records(const std::vector<TrashRecord>& records,
                                               const TrashSys& sys = system_trash_sys());

// Words why an entry cannot go back when something else now holds its
// original path (given as its bytes); nothing gives the usual
// "{path} already exists; nothing was overwritten".
using TakenPathReason = std::function<std::optional<std::string>(const std::string& original_path)>;

// Puts entries back where they were deleted from, never over an existing
// path, each item taken out of reach and checked to be the listed one
// before it moves. Every target is checked before anything moves. Gives one
// result per record, in order: nothing when it was restored, else why not.
// Once `stop` is set, no further entry is moved: each one left stays in the
// Trash, of kind Cancelled (kNotBegunClosing).
std::vector<std::optional<TrashEntryFailure>> restore_trash_entries(const std::vector<TrashRecord>& records,
                                                                    const TrashSys& sys = system_trash_sys(),
                                                                    const TakenPathReason& taken_reason = {},
                                                                    const StopFlag* stop = nullptr);
// The same, giving each failure's text.
std::vector<std::optional<std::string>> restore_trash_records(const std::vector<TrashRecord>& records,
                                                              const TrashSys& sys = system_trash_sys(),
                                                              const TakenPathReason& taken_reason = {});

}  // namespace clarn
