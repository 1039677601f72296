#pragma once
// Keeps the window alive when the web process that shows its page ends (a
// crash, or its memory limit): the page is held (it hears nothing, nothing
// of it is touched again) and loaded again on the view and in the language
// it showed, marked as reloaded (it is handed what it missed at its first
// call, see resume_events). A page that keeps ending is left alone once the
// reload budget is spent: the window then draws a message of its own in the
// page's place, with buttons to load the view again (on the view the user
// was on) and to quit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "page/reload_state.h"
#include "webview/event_pump.h"
#include "webview/test_widgets.h"

namespace clarn::webview {

struct RecoveryOptions {
  std::string start_uri;  // the page's own address
  ReloadBudget budget;
  // The language of the message ("en" or "vi") when the page's address
  // names none.
  std::string language = "en";
  // What "Quit" does: the window's end, as closing the window.
  std::function<void()> quit;
  // Where the message is described under automation ("stopped").
  TestWidgets* widgets = nullptr;
};

// `stack` holds `view` as its child "page" and is `window`'s content. The
// recovery lives as long as the process.
void install_renderer_recovery(GtkWindow* window, GtkStack* stack, WebKitWebView* view, EventPump* pump,
                               RecoveryOptions options);

}  // namespace clarn::webview
