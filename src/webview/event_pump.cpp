#include "webview/event_pump.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "page/reload_state.h"
#include "page/web_assets.h"

namespace clarn::webview {

struct EventPump {
  WebKitWebView* view;  // cleared when the view goes away
  EventQueue* queue;
  bool held = false;  // the page is gone or being loaded again
  WorkBoard board;    // what a reloaded page is handed
};

namespace {

// The name and the payload arrive as arguments of the function, that is as
// data: nothing from the core is ever pasted into script source. The result
// says whether the page had its entry: only then did it hear the event.
constexpr const char* kEmitScript =
    "if (typeof window.__clarnEmit !== 'function') return false; window.__clarnEmit(name, payload); return true;";
// True when the page waited for this call's answer and took it.
constexpr const char* kAnswerScript =
    "return typeof window.__clarnAnswer === 'function' && window.__clarnAnswer(call, answer) === true;";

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

GVariant* arguments(std::initializer_list<std::pair<const char*, const std::string*>> named) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : named) g_variant_builder_add(&args, "{sv}", name, utf8_string(*value));
  return g_variant_builder_end(&args);
}

// Whether the page ran the function and it returned true. Every failure
// (the page is gone, its entry missing) reads as false.
bool page_said_yes(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  bool yes = false;
  if (value != nullptr) {
    yes = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
  }
  if (error != nullptr) {
    g_debug("the page did not take what it was sent: %s", error->message);
    g_error_free(error);
  }
  return yes;
}

void call_page(EventPump* pump, const char* script, GVariant* args, GAsyncReadyCallback done, gpointer data) {
  webkit_web_view_call_async_javascript_function(pump->view, script, -1, args, nullptr, nullptr, nullptr, done, data);
}

void deliver(EventPump* pump, const PageEvent& event) {
  call_page(pump, kEmitScript, arguments({{"name", &event.name}, {"payload", &event.payload_json}}),
            +[](GObject* source, GAsyncResult* result, gpointer) { page_said_yes(source, result); }, nullptr);
}

bool page_shown(const EventPump& pump) {
  if (pump.view == nullptr || pump.held) return false;
  const char* uri = webkit_web_view_get_uri(pump.view);
  return uri != nullptr && is_own_page_uri(uri);
}

gboolean drain(gpointer data) {
  auto* pump = static_cast<EventPump*>(data);
  auto events = pump->queue->take_all();
  for (const PageEvent& event : events) pump->board.note(event);
  if (!page_shown(*pump)) return G_SOURCE_REMOVE;
  // Calls to the same view reach its web process in the order they are made.
  for (const PageEvent& event : events) deliver(pump, event);
  return G_SOURCE_REMOVE;
}

// No page took the answer: a work's outcome is kept, and handed at once to
// a page that listens (a page loaded again that did not know of the call).
void unheard(EventPump* pump, const std::string& call, std::string envelope) {
  if (!pump->board.answer(call, std::move(envelope)) || !page_shown(*pump)) return;
  if (auto handover = pump->board.handover_of(call)) deliver(pump, *handover);
}

struct SentAnswer {
  EventPump* pump;
  std::string call;
  std::string envelope;  // kept until the page said whether it took it
};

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
  for (const PageEvent& event : pump->queue->take_all()) pump->board.note(event);
  if (!page_shown(*pump)) return;
  if (auto handover = pump->board.handover()) deliver(pump, *handover);
}

void deliver_answer(EventPump* pump, std::string call, std::string envelope) {
  if (!page_shown(*pump)) {
    unheard(pump, call, std::move(envelope));
    return;
  }
  auto* sent = new SentAnswer{pump, std::move(call), std::move(envelope)};
  call_page(pump, kAnswerScript, arguments({{"call", &sent->call}, {"answer", &sent->envelope}}),
            +[](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<SentAnswer> s(static_cast<SentAnswer*>(data));
              // Taken is not shown: the outcome stays until the page says
              // it has shown it.
              if (page_said_yes(source, result))
                s->pump->board.answer(s->call, std::move(s->envelope));
              else
                unheard(s->pump, s->call, std::move(s->envelope));
            },
            sent);
}

void answer_shown(EventPump* pump, std::string_view call) { pump->board.shown(call); }

}  // namespace clarn::webview
