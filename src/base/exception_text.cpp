/*
 * Turns a caught exception back into text by rethrowing it and catching std::exception.
 */
#include "base/exception_text.h"

#include "base/utf8.h"

namespace clarn {

std::optional<std::string> exception_text(std::exception_ptr error) {
  // A null pointer also gives nothing.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return lossy_utf8(e.what());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace clarn
