#pragma once
// Why the Trash did not act on an entry, as a value: the page tells the
// kinds apart, and no code ever tells them apart by their texts.
namespace clarn {

enum class TrashFailureKind { NeedsFullDiskAccess, Locked, FinderNotAllowed, Cancelled, Changed, Other };

}  // namespace clarn
