// udisks2 over D-Bus with GDBus (see UDisksClient.h).
#include "tools/serviced/UDisksClient.h"

#include <gio/gio.h>

#include <cstring>

#include "tools/serviced/SystemBus.h"

namespace TrovServiced {

namespace {

// Well-known bus name and manager object of udisks2; the Block and Filesystem interfaces are
// reached on the object paths that ResolveDevice returns.
constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kIfManager = "org.freedesktop.UDisks2.Manager";
constexpr const char* kIfBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kIfFilesystem = "org.freedesktop.UDisks2.Filesystem";

// The kind of a failed call, from the D-Bus error's name.
UDisksAnswer FromError(GError* err, const std::string& what) {
    // Starts as Failed, so any D-Bus error name not matched below stays a plain failure.
    UDisksAnswer a;
    // err may be null when a call failed without reporting an error; then name stays empty and the
    // text says "no answer". The remote name is read before stripping, because stripping removes
    // the encoded name from the message.
    gchar* remote = err != nullptr ? g_dbus_error_get_remote_error(err) : nullptr;
    const std::string name = remote != nullptr ? remote : "";
    g_free(remote);
    if (err != nullptr)
        g_dbus_error_strip_remote_error(err);
    // The stripped message is the service's own wording, prefixed with what was attempted, as in
    // "Mount <object path>: <message>".
    a.text = what + ": " + (err != nullptr ? err->message : "no answer");
    // A prefix match, so any NotAuthorized variant the service sends, with a suffix or without,
    // counts as not authorized.
    if (name.starts_with("org.freedesktop.UDisks2.Error.NotAuthorized"))
        a.kind = UDisksAnswer::Kind::NotAuthorized;
    else if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
             name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        a.kind = UDisksAnswer::Kind::ServiceMissing;
    else if (name == "org.freedesktop.UDisks2.Error.DeviceBusy")
        a.kind = UDisksAnswer::Kind::Busy;
    else if (name == "org.freedesktop.DBus.Error.UnknownObject" ||
             name == "org.freedesktop.DBus.Error.UnknownMethod" ||
             name == "org.freedesktop.DBus.Error.UnknownInterface")
        a.kind = UDisksAnswer::Kind::NoSuchDevice;
    else
        a.kind = UDisksAnswer::Kind::Failed;
    // FromError takes ownership of err and frees it; callers must not touch err afterwards.
    if (err != nullptr)
        g_error_free(err);
    return a;
}

UDisksAnswer Ok() {
    return {UDisksAnswer::Kind::Ok, {}};
}

// An empty a{sv} dictionary for the options argument the udisks2 methods take; it is a floating
// reference that the enclosing g_variant_new with "@" consumes.
GVariant* NoOptions() {
    return g_variant_new("a{sv}", nullptr);
}

}  // namespace

// Holds the bus connection owned by CUDisksClient and the two helpers every public method goes
// through.
struct CUDisksClient::Impl {
    GDBusConnection* bus = nullptr;

    // Calls a method; the reply (to be unreffed) or nullptr with the answer filled.
    GVariant* Call(const std::string& object, const char* iface, const char* method, GVariant* args,
                   const char* replyType, int limitMs, UDisksAnswer& answer) {
        GError* err = nullptr;
        // Blocks up to limitMs; args is a floating variant consumed by the call. When replyType is
        // given, GDBus turns a reply of another type into an error, so the g_variant_get formats
        // in the callers match.
        GVariant* reply =
            g_dbus_connection_call_sync(bus, kService, object.c_str(), iface, method, args,
                                        replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, limitMs, nullptr, &err);
        // answer is always overwritten, so the caller's value before the call does not matter.
        if (reply == nullptr)
            answer = FromError(err, std::string(method) + " " + object);
        else
            answer = Ok();
        return reply;
    }

