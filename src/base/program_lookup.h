#pragma once
// Finding a program the way a shell would, without running one.
#include <optional>
#include <string>
#include <string_view>

namespace clarn {

// Full path of a program: an absolute regular file as given, else the first
// executable regular file along PATH.
std::optional<std::string> find_program(std::string_view name);

}  // namespace clarn
