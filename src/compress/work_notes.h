#pragma once
// What the recovery of a compression that never ended (a crash, a kill, a
// window closed mid-step) has to tell the user: each file it could not put
// right, each new file it kept under a name of its own, and a journal it
// could not use. The page words each note from its kind and its names, in
// the user's language.
#include <string>
#include <string_view>
#include <vector>

#include "model/json_writer.h"

namespace clarn {

enum class WorkNoteKind {
  // The user's original stays under a hidden name of ours: it could go
  // neither back under its name nor to the Trash.
  HiddenOriginal,
  // The user's original was set aside in a folder that is no longer at its
  // recorded path (another folder may stand there, or have taken its inode
  // number) and was found nowhere in the home folder. The note names its
  // last known place; the folder is looked for again at the next start,
  // and the note stays until it is found or the user forgets it. The file
  // under the name it belongs under there is the compressed copy.
  FolderMissing,
  // The same, cut short where the hidden name may hold either file: the
  // original, or the compressed copy (the smaller of the two) with the
  // original under its name or in the Trash.
  FolderMissingPair,
  // The user's original was set aside in a folder on a mount that does not
  // answer now (a network share or a disk that went away, `detail` names
  // its mount point): nothing there could be looked at, and it is looked at
  // again at the next start.
  FolderNotAnswering,
  // A new file of ours stays under its hidden name: it could not be cleared.
  Leftover,
  // A new file whose source's name another file took stays beside it under
  // a visible name ("clip (compressed).mp4").
  KeptAs,
  // The work journal cannot be used (a file in its way, a text that is no
  // journal, a folder that cannot be written).
  JournalUnusable,
  // Another copy of the program holds the work journal's lock.
  JournalBusy,
  // A work journal whose text is no longer a journal named this hidden
  // name of a set-aside original; nothing was done with it.
  JournalNamed,
};

struct WorkNote {
  WorkNoteKind kind = WorkNoteKind::HiddenOriginal;
  std::string folder;  // the folder the file is in (as found), its own bytes
  std::string file;    // the entry the file stands as now
  std::string name;    // the name it belongs under; "" when none
  std::string detail;  // what went wrong, in English; "" when nothing more is known
  bool operator==(const WorkNote&) const = default;
};

std::string_view work_note_kind_name(WorkNoteKind kind);

// One line in English, for the standard error of the tools and for tests.
std::string work_note_text(const WorkNote& note);

// JSON keys in this order: kind, folder, file, name, detail (null when
// empty).
json to_json(const WorkNote& note);

// The notes of the latest recovery with the notes of what earlier ones did
// once and will not do again (a file kept under a name of its own), each
// once: what the page is told until the program ends.
std::vector<WorkNote> with_earlier_notes(std::vector<WorkNote> latest, const std::vector<WorkNote>& earlier);

}  // namespace clarn
