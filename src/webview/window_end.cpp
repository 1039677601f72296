#include "webview/window_end.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "page/reload_state.h"
#include "page/web_assets.h"

namespace clarn::webview {
namespace {

// What the window says itself as it ends: the page may be gone, or busy
// with what the window waits for.
struct EndTexts {
  std::string_view ask_title;
  std::string_view ask_clean, ask_trash, ask_compress, ask_other;
  std::string_view keep, stop;
  std::string_view finishing_title, finishing_body;
  // While a tool's own cleaning command is given time to end: "{seconds}"
  // stands for the whole seconds left before it is interrupted.
  std::string_view tool_waiting, tool_now;
  std::string_view tool_interrupted;
};

constexpr EndTexts kEndEn{
    "Stop and quit?",
    "Clarn is cleaning. If you quit now, it stops before the next item: what was already moved stays in the Trash, "
    "and the rest stays where it is.",
    "Clarn is working in the Trash. If you quit now, it stops before the next item: each item is either done or left "
    "as it was.",
    "Clarn is compressing. If you quit now, the file in progress is finished or left as it was, and the files not "
    "begun are not touched.",
    "Clarn is still working. If you quit now, it stops after the step in progress, so that nothing is left half "
    "done.",
    "Keep working",
    "Stop and quit",
    "Finishing the current step…",
    "Clarn quits as soon as the step in progress has ended, so that nothing is left half done. A tool's own "
    "cleaning command that is still running is given a moment to finish, then asked to stop.",
    "A tool's own cleaning command is still running. Clarn gives it {seconds} s more to finish by itself, then stops "
    "it as Ctrl+C would.",
    "Stop the tool now",
    "The tool's cleaning command has been asked to stop, as Ctrl+C would. Clarn quits as soon as it has ended.",
};

constexpr EndTexts kEndVi{
    "Dừng và thoát?",
    "Clarn đang dọn dẹp. Nếu thoát bây giờ, Clarn sẽ dừng trước mục tiếp theo: những gì đã chuyển vẫn nằm trong "
    "Thùng rác, phần còn lại giữ nguyên chỗ cũ.",
    "Clarn đang xử lý Thùng rác. Nếu thoát bây giờ, Clarn sẽ dừng trước mục tiếp theo: mỗi mục hoặc đã xong, hoặc "
    "giữ nguyên như cũ.",
    "Clarn đang nén. Nếu thoát bây giờ, file đang nén sẽ được làm xong hoặc giữ nguyên như cũ, và các file chưa bắt "
    "đầu sẽ không bị đụng đến.",
    "Clarn vẫn đang làm việc. Nếu thoát bây giờ, Clarn sẽ dừng sau bước đang làm, để không có gì bị bỏ dở giữa "
    "chừng.",
    "Tiếp tục làm",
    "Dừng và thoát",
    "Đang hoàn tất bước hiện tại…",
    "Clarn sẽ thoát ngay khi bước đang làm kết thúc, để không có gì bị bỏ dở giữa chừng. Lệnh dọn dẹp của công cụ "
    "nào còn đang chạy sẽ được chờ thêm một lúc, rồi được yêu cầu dừng.",
    "Lệnh dọn dẹp của một công cụ vẫn đang chạy. Clarn cho lệnh này thêm {seconds} giây để tự hoàn tất, rồi dừng nó "
    "như khi nhấn Ctrl+C.",
    "Dừng công cụ ngay",
    "Lệnh dọn dẹp của công cụ đã được yêu cầu dừng, như khi nhấn Ctrl+C. Clarn sẽ thoát ngay khi lệnh kết thúc.",
};

// How often the window looks whether the work has ended while it asks or
// waits, and how far a tool's countdown has come.
constexpr guint kCheckEveryMs = 100;

// The dialog's answer that interrupts a tool's cleaning command at once.
constexpr gint kResponseToolNow = 1;

constexpr std::string_view kClosingWidgets = "closing";

struct Dialog {
  GtkWidget* window = nullptr;  // cleared when it goes away
  GtkWidget* keep = nullptr;
  GtkWidget* stop = nullptr;
  GtkWidget* tool_now = nullptr;
  GtkWidget* spinner = nullptr;
  std::string title, body;
};

}  // namespace

struct WindowEnd {
  GtkWindow* window;  // cleared when it goes away
  WorkControl* work;
  WindowEndOptions options;
  Dialog dialog;
  bool finishing = false;
  // The check that runs while the dialog asks or the window waits; 0 when
  // none runs.
  guint check_source = 0;
  // The language the page last showed: once its renderer has ended, the
  // view may no longer tell it.
  std::optional<std::string> page_language;
};

namespace {

const EndTexts& texts_of(const WindowEnd* e) {
  const std::string& language = e->page_language ? *e->page_language : e->options.language;
  return language == "vi" ? kEndVi : kEndEn;
}

// The page keeps in its address's fragment the language the user chose;
// none when it follows the system's.
void on_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_own_page_uri(uri)) static_cast<WindowEnd*>(data)->page_language = page_language(uri);
}

