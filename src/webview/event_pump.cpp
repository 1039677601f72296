#include "webview/event_pump.h"

#include <string>

#include "page/page_recovery.h"
#include "page/web_assets.h"

namespace clarn::webview {

struct EventPump {
  WebKitWebView* view;  // cleared when the view goes away
  EventQueue* queue;
  bool held = false;     // the page is gone or being loaded again
  LatestEvents latest;   // what a reloaded page is handed first
};

namespace {

// The name and the payload arrive as arguments of the function, that is as
// data: nothing from the core is ever pasted into script source.
constexpr const char* kEmitScript =
    "if (typeof window.__clarnEmit === 'function') window.__clarnEmit(name, payload);";

// GVariant strings must be UTF-8; the core already writes UTF-8 JSON, so
// this only guards against a stray byte.
GVariant* utf8_string(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return g_variant_new_string(text.c_str());
  char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* v = g_variant_new_string(valid);
  g_free(valid);
  return v;
}

void on_delivered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    g_debug("an event did not reach the page: %s", error->message);
    g_error_free(error);
  }
}

void deliver(WebKitWebView* view, const PageEvent& event) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", utf8_string(event.name));
  g_variant_builder_add(&args, "{sv}", "payload", utf8_string(event.payload_json));
  webkit_web_view_call_async_javascript_function(view, kEmitScript, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, on_delivered, nullptr);
}

bool page_shown(const EventPump& pump) {
  if (pump.view == nullptr || pump.held) return false;
  const char* uri = webkit_web_view_get_uri(pump.view);
  return uri != nullptr && is_own_page_uri(uri);
}

gboolean drain(gpointer data) {
  auto* pump = static_cast<EventPump*>(data);
  auto events = pump->queue->take_all();
  for (const PageEvent& event : events) pump->latest.note(event);
  if (!page_shown(*pump)) return G_SOURCE_REMOVE;
  // Calls to the same view reach its web process in the order they are made.
  for (const PageEvent& event : events) deliver(pump->view, event);
  return G_SOURCE_REMOVE;
}

}  // namespace

EventPump* attach_event_pump(WebKitWebView* view, EventQueue& queue) {
  // Lives as long as the process: a job may still push after the window
  // closed, and the process ends with the loop anyway.
  auto* pump = new EventPump{view, &queue, false, {}};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&pump->view));
  queue.set_wake([pump] { g_idle_add_full(G_PRIORITY_DEFAULT, drain, pump, nullptr); });
  return pump;
}

void hold_events(EventPump* pump) { pump->held = true; }

void resume_events(EventPump* pump) {
  if (!pump->held) return;
  pump->held = false;
  // What is still queued is noted first, so that nothing arrives twice.
  for (const PageEvent& event : pump->queue->take_all()) pump->latest.note(event);
  if (!page_shown(*pump)) return;
  for (const PageEvent& event : pump->latest.in_order()) deliver(pump->view, event);
}

}  // namespace clarn::webview
