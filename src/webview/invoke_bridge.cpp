#include "webview/invoke_bridge.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "page/invoke_call.h"
#include "page/web_assets.h"

namespace clarn::webview {
namespace {

// Defines window.__clarnInvoke in the top frame before the page's own
// scripts run. Each call carries the page's own id for it (a random name of
// the page and a count), and waits under that id before it is posted. A
// command that answers at once answers in the message's reply; one that
// answers later gets the reply "later", and its answer comes as data to
// window.__clarnAnswer(id, envelope), to whichever page is shown then: a
// page loaded again takes over the wait for a call of the page before it
// with window.__clarnFollow(id). window.__clarnCallOf(promise) gives the id
// of the call a promise of these waits for, and window.__clarnShown(id)
// tells the window that the page has shown that call's outcome: until then
// the window keeps a work's outcome for a page loaded again. The answer is
// an envelope, so a rejection carries the plain text rather than an Error
// object. The envelope comes as
// JSON text and is parsed here: a script value built in the window process
// reaches the page copied member by member, several times slower for a
// large answer than one string and JSON.parse, and with its objects' keys in
// another order.
constexpr const char* kPageScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.invoke;
  const shownChannel = handlers && handlers.shown;
  if (!channel) return;
  const parse = JSON.parse;
  const calls = new WeakMap();
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('');
  let count = 0;
  const waiting = new Map();
  const settle = (text) => {
    let answer;
    try {
      answer = parse(text);
    } catch {
      throw 'the command answered with invalid JSON';
    }
    if (answer && answer.ok === true) return answer.value;
    throw answer && typeof answer.error === 'string' ? answer.error : 'no answer';
  };
  const wait = (call) => {
    let take;
    const text = new Promise((resolve) => { take = resolve; });
    waiting.set(call, take);
    const answered = text.then(settle);
    calls.set(answered, call);
    return answered;
  };
  const post = async (call, cmd, args, later) => {
    let reply;
    try {
      reply = await channel.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args, call });
    } finally {
      if (reply !== 'later') waiting.delete(call);
    }
    if (reply === 'later') return later;
    if (typeof reply !== 'string') throw 'no answer';
    return settle(reply);
  };
  const invoke = (cmd, args) => {
    const call = page + '.' + ++count;
    const answered = post(call, cmd, args, wait(call));
    calls.set(answered, call);
    return answered;
  };
  const answer = (call, text) => {
    const take = waiting.get(call);
    if (!take) return false;
    waiting.delete(call);
    take(text);
    return true;
  };
  const follow = (call) => (typeof call !== 'string' || waiting.has(call) ? null : wait(call));
  const callOf = (answered) => (Object(answered) === answered && calls.get(answered)) || null;
  const shown = (call) => {
    if (typeof call === 'string' && shownChannel) shownChannel.postMessage(call);
  };
  const fixed = (value) => ({ value, writable: false, configurable: false });
  Object.defineProperty(window, '__clarnInvoke', fixed(invoke));
  Object.defineProperty(window, '__clarnAnswer', fixed(answer));
  Object.defineProperty(window, '__clarnFollow', fixed(follow));
  Object.defineProperty(window, '__clarnCallOf', fixed(callOf));
  Object.defineProperty(window, '__clarnShown', fixed(shown));
})();)JS";

// What the message's reply says when the answer comes later.
constexpr std::string_view kLater = "later";

struct Bridge {
  WebKitWebView* view;  // cleared when the view goes away
  InvokeHandler* handler;
  EventPump* pump;
  std::function<void()> on_page_call;
};

// Answers the message at once, while its page is there to take it. Nothing
// of the message (its reply, its script context) is kept beyond this: a
// later answer goes to whichever page is shown then (deliver_answer), and a
// page whose renderer ended is never touched again.
void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, std::string_view text) {
  JSCContext* context = jsc_value_get_context(message);
  // From bytes with their length: the C-string form converts the whole
  // text to UTF-16 on its way, even when it is ASCII.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  if (value != nullptr && jsc_context_get_exception(context) == nullptr) {
    webkit_script_message_reply_return_value(reply, value);
  } else {
    jsc_context_clear_exception(context);
    webkit_script_message_reply_return_error_message(reply, "the answer could not be read");
  }
  if (value != nullptr) g_object_unref(value);
}

