// Host routes through NetworkManager's applied connection (see NmRoutes.h).
#include "tools/serviced/NmRoutes.h"

#include <gio/gio.h>

#include <cstring>

#include "tools/serviced/SystemBus.h"

namespace TrovServiced {

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManager = "/org/freedesktop/NetworkManager";
constexpr const char* kIfManager = "org.freedesktop.NetworkManager";
constexpr const char* kIfDevice = "org.freedesktop.NetworkManager.Device";

// Turns a failed call into an NmAnswer by the D-Bus remote error name. Permission names give
// NotAuthorized, a service without an owner gives ServiceMissing, an unknown or inactive device
// gives NoDevice, and anything else gives Failed. Takes ownership of err and frees it. A null err
// gives the text "no answer" and Failed.
NmAnswer FromError(GError* err, const std::string& what) {
    NmAnswer a;
    gchar* remote = err != nullptr ? g_dbus_error_get_remote_error(err) : nullptr;
    const std::string name = remote != nullptr ? remote : "";
    g_free(remote);
    // The name was read before this step because stripping removes it from the message. What is
    // left is the service's own message for the text.
    if (err != nullptr)
        g_dbus_error_strip_remote_error(err);
    a.text = what + ": " + (err != nullptr ? err->message : "no answer");
    if (name == "org.freedesktop.NetworkManager.PermissionDenied" ||
        name == "org.freedesktop.DBus.Error.AccessDenied" || name.ends_with(".PermissionDenied"))
        a.kind = NmAnswer::Kind::NotAuthorized;
    else if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
             name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        a.kind = NmAnswer::Kind::ServiceMissing;
    else if (name == "org.freedesktop.NetworkManager.UnknownDevice" ||
             name == "org.freedesktop.NetworkManager.Device.NotActive")
        a.kind = NmAnswer::Kind::NoDevice;
    else
        a.kind = NmAnswer::Kind::Failed;
    if (err != nullptr)
        g_error_free(err);
    return a;
}

// The "route-data" entries of an ipv4 settings group (a{sv}).
void ReadRouteData(GVariant* ipv4, std::vector<NmRoute>& out) {
    GVariant* data = g_variant_lookup_value(ipv4, "route-data", G_VARIANT_TYPE("aa{sv}"));
    if (data == nullptr)
        return;
    GVariantIter it;
    g_variant_iter_init(&it, data);
    while (GVariant* route = g_variant_iter_next_value(&it)) {
        NmRoute r;
        const gchar* s = nullptr;
        // A route without a "prefix" key keeps 32, so it reads as a host route. A missing dest or
        // next-hop leaves that field empty.
        guint32 prefix = 32;
        if (g_variant_lookup(route, "dest", "&s", &s))
            r.dest = s;
        if (g_variant_lookup(route, "prefix", "u", &prefix))
            r.prefix = prefix;
        if (g_variant_lookup(route, "next-hop", "&s", &s))
            r.nextHop = s;
        out.push_back(r);
        // The "&s" strings point into the route variant, so they are copied into the NmRoute
        // before this unref releases the reference taken by iter_next_value.
        g_variant_unref(route);
    }
    g_variant_unref(data);
}

}  // namespace

// Holds the bus connection that every call uses. The destructor of CNmRoutes closes it.
struct CNmRoutes::Impl {
    GDBusConnection* bus = nullptr;

    // One synchronous call limited to kCallLimitMs. On a reply, answer becomes Ok with empty text
    // and the caller owns the reply. On failure it returns nullptr and FromError fills answer. A
    // null replyType means the reply's type is not checked.
    GVariant* Call(const std::string& object, const char* iface, const char* method, GVariant* args,
                   const char* replyType, NmAnswer& answer) {
        GError* err = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, kService, object.c_str(), iface, method, args,
                                        replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &err);
        answer = reply == nullptr ? FromError(err, std::string(method) + " " + object)
                                  : NmAnswer{NmAnswer::Kind::Ok, {}};
        return reply;
    }

    // The device's applied connection (to be unreffed) and its version.
    GVariant* Applied(const std::string& interface, std::string& device, guint64& version,
                      NmAnswer& a) {
        // Two calls in order: the interface name is looked up to get the device object path, and
        // then that device's applied connection is read. The device path and version go back to
        // the caller, and AddRoute passes the version to Reapply.
        GVariant* reply = Call(kManager, kIfManager, "GetDeviceByIpIface",
                               g_variant_new("(s)", interface.c_str()), "(o)", a);
        if (reply == nullptr) {
            // A generic failure here is reported as NoDevice, so an interface name the service
            // does not know reads as a missing device. NotAuthorized and ServiceMissing keep their
            // kind.
            if (a.kind == NmAnswer::Kind::Failed)
                a.kind = NmAnswer::Kind::NoDevice;
            return nullptr;
        }
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        device = path;
        g_variant_unref(reply);
        reply = Call(device, kIfDevice, "GetAppliedConnection", g_variant_new("(u)", 0u),
                     "(a{sa{sv}}t)", a);
        if (reply == nullptr)
            return nullptr;
        GVariant* settings = nullptr;
        // The "@" form hands out the settings as a new reference, so they stay valid after the
        // reply is unreffed. The caller must unref them.
        g_variant_get(reply, "(@a{sa{sv}}t)", &settings, &version);
        g_variant_unref(reply);
        return settings;
    }
};

