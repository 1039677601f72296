#pragma once
// How the window ends: closing it, or "Quit" on the window's own message,
// never cuts the core's work in the middle of a step. With no work running
// the window closes at once, and so it does during a scan, which only reads
// (the scan is cancelled). While work that changes files runs (a clean, a
// Trash operation, a compression), the window first asks, in the page's
// language, whether to stop and quit; once the user agrees (or a driver
// ends its session, which cannot be asked), the work is told to stop at its
// next safe point, and the window says it is finishing the current step
// until the work has ended, then closes. While a tool's own cleaning
// command is given time to end, the window counts down the seconds the core
// tells it are left and offers to stop the tool at once. Should the work
// end while the question is still open, the question goes and the window
// closes, as the user asked. The program ends after the window, as before.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "page/bridge.h"
#include "webview/test_widgets.h"

namespace clarn::webview {

struct WindowEndOptions {
  // The language of its texts ("en" or "vi") when the page's address names
  // none.
  std::string language = "en";
  // Where the window's dialog is described under automation ("closing").
  TestWidgets* widgets = nullptr;
};

struct WindowEnd;

// Takes over the ends of `window`: its close button and a driver's
// closing of `view`. `work` must outlive the window. Lives as long as the
// process.
WindowEnd* install_window_end(GtkWindow* window, WebKitWebView* view, WorkControl& work, WindowEndOptions options);

// Ends the window as the user asked it: at once, or once the work's step in
// progress has ended; `ask` first when work that changes files runs.
void end_window(WindowEnd* end, bool ask);

}  // namespace clarn::webview
