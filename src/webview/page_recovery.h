#pragma once
// Keeps the window alive when the web process that shows its page ends (a
// crash, or its memory limit): events are held and the page is loaded
// again, marked as reloaded (it gets the events it missed at its first call,
// see resume_events); a page that keeps ending is left alone once the reload
// budget is spent, with a line on standard error.
#include <webkit2/webkit2.h>

#include <string>

#include "page/page_recovery.h"
#include "webview/event_pump.h"

namespace clarn::webview {

// `start_uri` is the page's own address; the recovery lives as long as the
// process.
void install_page_recovery(WebKitWebView* view, std::string start_uri, ReloadBudget budget, EventPump* pump);

}  // namespace clarn::webview
