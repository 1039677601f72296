/*
 * Lets a WebDriver session drive the existing window and lets a test inject events.
 * enable_automation allocates an Automation record, and each started session is tagged with the
 * app name and wired so the driver gets that same view instead of a new one. install_test_echo
 * routes "clarnTestEcho" messages to on_echo, which validates the JSON and pushes its payloads
 * into the EventQueue from a detached thread. install_test_hooks injects a fixed empty object
 * before the page's scripts run.
 */
#include "webview/automation.h"

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

namespace clarn::webview {
namespace {

// Shared by both signal handlers through the user-data pointer and never freed here.
struct Automation {
  WebKitWebView* view;
  std::string app_name;
};

// Every session's request for a view gets the one existing view, so every session drives the same
// window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Automation*>(data)->view;
}

void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  // The driver only accepts a session whose browser name matches.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->app_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), automation);
}

void on_echo(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* queue = static_cast<EventQueue*>(data);
  char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
  // Parsing without exceptions turns invalid text into a discarded value, which fails is_object
  // below, so the message is dropped; a null text parses as the empty string, with the same
  // result.
  nlohmann::json msg = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  // value() with a null default makes a missing key fail the type check instead of throwing; for
  // example {"name":"x","payloads":"y"} is dropped.
  if (!msg.is_object() || !msg.value("name", nlohmann::json()).is_string() ||
      !msg.value("payloads", nlohmann::json()).is_array())
    return;
  std::string name = msg["name"].get<std::string>();
  std::vector<std::string> payloads;
  // Non-string entries are skipped: ["a", 1, "b"] pushes "a" and then "b".
  for (const auto& p : msg["payloads"])
    if (p.is_string()) payloads.push_back(p.get<std::string>());
  // Pushed in order from another thread, as the command jobs do.
  std::thread([queue, name = std::move(name), payloads = std::move(payloads)] {
    for (const std::string& payload : payloads) queue->push(name, payload);
  }).detach();
}

}  // namespace

void install_test_echo(WebKitUserContentManager* manager, EventQueue& queue) {
  g_signal_connect(manager, "script-message-received::clarnTestEcho", G_CALLBACK(on_echo), &queue);
  webkit_user_content_manager_register_script_message_handler(manager, "clarnTestEcho");
}

void install_test_hooks(WebKitUserContentManager* manager) {
  // Because the property is neither writable nor configurable, the page cannot replace the object,
  // only fill it.
  WebKitUserScript* script = webkit_user_script_new(
      "Object.defineProperty(window, '__clarnTestHooks', { value: {}, writable: false, configurable: false });",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void enable_automation(WebKitWebContext* context, WebKitWebView* view, const std::string& app_name) {
  // Connected without a destroy notify, so the record is never freed.
  auto* automation = new Automation{view, app_name};  // lives as long as the window
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_started), automation);
}

}  // namespace clarn::webview
