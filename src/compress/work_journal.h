#pragma once
// The record of the files a compression makes beside its source, or sets
// aside there for a moment, kept in the program's data folder. A run that
// never ended (a crash, a kill) leaves such files behind; the next start of
// the window (and each listing or run) clears exactly those, and only while
// each is still the very file that was recorded. A file is never removed because its name looks like
// one of ours.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace clarn {

enum class WorkKind {
  Temporary,  // a new file of ours, not yet given to the user
  SetAside,   // the user's source under a hidden name for a moment
  // The information file a move into the Trash writes before the item
  // follows it into `files`: `folder` is the Trash's `info` folder,
  // `original` the item's name in `files`, `text` the file's whole text;
  // `device` and `inode` are 0 until the file is made.
  TrashInfo,
};

// What tells a folder from another that later took its inode number (a
// file system gives a freed number to the next file or folder it makes):
// the inode's generation and the folder's birth time, each 0 where the
// file system gives none. A record written before they were kept has
// neither.
struct FolderMark {
  uint32_t generation = 0;
  int64_t born_seconds = 0;
  uint32_t born_nanoseconds = 0;
  bool operator==(const FolderMark&) const = default;
};

// One file of ours: which folder holds it, under which name, and which
// file it is.
struct WorkRecord {
  WorkKind kind = WorkKind::Temporary;
  std::string folder;  // the real path of the folder, its own bytes
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::string name;  // its entry in that folder, its own bytes
  dev_t device = 0;
  ino_t inode = 0;
  std::string original;  // a set-aside source: the name it goes back to
  // When the file was born, where the file system keeps it (0 when it does
  // not): an inode number freed and given to a new file tells them apart.
  int64_t born_seconds = 0;
  uint32_t born_nanoseconds = 0;
  std::string text = {};  // a Trash information file: what it says, its own bytes
  FolderMark folder_mark = {};  // which folder of that device and inode
  bool operator==(const WorkRecord&) const = default;
};

// The journal's text, and the records read back from it (nothing when the
// text is not a journal, or holds a record that cannot be read: its
// records are then unknown, and none may be lost by a rewrite).
std::string work_journal_text(const std::vector<WorkRecord>& records);
std::optional<std::vector<WorkRecord>> parse_work_journal(std::string_view text);

// A user's original that a journal whose text is no longer a journal names
// under a hidden name of ours (".{stem}.clarn-old.{ext}"). Read from the
// text for that pattern only: which file stands under which name the text
// no longer tells for sure, so nothing is ever done with it but to name it.
struct NamedOriginal {
  std::string folder;  // the record's folder, its own bytes; "" when the text gives none
  std::string file;    // the hidden name
  std::string name;    // the name it belongs under; "" when the text gives none
  bool operator==(const NamedOriginal&) const = default;
};

// Whether `name` is a hidden name a source is set aside under:
// ".{stem}.clarn-old.{ext}", with "-n" after "old" for the `n`th choice.
bool is_set_aside_name(std::string_view name);

// Every original the text names: each "name" of the text that is a hidden
// name of a set-aside source, with the "folder" and "original" of the same
// record (the braces around it) when it gives them; each once.
std::vector<NamedOriginal> originals_named_in(std::string_view text);

// Why the journal cannot be used.
enum class JournalTrouble {
  Unusable,  // a file in its way, a text that is no journal, a folder that cannot be written
  Busy,      // another copy of the program held its lock for longer than a compression step takes
  // A mount on the way to its folder does not answer (a network share
  // whose server went away): the folder is left alone.
  NotAnswering,
};

struct JournalProblem {
  JournalTrouble kind = JournalTrouble::Unusable;
  // The entry to move away (the journal, its new copy or its lock), or the
  // journal; its own bytes. Empty without a home folder.
  std::string path;
  // What is wrong with it (Unusable), in English.
  std::string what;
  // The reason of a file that needed the journal: "cannot use the work
  // journal {path}: {what}; move it away to compress files under their own
  // name", "another copy of the program is using the work journal {path};
  // try again when it ends", or "cannot use the work journal {path}:
  // {mount point} does not answer (a network share or a disk that went
  // away); try again once it is back".
  std::string text() const;
  bool operator==(const JournalProblem&) const = default;
};

// The call that puts the journal's new copy in the old one's place (a test
// stops the program just before it); renameat when not given.
using JournalRename = std::function<int(int olddirfd, const char* oldpath, int newdirfd, const char* newpath)>;

