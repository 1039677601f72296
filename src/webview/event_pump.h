#pragma once
// The core → page channel: events from the queue, delivered in order on the
// main thread to window.__clarnEmit(name, payloadJson).
#include <webkit2/webkit2.h>

#include "page/event_queue.h"

namespace clarn::webview {

// From now on, whatever `queue` receives is drained on the main thread into
// the page shown by `view`. `queue` must outlive the main loop.
void attach_event_pump(WebKitWebView* view, EventQueue& queue);

}  // namespace clarn::webview