std::string_view question(const EndTexts& t, BusyKind kind) {
  switch (kind) {
    case BusyKind::Clean:
      return t.ask_clean;
    case BusyKind::Trash:
      return t.ask_trash;
    case BusyKind::Compress:
      return t.ask_compress;
    case BusyKind::Scan:
    case BusyKind::Uninstall:
      break;
  }
  return t.ask_other;
}

void close_now(WindowEnd* e) {
  if (e->window != nullptr) gtk_widget_destroy(GTK_WIDGET(e->window));
}

void describe(WindowEnd* e) {
  Dialog& d = e->dialog;
  if (e->options.widgets == nullptr || d.window == nullptr) return;
  std::vector<GtkWidget*> buttons;
  for (GtkWidget* button : {d.keep, d.stop, d.tool_now})
    if (gtk_widget_get_visible(button)) buttons.push_back(button);
  e->options.widgets->show(kClosingWidgets, d.window, {d.title, d.body}, buttons);
}

void set_texts(WindowEnd* e, std::string_view title, std::string_view body) {
  Dialog& d = e->dialog;
  d.title = std::string(title);
  d.body = std::string(body);
  g_object_set(d.window, "text", d.title.c_str(), "secondary-text", d.body.c_str(), nullptr);
  gtk_widget_queue_draw(d.window);
}

void finish(WindowEnd* e);

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* e = static_cast<WindowEnd*>(data);
  if (e->finishing) {
    // Nothing takes back a stop once it is under way; the user may only
    // stop sooner a tool that is given time.
    if (response == kResponseToolNow) {
      std::fprintf(stderr, "clarn: interrupting the tool's cleaning command now\n");
      std::fflush(stderr);
      e->work->interrupt_tool();
      gtk_widget_set_sensitive(e->dialog.tool_now, FALSE);
    }
    return;
  }
  if (response == GTK_RESPONSE_ACCEPT) {
    finish(e);
    return;
  }
  gtk_widget_destroy(e->dialog.window);
}

// Modal over the window, so that nothing else starts meanwhile; the page
// goes on showing the work's progress under it.
void open_dialog(WindowEnd* e) {
  Dialog& d = e->dialog;
  if (d.window != nullptr) return;
  const EndTexts& t = texts_of(e);
  d.window = gtk_message_dialog_new(e->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                    GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", "");
  g_object_add_weak_pointer(G_OBJECT(d.window), reinterpret_cast<gpointer*>(&d.window));
  d.keep = gtk_dialog_add_button(GTK_DIALOG(d.window), std::string(t.keep).c_str(), GTK_RESPONSE_CANCEL);
  d.stop = gtk_dialog_add_button(GTK_DIALOG(d.window), std::string(t.stop).c_str(), GTK_RESPONSE_ACCEPT);
  d.tool_now = gtk_dialog_add_button(GTK_DIALOG(d.window), std::string(t.tool_now).c_str(), kResponseToolNow);
  gtk_dialog_set_default_response(GTK_DIALOG(d.window), GTK_RESPONSE_CANCEL);
  d.spinner = gtk_spinner_new();
  gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d.window))), d.spinner, FALSE,
                     FALSE, 0);
  g_signal_connect(d.window, "response", G_CALLBACK(on_response), e);
  // While the work finishes, the dialog stays: closing it would say nothing.
  g_signal_connect(d.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     return static_cast<WindowEnd*>(data)->finishing ? TRUE : FALSE;
                   }),
                   e);
  // At every drawing: the dialog may still be placed or sized again after
  // its first one (nothing is written when nothing changed).
  g_signal_connect_after(d.window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           describe(static_cast<WindowEnd*>(data));
                           return FALSE;
                         }),
                         e);
  g_signal_connect(d.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* end = static_cast<WindowEnd*>(data);
                     if (end->options.widgets != nullptr) end->options.widgets->hide(kClosingWidgets);
                   }),
                   e);
}

// `text` with "{seconds}" replaced by the number.
std::string with_seconds(std::string_view text, std::chrono::seconds seconds) {
  constexpr std::string_view kMark = "{seconds}";
  std::string filled(text);
  if (const size_t at = filled.find(kMark); at != std::string::npos)
    filled.replace(at, kMark.size(), std::to_string(seconds.count()));
  return filled;
}

