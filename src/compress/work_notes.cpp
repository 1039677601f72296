/*
 * Turns a recovery note into the forms it is passed on in: a stable kind name, one English line,
 * and a JSON object. It also merges the notes of the latest recovery with the kept-as notes of
 * earlier ones. work_note_kind_name supplies the "kind" key of to_json, while work_note_text
 * builds its own wording from the same fields.
 */
#include "compress/work_notes.h"

#include <algorithm>

#include "base/utf8.h"

namespace clarn {

std::string_view work_note_kind_name(WorkNoteKind kind) {
  switch (kind) {
    case WorkNoteKind::HiddenOriginal: return "hiddenOriginal";
    case WorkNoteKind::FolderMissing: return "folderMissing";
    case WorkNoteKind::FolderMissingPair: return "folderMissingPair";
    case WorkNoteKind::FolderNotAnswering: return "folderNotAnswering";
    case WorkNoteKind::Leftover: return "leftover";
    case WorkNoteKind::KeptAs: return "keptAs";
    case WorkNoteKind::JournalUnusable: return "journalUnusable";
    case WorkNoteKind::JournalBusy: return "journalBusy";
    case WorkNoteKind::JournalNamed: return "journalNamed";
  }
  // Reached only by a value outside the listed kinds, which is then named like a leftover.
  return "leftover";
}

std::string work_note_text(const WorkNote& note) {
  const std::string at = lossy_utf8(note.folder + "/" + note.file);
  // Kinds that take an optional detail append it after a colon, so "Permission denied" gives "...:
  // Permission denied" and an empty detail adds nothing. FolderNotAnswering reads note.detail
  // directly as the mount point instead.
  const std::string detail = note.detail.empty() ? "" : ": " + note.detail;
  switch (note.kind) {
    case WorkNoteKind::HiddenOriginal:
      return at + ": the original of " + lossy_utf8(note.name) + " stays under this name" + detail;
    case WorkNoteKind::FolderMissing:
      return at + ": the original of " + lossy_utf8(note.name) + " was set aside here, and the folder is gone";
    case WorkNoteKind::FolderMissingPair:
      return at + ": the original or the compressed copy of " + lossy_utf8(note.name) +
             " stands here, and the folder is gone";
    case WorkNoteKind::FolderNotAnswering:
      return at + ": the original of " + lossy_utf8(note.name) + " was set aside here, on " + note.detail +
             ", which does not answer";
    case WorkNoteKind::JournalNamed:
      return at + ": the work journal that cannot be used names this as the original of " + lossy_utf8(note.name);
    case WorkNoteKind::Leftover: return at + ": a file of ours stays under this name" + detail;
    case WorkNoteKind::KeptAs:
      return at + ": kept under this name: the compressed file of " + lossy_utf8(note.name) +
             ", whose name another file took";
    case WorkNoteKind::JournalUnusable: return "cannot use the work journal " + at + detail;
    case WorkNoteKind::JournalBusy: return "another copy of the program is using the work journal " + at;
  }
  return at;
}

json to_json(const WorkNote& note) {
  json j = json::object();
  j["kind"] = work_note_kind_name(note.kind);
  j["folder"] = json_text(note.folder);
  j["file"] = json_text(note.file);
  j["name"] = json_text(note.name);
  // An empty detail becomes JSON null, not an empty string.
  j["detail"] = note.detail.empty() ? json(nullptr) : json_text(note.detail);
  return j;
}

std::vector<WorkNote> with_earlier_notes(std::vector<WorkNote> latest, const std::vector<WorkNote>& earlier) {
  // Of the earlier notes, only KeptAs ones carry over, and only when no note in latest equals it
  // field by field. So latest {X} with earlier {KeptAs X, Leftover Y, KeptAs Z} gives {X, KeptAs
  // Z}.
  for (const auto& note : earlier)
    if (note.kind == WorkNoteKind::KeptAs && std::find(latest.begin(), latest.end(), note) == latest.end())
      latest.push_back(note);
  return latest;
}

}  // namespace clarn
