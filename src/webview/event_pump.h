#pragma once
// The core → page channel: events from the queue, delivered in order on the
// main thread to window.__clarnEmit(name, payloadJson), and the answers of
// calls that finish later, delivered to window.__clarnAnswer(call,
// envelope). Nothing of a page is kept across calls: a page that is gone
// simply hears nothing, and what it missed of the core's work is handed to
// the page that comes next, outcomes included until a page has shown them.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "page/event_queue.h"

namespace clarn::webview {

struct EventPump;

// From now on, whatever `queue` receives is drained on the main thread into
// the page shown by `view`. `queue` must outlive the main loop. The pump
// lives as long as the process.
EventPump* attach_event_pump(WebKitWebView* view, EventQueue& queue);

// While the page is gone or being loaded again, events are only noted and
// answers are not delivered.
void hold_events(EventPump* pump);
// The page is back and listens (called at each call the page makes: its
// script has run by then; the end of its load does not say so): after a
// hold it is handed what it missed of the core's work (what runs, with its
// progress, and outcomes no page took), then every event again as it
// comes. Does nothing when nothing was held.
void resume_events(EventPump* pump);

// Hands the answer of the page's call `call` (an envelope, ASCII JSON) to
// the page listening now, whichever page made the call. Main thread only.
// A work's answer is kept until a page has shown it (see WorkBoard).
void deliver_answer(EventPump* pump, std::string call, std::string envelope);

// The page has shown the outcome of its call `call`. Main thread only.
void answer_shown(EventPump* pump, std::string_view call);

}  // namespace clarn::webview
