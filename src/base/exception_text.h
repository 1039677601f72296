#pragma once
// What an exception that was caught says, for the places that report one
// instead of letting it end the program.
#include <exception>
#include <optional>
#include <string>

namespace clarn {

// The text of a std::exception, made valid UTF-8 (it may carry a path's
// raw bytes); nothing for any other thrown value.
std::optional<std::string> exception_text(std::exception_ptr error);

}  // namespace clarn
