#pragma once
// Keeps the view on our own pages.
#include <webkit2/webkit2.h>

namespace clarn::webview {

// Refuses every navigation (of the page or of a frame) to a URI outside our
// scheme, and every new window.
void install_navigation_guard(WebKitWebView* view);

}  // namespace clarn::webview
