#include "trash/lone_item.h"

#include "trash/folder_hold.h"
#include "trash/remove_tree.h"
#include "trash/slots.h"
#include "trash/syscalls.h"

namespace clarn {

void settle_lone_items(int place, int files, int info, bool deletions, const TrashSys& sys) {
  FolderHold hold(place, sys);
  if (!hold.try_take()) return;
  // The folders those versions moved up said no holder in their names.
  const SetAsideEntry aside = [&](int folder, const std::string& entry) { return set_aside(folder, entry, place, sys); };
  for (const auto& name : names_in(place)) {
    const auto parsed = parse_slot_name(name);
    if (!parsed) continue;
    if (parsed->state == SlotState::LoneTaking) {
      return_to_trash(place, name, "", files, info, sys, parsed->id);
    } else if (parsed->state == SlotState::LoneDeleting && deletions) {
      // What cannot be deleted goes back to `files` under the item's name,
      // listed again, rather than wait here unnamed for good.
      bool whole = true;
      if (remove_folder_from_within(place, name.c_str(), sys, &whole, nullptr, &aside, TakenUpNames::OwnAndOlder) &&
          whole)
        return_to_trash(place, name, "", files, info, sys, parsed->id);
    }
  }
}

}  // namespace clarn