    // One property; nullptr with the answer filled when it cannot be read.
    GVariant* Property(const std::string& object, const char* iface, const char* name,
                       UDisksAnswer& answer) {
        // Properties.Get wraps the value in a variant: the "(v)" reply is unboxed and only the
        // inner value, owned by the caller, is returned.
        GVariant* reply = Call(object, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", iface, name), "(v)", kCallLimitMs, answer);
        if (reply == nullptr)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
};

// Private: only Connect builds a client, so m_impl and its bus are never null in the destructor.
CUDisksClient::CUDisksClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CUDisksClient::~CUDisksClient() {
    CloseSystemBus(m_impl->bus);
}

std::unique_ptr<CUDisksClient> CUDisksClient::Connect(const std::string& busAddress,
                                                      std::string& error) {
    // On failure OpenSystemBus has already filled error, which Connect passes on unchanged.
    GDBusConnection* bus = OpenSystemBus(busAddress, error);
    if (bus == nullptr)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->bus = bus;
    return std::unique_ptr<CUDisksClient>(new CUDisksClient(std::move(impl)));
}

UDisksAnswer CUDisksClient::BlockObject(const std::string& devicePath, std::string& objectPath) {
    GVariantBuilder spec;
    g_variant_builder_init(&spec, G_VARIANT_TYPE("a{sv}"));
    // ResolveDevice takes a spec dictionary; here it holds only "path" with the device node.
    g_variant_builder_add(&spec, "{sv}", "path", g_variant_new_string(devicePath.c_str()));
    UDisksAnswer a;
    GVariant* reply =
        m_impl->Call(kManager, kIfManager, "ResolveDevice",
                     g_variant_new("(@a{sv}@a{sv})", g_variant_builder_end(&spec), NoOptions()),
                     "(ao)", kCallLimitMs, a);
    if (reply == nullptr)
        return a;
    GVariantIter* it = nullptr;
    // The reply is a list of object paths; only the first is used, and an empty list ends as
    // NoSuchDevice below.
    g_variant_get(reply, "(ao)", &it);
    const gchar* path = nullptr;
    objectPath.clear();
    // "&o" borrows a string inside reply, so it is copied into objectPath before the reply is
    // unreffed.
    if (g_variant_iter_next(it, "&o", &path))
        objectPath = path;
    g_variant_iter_free(it);
    g_variant_unref(reply);
    if (objectPath.empty())
        return {UDisksAnswer::Kind::NoSuchDevice, "the disk service does not know " + devicePath};
    return Ok();
}

UDisksAnswer CUDisksClient::MountPoints(const std::string& objectPath,
                                        std::vector<std::string>& out) {
    out.clear();
    UDisksAnswer a;
    GVariant* v = m_impl->Property(objectPath, kIfFilesystem, "MountPoints", a);
    if (v == nullptr)
        return a.kind == UDisksAnswer::Kind::Failed ? Ok() : a;  // no file system: no mounts
    GVariantIter it;
    g_variant_iter_init(&it, v);
    while (GVariant* p = g_variant_iter_next_value(&it)) {
        gsize len = 0;
        // Each mount point is a byte array: "/media/x" followed by a NUL, 9 bytes, becomes
        // "/media/x" once the trailing NULs are dropped, and an all-NUL entry is skipped.
        const char* bytes = static_cast<const char*>(g_variant_get_fixed_array(p, &len, 1));
        std::string point(bytes != nullptr ? bytes : "", len);
        while (!point.empty() && point.back() == '\0')
            point.pop_back();  // a byte string with its terminator
        if (!point.empty())
            out.push_back(point);
        g_variant_unref(p);
    }
    g_variant_unref(v);
    return Ok();
}

UDisksAnswer CUDisksClient::Mount(const std::string& objectPath, const std::string& options,
                                  std::string& mountPoint) {
    std::vector<std::string> points;
    // Asks first so a file system that is mounted already is not mounted twice; its first point is
    // returned without calling Mount.
    UDisksAnswer a = MountPoints(objectPath, points);
    if (!a.ok())
        return a;
    if (!points.empty()) {
        mountPoint = points.front();
        return Ok();
    }
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    // Without options the dictionary stays empty and the service applies its own defaults.
    if (!options.empty())
        g_variant_builder_add(&opts, "{sv}", "options", g_variant_new_string(options.c_str()));
    GVariant* reply = m_impl->Call(objectPath, kIfFilesystem, "Mount",
                                   g_variant_new("(@a{sv})", g_variant_builder_end(&opts)), "(s)",
                                   kCallLimitMs, a);
    if (reply == nullptr)
        return a;
    const gchar* point = nullptr;
    // "&s" borrows from reply, so mountPoint is copied before the unref.
    g_variant_get(reply, "(&s)", &point);
    mountPoint = point != nullptr ? point : "";
    g_variant_unref(reply);
    return Ok();
}

UDisksAnswer CUDisksClient::Unmount(const std::string& objectPath) {
    UDisksAnswer a;
    GVariant* reply =
        m_impl->Call(objectPath, kIfFilesystem, "Unmount", g_variant_new("(@a{sv})", NoOptions()),
                     nullptr, kCallLimitMs, a);
    if (reply != nullptr)
        g_variant_unref(reply);
    return a;
}

UDisksAnswer CUDisksClient::Format(const std::string& objectPath, const std::string& type,
                                   const std::string& label) {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    // The label is sent even when empty.
    g_variant_builder_add(&opts, "{sv}", "label", g_variant_new_string(label.c_str()));
    g_variant_builder_add(&opts, "{sv}", "update-partition-type", g_variant_new_boolean(TRUE));
    UDisksAnswer a;
    GVariant* reply =
        m_impl->Call(objectPath, kIfBlock, "Format",
                     g_variant_new("(s@a{sv})", type.c_str(), g_variant_builder_end(&opts)),
                     nullptr, kFormatLimitMs, a);
    if (reply != nullptr)
        g_variant_unref(reply);
    return a;
}

UDisksAnswer CUDisksClient::Check(const std::string& objectPath, bool& consistent) {
    UDisksAnswer a;
    GVariant* reply =
        m_impl->Call(objectPath, kIfFilesystem, "Check", g_variant_new("(@a{sv})", NoOptions()),
                     "(b)", kFormatLimitMs, a);
    if (reply == nullptr)
        return a;
    gboolean good = FALSE;
    g_variant_get(reply, "(b)", &good);
    consistent = good != FALSE;
    g_variant_unref(reply);
    return Ok();
}

}  // namespace TrovServiced
