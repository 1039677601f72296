#pragma once
// Moving a path to the Trash only if it is still the entry that the safety
// check judged.
#include <string>
#include <variant>

#include "trash/facility.h"

namespace clarn {

// Moves `written` (the path as the plan writes it) to the Trash. `checked` is
// the form the safety check gave it: its folder must be the very folder the
// move opens, else nothing moves and the answer is the failure text. On
// failure, `kind`, when given, gets the failure's kind (trash_move).
std::variant<TrashedItem, std::string> move_checked_path(const std::string& written, const std::string& checked,
                                                         const TrashSys& sys, TrashFailureKind* kind = nullptr);

}  // namespace clarn
