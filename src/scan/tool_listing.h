#pragma once
// The listing tools the package scanners ask (docker, snap, flatpak).
#include <chrono>
#include <string>
#include <vector>

namespace clarn {

// Runs a listing tool (docker, snap, flatpak) with its time limit: its
// stdout when it exited 0, otherwise an empty text.
std::string tool_listing(const std::vector<std::string>& argv);

// The listing tools' limit: 30 s. Tests shorten it to exercise a tool that hangs.
inline constexpr std::chrono::seconds kToolListingLimit{30};
void set_tool_listing_limit(std::chrono::nanoseconds limit);

}  // namespace clarn
