#pragma once
// Why the Trash did not act on an entry, as a value: the page tells the
// kinds apart, and no code ever tells them apart by their texts.
namespace clarn {

// DiskFull: the volume had no room for the Trash to work in, even after
// the records of the items asked for gave theirs back.
enum class TrashFailureKind { NeedsFullDiskAccess, Locked, FinderNotAllowed, Cancelled, Changed, DiskFull, Other };

}  // namespace clarn
