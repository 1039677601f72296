/*
 * Assembles the AppContext from tables generated at build time. It takes the single window icon's
 * contents, the content security policy and a view over the interface files, leaving config and
 * window at their defaults. It throws runtime_error when the icon table does not hold exactly one
 * entry, the icon cannot be read, or no /index.html is among the files.
 */
#include "app/app_context.h"

#include <stdexcept>

#include "page/web_assets.h"

namespace clarn {

// Generated at build time from the interface build's output and the icon.
extern const EmbeddedFile ui_files[];
extern const size_t ui_files_count;
extern const EmbeddedFile window_icon[];
extern const size_t window_icon_count;

AppContext build_app_context() {
  AppContext context;
  if (window_icon_count != 1) throw std::runtime_error("the window icon is missing");
  std::optional<std::string> icon = embedded_contents(window_icon[0]);
  if (!icon) throw std::runtime_error("the window icon is unreadable");
  context.window_icon_png = std::move(*icon);
  context.csp = content_security_policy();
  context.files = std::span<const EmbeddedFile>(ui_files, ui_files_count);
  if (find_asset(context.files, "/index.html") == nullptr) throw std::runtime_error("the interface is missing");
  return context;
}

}  // namespace clarn
