/*
 * Wraps one argument vector, or several run in order, into a cmd clean action with its English and
 * Vietnamese effect texts.
 */
#include "scan/clean_actions.h"

namespace clarn {

CleanAction cmd_action(const std::vector<std::string>& argv, std::string effect_en, std::string effect_vi) {
  return CmdAction{{argv}, {std::move(effect_en), std::move(effect_vi)}};
}

CleanAction multi_cmd_action(const std::vector<std::vector<std::string>>& cmds, std::string effect_en,
                             std::string effect_vi) {
  return CmdAction{cmds, {std::move(effect_en), std::move(effect_vi)}};
}

}  // namespace clarn
