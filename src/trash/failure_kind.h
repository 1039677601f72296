#pragma once
// Why the Trash did not act on an entry, as a value: the page tells the
// kinds apart, and no code ever tells them apart by their texts.
namespace clarn {

// DiskFull: the volume had no room for the Trash to work in, even after
// the records of the items asked for gave theirs back. NotAnswering: a
// mount on the way to the entry's Trash or its former place does not
// answer (a network share or a disk that went away), so nothing of it was
// examined.
enum class TrashFailureKind {
  NeedsFullDiskAccess,
  Locked,
  FinderNotAllowed,
  Cancelled,
  Changed,
  DiskFull,
  NotAnswering,
  Other
};

}  // namespace clarn
