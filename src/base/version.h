#pragma once
// The program's version and identifier. The build sets the version from the
// project's version, the one place it is written; everything that shows or
// sends it reads this.
#include <string_view>

namespace clarn {

inline constexpr std::string_view kAppVersion = CLARN_VERSION;
// Names the folders where the program keeps its own files (its analytics
// settings, the record of its compression work files, the window's data).
inline constexpr std::string_view kAppIdentifier = "qx.io.palbrik.clarn.desktop";

}  // namespace clarn
