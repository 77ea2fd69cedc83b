// The daemon's own system-bus connection (see SystemBus.h).
#include "tools/serviced/SystemBus.h"

namespace TrovServiced {

GDBusConnection* OpenSystemBus(const std::string& busAddress, std::string& error) {
    GError* err = nullptr;
    // Without a configured address, GLib looks up the system bus address. Copying the configured
    // one means both cases end with the same g_free.
    gchar* address = busAddress.empty()
                         ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err)
                         : g_strdup(busAddress.c_str());
    GDBusConnection* bus = nullptr;
    if (address != nullptr) {
        // Connects as an authenticating client to a message bus, so the connection is registered
        // on the bus before it is returned.
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        g_free(address);
    }
    if (bus == nullptr) {
        // The GError's message is copied into error before the GError is freed.
        error = std::string("the system bus cannot be reached: ") +
                (err != nullptr ? err->message : "no address");
        if (err != nullptr)
            g_error_free(err);
        return nullptr;
    }
    // Losing the bus then does not end the daemon's process.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// A null connection is ignored; otherwise the connection is closed and the caller's reference is
// dropped.
void CloseSystemBus(GDBusConnection* bus) {
    if (bus == nullptr)
        return;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace TrovServiced
