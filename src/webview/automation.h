#pragma once
// Remote control by WebKitWebDriver, for the tests of the window.
#include <webkit2/webkit2.h>

#include <string>

#include "page/event_queue.h"

namespace clarn::webview {

// Allows automation on `context` and hands `view` to every session the
// driver starts, under the application name `app_name`. Only called when
// the driver started the process.
void enable_automation(WebKitWebContext* context, WebKitWebView* view, const std::string& app_name);

// Lets a test under automation push events through the real event queue:
// the page posts {name, payloads: [json text, ...]} to the "clarnTestEcho" handler and a
// worker thread pushes it to `queue`. Never installed in a normal start.
void install_test_echo(WebKitUserContentManager* manager, EventQueue& queue);

// Gives the page an object window.__clarnTestHooks, where a window test puts
// the hooks the page consults under automation (ui/src/lib/showing.ts).
// Never installed in a normal start.
void install_test_hooks(WebKitUserContentManager* manager);

}  // namespace clarn::webview
