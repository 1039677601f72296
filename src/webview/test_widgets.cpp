/*
 * Keeps one JSON object holding each shown thing by name and rewrites the whole file whenever an
 * entry is added, changed or removed. show measures each button's screen centre and stores it with
 * the texts and focus, and hide drops the entry. Each write goes to a ".tmp" file beside the path,
 * which is then renamed onto it.
 */
#include "webview/test_widgets.h"

#include <cstdio>
#include <fstream>
#include <utility>

namespace clarn::webview {

TestWidgets::TestWidgets(std::optional<std::string> path) : path_(std::move(path)) {
  // Writes the empty object at once, so the file exists before anything is shown.
  if (path_) write();
}

void TestWidgets::show(std::string_view name, GtkWidget* toplevel, const std::vector<std::string>& texts,
                       const std::vector<GtkWidget*>& buttons) {
  if (!path_ || toplevel == nullptr) return;
  gint origin_x = 0, origin_y = 0;
  // An unrealized toplevel has no GdkWindow, so the origin stays 0,0.
  if (GdkWindow* window = gtk_widget_get_window(toplevel)) gdk_window_get_origin(window, &origin_x, &origin_y);
  nlohmann::json shown = {{"texts", texts}, {"buttons", nlohmann::json::array()}};
  for (GtkWidget* button : buttons) {
    gint x = 0, y = 0;
    gtk_widget_translate_coordinates(button, toplevel, 0, 0, &x, &y);
    GtkAllocation size;
    gtk_widget_get_allocation(button, &size);
    // Centre on screen, e.g. origin 100,50, offset 20,10, size 80x30 gives x 160, y 75.
    shown["buttons"].push_back({{"label", gtk_button_get_label(GTK_BUTTON(button))},
                                {"x", origin_x + x + size.width / 2},
                                {"y", origin_y + y + size.height / 2},
                                {"focused", gtk_widget_has_focus(button) != FALSE}});
  }
  // Drawn again as it was: nothing to write.
  if (shown_.contains(name) && shown_[std::string(name)] == shown) return;
  shown_[std::string(name)] = std::move(shown);
  write();
}

void TestWidgets::hide(std::string_view name) {
  // Hiding a name that is not shown writes nothing.
  if (!path_ || !shown_.contains(name)) return;
  shown_.erase(std::string(name));
  write();
}

// Whole or not at all: the test may read at any moment.
void TestWidgets::write() const {
  const std::string& path = *path_;
  {
    std::ofstream file(path + ".tmp", std::ios::trunc);
    file << shown_.dump();
  }
  std::rename((path + ".tmp").c_str(), path.c_str());
}

}  // namespace clarn::webview
