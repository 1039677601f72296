#pragma once
// The "cmd" clean actions scanners offer: a tool's own cleaning command.
#include <string>
#include <vector>

#include "model/records.h"

namespace clarn {

// A "cmd" clean action from one argument vector, or from several.
CleanAction cmd_action(const std::vector<std::string>& argv, std::string effect_en, std::string effect_vi);
CleanAction multi_cmd_action(const std::vector<std::vector<std::string>>& cmds, std::string effect_en,
                             std::string effect_vi);

}  // namespace clarn