// While the window waits: what it waits for, as the core tells it now. A
// tool's cleaning command given time shows the seconds left and the offer
// to stop it now; one already interrupted, that it was asked to stop.
void show_wait(WindowEnd* e) {
  Dialog& d = e->dialog;
  if (d.window == nullptr) return;
  const EndTexts& t = texts_of(e);
  const std::optional<WorkControl::ToolWait> tool = e->work->tool_wait();
  std::string body(t.finishing_body);
  if (tool && tool->interrupted) body = std::string(t.tool_interrupted);
  else if (tool) body = with_seconds(t.tool_waiting, tool->left);
  if (d.title != t.finishing_title || d.body != body) set_texts(e, t.finishing_title, body);
  const bool offer = tool && !tool->interrupted;
  if (offer == static_cast<bool>(gtk_widget_get_visible(d.tool_now))) return;
  gtk_widget_set_visible(d.tool_now, offer);
  if (offer) {
    gtk_widget_set_sensitive(d.tool_now, TRUE);
    gtk_widget_grab_focus(d.tool_now);
  }
}

void close_after_work(WindowEnd* e, const char* line) {
  std::fprintf(stderr, "clarn: %s\n", line);
  std::fflush(stderr);
  if (e->dialog.window != nullptr) gtk_widget_destroy(e->dialog.window);
  close_now(e);
}

gboolean check(gpointer data) {
  auto* e = static_cast<WindowEnd*>(data);
  const bool working = e->work->running_work().has_value();
  if (!e->finishing) {
    // The user chose to keep working: nothing to watch until asked again.
    if (e->dialog.window == nullptr) {
      e->check_source = 0;
      return G_SOURCE_REMOVE;
    }
    if (working) return G_SOURCE_CONTINUE;
    // The work ended while the question was open. The user asked to close,
    // and nothing is left to stop: the question would only say what is no
    // longer true.
    close_after_work(e, "the work has ended while the window asked; closing the window");
    e->check_source = 0;
    return G_SOURCE_REMOVE;
  }
  if (working) {
    // Again: a work admitted just before the stop may have cleared its
    // cancel flag as it began.
    e->work->stop_work();
    show_wait(e);
    return G_SOURCE_CONTINUE;
  }
  close_after_work(e, "the work has ended; closing the window");
  e->check_source = 0;
  return G_SOURCE_REMOVE;
}

// One check at a time, whether it began while asking or while waiting.
void watch(WindowEnd* e) {
  if (e->check_source == 0) e->check_source = g_timeout_add(kCheckEveryMs, check, e);
}

void ask(WindowEnd* e, BusyKind kind) {
  open_dialog(e);
  const EndTexts& t = texts_of(e);
  set_texts(e, t.ask_title, question(t, kind));
  gtk_widget_show_all(e->dialog.window);
  gtk_widget_hide(e->dialog.spinner);
  gtk_widget_hide(e->dialog.tool_now);
  gtk_widget_grab_focus(e->dialog.keep);
  watch(e);
}

void finish(WindowEnd* e) {
  if (e->finishing) return;
  e->finishing = true;
  e->work->stop_work();
  std::fprintf(stderr, "clarn: stopping the work; the window closes once its current step has ended\n");
  std::fflush(stderr);
  open_dialog(e);
  const EndTexts& t = texts_of(e);
  g_object_set(e->dialog.window, "message-type", GTK_MESSAGE_INFO, nullptr);
  set_texts(e, t.finishing_title, t.finishing_body);
  gtk_widget_show_all(e->dialog.window);
  gtk_widget_hide(e->dialog.keep);
  gtk_widget_hide(e->dialog.stop);
  gtk_widget_hide(e->dialog.tool_now);
  gtk_spinner_start(GTK_SPINNER(e->dialog.spinner));
  show_wait(e);
  watch(e);
}

}  // namespace

WindowEnd* install_window_end(GtkWindow* window, WebKitWebView* view, WorkControl& work, WindowEndOptions options) {
  auto* e = new WindowEnd{window, &work, std::move(options), {}, false, 0, std::nullopt};
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&e->window));
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri), e);
  // The close button: the window decides whether and when it goes.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     end_window(static_cast<WindowEnd*>(data), true);
                     return TRUE;
                   }),
                   e);
  // window.close() from the page, or a driver ending its session: nobody
  // to ask.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     end_window(static_cast<WindowEnd*>(data), false);
                   }),
                   e);
  return e;
}

void end_window(WindowEnd* e, bool ask_first) {
  if (e->finishing) return;
  const std::optional<BusyKind> kind = e->work->running_work();
  if (!kind) {
    close_now(e);
    return;
  }
  // A scan only reads: it is cancelled and left to end with the program.
  if (*kind == BusyKind::Scan) {
    e->work->stop_work();
    close_now(e);
    return;
  }
  if (ask_first)
    ask(e, *kind);
  else
    finish(e);
}

}  // namespace clarn::webview
