/*
 * Reloads the page when its web process ends unexpectedly, limited by a ReloadBudget.
 * install_page_recovery keeps a Recovery record with a weak pointer to the view. On termination,
 * on_terminated holds the event pump and asks the budget for a reload at the current time. When
 * granted, a reload is scheduled on idle and loads the URI computed from start_uri at install.
 * When refused, the page stays gone and the events stay held.
 */
#include "webview/page_recovery.h"

#include <chrono>
#include <cstdio>
#include <utility>


namespace clarn::webview {
namespace {

struct Recovery {
  WebKitWebView* view;  // cleared when the view goes away
  std::string reload_uri;
  // take() updates the budget with each termination.
  ReloadBudget budget;
  EventPump* pump;
};

const char* ending_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    default:
      return "was ended";
  }
}

gboolean reload(gpointer data) {
  auto* recovery = static_cast<Recovery*>(data);
  // The view may have been destroyed before the idle ran; the weak pointer is then null and
  // nothing loads.
  if (recovery->view != nullptr) webkit_web_view_load_uri(recovery->view, recovery->reload_uri.c_str());
  return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* recovery = static_cast<Recovery*>(data);
  // Ended on purpose through the API, which this program never asks for.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Held before the budget check, so events are only noted even when no reload follows.
  hold_events(recovery->pump);
  // Truncated to whole seconds for the message; for example, 90.5 s prints as 90.
  const long seconds = std::chrono::duration_cast<std::chrono::seconds>(recovery->budget.period()).count();
  if (!recovery->budget.take(ReloadBudget::Clock::now())) {
    std::fprintf(stderr,
                 "clarn: the page's renderer %s again after %zu reloads within %ld s; the page is not reloaded "
                 "again\n",
                 ending_text(reason), recovery->budget.max_reloads(), seconds);
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr, "clarn: the page's renderer %s; reloading the page\n", ending_text(reason));
  std::fflush(stderr);
  // Loaded from the main loop, once the view has finished its own handling
  // of the ended process.
  g_idle_add_full(G_PRIORITY_DEFAULT, reload, recovery, nullptr);
}

}  // namespace

void install_page_recovery(WebKitWebView* view, std::string start_uri, ReloadBudget budget, EventPump* pump) {
  // The reload URI is derived once, here, and reused by every reload.
  auto* recovery = new Recovery{view, reloaded_page_uri(start_uri), budget, pump};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&recovery->view));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), recovery);
}

}  // namespace clarn::webview
