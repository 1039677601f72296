#include "trash/rename_only.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string_view>
#include <vector>

#include "disk/size.h"
#include "trash/folder_hold.h"
#include "trash/locations.h"
#include "trash/record_removal.h"
#include "trash/remove_tree.h"
#include "trash/slots.h"

namespace clarn {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::string_view kOutPrefix = "clarn-out.";
constexpr std::string_view kDeletingPrefix = "clarn-del.";

EntryOutcome with_status(EntryOutcome::Status status, int error = 0, uint64_t bytes = 0, std::string text = {}) {
  EntryOutcome out;
  out.status = status;
  out.error = error;
  out.bytes = bytes;
  out.taking_out = std::move(text);
  return out;
}

// The item of the record `record` waiting beside `files` and `info` of the
// open Trash folder `trash`, under a name of ours.
class ItemBeside {
 public:
  ItemBeside(const std::string& stem, int trash, int files, int info, const TrashSys& sys)
      : stem_(stem),
        out_(std::string(kOutPrefix) + stem),
        deleting_(std::string(kDeletingPrefix) + stem),
        record_(record_on_its_way(stem)),
        trash_(trash),
        files_(files),
        info_(info),
        sys_(sys) {}

  // Whether its names of ours are names at all.
  bool names_fit() const { return out_.size() <= NAME_MAX && deleting_.size() <= NAME_MAX; }
  const std::string& out() const { return out_; }
  const std::string& deleting() const { return deleting_; }
  const std::string& record() const { return record_; }

