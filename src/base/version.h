#pragma once
// The program's version. The build sets it from the project's version, the
// one place it is written; everything that shows or sends it reads this.
#include <string_view>

namespace clarn {

inline constexpr std::string_view kAppVersion = CLARN_VERSION;

}  // namespace clarn
