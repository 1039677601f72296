#pragma once
// Measuring what a clean left in place.
#include <cstdint>
#include <optional>
#include <string>

namespace clarn {

// The bytes still held by `path`: 0 once it is gone, nothing when it cannot
// be examined, so that bytes nobody could confirm are never counted freed.
std::optional<uint64_t> left_in_place(const std::string& path);

}  // namespace clarn
