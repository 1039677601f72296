#pragma once
// The page → core channel: a script message handler with reply, and the
// page-side window.__clarnInvoke(cmd, args) that uses it.
#include <webkit2/webkit2.h>

#include <functional>

#include "page/bridge.h"
#include "webview/event_pump.h"

namespace clarn::webview {

// Installs the handler and the page-side functions on `manager`. Calls are
// only taken from our own page shown in `view`; every call is answered
// exactly once, on the main thread: at once in the message's reply, or
// later through `pump` to the page shown then. `handler` must outlive the
// view. `on_page_call`, when given, is called first for each call taken: a
// page calls only once its script has run, so from then on it hears events.
void install_invoke_bridge(WebKitUserContentManager* manager, WebKitWebView* view, InvokeHandler& handler,
                           EventPump* pump, std::function<void()> on_page_call = {});

}  // namespace clarn::webview
