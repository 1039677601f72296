#pragma once
// The entries of the desktop Trash as its info files describe them: listing
// them, one entry's metadata, and the names that tie an info file to its
// item.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/system_calls.h"
#include "trash/syscalls.h"

namespace clarn {

// What the Trash knows of where an entry came from.
enum class TrashOrigin {
  Recorded,    // its info file names the path it was deleted from
  Unreadable,  // it has an info file that cannot be read or makes no sense
  NoRecord,    // it has no info file (what a crashed tool leaves)
};

// What tells a file apart from one that later took its name, even under
// the same inode number (a file system gives a freed inode to the next new
// file): the inode's generation where the file system gives one, its birth
// time where it keeps one, and its modification time and size. A rename
// changes none of them.
struct FileStamp {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<uint32_t> generation;
  bool birth_known = false;
  int64_t birth_sec = 0;
  uint32_t birth_nsec = 0;
  int64_t modified_sec = 0;
  uint32_t modified_nsec = 0;
  uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file open as `fd`; nothing when it cannot be examined.
// `mode`, when given, gets the file's type and permissions from the same
// examination.
std::optional<FileStamp> stamp_of_open_file(int fd, const TrashSys& sys = system_trash_sys(),
                                            mode_t* mode = nullptr);
// The same, examined through `statx` (the seam of another caller).
std::optional<FileStamp> stamp_of_open_file(int fd, const decltype(TrashSys::statx)& statx, mode_t* mode = nullptr);

// One entry as the Trash keeps it, carried unchanged from the listing to
// purge and restore.
struct TrashRecord {
  std::string identifier;     // absolute path of the entry's info file (where it would be, for NoRecord)
  std::string name;           // last component of the path it was deleted from; the item's own name when not Recorded
  std::string former_folder;  // the folder it was deleted from; empty when not Recorded
  int64_t deletion_time = 0;  // Unix seconds; 0 when the info file has no usable date
  std::string trash_dir;      // the Trash folder holding `info` and `files`
  std::string topdir;         // top folder of the volume of a volume Trash; empty for the home Trash
  TrashOrigin origin = TrashOrigin::Recorded;
  // The item in `files` as it was listed, so that an action can tell it is
  // still the same one. `item_known` is false when it could not be examined.
  bool item_known = false;
  dev_t item_device = 0;
  ino_t item_inode = 0;
  // The info file as it was read; not known when there was none to read.
  FileStamp info_stamp;
  bool operator==(const TrashRecord&) const = default;
};

// Every entry of the home Trash and of the volume Trash folders, home first,
// each Trash in info-file name order. Every item in `files` is an entry:
// one whose info file cannot be read, or that has none, is listed with its
// origin unknown (deletable, not restorable), so that emptying the Trash
// leaves nothing behind. An info file whose item is not in `files` (a move
// still under way, an item still being copied in, one that failed or
// crashed after writing the info file) is no entry, and the listing never
// removes it: its item is listed once it is there. Only the Trash folders
// the move side would use are read (trash/trash_dirs.h). Each Trash folder
// is read as for_each_trash_folder says: the mount point of each volume
// left out because it does not answer, at first or midway, goes to
// `not_answering`, and the path of each thing set aside in a Trash folder's
// private place (trash/slots.h) to `set_aside`.
std::variant<std::vector<TrashRecord>, std::string> list_trash_records(
    const TrashSys& sys = system_trash_sys(), std::vector<std::string>* not_answering = nullptr,
    std::vector<std::string>* set_aside = nullptr);

// What the listing sees of an entry while its Trash folder is open: that
// folder's `files` (-1 when it could not be opened) and the one
// examination of the item in it, without following a link (nothing when
// the item could not be examined). The entry's kind, size and identity all
// come from these, so no path of the item is looked up again.
struct TrashItemSeen {
  int files_fd = -1;
  std::optional<struct stat> item;
};

// What the entries of one Trash folder become: made for that folder on the
// thread that reads it, and handed each entry, in order, while the folder
// is open.
class TrashFolderSink {
 public:
  virtual ~TrashFolderSink() = default;
  virtual void add(TrashRecord record, const TrashItemSeen& seen) = 0;
};
// Makes the sink of one Trash folder, on that folder's thread, with the
// calls that thread makes (`sys`). It and its sink must own everything they
// touch: a volume that stops answering may hold that thread for good while
// the listing goes on without it.
using TrashSinkMaker = std::function<std::shared_ptr<TrashFolderSink>(const TrashSys& sys)>;
// An item that a slot of another copy of the program holds in a Trash
// folder's private place, which no copy here will bring back
// (items_held_elsewhere in trash/slots.h): its own name (raw bytes) and
// the path where it lies.
struct ItemHeldElsewhere {
  std::string name;
  std::string path;
};
// list_trash_records, each Trash folder's entries handed to a sink of its
// own: the sinks of the folders read whole, in the listing's order, or the
// failure's text (the home Trash could not be read). A volume's folder that
// could not be read leaves out its own entries only. Each item held
// elsewhere in a Trash folder read goes to `held_elsewhere`.
std::variant<std::vector<std::shared_ptr<TrashFolderSink>>, std::string> read_trash_records(
    const TrashSinkMaker& make, const TrashSys& sys = system_trash_sys(),
    std::vector<std::string>* not_answering = nullptr, std::vector<std::string>* set_aside = nullptr,
    std::vector<ItemHeldElsewhere>* held_elsewhere = nullptr);

// The text of the refusal of an action on an entry that is no longer the
// one listed (its kind is TrashFailureKind::Changed).
inline constexpr std::string_view kTrashChangedText = "the Trash changed since it was listed; list it again";

// Whether the entry of `record` is still the one the listing saw: its
// info file says the same (or still cannot be read, or is still missing,
// as it was) and its item in `files` is the same file or is gone.
// `files_fd` and `info_fd` are the record's Trash folder's `files` and
// `info`.
bool record_unchanged_at(const TrashRecord& record, int files_fd, int info_fd,
                         const TrashSys& sys = system_trash_sys());
// Whether the info file of `record` in `info_fd` (-1: there is no `info`)
// still says what the listing read: the same Path and date, or still no
// readable record at all, and is still the very file that was read (its
// stamp), never one written since with the same text. The item itself is
// not looked at.
bool record_origin_unchanged_at(const TrashRecord& record, int info_fd, const TrashSys& sys = system_trash_sys());
// The same for the info file of `record` lying as `file` in the folder
// `dir_fd` (a record on its way out, under a name of its own); an empty
// `file` is its own name in `info`.
bool record_origin_unchanged_in(const TrashRecord& record, int dir_fd, const std::string& file,
                                const TrashSys& sys = system_trash_sys());
// Opens the record's Trash folder with the checks of the side that moves
// into it (trash/trash_dirs.h), once every mount on the way to it answers.
// -1 with errno on failure: ETIMEDOUT when a mount on the way does not
// answer, and then `unreachable`, when given, gets why nothing of that
// folder is touched: "{mount point} does not answer (a network share or a
// disk that went away); try again once it is back".
int open_record_trash_folder(const TrashRecord& record, const TrashSys& sys = system_trash_sys(),
                             std::string* unreachable = nullptr);

// One Trash folder that the listing reads, opened as the move side opens it.
struct TrashFolderToRead {
  std::string dir;
  std::string topdir;  // empty for the home Trash
  Fd fd;
};
// Which of those folders: the home Trash, the volumes' (a mounted volume
// may be a network share that does not answer), or both.
enum class TrashFolderScope { Home, Volumes, All };
// Runs `work` on each Trash folder of `scope` that the listing reads, with
// the calls to make there: the home Trash first, then each volume's, a
// folder reached through two mounts once. A volume's folder that the move
// side would refuse (a link, another user's, a shared .Trash without the
// sticky bit) is left out; `scope` limits them to the home Trash or to the
// volumes' (never the home Trash's own folder, even when a volume's mount
// reaches it too). Every mount on the way is looked at first, all
// together, and a volume that does not answer is left out; then each
// volume's folders, and the home Trash, are opened and worked on on a thread
// of their own, waited for only while the work goes on or the mounts it
// needs answer (disk/bounded_work.h): one that stops answering midway is
// left to itself, the others are waited for. Before its work, the mounts
// at or below each Trash folder (a share mounted inside an item) are looked
// at too, so that a walk there leaves out one that does not answer
// (disk/mount_probe.h: left_out_entry) without examining it. `work` is
// copied to each of those threads and must own everything it touches. The
// mount point of each volume left out goes to `not_answering`. Nothing, or
// the home Trash's failure to open, but for its not existing (a home Trash
// on a mount that does not answer cannot be opened; the volumes' folders
// may still be worked on then).
std::optional<std::string> for_each_trash_folder(
    const TrashSys& sys, TrashFolderScope scope,
    const std::function<void(const TrashFolderToRead& folder, const TrashSys& sys)>& work,
    std::vector<std::string>* not_answering = nullptr);

// Whether the Trash holds an entry that the listing would list (an item in
// `files`, with a record or without), looking only as far as the first
// one; nothing when that cannot be told (the home Trash cannot be read).
std::optional<bool> trash_holds_items(const TrashSys& sys = system_trash_sys());

// A file's byte count or a folder's entry count.
struct TrashMetadata {
  bool is_folder = false;
  uint64_t count = 0;
};
std::variant<TrashMetadata, std::string> trash_record_metadata(const TrashRecord& record,
                                                               const TrashSys& sys = system_trash_sys());
// The same for the item `stem` of the `files` folder open as `files_fd`,
// which the caller examined, without following a link, as `item`.
std::variant<TrashMetadata, std::string> trash_item_metadata(int files_fd, const std::string& stem,
                                                             const struct stat& item,
                                                             const TrashSys& sys = system_trash_sys());

// The path a record was deleted from: former folder joined with the name.
// Meaningful only when its origin is Recorded.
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
