#pragma once
// What the application carries compiled in: its configuration, the window's
// settings and icon, the content security policy and the interface files.
#include <span>
#include <string>

#include "base/embedded.h"
#include "page/app_config.h"

namespace clarn {

struct AppContext {
  AppConfig config;
  WindowConfig window;
  std::string window_icon_png;  // 32 by 32 RGBA
  std::string csp;
  std::span<const EmbeddedFile> files;  // the interface, served to the view
};

// Assembles the context from the tables the build generated. Throws when a
// table is unreadable (a broken build).
AppContext build_app_context();

}  // namespace clarn
