/*
 * Turns the path into a file URI and sends it to the session bus's FileManager1 service, returning
 * true only when a reply arrives. Each early exit frees what was made before it.
 */
#include "cmd/ferrylog/shell/file_manager.h"

#include <gio/gio.h>

namespace ferrylog {

bool showItemInFileManager(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    g_free(uri);
    return false;
  }
  const gchar* uris[] = {uri, nullptr};
  // A timeout of -1 uses the bus default, so this blocks until the file manager answers or the
  // call fails.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_free(uri);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace ferrylog
