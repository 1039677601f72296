#pragma once
// Keeps the window alive when the web process that shows its page ends (a
// crash, or its memory limit): the page is held (it hears nothing, nothing
// of it is touched again) and loaded again on the view and in the language
// it showed, marked as reloaded (it is handed what it missed at its first
// call, see resume_events). A page that keeps ending is left alone once the
// reload budget is spent: the window then draws a message of its own in the
// page's place, with buttons to load the view again and to quit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "page/reload_state.h"
#include "webview/event_pump.h"

namespace clarn::webview {

struct RecoveryOptions {
  std::string start_uri;  // the page's own address
  ReloadBudget budget;
  // The language of the message ("en" or "vi") when the page's address
  // names none.
  std::string language = "en";
  // Under automation: the file the message's texts and buttons are written
  // to while it is shown (reload_state.h, test_widgets_file).
  std::optional<std::string> test_widgets_file;
};

// `stack` holds `view` as its child "page" and is `window`'s content. The
// recovery lives as long as the process.
void install_renderer_recovery(GtkWindow* window, GtkStack* stack, WebKitWebView* view, EventPump* pump,
                               RecoveryOptions options);

}  // namespace clarn::webview
