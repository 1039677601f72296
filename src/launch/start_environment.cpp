#include "launch/start_environment.h"

#include <cstdlib>

#include "base/login_path.h"
#include "base/utf8.h"
#include "launch/rendering_path.h"

namespace clarn {

namespace {

constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";

}  // namespace

std::optional<std::string> take_startup_id() {
  // Read live: the environment is not frozen yet, and this is one of the
  // changes made before it is.
  const char* value = std::getenv(kStartupIdVariable);
  if (value == nullptr) return std::nullopt;
  std::string id(value);
  ::unsetenv(kStartupIdVariable);
  if (id.empty() || !is_valid_utf8(id)) return std::nullopt;
  return id;
}

std::optional<std::string> prepare_window_environment() {
  choose_rendering_path();
  import_login_shell_path();
  return take_startup_id();
}

}  // namespace clarn
