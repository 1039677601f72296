#pragma once
// The window layer: one GTK window holding one WebKit view that shows the
// embedded interface, with the invoke bridge and the event channel wired
// in. It holds no feature logic; the commands live behind InvokeHandler.
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "base/embedded.h"
#include "page/bridge.h"
#include "page/event_queue.h"
#include "page/reload_state.h"

namespace clarn::webview {

struct WindowOptions {
  std::string app_name;    // program class and automation session name
  std::string title;
  int width = 0;           // inner size in logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string icon_png;    // window icon, PNG bytes
  std::string start_uri;   // first page, of our own scheme
  std::span<const EmbeddedFile> files;  // what the scheme serves
  std::string csp;         // sent with every page
  std::string data_dir;    // the view's persistent storage (local storage, ...)
  std::string cache_dir;
  // Everything the page keeps, in memory for this run only (the data
  // folder did not answer at the start).
  bool ephemeral = false;
  bool automation = false; // let WebKitWebDriver drive the window
  // The reload budget's period when the page's renderer keeps ending.
  std::chrono::steady_clock::duration reload_period = ReloadBudget::kPeriod;
  // The user's language ("en" or "vi") for what the window draws itself,
  // when the page's address names none.
  std::string language = "en";
  // Under automation: where the window writes what it draws itself.
  std::optional<std::string> test_widgets_file;
  // The desktop's startup notification id, which the window carries and
  // ends once it is shown; nothing when the launcher gave none.
  std::optional<std::string> startup_id;
};

// Opens the window and runs the GTK loop on the calling (main) thread until
// the window is closed, which waits for `work`'s step in progress (see
// window_end.h). Answers an error text when the window cannot be made,
// nothing once it has run.
std::optional<std::string> run_window(const WindowOptions& options, InvokeHandler& handler, EventQueue& events,
                                      WorkControl& work);

}  // namespace clarn::webview
