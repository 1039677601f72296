/*
 * Keeps the web view on the program's own pages. A decide-policy handler allows a navigation, of
 * the page or of a frame, only when is_own_page_uri accepts its request URI. It ignores every
 * new-window action and leaves response decisions to WebKit. A create handler returning null
 * refuses any new view as well.
 */
#include "webview/navigation_guard.h"

#include "page/web_assets.h"

namespace clarn::webview {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request without a URI counts as foreign and is ignored.
      if (uri != nullptr && is_own_page_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        g_message("refused to leave Clarn's pages for %s", uri != nullptr ? uri : "(no address)");
        webkit_policy_decision_ignore(decision);
      }
      // Returning TRUE tells WebKit the decision was taken here, so its default handling does not
      // run.
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      // Other decision types, such as responses, are left to WebKit's own handling.
      return FALSE;  // responses: WebKit's own handling
  }
}

}  // namespace

void install_navigation_guard(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // Returning null declines to create a view, so a window the page opens never appears.
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
}

}  // namespace clarn::webview
