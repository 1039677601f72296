/*
 * Sets GTK's prefer-dark-theme flag from the desktop's color preference.
 * follow_desktop_color_scheme returns at once when GTK_THEME is set. Otherwise it reads GNOME's
 * settings synchronously, then, if a session bus address exists, subscribes to the portal's
 * SettingChanged signal and sends an asynchronous Read. Both portal paths pass their value through
 * apply_portal_value, so a portal answer arriving later overrides the GNOME reading.
 */
#include "webview/color_scheme.h"

#include <gtk/gtk.h>

#include <cstring>

#include "base/environment.h"

namespace clarn::webview {
namespace {

// Bus name, object path and interface of the Settings portal; kAppearance is the namespace holding
// the color-scheme key.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";

void set_prefer_dark(bool dark) {
  // Without a default GtkSettings this does nothing.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// The portal's color-scheme: 1 prefers dark, 2 prefers light, 0 no
// preference. Older portals wrap the value in one more variant.
void apply_portal_value(GVariant* value) {
  // The extra reference lets the loop unref every level alike while the caller keeps its own;
  // v(v(u 1)) is unwrapped twice to u 1, which means dark.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  // Only 1 sets dark; 0 and 2 clear it, and a value of another type leaves the setting untouched.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) set_prefer_dark(g_variant_get_uint32(inner) == 1);
  g_variant_unref(inner);
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  // The call was made with reply type "(v)", so a non-null reply matches the "(v)" read below.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    g_debug("no colour preference from the desktop portal: %s", error->message);
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_portal_value(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The strings are borrowed from params; the variant comes back with its own reference, dropped
  // below.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  // Other keys are ignored, such as the appearance namespace's accent-color.
  if (std::strcmp(ns, kAppearance) == 0 && std::strcmp(key, "color-scheme") == 0) apply_portal_value(value);
  g_variant_unref(value);
}

void follow_portal(GDBusConnection* bus) {
  // Subscribed before the Read is sent, so a change made while the read is in flight still
  // arrives.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_changed, nullptr, nullptr);
  // NO_AUTO_START does not launch a portal that is not running; the failed reply is then only
  // logged in on_read.
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kPortalSettings, "Read",
                         g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_read, nullptr);
}

// GNOME without a portal: org.gnome.desktop.interface color-scheme.
void read_gnome_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return;
  // A desktop without GNOME's schema returns null here and nothing is read.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return;
  // Schemas without the key are skipped.
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    char* scheme = g_settings_get_string(settings, "color-scheme");
    // Any value other than "prefer-dark", such as "default" or "prefer-light", clears the flag.
    set_prefer_dark(std::strcmp(scheme, "prefer-dark") == 0);
    g_free(scheme);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
}

}  // namespace

void follow_desktop_color_scheme() {
  // A theme the user set explicitly wins; neither source is consulted.
  if (!env_value("GTK_THEME").value_or("").empty()) return;
  read_gnome_settings();
  // Without a session bus address GLib would try to launch a bus of its
  // own; there is no desktop to ask then.
  if (env_value("DBUS_SESSION_BUS_ADDRESS").value_or("").empty()) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_debug("no session bus: %s", error->message);
    g_error_free(error);
    return;
  }
  follow_portal(bus);  // the bus stays referenced for the signal
}

}  // namespace clarn::webview