struct PostedAnswer {
  Bridge* bridge;
  std::string call;
  std::string envelope;
};

// One call's answer channel, shared by the copies of its Reply. The first
// answer wins. Given on the main thread while the message is being handled,
// it goes back in the message's reply; given later, or from another thread,
// it is delivered to the page by the call's id. A call dropped unanswered is
// rejected when the last copy goes, so the page's promise never hangs.
class PendingReply {
 public:
  PendingReply(Bridge* bridge, std::string call) : bridge_(bridge), call_(std::move(call)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { answer(InvokeAnswer::reject(std::string(kNoAnswer))); }

  void answer(InvokeAnswer answer) {
    {
      std::lock_guard lock(mutex_);
      if (answered_) return;
      answered_ = true;
      if (in_message_ && g_main_context_is_owner(g_main_context_default())) {
        at_once_ = answer_envelope(answer);
        return;
      }
    }
    // Written where the answer was made: a job's large answer is checked
    // and escaped on its own thread, not on the main one.
    auto* posted = new PostedAnswer{bridge_, call_, answer_envelope(answer)};
    // Script calls belong to the main thread: answers from jobs are posted
    // back to it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          std::unique_ptr<PostedAnswer> a(static_cast<PostedAnswer*>(p));
          deliver_answer(a->bridge->pump, std::move(a->call), std::move(a->envelope));
          return G_SOURCE_REMOVE;
        },
        posted, nullptr);
  }

  // The message has been handled: its reply is the answer when one came,
  // else "later".
  std::string leave_message() {
    std::lock_guard lock(mutex_);
    in_message_ = false;
    return at_once_ ? std::move(*at_once_) : std::string(kLater);
  }

 private:
  Bridge* bridge_;
  std::string call_;
  std::mutex mutex_;
  bool answered_ = false;
  bool in_message_ = true;
  std::optional<std::string> at_once_;
};

std::string json_of(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

std::string envelope_of_rejection(std::string_view text) {
  return answer_envelope(InvokeAnswer::reject(std::string(text)));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  // Only the page we serve ourselves may reach the commands.
  const char* uri = bridge->view != nullptr ? webkit_web_view_get_uri(bridge->view) : nullptr;
  if (uri == nullptr || !is_own_page_uri(uri)) {
    reply_now(reply, value, envelope_of_rejection(kForeignPage));
    return TRUE;
  }
  if (bridge->on_page_call) bridge->on_page_call();
  std::optional<InvokeCall> call = parse_invoke_call(json_of(value));
  // Without its id, a later answer could not find the call.
  if (!call || call->id.empty()) {
    reply_now(reply, value, envelope_of_rejection(kMalformedCall));
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(bridge, call->id);
  {
    Reply answer = [pending](InvokeAnswer a) { pending->answer(std::move(a)); };
    try {
      bridge->handler->invoke(*call, answer);
    } catch (const std::exception& e) {
      answer(InvokeAnswer::reject(e.what()));
    } catch (...) {
      answer(InvokeAnswer::reject("the command failed"));
    }
  }
  reply_now(reply, value, pending->leave_message());
  return TRUE;
}

// The page has shown a call's outcome (window.__clarnShown). Only our own
// page's word counts.
void on_shown(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  const char* uri = bridge->view != nullptr ? webkit_web_view_get_uri(bridge->view) : nullptr;
  if (uri == nullptr || !is_own_page_uri(uri)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* call = jsc_value_to_string(value);
  if (call != nullptr) answer_shown(bridge->pump, call);
  g_free(call);
}

}  // namespace

void install_invoke_bridge(WebKitUserContentManager* manager, WebKitWebView* view, InvokeHandler& handler,
                           EventPump* pump, std::function<void()> on_page_call) {
  auto* bridge = new Bridge{view, &handler, pump, std::move(on_page_call)};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&bridge->view));
  // The bridge lives as long as the process: answers posted by jobs may
  // still be on their way when the window closes.
  g_signal_connect(manager, "script-message-with-reply-received::invoke", G_CALLBACK(on_message), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "invoke", nullptr);
  g_signal_connect(manager, "script-message-received::shown", G_CALLBACK(on_shown), bridge);
  webkit_user_content_manager_register_script_message_handler(manager, "shown");
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace clarn::webview
