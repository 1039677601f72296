#include "webview/event_pump.h"

#include <string>

#include "page/web_assets.h"

namespace clarn::webview {
namespace {

// The name and the payload arrive as arguments of the function, that is as
// data: nothing from the core is ever pasted into script source.
constexpr const char* kEmitScript =
    "if (typeof window.__clarnEmit === 'function') window.__clarnEmit(name, payload);";

struct EventPump {
  WebKitWebView* view;  // cleared when the view goes away
  EventQueue* queue;
};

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

gboolean drain(gpointer data) {
  auto* pump = static_cast<EventPump*>(data);
  auto events = pump->queue->take_all();
  if (pump->view == nullptr) return G_SOURCE_REMOVE;
  const char* uri = webkit_web_view_get_uri(pump->view);
  if (uri == nullptr || !is_own_page_uri(uri)) return G_SOURCE_REMOVE;
  // Calls to the same view reach its web process in the order they are made.
  for (const PageEvent& event : events) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", utf8_string(event.name));
    g_variant_builder_add(&args, "{sv}", "payload", utf8_string(event.payload_json));
    webkit_web_view_call_async_javascript_function(pump->view, kEmitScript, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, on_delivered, nullptr);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void attach_event_pump(WebKitWebView* view, EventQueue& queue) {
  // Lives as long as the process: a job may still push after the window
  // closed, and the process ends with the loop anyway.
  auto* pump = new EventPump{view, &queue};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&pump->view));
  queue.set_wake([pump] { g_idle_add_full(G_PRIORITY_DEFAULT, drain, pump, nullptr); });
}

}  // namespace clarn::webview
