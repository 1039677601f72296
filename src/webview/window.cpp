#include "webview/window.h"

#include <gtk/gtk.h>
#include <sys/socket.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <utility>

#include "webview/asset_scheme.h"
#include "webview/automation.h"
#include "webview/color_scheme.h"
#include "webview/event_pump.h"
#include "webview/invoke_bridge.h"
#include "webview/navigation_guard.h"
#include "webview/renderer_recovery.h"
#include "webview/test_widgets.h"
#include "webview/window_end.h"

namespace clarn::webview {
namespace {

GdkPixbuf* pixbuf_from_png(const std::string& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    g_warning("the window icon could not be read: %s", error->message);
    g_error_free(error);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Local storage and the rest of the page's data live in the given folders,
// so a setting saved by the page survives a restart; in memory only when
// the data folder could not be used this run.
WebKitWebContext* make_context(const WindowOptions& o) {
  WebKitWebsiteDataManager* data =
      o.ephemeral ? webkit_website_data_manager_new_ephemeral()
                  : webkit_website_data_manager_new("base-data-directory", o.data_dir.c_str(), "base-cache-directory",
                                                    o.cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_asset_scheme(context, o.files, o.csp);
  return context;
}

WebKitWebView* make_view(const WindowOptions& o, WebKitWebContext* context, WebKitUserContentManager* content) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The view must know at construction that a driver controls it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            o.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  install_navigation_guard(view);
  return view;
}

// The window holds a stack: the view, and the message the window draws
// itself once the page is left alone (see renderer_recovery).
GtkWidget* make_window(const WindowOptions& o, WebKitWebView* view, GtkWidget* stack) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // Start-up took the id out of the environment before GDK could (see
  // launch/start_environment.h): the window names it, and ends the launcher's
  // busy cursor when it is mapped.
  if (o.startup_id) gtk_window_set_startup_id(GTK_WINDOW(window), o.startup_id->c_str());
  // The minimum applies to the page's area, whatever the decorations add.
  gtk_widget_set_size_request(GTK_WIDGET(view), o.min_width, o.min_height);
  if (GdkPixbuf* icon = pixbuf_from_png(o.icon_png)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  gtk_stack_add_named(GTK_STACK(stack), GTK_WIDGET(view), "page");
  gtk_container_add(GTK_CONTAINER(window), stack);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

// The window is gone, and its destruction is sent to the display now. Its
// connection to an X display is shut down too, so that the display lets
// go of everything of ours at once, even should the process not end at
// once: a thread waiting in the kernel on a mount that stopped answering
// keeps the process's descriptors open until that wait ends. Shut down,
// not closed: the descriptor's number stays taken, so no other part of
// the program can get it and be mistaken for the display, and nothing of
// the toolkit's runs any more to notice.
void end_display_connection() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  gdk_display_flush(display);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) ::shutdown(ConnectionNumber(gdk_x11_display_get_xdisplay(display)), SHUT_RDWR);
#endif
}

}  // namespace

std::optional<std::string> run_window(const WindowOptions& o, InvokeHandler& handler, EventQueue& events,
                                      WorkControl& work) {
  g_set_prgname(o.app_name.c_str());
  g_set_application_name(o.title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
  follow_desktop_color_scheme();

  WebKitWebContext* context = make_context(o);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = make_view(o, context, content);
  EventPump* pump = attach_event_pump(view, events);
  // The page's calls tell the pump that a page loaded again listens.
  install_invoke_bridge(content, view, handler, pump, [pump] { resume_events(pump); });
  if (o.automation) {
    install_test_echo(content, events);
    install_test_hooks(content);
  }
  g_object_unref(content);
  if (o.automation) enable_automation(context, view, o.app_name);
  GtkWidget* stack = gtk_stack_new();
  GtkWidget* window = make_window(o, view, stack);
  // Both live as long as the process, as the window's other parts do.
  auto* widgets = new TestWidgets(o.test_widgets_file);
  WindowEnd* end = install_window_end(GTK_WINDOW(window), view, work, WindowEndOptions{o.language, widgets});
  RecoveryOptions recovery{o.start_uri, ReloadBudget(ReloadBudget::kMaxReloads, o.reload_period), o.language,
                           [end] { end_window(end, true); }, widgets};
  install_renderer_recovery(GTK_WINDOW(window), GTK_STACK(stack), view, pump, std::move(recovery));

  webkit_web_view_load_uri(view, o.start_uri.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_main();
  end_display_connection();
  return std::nullopt;
}

}  // namespace clarn::webview
