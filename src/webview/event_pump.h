#pragma once
// The core → page channel: events from the queue, delivered in order on the
// main thread to window.__clarnEmit(name, payloadJson).
#include <webkit2/webkit2.h>

#include "page/event_queue.h"

namespace clarn::webview {

struct EventPump;

// From now on, whatever `queue` receives is drained on the main thread into
// the page shown by `view`. `queue` must outlive the main loop. The pump
// lives as long as the process.
EventPump* attach_event_pump(WebKitWebView* view, EventQueue& queue);

// While the page is gone or being loaded again, events are only noted.
void hold_events(EventPump* pump);
// The page is back and listens (called at each call the page makes: its
// script has run by then; the end of its load does not say so): after a
// hold it gets the latest event of each name (those it missed included),
// then every event again as it comes. Does nothing when nothing was held.
void resume_events(EventPump* pump);

}  // namespace clarn::webview