CNmRoutes::CNmRoutes(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CNmRoutes::~CNmRoutes() {
    CloseSystemBus(m_impl->bus);
}

// The bus is opened before anything else. On failure the result is nullptr and error holds
// OpenSystemBus's reason.
std::unique_ptr<CNmRoutes> CNmRoutes::Connect(const std::string& busAddress, std::string& error) {
    GDBusConnection* bus = OpenSystemBus(busAddress, error);
    if (bus == nullptr)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->bus = bus;
    return std::unique_ptr<CNmRoutes>(new CNmRoutes(std::move(impl)));
}

NmAnswer CNmRoutes::Routes(const std::string& interface, std::vector<NmRoute>& out) {
    // Cleared first, so any failure returns an empty list.
    out.clear();
    NmAnswer a;
    std::string device;
    guint64 version = 0;
    GVariant* settings = m_impl->Applied(interface, device, version, a);
    if (settings == nullptr)
        return a;
    // A connection without an ipv4 group gives an empty list with an Ok answer.
    if (GVariant* ipv4 = g_variant_lookup_value(settings, "ipv4", G_VARIANT_TYPE("a{sv}"))) {
        ReadRouteData(ipv4, out);
        g_variant_unref(ipv4);
    }
    g_variant_unref(settings);
    return a;
}

// Rebuilds the whole applied settings. Every group except ipv4 is copied unchanged, ipv4 is
// rebuilt with the new route, and the result is sent with Reapply together with the version read
// by Applied.
NmAnswer CNmRoutes::AddRoute(const std::string& interface, const NmRoute& route) {
    NmAnswer a;
    std::string device;
    guint64 version = 0;
    GVariant* settings = m_impl->Applied(interface, device, version, a);
    if (settings == nullptr)
        return a;
    // The same settings, with the ipv4 group's routes as route-data plus the new one.
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    bool haveIpv4 = false;
    GVariantIter groups;
    g_variant_iter_init(&groups, settings);
    const gchar* group = nullptr;
    GVariant* values = nullptr;
    auto addIpv4 = [&](GVariant* old) {
        std::vector<NmRoute> routes;
        if (old != nullptr)
            ReadRouteData(old, routes);
        routes.push_back(route);
        GVariantBuilder g;
        g_variant_builder_init(&g, G_VARIANT_TYPE("a{sv}"));
        if (old != nullptr) {
            GVariantIter it;
            g_variant_iter_init(&it, old);
            const gchar* key = nullptr;
            GVariant* v = nullptr;
            while (g_variant_iter_next(&it, "{&sv}", &key, &v)) {
                if (std::strcmp(key, "route-data") != 0 && std::strcmp(key, "routes") != 0)
                    g_variant_builder_add(&g, "{sv}", key, v);
                g_variant_unref(v);
            }
        } else {
            // With no ipv4 group in the connection, the new group holds method "auto" and the
            // single route.
            g_variant_builder_add(&g, "{sv}", "method", g_variant_new_string("auto"));
        }
        GVariantBuilder data;
        g_variant_builder_init(&data, G_VARIANT_TYPE("aa{sv}"));
        for (const NmRoute& r : routes) {
            GVariantBuilder one;
            g_variant_builder_init(&one, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&one, "{sv}", "dest", g_variant_new_string(r.dest.c_str()));
            g_variant_builder_add(&one, "{sv}", "prefix", g_variant_new_uint32(r.prefix));
            // An empty next-hop is left out, which makes the route direct on the device.
            if (!r.nextHop.empty())
                g_variant_builder_add(&one, "{sv}", "next-hop",
                                      g_variant_new_string(r.nextHop.c_str()));
            g_variant_builder_add_value(&data, g_variant_builder_end(&one));
        }
        g_variant_builder_add(&g, "{sv}", "route-data", g_variant_builder_end(&data));
        g_variant_builder_add(&all, "{s@a{sv}}", "ipv4", g_variant_builder_end(&g));
    };
    // Each value is a new reference. The builder keeps its own reference, so the value is unreffed
    // after it is added.
    while (g_variant_iter_next(&groups, "{&s@a{sv}}", &group, &values)) {
        if (std::strcmp(group, "ipv4") == 0) {
            addIpv4(values);
            haveIpv4 = true;
        } else {
            g_variant_builder_add(&all, "{s@a{sv}}", group, values);
        }
        g_variant_unref(values);
    }
    // Runs after the loop, so an ipv4 group is created only when the connection had none.
    if (!haveIpv4)
        addIpv4(nullptr);
    g_variant_unref(settings);
    // The arguments are the rebuilt settings, the version from Applied and flags 0. No reply type
    // is given, and only the answer matters.
    GVariant* reply = m_impl->Call(
        device, kIfDevice, "Reapply",
        g_variant_new("(@a{sa{sv}}tu)", g_variant_builder_end(&all), version, 0u), nullptr, a);
    if (reply != nullptr)
        g_variant_unref(reply);
    return a;
}

}  // namespace TrovServiced
