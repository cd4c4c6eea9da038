#include "AutomationClient.h"

#include <gio/gio.h>

#include <cstdio>

namespace shellext {
namespace {

constexpr char kBusName[] = "com.kestrova.Trivault";
constexpr char kFactoryPath[] = "/com/kestrova/Trivault";
constexpr char kFactoryInterface[] = "com.kestrova.Trivault.ClassFactory";
constexpr char kApplicationInterface[] = "com.kestrova.Trivault.IApplication";
constexpr char kObjectInterface[] = "com.kestrova.Trivault.Object";

// Starting the program through the bus takes a moment; the bus's own activation limit applies
// beneath this one.
constexpr int kCreateTimeoutMs = 60000;
constexpr int kCallTimeoutMs = 25000;
// The program may ask the user questions (a new archive's name, whether to open an existing
// one) before it answers, so the hand-over waits as long as that takes.
constexpr int kHandOverTimeoutMs = G_MAXINT;

void Log(const char* what, GError* error) {
    std::fprintf(stderr, "TrivaultExt: %s: %s\n", what, error ? error->message : "no reply");
}

// Null when a path is not UTF-8: the interface carries its paths as bus strings.
GVariant* PathList(const std::vector<std::string>& files) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& f : files) {
        if (!IsBusString(f)) {
            g_variant_builder_clear(&list);
            return nullptr;
        }
        g_variant_builder_add(&list, "s", f.c_str());
    }
    return g_variant_builder_end(&list);
}

bool IsUtf8(const std::string& text) { return IsBusString(text); }

}  // namespace

bool IsBusString(const std::string& text) {
    // The whole length is checked, so a NUL inside (which no bus string may hold) fails too.
    return g_utf8_validate(text.data(), gssize(text.size()), nullptr);
}

AutomationClient::~AutomationClient() {
    if (!m_bus) return;
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
}

bool AutomationClient::Create() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        Log("no session bus", error);
        g_clear_error(&error);
        return false;
    }
    m_bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!m_bus) {
        Log("cannot connect to the session bus", error);
        g_clear_error(&error);
        return false;
    }

    // Sent as a message rather than a plain call: the reply's sender is the instance's
    // unique name, which the rest of the conversation needs.
    GDBusMessage* call =
        g_dbus_message_new_method_call(kBusName, kFactoryPath, kFactoryInterface, "CreateObject");
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
        m_bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCreateTimeoutMs, nullptr, nullptr, &error);
    g_object_unref(call);
    bool created = false;
    if (reply && !g_dbus_message_to_gerror(reply, &error)) {
        GVariant* body = g_dbus_message_get_body(reply);
        const char* sender = g_dbus_message_get_sender(reply);
        if (body && sender && g_variant_is_of_type(body, G_VARIANT_TYPE("(o)"))) {
            const gchar* path = nullptr;
            g_variant_get(body, "(&o)", &path);
            m_object = path;
            m_server = sender;
            created = true;
        }
    }
    if (!created) Log("CreateObject failed", error);
    g_clear_error(&error);
    if (reply) g_object_unref(reply);
    return created;
}

bool AutomationClient::Call(const char* interface, const char* method, GVariant* args,
                            const char* replyType, int timeoutMs) {
    if (!m_bus || m_object.empty()) {
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return false;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(m_bus, m_server.c_str(), m_object.c_str(), interface, method,
                                    args, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &error);
    if (!reply) {
        Log(method, error);
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

bool AutomationClient::SetVisible(bool visible) {
    return Call(
        "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", kApplicationInterface, "Visible", g_variant_new_boolean(visible)),
        "()", kCallTimeoutMs);
}

bool AutomationClient::HandleFiles(const std::vector<std::string>& files,
                                   const std::string& curDir) {
    GVariant* list = PathList(files);
    if (!list || !IsUtf8(curDir)) {
        if (list) g_variant_unref(g_variant_ref_sink(list));
        return false;
    }
    return Call(kApplicationInterface, "HandleFiles", g_variant_new("(@ass)", list, curDir.c_str()),
                "(b)", kHandOverTimeoutMs);
}

bool AutomationClient::AddToFile(const std::vector<std::string>& files,
                                 const std::string& vnxFileName, const std::string& curDir) {
    GVariant* list = PathList(files);
    if (!list || !IsUtf8(vnxFileName) || !IsUtf8(curDir)) {
        if (list) g_variant_unref(g_variant_ref_sink(list));
        return false;
    }
    return Call(kApplicationInterface, "AddToFile",
                g_variant_new("(@asss)", list, vnxFileName.c_str(), curDir.c_str()), "(b)",
                kHandOverTimeoutMs);
}

bool AutomationClient::Release() {
    const bool released = Call(kObjectInterface, "Release", nullptr, "()", kCallTimeoutMs);
    m_object.clear();
    return released;
}

}  // namespace shellext
