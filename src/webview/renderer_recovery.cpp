#include "webview/renderer_recovery.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>

namespace clarn::webview {
namespace {

// What the window says itself once the page is left alone: the page can't
// be trusted to say it then.
struct StoppedTexts {
  std::string_view title, body, reload, quit;
};

constexpr StoppedTexts kStoppedEn{
    "The view keeps stopping",
    "Clarn's view stopped unexpectedly several times in a row, so it was not loaded again. Work in progress went "
    "on, and its results are kept: load the view again to see them.",
    "Load the view again",
    "Quit",
};

constexpr StoppedTexts kStoppedVi{
    "Giao diện liên tục bị dừng",
    "Giao diện của Clarn đã dừng bất ngờ nhiều lần liên tiếp nên chưa được tải lại. Công việc đang chạy vẫn tiếp "
    "tục và kết quả được giữ lại: hãy tải lại giao diện để xem.",
    "Tải lại giao diện",
    "Thoát",
};

struct Recovery {
  GtkWindow* window;  // these three are cleared when they go away
  GtkStack* stack;
  WebKitWebView* view;
  EventPump* pump;
  RecoveryOptions options;
  // The message in the page's place, made the first time it is needed.
  GtkWidget* message = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* body = nullptr;
  GtkWidget* reload = nullptr;
  GtkWidget* quit = nullptr;
  bool described = false;  // its places were written for the tests since it was shown
  // The address of the page the message stands for: the view and language
  // the user was on.
  std::string last_uri = {};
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

void load(Recovery* recovery, const std::string& uri) {
  if (recovery->view != nullptr) webkit_web_view_load_uri(recovery->view, uri.c_str());
}

// The tests read the message as a user sees it: its texts, and where on
// the screen each button is, to press it with the pointer.
constexpr std::string_view kStoppedWidgets = "stopped";

void describe(Recovery* r) {
  if (r->options.widgets == nullptr || r->window == nullptr) return;
  r->options.widgets->show(kStoppedWidgets, GTK_WIDGET(r->window),
                           {gtk_label_get_text(GTK_LABEL(r->title)), gtk_label_get_text(GTK_LABEL(r->body))},
                           {r->reload, r->quit});
}

void show_page(Recovery* r) {
  if (r->stack != nullptr && r->view != nullptr) gtk_stack_set_visible_child(r->stack, GTK_WIDGET(r->view));
  if (r->options.widgets != nullptr) r->options.widgets->hide(kStoppedWidgets);
}

GtkWidget* make_message(Recovery* r) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(box), 32);
  r->title = gtk_label_new(nullptr);
  r->body = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(r->body), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(r->body), 60);
  gtk_label_set_xalign(GTK_LABEL(r->body), 0);
  gtk_label_set_xalign(GTK_LABEL(r->title), 0);
  gtk_label_set_selectable(GTK_LABEL(r->body), TRUE);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  r->quit = gtk_button_new();
  r->reload = gtk_button_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(r->reload), GTK_STYLE_CLASS_SUGGESTED_ACTION);
  gtk_box_pack_start(GTK_BOX(buttons), r->quit, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), r->reload, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), r->title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), r->body, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);

  // The user asks for the view again: on the view and in the language the
  // page showed, with a fresh budget.
  g_signal_connect(r->reload, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* rec = static_cast<Recovery*>(data);
                     rec->options.budget.reset();
                     show_page(rec);
                     std::fprintf(stderr, "clarn: loading the page again, as asked\n");
                     std::fflush(stderr);
                     load(rec, reloaded_page_uri(rec->options.start_uri, rec->last_uri));
                   }),
                   r);
  // Quitting is closing the window, work in progress included.
  g_signal_connect(r->quit, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* rec = static_cast<Recovery*>(data);
                     if (rec->options.quit) rec->options.quit();
                   }),
                   r);
  g_signal_connect_after(box, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           auto* rec = static_cast<Recovery*>(data);
                           if (!rec->described) describe(rec);
                           rec->described = true;
                           return FALSE;
                         }),
                         r);
  gtk_widget_show_all(box);
  return box;
}

void show_message(Recovery* r, std::string_view language) {
  if (r->stack == nullptr) return;
  if (r->message == nullptr) {
    r->message = make_message(r);
    gtk_stack_add_named(r->stack, r->message, "stopped");
  }
  const StoppedTexts& texts = language == "vi" ? kStoppedVi : kStoppedEn;
  char* title = g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>",
                                        std::string(texts.title).c_str());
  gtk_label_set_markup(GTK_LABEL(r->title), title);
  g_free(title);
  gtk_label_set_text(GTK_LABEL(r->body), std::string(texts.body).c_str());
  gtk_button_set_label(GTK_BUTTON(r->reload), std::string(texts.reload).c_str());
  gtk_button_set_label(GTK_BUTTON(r->quit), std::string(texts.quit).c_str());
  gtk_stack_set_visible_child(r->stack, r->message);
  gtk_widget_grab_focus(r->reload);
  r->described = false;
  gtk_widget_queue_draw(r->message);
}

gboolean reload(gpointer data) {
  auto* recovery = static_cast<std::pair<Recovery*, std::string>*>(data);
  load(recovery->first, recovery->second);
  delete recovery;
  return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* r = static_cast<Recovery*>(data);
  // Ended on purpose through the API, which this program never asks for.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  hold_events(r->pump);
  // The address still names the view and language the page showed.
  const char* shown = webkit_web_view_get_uri(view);
  const std::string last_uri = shown != nullptr ? shown : "";
  const long seconds = std::chrono::duration_cast<std::chrono::seconds>(r->options.budget.period()).count();
  if (!r->options.budget.take(ReloadBudget::Clock::now())) {
    std::fprintf(stderr,
                 "clarn: the page's renderer %s again after %zu reloads within %ld s; the page is not reloaded "
                 "again\n",
                 ending_text(reason), r->options.budget.max_reloads(), seconds);
    std::fflush(stderr);
    r->last_uri = last_uri;
    show_message(r, page_language(last_uri).value_or(r->options.language));
    return;
  }
  std::fprintf(stderr, "clarn: the page's renderer %s; reloading the page\n", ending_text(reason));
  std::fflush(stderr);
  // Loaded from the main loop, once the view has finished its own handling
  // of the ended process.
  g_idle_add_full(G_PRIORITY_DEFAULT, reload,
                  new std::pair<Recovery*, std::string>(r, reloaded_page_uri(r->options.start_uri, last_uri)), nullptr);
}

}  // namespace

void install_renderer_recovery(GtkWindow* window, GtkStack* stack, WebKitWebView* view, EventPump* pump,
                               RecoveryOptions options) {
  auto* r = new Recovery{window, stack, view, pump, std::move(options)};
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&r->window));
  g_object_add_weak_pointer(G_OBJECT(stack), reinterpret_cast<gpointer*>(&r->stack));
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&r->view));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), r);
}

}  // namespace clarn::webview