// The journal file and its lock. Every change reads the journal whole,
// writes it whole into a new file, flushes it and renames it over the old
// one, all under an exclusive lock on a file beside it, so that two copies
// of the program never lose each other's records. The lock is waited for
// a few seconds at most: a copy that holds it longer is stopped or stuck.
// Threads of this copy take turns at the journal before they take its
// lock, and wait for each other as long as a turn lasts: a thread of this
// copy holds the journal only for its own step, so the patience, and the
// reason that another copy is using the journal, are only ever about
// another process. A step that changes the journal itself, run by the
// thread that holds it, goes on under that hold, and what it wrote stays.
// The journal, its new copy and the lock are used only as regular files of
// this user, opened without following a link or waiting on a FIFO; the
// journal holds at most 4 MB. A journal whose text is not a journal (a sync
// tool's conflict marker added to it, say) is never read as empty nor
// written over: its records may name a user's file set aside under a name
// of ours. Whatever keeps the journal from being used is said in the
// failed file's reason (`JournalProblem::text`).
class WorkJournal {
 public:
  // "work-files.json" in the folder named after the application in the
  // user's data folder (XDG_DATA_HOME, else ~/.local/share). Without a home
  // folder every change fails.
  static WorkJournal of_user(JournalRename rename = {});
  explicit WorkJournal(std::filesystem::path file, JournalRename rename = {})
      : file_(std::move(file)), rename_(std::move(rename)) {}
  const std::filesystem::path& file() const { return file_; }

  // What a change gave: why the journal could not be used (the step was
  // then not run), else the errno of the step.
  struct Outcome {
    std::string journal;  // the problem's text, "" when the journal could be used
    int step = 0;
    bool ok() const { return journal.empty() && step == 0; }
  };
  // Puts `add` in, written and flushed, runs `step`, and then takes `drop`
  // out, before anyone else may read the journal: a record is in place
  // before the name it records appears, and until the step has run the
  // records of both sides of it stand. When the step fails (gives an
  // errno) the records added go again. Without a step the change is one
  // write.
  Outcome change_then(const std::vector<WorkRecord>& add, const std::vector<WorkRecord>& drop,
                      const std::function<int()>& step = {}) const;
  // Hands every record to `look` without the lock (a look that takes a
  // while, such as a search of folders, would hold up every change of this
  // copy and of others meanwhile), then reads the journal again under the
  // lock and hands `visit` the records it holds now: the records `visit`
  // gives back are kept, the others dropped (a record `visit` itself adds
  // stays). Nothing happens, and nothing is created, when there is no
  // journal. Nothing, else why the journal could not be used.
  std::optional<JournalProblem> sweep(
      const std::function<void(const std::vector<WorkRecord>&)>& look,
      const std::function<std::vector<WorkRecord>(const std::vector<WorkRecord>&)>& visit) const;
  // Whether a change could be made now: the journal, when there is one, is
  // a journal this program can read, and its lock is taken within the
  // patience (and let go again). Nothing, else why not. A compression asks
  // before it encodes a file that will need the journal.
  std::optional<JournalProblem> check() const;
  // The originals that the journal's text names while it is no journal,
  // kept in a side record beside it ("work-files-originals.json"), so that
  // they are still named once the user moves the journal away: those the
  // text names now are added, those `settled` says the user put right and
  // the one `forget` names (the user asked to forget it) are dropped, and
  // the others are given. Written whole under the journal's lock; when the
  // lock cannot be had, or the side record is not one this program can
  // read, it is read and left as it is.
  std::vector<NamedOriginal> named_originals(const std::function<bool(const NamedOriginal&)>& settled,
                                             const std::optional<NamedOriginal>& forget = std::nullopt) const;
  // Whether its folder can be reached now: every mount on the way to it
  // answers (disk/mount_probe.h). Nothing, else why not (the problem of
  // kind NotAnswering that every use of the journal then meets).
  std::optional<JournalProblem> unreachable() const;
  // Makes this the journal of one run of many files, used by one thread:
  // the first problem a change or a check meets is remembered, and every
  // later change and check is refused at once with it, without waiting for
  // the lock again. A run then meets a held or broken journal once, not
  // once per file.
  void remember_refusal() { remembers_ = true; }

 private:
  // `problem`, remembered when this journal remembers its refusal.
  JournalProblem refuse(JournalProblem problem) const;

  std::filesystem::path file_;
  JournalRename rename_;
  bool remembers_ = false;
  mutable std::optional<JournalProblem> refusal_;
};

}  // namespace clarn
