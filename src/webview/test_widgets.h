#pragma once
// Under automation only: what the window draws itself, written into a file
// (reload_state.h, test_widgets_file) so that a test reads and presses it
// as a user does. The file holds one JSON object with a member for each
// thing shown now ("stopped": the message in the page's place, "closing":
// the window's own dialog as it ends), each with its texts and its buttons'
// labels, places on the screen and focus; a thing not shown has no member.
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clarn::webview {

class TestWidgets {
 public:
  // Writes nothing without a file.
  explicit TestWidgets(std::optional<std::string> path);

  // `name` is shown in `toplevel`: its texts as given, and each button
  // where it is on the screen now (call once it has been drawn, and again
  // whenever it may have moved: the file is written only on a change).
  void show(std::string_view name, GtkWidget* toplevel, const std::vector<std::string>& texts,
            const std::vector<GtkWidget*>& buttons);
  void hide(std::string_view name);

 private:
  void write() const;
  std::optional<std::string> path_;
  nlohmann::json shown_ = nlohmann::json::object();
};

}  // namespace clarn::webview