  // Whether its record waits beside it.
  bool record_beside() const {
    struct stat st {};
    return sys_.fstatat(trash_, record_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // The item on its way out goes back to `files` with its record, when it
  // has one beside it, under its name or, taken meanwhile, the first free
  // one (trash/slots.h: return_to_trash). False when anything stays.
  bool send_back(bool with_record) {
    return return_to_trash(trash_, out_, with_record ? record_ : std::string(), files_, info_, sys_, stem_);
  }

  // What is left of the item being deleted goes back, with its record:
  // marked as on its way out first, so that a cut from here on brings it
  // back too.
  bool give_back(bool with_record) {
    if (sys_.renameat2(trash_, deleting_.c_str(), trash_, out_.c_str(), RENAME_NOREPLACE) != 0) return false;
    return send_back(with_record);
  }

  // Deletes the item being deleted, and then its record: a file where it
  // lies, a folder from within. What cannot be deleted goes back with its
  // record when it keeps its shape; a part that could not go back in its
  // place keeps it here, being deleted, for the next settling. 0 or the
  // first errno value; `bytes` gets what the deletion freed.
  int remove(bool with_record, const SetAsideEntry* set_aside, uint64_t& bytes) {
    bytes = 0;
    struct stat st {};
    if (sys_.fstatat(trash_, deleting_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    int err = 0;
    bool whole = true;
    if (S_ISDIR(st.st_mode)) {
      err = remove_folder_from_within(trash_, deleting_.c_str(), sys_, &whole, &bytes, set_aside);
    } else if (sys_.unlinkat(trash_, deleting_.c_str(), 0) != 0) {
      err = errno;
    } else {
      MeasureContext measure(never_cancelled());
      bytes = allocated_size(measure, st);
    }
    if (err) {
      if (whole) give_back(with_record);
      return err;
    }
    if (with_record) sys_.unlinkat(trash_, record_.c_str(), 0);
    return 0;
  }

 private:
  std::string stem_;
  std::string out_;
  std::string deleting_;
  std::string record_;
  int trash_;
  int files_;
  int info_;
  const TrashSys& sys_;
};

bool is_listed_item(int dir, const std::string& name, const TrashRecord& record, const TrashSys& sys) {
  struct stat st {};
  return record.item_known && sys.fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == record.item_device && st.st_ino == record.item_inode;
}

}  // namespace

std::optional<EntryOutcome> delete_by_renames(const TrashRecord& record, const RecordTrash& trash, bool check_record,
                                              const TrashSys& sys) {
  const std::string stem = record_stem(record);
  const int dir = trash.trash.get();
  ItemBeside item(stem, dir, trash.files.get(), trash.info.get(), sys);
  if (!item.names_fit()) return std::nullopt;
  FolderHold hold(dir, sys);
  // Another action, or another copy, works beside `files` and `info` (a
  // long deletion): the disk's being full is not what stops this one.
  if (!hold.take_waiting())
    return with_status(EntryOutcome::Status::Failed, EBUSY, 0,
                       "another action is still at work in " + record.trash_dir + "; try again in a moment");
  if (!hold.locks()) return std::nullopt;
  // Refused at once, before anything moves, when it changed meanwhile.
  if (check_record && !record_unchanged_at(record, trash.files.get(), trash.info.get(), sys))
    return with_status(EntryOutcome::Status::Changed);
  if (sys.renameat2(trash.files.get(), stem.c_str(), dir, item.out().c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    return err == ENOENT ? with_status(EntryOutcome::Status::Gone) : with_status(EntryOutcome::Status::Failed, err);
  }
  // What arrived, examined beside `files`: only the listed item goes on,
  // and only while its info file is still the one listed (the same text,
  // and the very file).
  if (!is_listed_item(dir, item.out(), record, sys) ||
      (check_record && !record_origin_unchanged_at(record, trash.info.get(), sys))) {
    item.send_back(false);
    return with_status(EntryOutcome::Status::Changed);
  }
  // Its record follows it, and is checked once out of reach to be the very
  // file listed: one written since under its name belongs to another
  // program's action on the freed name, and goes back to `info`.
  bool with_record = false;
  if (check_record && record.origin != TrashOrigin::NoRecord && trash.info.ok()) {
    const std::string info_name = stem + std::string(kInfoSuffix);
    if (sys.renameat2(trash.info.get(), info_name.c_str(), dir, item.record().c_str(), RENAME_NOREPLACE) == 0) {
      with_record = true;
      if (!record_origin_unchanged_in(record, dir, item.record(), sys)) {
        // When its name was taken yet again, everything stays on its way
        // out, for the next settling to bring back.
        if (sys.renameat2(dir, item.record().c_str(), trash.info.get(), info_name.c_str(), RENAME_NOREPLACE) != 0)
          return with_status(EntryOutcome::Status::Changed);
        with_record = false;
      }
    } else if (errno != ENOENT) {
      const int err = errno;
      item.send_back(false);
      return with_status(EntryOutcome::Status::Failed, err, 0,
                         "cannot take the information file of " + record.name + " along: " + os_error_text(err));
    }
  }
  // From here on, a cut leaves the deletion to be finished.
  if (sys.renameat2(dir, item.out().c_str(), dir, item.deleting().c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    item.send_back(with_record);
    return with_status(EntryOutcome::Status::Failed, err, 0,
                       "cannot mark " + record.name + " for deletion: " + os_error_text(err));
  }
  uint64_t bytes = 0;
  if (int err = item.remove(with_record, nullptr, bytes)) return with_status(EntryOutcome::Status::Failed, err);
  return with_status(EntryOutcome::Status::Done, 0, bytes);
}

void settle_items_beside(int trash_fd, int files, int info, bool deletions, const TrashSys& sys) {
  FolderHold hold(trash_fd, sys);
  if (!hold.try_take()) return;
  // The stems of the items waiting here, whose records wait with them.
  std::set<std::string> waiting;
  std::vector<std::string> out, deleting;
  for (const auto& name : names_in(trash_fd)) {
    for (auto [prefix, into] : {std::pair{kOutPrefix, &out}, std::pair{kDeletingPrefix, &deleting}}) {
      if (!name.starts_with(prefix)) continue;
      const std::string stem = name.substr(prefix.size());
      if (!is_ordinary_name(stem)) continue;
      into->push_back(stem);
      waiting.insert(stem);
    }
  }
  for (const auto& stem : out) {
    ItemBeside item(stem, trash_fd, files, info, sys);
    if (item.send_back(item.record_beside())) waiting.erase(stem);
  }
  if (deletions && !deleting.empty()) {
    // What came into a folder being deleted from elsewhere (through a link
    // swapped in for one of its folders) is set aside in the private place,
    // made once the deletion freed the room for it.
    Fd place;
    const SetAsideEntry aside = [&](int folder, const std::string& entry) {
      if (!place.ok()) place = Fd(open_private_place(trash_fd, true, sys));
      return place.ok() && set_aside(folder, entry, place.get(), sys);
    };
    for (const auto& stem : deleting) {
      ItemBeside item(stem, trash_fd, files, info, sys);
      uint64_t bytes = 0;
      item.remove(item.record_beside(), &aside, bytes);
      struct stat st {};
      if (sys.fstatat(trash_fd, item.deleting().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
          sys.fstatat(trash_fd, item.out().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        waiting.erase(stem);
    }
  }
  settle_records_on_their_way_out(trash_fd, files, info, waiting, sys);
}

bool item_waits_beside(int trash_fd, const std::string& stem, const TrashSys& sys) {
  for (const auto prefix : {kOutPrefix, kDeletingPrefix}) {
    const std::string name = std::string(prefix) + stem;
    struct stat st {};
    if (sys.fstatat(trash_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno != ENOENT && errno != ENOTDIR) return true;
  }
  return false;
}

}  // namespace clarn
