#include "DesktopMessage.h"

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace shellext {
namespace {

// The desktop's notification service (org.freedesktop.Notifications). Best effort: a desktop
// without one, or a bus that does not answer within two seconds, just keeps the text on
// standard error. It is never started for this.
void Notify(const std::string& text) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
        g_clear_error(&error);
        return;
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Trivault", 0u, "dialog-error", "Trivault", text.c_str(),
                      &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace

void ShowMessage(std::string_view text) {
    std::string line(text);
    std::fprintf(stderr, "TrivaultExt: %s\n", line.c_str());
    // The bus carries UTF-8 only.
    if (g_utf8_validate(line.data(), gssize(line.size()), nullptr)) Notify(line);
}

}  // namespace shellext
