#pragma once
// The files a compression makes beside its source, all handled inside the
// source's folder as it was opened: the file the encoder writes, the
// never-replacing rename, the identity that tells whether the source is
// still the file that was probed, and the clearing of the recorded files
// of ours that a run that did not end (a crash, a kill) left behind.
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/system_calls.h"
#include "compress/work_journal.h"
#include "compress/work_notes.h"
#include "trash/facility.h"
#include "trash/syscalls.h"

namespace clarn {

// The system calls of a compression's file steps, so that a test can swap
// one and stage a race or a failure at that very step. Each behaves like
// the call it is named after: -1 and errno on failure.
struct CompressSys {
  std::function<int(int dirfd, const char* path, int flags, mode_t mode)> openat;
  std::function<int(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags)>
      renameat2;
  std::function<int(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)> linkat;
  std::function<int(int dirfd, const char* path, int flags)> unlinkat;
  std::function<int(int dirfd, const char* path, struct stat* st, int flags)> fstatat;
  std::function<int(int fd)> fsync;
  // Birth times are read through it (a test hides them with it).
  std::function<int(int dirfd, const char* path, int flags, unsigned mask, struct statx* st)> statx;
  // The calls of the Trash move that takes the source away.
  TrashSys trash;
  // The rename that puts the work journal's new copy in place (renameat
  // when not given).
  JournalRename journal_rename = {};
};

// The real calls.
const CompressSys& system_compress_sys();

// What tells one file from another and a file from its changed self.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};
FileIdentity identity_of(const struct stat& st);

// When the open file was born, where the file system keeps it: {0, 0}
// when it keeps none. An inode number freed and given to a new file tells
// them apart; without it, nothing tells.
using BirthTime = std::pair<int64_t, uint32_t>;
BirthTime birth_of(int fd, const CompressSys& sys);
inline bool known(const BirthTime& born) { return born != BirthTime{0, 0}; }

// The longest name a folder entry may have.
inline constexpr size_t kNameMax = 255;

// `stem` cut, on a character boundary where it is UTF-8, to at most
// `room` bytes.
std::string shortened_stem(std::string_view stem, size_t room);

// The hidden name the encoder writes to where the file system cannot make
// a file without a name: "." + the stem + ".clarn." + the extension; the
// `n`th choice, when the first ones are taken, has "-n" after "clarn". The
// stem is shortened so that every name of ours stays within the limit of a
// name.
std::string temporary_name(std::string_view stem, std::string_view extension, int n = 1);
// The hidden name a new file that takes its source's own name stands under
// just before, and the source just after, the two change places:
// ".{stem}.clarn-old.{extension}", "-n" after "old" for the `n`th choice.
std::string set_aside_name(std::string_view stem, std::string_view extension, int n = 1);

// Renames `from` to `to` inside `dir`, never over an existing entry. A
// file system that cannot refuse to replace gets a hard link and the
// removal of the old name instead; when that removal fails the link is
// taken back. 0 on success, else the errno.
int rename_no_replace(int dir, const std::string& from, const std::string& to, const CompressSys& sys);
// The same from the folder `from_dir` into the folder `to_dir` (on the
// same file system).
int rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to,
                      const CompressSys& sys);

// The mark of the open folder `fd`, read through `sys` (see FolderMark):
// what tells it, recorded with its device and inode, from a folder that
// takes its inode number once it is gone.
FolderMark folder_mark_of(int fd, const CompressSys& sys);

// The folder a compression works in, opened once: its descriptor, where it
// really lies and which folder it is.
struct WorkFolder {
  int fd = -1;
  std::string real;
  dev_t device = 0;
  ino_t inode = 0;
  // Where the files' birth times are read.
  const CompressSys* sys = &system_compress_sys();
  FolderMark mark = {};
  // The record of the open file `fd` of this folder standing as `name`.
  WorkRecord record(WorkKind kind, const std::string& name, int fd, const std::string& original = {}) const;
};

// What the page names when the user asks to forget a note: its kind and
// its texts as the note gave them.
struct ForgottenNote {
  WorkNoteKind kind = WorkNoteKind::FolderMissing;
  std::string folder;
  std::string file;
  std::string name;
};

