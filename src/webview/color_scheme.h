#pragma once
// The desktop's light or dark preference, handed to GTK so that the page's
// prefers-color-scheme follows it.
namespace clarn::webview {

// Reads the preference from the desktop portal (and follows its changes),
// else from GNOME's settings when their schema is installed. A GTK_THEME
// chosen by the user wins over both. Never blocks start-up.
void follow_desktop_color_scheme();

}  // namespace clarn::webview
