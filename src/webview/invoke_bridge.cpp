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
// scripts run. The reply is an envelope, so a rejection carries the plain
// text rather than an Error object. The envelope comes as JSON text and is
// parsed here: a script value built in the window process reaches the page
// copied member by member, several times slower for a large answer than one
// string and JSON.parse, and with its objects' keys in another order.
constexpr const char* kPageScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.invoke;
  if (!channel) return;
  const parse = JSON.parse;
  const invoke = async (cmd, args) => {
    const reply = await channel.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args });
    if (typeof reply !== 'string') throw 'no answer';
    let answer;
    try {
      answer = parse(reply);
    } catch {
      throw 'the command answered with invalid JSON';
    }
    if (answer && answer.ok === true) return answer.value;
    throw answer && typeof answer.error === 'string' ? answer.error : 'no answer';
  };
  Object.defineProperty(window, '__clarnInvoke', { value: invoke, writable: false, configurable: false });
})();)JS";

// The page's pending promise. Owns a reference to the reply and to the
// script context the answer value is made in.
struct ReplyTarget {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Main thread only. `envelope` is ASCII JSON text (answer_envelope).
void deliver(ReplyTarget target, const std::string& envelope) {
  // From bytes with their length: the C-string form converts the whole
  // text to UTF-16 on its way, even when it is ASCII.
  GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
  JSCValue* value = jsc_value_new_string_from_bytes(target.context, bytes);
  g_bytes_unref(bytes);
  if (value != nullptr && jsc_context_get_exception(target.context) == nullptr) {
    webkit_script_message_reply_return_value(target.reply, value);
  } else {
    jsc_context_clear_exception(target.context);
    webkit_script_message_reply_return_error_message(target.reply, "the answer could not be read");
  }
  if (value != nullptr) g_object_unref(value);
  webkit_script_message_reply_unref(target.reply);
  g_object_unref(target.context);
}

struct PostedAnswer {
  ReplyTarget target;
  std::string envelope;
};

// One call's answer channel, shared by the copies of its Reply. The first
// answer wins; a call dropped unanswered is rejected when the last copy
// goes, so the page's promise never hangs or resolves with undefined.
class PendingReply {
 public:
  explicit PendingReply(ReplyTarget target) : target_(target) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { answer(InvokeAnswer::reject(std::string(kNoAnswer))); }

  void answer(InvokeAnswer answer) {
    std::optional<ReplyTarget> target;
    {
      std::lock_guard lock(mutex_);
      target = std::exchange(target_, std::nullopt);
    }
    if (!target) return;
    // Written where the answer was made: a job's large answer is checked
    // and escaped on its own thread, not on the main one.
    std::string envelope = answer_envelope(answer);
    if (g_main_context_is_owner(g_main_context_default())) {
      deliver(*target, envelope);
      return;
    }
    // Script objects belong to the main thread: answers from jobs are
    // posted back to it.
    auto* posted = new PostedAnswer{*target, std::move(envelope)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          auto* a = static_cast<PostedAnswer*>(p);
          deliver(a->target, a->envelope);
          delete a;
          return G_SOURCE_REMOVE;
        },
        posted, nullptr);
  }

 private:
  std::mutex mutex_;
  std::optional<ReplyTarget> target_;
};

struct Bridge {
  WebKitWebView* view;
  InvokeHandler* handler;
  std::function<void()> on_page_call;
};

std::string json_of(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  auto pending = std::make_shared<PendingReply>(
      ReplyTarget{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  Reply answer = [pending](InvokeAnswer a) { pending->answer(std::move(a)); };

  // Only the page we serve ourselves may reach the commands.
  const char* uri = webkit_web_view_get_uri(bridge->view);
  if (uri == nullptr || !is_own_page_uri(uri)) {
    answer(InvokeAnswer::reject(std::string(kForeignPage)));
    return TRUE;
  }
  if (bridge->on_page_call) bridge->on_page_call();
  std::optional<InvokeCall> call = parse_invoke_call(json_of(value));
  if (!call) {
    answer(InvokeAnswer::reject(std::string(kMalformedCall)));
    return TRUE;
  }
  try {
    bridge->handler->invoke(call->cmd, call->args_json, answer);
  } catch (const std::exception& e) {
    answer(InvokeAnswer::reject(e.what()));
  } catch (...) {
    answer(InvokeAnswer::reject("the command failed"));
  }
  return TRUE;
}

}  // namespace

void install_invoke_bridge(WebKitUserContentManager* manager, WebKitWebView* view, InvokeHandler& handler,
                           std::function<void()> on_page_call) {
  auto* bridge = new Bridge{view, &handler, std::move(on_page_call)};
  g_signal_connect_data(manager, "script-message-with-reply-received::invoke", G_CALLBACK(on_message), bridge,
                        +[](gpointer p, GClosure*) { delete static_cast<Bridge*>(p); }, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "invoke", nullptr);
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace clarn::webview