// How far the recovery looks for a recorded folder that is no longer at
// its path. It always looks beside that path, in the home folder and in
// the first level of the media folders. With `whole_home` it then walks
// the home folder's folders for the rest, breadth first with hidden
// folders after the others, never through a link (the home itself may be
// reached through one: the walk starts where it really lies), only on the
// home's file system and the recorded folders' own, never into the home
// Trash, and stops after `max_folders` folders or `max_time`: a folder not
// found by then keeps its records and its note for the next start. The
// walk takes seconds in a large home, so the window runs it beside itself.
// A mount that does not answer is never stepped into, and a recorded
// folder on one is not looked for elsewhere (its note says so). `places`
// are looked in as cheaply as the others: folders where an earlier search
// found recorded folders.
//
// Only once the whole home was looked through does the note of a folder
// found nowhere end without the folder: when the folder that stands at the
// recorded path now (a copy the user put back, which is not the recorded
// folder) shows that the user did there what the note says (the hidden
// name gone from it, a file under the name the original belongs under),
// and the walk looked everywhere (it did not stop at its count or its
// time, and left out no folder it could not read and no mount that does
// not answer, where the recorded folder may yet lie); or, with `forget`,
// when the user asked to forget that note. Either way
// its records go and no file is touched.
struct FolderSearch {
  bool whole_home = false;
  std::size_t max_folders = 100'000;
  std::chrono::milliseconds max_time{5'000};
  std::vector<std::string> places = {};
  // A note of kind FolderMissing or FolderMissingPair that the user asked
  // to forget; the whole home is looked through first, whatever
  // `whole_home` says.
  std::optional<ForgottenNote> forget = {};
};

// Moves the entry `entry` of the open folder `folder` to the Trash as `as`
// of that folder (`trash_move_at_as`), the Trash's information file
// recorded in `journal` before it is made (and again once it is made,
// with which file it is), the whole move under the journal's lock, and the
// record dropped once the item is in the Trash. A move cut short between
// the two leaves a recorded information file with no item, which the
// recovery removes (`clear_work_leftovers`); a journal that cannot be used
// leaves the move unrecorded, as it always was.
std::variant<TrashedItem, std::string> trash_recorded(const WorkJournal& journal, int folder, const std::string& entry,
                                                      const std::string& as, const CompressSys& sys);

// Clears what runs that never ended left of their recorded files: each
// recorded file that its folder still holds under its name, the very file
// (device, inode and birth) that was recorded, a regular file of this
// user, that no running compression holds. The folder is the recorded one
// (device and inode, with a mark that does not tell it from the recorded
// one; where no mark tells, only a folder that holds one of its recorded
// files), at its recorded path or, when the user renamed or moved it,
// found by that identity beside that path, in the home folder or in the
// first level of the media folders. A folder that only took the inode
// number of a recorded one is not it: the records stay, and an original
// set aside there is named at its last known place until it is found or
// the user forgets it. A new file of ours is removed,
// or, where no birth time confirms it is the very file (the file system
// keeps none), moved to the Trash under its hidden name; a new file whose
// source, recorded as set aside under the same name, no longer stands
// under its own name takes that name, or a visible name of its own beside
// the file that took it, and is never removed; a set-aside source goes
// back under its own name, or to the Trash as its own name when that name
// is taken; a file that already stands under the name it belongs under as
// well (a link and a removal cut short) only loses the name of ours.
// Nothing goes to the Trash that the path safety check refuses.
// A record is dropped only once its file is put right, or is gone, or its
// name holds another file: a name that holds a file in use (a running
// compression holds a lock on each of its files, and records a hidden name
// with each file that may stand there), a folder found nowhere and a step
// that failed keep their records for the next start (a folder found nowhere
// through the whole home, once its note ended as `FolderSearch` says,
// excepted). The folders are
// looked for without the journal's lock, so that a compression meanwhile,
// in this copy or another, is not held up by the search; a record written
// since is left for the next recovery. A recorded information file of the
// Trash is removed only while it is the very file recorded (the same file,
// where it was known, of this user, and the same text or, cut while it
// was written, the start of it), no item of its name is in the Trash's
// `files` and no move of ours holds it; these are cleared first,
// so that an original that goes to the Trash again takes its own name
// there. Gives what the user is to be told: each original that stays
// hidden (and why), each new file kept under a name of its own, a journal
// that cannot be used and each original its text names (kept named until
// its hidden name is gone from its folder, also once the journal is moved
// away).
std::vector<WorkNote> clear_work_leftovers(const WorkJournal& journal, const CompressSys& sys,
                                           const FolderSearch& search = {});

// The recovery that runs when the window starts and with every listing and
// run of the compress view: `clear_work_leftovers` on the user's journal.
std::vector<WorkNote> recover_work_files(const CompressSys& sys = system_compress_sys(),
                                         const FolderSearch& search = {});

// Forgets, as the user asked, an original that the recovery cannot reach:
// the records of one set aside in a folder found nowhere (a note of kind
// FolderMissing or FolderMissingPair, with the new file's record of the
// same hidden name), or an original a broken journal named (JournalNamed).
// The folder is looked for first where the start looks, through the whole
// home as `search` bounds it: found, it is put right as at every start (so
// the original may go to the Trash) and nothing is forgotten. A forgotten
// original's file is not touched: it stays wherever it is. Other notes are
// not forgotten (the recovery looks at their files each time). Whether
// anything was forgotten.
bool forget_work_note(const WorkJournal& journal, const ForgottenNote& note,
                      const CompressSys& sys = system_compress_sys(), FolderSearch search = {});


// A file this program created in an open folder for the encoder to write.
// When it goes away it is removed (by its name, in that folder, and only
// while the name still holds that very file) unless it was kept, and its
// record leaves the journal.
class OwnFile {
 public:
  // Creates the file in `folder`, never over anything and never through a
  // link, with a shared lock on it that tells a cleaner it is in use: made
  // without a name where the file system allows, so nothing of it stands
  // in the folder before it is complete; else under a free hidden name
  // (`temporary_name` of the stem and extension), recorded in `journal`
  // once it is locked. On failure, the reason for the file's result.
  static std::variant<OwnFile, std::string> create(const WorkFolder& folder, std::string_view stem,
                                           std::string_view extension, const WorkJournal& journal,
                                           const CompressSys& sys);

