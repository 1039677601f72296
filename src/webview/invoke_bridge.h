#pragma once
// The page → core channel: a script message handler with reply, and the
// page-side window.__clarnInvoke(cmd, args) that uses it.
#include <webkit2/webkit2.h>

#include "page/bridge.h"

namespace clarn::webview {

// Installs the handler and the page-side function on `manager`. Calls are
// only taken from our own page shown in `view`; every call is answered
// exactly once, on the main thread. `handler` must outlive the view.
void install_invoke_bridge(WebKitUserContentManager* manager, WebKitWebView* view, InvokeHandler& handler);

}  // namespace clarn::webview