  OwnFile(OwnFile&& o) noexcept;
  OwnFile& operator=(OwnFile&&) = delete;
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;
  ~OwnFile();

  int fd() const { return fd_.get(); }
  // Its name in the folder; "" while it has none.
  const std::string& name() const { return name_; }
  // The records the journal holds of its name, which it drops when it goes.
  const std::vector<WorkRecord>& records() const { return records_; }
  FileIdentity identity() const { return identity_; }
  // Whether the entry `name` of the folder is this very file.
  bool is_at(const std::string& name) const;
  // Gives the file the name `to`, never over anything: links the file
  // without a name there, or renames it from its name. A `work_name` (a
  // hidden name of ours) is recorded in the journal before it appears,
  // together with `also` (what else will stand under it); the user's name
  // is not, and the records of the former name are dropped.
  WorkJournal::Outcome take_name(const std::string& to, bool work_name, const std::vector<WorkRecord>& also = {});
  // The caller moved the file to `name`.
  void moved(std::string name) { name_ = std::move(name); }
  // The journal no longer holds its records (the caller dropped them).
  void forget_records() { records_.clear(); }
  // The file stays where it is when this goes away.
  void keep() { kept_ = true; }

 private:
  OwnFile(const WorkFolder& folder, std::string name, Fd fd, const struct stat& st, const WorkJournal& journal,
          const CompressSys& sys);

  const WorkFolder* folder_;
  std::string name_;
  Fd fd_;
  FileIdentity identity_;
  const WorkJournal* journal_;
  const CompressSys* sys_;
  std::vector<WorkRecord> records_;
  bool kept_ = false;
};

}  // namespace clarn
