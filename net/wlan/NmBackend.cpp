// CNmBackend: the Wi-Fi functions over the network manager daemon (libnm). Every call takes
// the object's lock, makes the object's event context the thread's default, brings the
// library's cache up to date with one round trip, and runs the context (blocking in poll)
// until its answer or its deadline. Pass phrases go to the daemon only; nothing here logs one.
#include "net/wlan/NmBackend.h"

#include <NetworkManager.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "util/log/Logger.h"

namespace TrovNet {

namespace {

using Clock = std::chrono::steady_clock;

// The daemon's well-known bus name. Refresh also uses it as the interface name when it reads the
// daemon's own "Version" property on its root object path, a cheap request whose only purpose is
// the round trip.
constexpr const char* kNmName = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
// The default limit for Refresh and for every Await below. kAnswerLimitMs is used only by
// ServiceRunning, kDisconnectSettleMs only by Disconnect's final wait, and kCloseLimitMs only by
// ~Impl.
constexpr int kCallLimitMs = 25000;            // one request to the daemon
constexpr int kAnswerLimitMs = 2000;           // "does the daemon answer"
constexpr int64_t kDisconnectSettleMs = 5000;  // the device leaving its connection
constexpr int64_t kCloseLimitMs = 5000;        // the library letting go of the context

// Deadlines use the steady clock, so a change of the wall clock while waiting neither shortens nor
// lengthens a limit.
Clock::time_point DeadlineIn(int64_t ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Returning G_SOURCE_REMOVE makes the timer fire once. Its only task is to make the blocking
// iteration in IterateUntil return by the deadline.
gboolean StopTimer(gpointer) {
    return G_SOURCE_REMOVE;
}

// Runs one blocking iteration of ctx that returns at the latest at the deadline. False when
// the deadline has passed.
bool IterateUntil(GMainContext* ctx, Clock::time_point deadline) {
    // The remaining time is truncated to whole milliseconds. For example, 1.9 ms left gives a 1 ms
    // timer, and 0.4 ms left gives 0, which counts as a passed deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;
    // A fresh timer is attached for each iteration. Destroying it afterwards keeps a timer that
    // did not fire, because another source woke the iteration, from firing in a later iteration.
    GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(timer, StopTimer, nullptr, nullptr);
    g_source_attach(timer, ctx);
    // With TRUE this blocks until some source on ctx dispatches: a bus message, an async callback
    // or the timer.
    g_main_context_iteration(ctx, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return true;
}

// Runs ctx until done is set or the deadline passes.
bool RunUntil(GMainContext* ctx, const bool& done, Clock::time_point deadline) {
    // When done is already set, this returns true without iterating, even with a passed deadline.
    // When the deadline passes first, it returns false.
    while (!done)
        if (!IterateUntil(ctx, deadline))
            return done;
    return true;
}

// One pending asynchronous call: its result and whether it has come.
struct AsyncCall {
    // The async result, once stored, is released by the destructor. Because the AsyncCall lives on
    // the caller's stack, its callback must have run before the object goes away; Await ensures
    // this.
    bool done = false;
    GAsyncResult* result = nullptr;
    ~AsyncCall() {
        if (result != nullptr)
            g_object_unref(result);
    }
    static void Finished(GObject*, GAsyncResult* res, gpointer self) {
        auto* call = static_cast<AsyncCall*>(self);
        // The result handed to a GIO callback is only lent for the callback's duration. The extra
        // reference keeps it alive for the _finish call made after Finished returns.
        call->result = G_ASYNC_RESULT(g_object_ref(res));
        call->done = true;
    }
};

// Waits for an asynchronous call; on time-out cancels it and still waits for its callback,
// so that no callback outlives the AsyncCall.
bool Await(GMainContext* ctx, AsyncCall& call, GCancellable* cancel, int64_t limitMs) {
    // After a time-out, the call is cancelled and ctx is iterated with no deadline until the
    // callback arrives, because GIO still calls back after a cancel. False tells callers to skip
    // the _finish call; the unused result is freed with the AsyncCall. The caller keeps ownership
    // of cancel.
    if (RunUntil(ctx, call.done, DeadlineIn(limitMs)))
        return true;
    g_cancellable_cancel(cancel);
    while (!call.done)
        g_main_context_iteration(ctx, TRUE);
    return false;
}

// When Await ran out of time, no _finish call was made and error stays null, so the log text reads
// "time limit".
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    const char* text() const { return error != nullptr ? error->message : "time limit"; }
};

// The library's error domains are matched by their names: its error-domain functions are
// declared without C linkage in its headers.
bool ErrorIs(const GError* error, const char* domain, int code) {
    // g_quark_try_string returns 0 for a domain name that was never registered. No GError has
    // domain 0, so an unknown domain never matches.
    return error != nullptr && error->domain == g_quark_try_string(domain) && error->code == code;
}

// The same failure can reach the caller as a plain remote D-Bus error carrying only the error's
// name, so Connect and Disconnect test both forms. g_dbus_error_get_remote_error gives null for
// errors that did not come over the bus.
bool RemoteErrorIs(const GError* error, const char* name) {
    if (error == nullptr)
        return false;
    gchar* remote = g_dbus_error_get_remote_error(error);
    bool same = remote != nullptr && g_strcmp0(remote, name) == 0;
    g_free(remote);
    return same;
}

// An SSID is a byte string that may hold zero bytes, so the explicit length is used. A null
// GBytes, as for a hidden access point, gives an empty string.
std::string BytesOf(GBytes* bytes) {
    if (bytes == nullptr)
        return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data != nullptr ? data : "", size);
}

// Profiles without a wireless setting, such as wired or VPN profiles, give an empty string, which
// Scan never matches because it skips empty SSIDs.
std::string SsidOfProfile(NMConnection* connection) {
    NMSettingWireless* wifi = nm_connection_get_setting_wireless(connection);
    return wifi != nullptr ? BytesOf(nm_setting_wireless_get_ssid(wifi)) : std::string();
}

// Holds one reference to a library object for as long as a call uses it, so that a cache
// update while waiting cannot free it under the caller.
class ObjectRef {
public:
    // Each ObjectRef holds exactly one reference and drops it exactly once. Copying and assigning
    // are deleted, and a move leaves the source empty. A null pointer stays null.
    explicit ObjectRef(gpointer object)
        : m_object(object != nullptr ? g_object_ref(object) : nullptr) {}
    ObjectRef(ObjectRef&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ObjectRef& operator=(ObjectRef&&) = delete;
    ~ObjectRef() {
        if (m_object != nullptr)
            g_object_unref(m_object);
    }
    // The cast is unchecked. The caller must know the object's type, as Connect does with the
    // device it found through FindWifi.
    template <typename T>
    T* as() const {
        return static_cast<T*>(m_object);
    }

private:
    gpointer m_object;
};

}  // namespace

// The mutex serialises every public call, because ctx, the bus and the client's cache are used by
// one thread at a time. The client was created while ctx was the thread's default context, so its
// cache updates happen only while ctx is being iterated.
struct CNmBackend::Impl {
    std::mutex mutex;
    GMainContext* ctx = nullptr;
    GDBusConnection* bus = nullptr;
    NMClient* client = nullptr;

    // Makes ctx the calling thread's default context for one call.
    struct Scope {
        // Push and pop happen on the same thread, in construction and destruction order. GIO
        // delivers the completion of an async call started under the scope on ctx, which the waits
        // here iterate.
        explicit Scope(GMainContext* c) : ctx(c) { g_main_context_push_thread_default(ctx); }
        ~Scope() { g_main_context_pop_thread_default(ctx); }
        GMainContext* ctx;
    };

    // One round trip to the daemon, then every change announced before it is applied to
    // the cache. False when the daemon does not answer.
    bool Refresh(int timeoutMs = kCallLimitMs) {
        // The synchronous call does not iterate ctx. The non-blocking drain afterwards dispatches
        // whatever the library queued on ctx in the meantime. The drain runs even when the call
        // fails.
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, kNmName, kNmPath, "org.freedesktop.DBus.Properties",
                                        "Get", g_variant_new("(ss)", kNmName, "Version"), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
        // FALSE never blocks, so the loop ends as soon as no source on ctx is ready.
        while (g_main_context_iteration(ctx, FALSE)) {
        }
        if (reply == nullptr) {
            g_clear_error(&error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    // Returns a pointer owned by the client's cache. Callers that wait afterwards (Connect,
    // Disconnect) wrap it in an ObjectRef first.
    NMDeviceWifi* FindWifi(const WlanGuid& guid) {
        const std::string name = WlanNameFromGuid(guid);
        const GPtrArray* devices = nm_client_get_devices(client);
        for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
            auto* device = NM_DEVICE(devices->pdata[i]);
            if (NM_IS_DEVICE_WIFI(device) && name == nm_device_get_iface(device))
                return NM_DEVICE_WIFI(device);
        }
        return nullptr;
    }

    // Matches the profile's id, not its SSID. The profiles BuildProfile makes use the SSID as
    // their id. Several profiles may share an id, and all of them are returned, each with its own
    // reference.
    std::vector<ObjectRef> ProfilesNamed(const std::string& name) {
        std::vector<ObjectRef> found;
        const GPtrArray* all = nm_client_get_connections(client);
        for (guint i = 0; all != nullptr && i < all->len; ++i) {
            auto* remote = NM_REMOTE_CONNECTION(all->pdata[i]);
            const char* id = nm_connection_get_id(NM_CONNECTION(remote));
            if (id != nullptr && name == id)
                found.emplace_back(remote);
        }
        return found;
    }

    // The short-circuit calls the _finish function only after the callback has come. The result is
    // false on a time-out or on the daemon's refusal.
    bool DeleteOne(NMRemoteConnection* remote) {
        AsyncCall call;
        GCancellable* cancel = g_cancellable_new();
        nm_remote_connection_delete_async(remote, cancel, AsyncCall::Finished, &call);
        ErrorHolder err;
        bool ok = Await(ctx, call, cancel, kCallLimitMs) &&
                  nm_remote_connection_delete_finish(remote, call.result, &err.error);
        g_object_unref(cancel);
        if (!ok)
            TROV_LOG_ERROR("deleting a Wi-Fi profile failed: %s", err.text());
        return ok;
    }

    // Teardown order matters: the client goes first while ctx is pushed, then the bus is closed,
    // and then ctx is drained and dropped. If the watcher is still alive after the limit, its weak
    // reference is removed so that the callback cannot later write to the destroyed local flag.
    ~Impl() {
        if (client != nullptr) {
            Scope scope(ctx);
            // The library keeps sources on the context until this watcher is gone.
            bool released = false;
            GObject* watcher = nm_client_get_context_busy_watcher(client);
            auto gone = [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; };
            g_object_weak_ref(watcher, gone, &released);
            g_object_unref(client);
            if (!RunUntil(ctx, released, DeadlineIn(kCloseLimitMs))) {
                g_object_weak_unref(watcher, gone, &released);
                TROV_LOG_ERROR("the network manager client did not let go of its context");
            }
        }
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (ctx != nullptr) {
            while (g_main_context_iteration(ctx, FALSE)) {
            }
            g_main_context_unref(ctx);
        }
    }
};

// Open is the path that builds a filled Impl and hands it over here.
CNmBackend::CNmBackend(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CNmBackend::~CNmBackend() = default;

namespace {

// A private connection to the bus at address (empty: the system bus). nullptr on failure.
GDBusConnection* ConnectBus(const std::string& address) {
    // An empty address means the system bus address is looked up; any other address is used as
    // given. The flags make this private connection authenticate and register with the bus daemon,
    // so that it gets a name and can take part in name watching and signals.
    GError* error = nullptr;
    gchar* resolved = address.empty()
                          ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
                          : g_strdup(address.c_str());
    GDBusConnection* bus = nullptr;
    if (resolved != nullptr) {
        bus = g_dbus_connection_new_for_address_sync(
            resolved,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(resolved);
    }
    if (bus == nullptr) {
        TROV_LOG_ERROR("cannot reach the system bus: %s", error != nullptr ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    // Keeps the loss of this connection from ending the process.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

}  // namespace

// Any failure returns nullptr, and ~Impl then releases what was already made, for example the bus
// when the client failed. The scope is declared after impl, so it is popped before impl is
// destroyed. The client is built while ctx is the thread's default context, which ties its cache
// updates to ctx.
std::unique_ptr<CNmBackend> CNmBackend::Open(const std::string& busAddress) {
    auto impl = std::make_unique<Impl>();
    impl->ctx = g_main_context_new();
    Impl::Scope scope(impl->ctx);
    impl->bus = ConnectBus(busAddress);
    if (impl->bus == nullptr)
        return nullptr;
    GError* error = nullptr;
    impl->client = static_cast<NMClient*>(g_initable_new(
        NM_TYPE_CLIENT, nullptr, &error, NM_CLIENT_DBUS_CONNECTION, impl->bus, nullptr));
    if (impl->client == nullptr) {
        TROV_LOG_ERROR("network manager client: %s", error != nullptr ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    return std::unique_ptr<CNmBackend>(new CNmBackend(std::move(impl)));
}

// Needs no CNmBackend: it uses its own context and bus connection and waits until the daemon's
// name has an owner. The watcher calls back at once when the name is already owned. The result is
// false when the bus cannot be reached or the limit passes.
bool CNmBackend::WaitForService(const std::string& busAddress, int64_t limitMs) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    bool owned = false;
    GDBusConnection* bus = ConnectBus(busAddress);
    if (bus != nullptr) {
        auto appeared = [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
            *static_cast<bool*>(flag) = true;
        };
        guint watch = g_bus_watch_name_on_connection(bus, kNmName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     appeared, nullptr, &owned, nullptr);
        RunUntil(ctx, owned, DeadlineIn(limitMs));
        g_bus_unwatch_name(watch);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    // Dispatches whatever is still queued on ctx, such as the unwatch's cleanup, before ctx is
    // popped and dropped.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return owned;
}

// Uses the short answer limit, so a hung daemon is reported after 2 seconds instead of the
// 25-second call limit.
bool CNmBackend::ServiceRunning() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Scope scope(m_impl->ctx);
    return m_impl->Refresh(kAnswerLimitMs);
}

// out is cleared only after Refresh succeeds, so on failure it is left as passed in. Only the
// ACTIVATED state counts as connected; an interface still activating is reported as not connected.
bool CNmBackend::ListInterfaces(std::vector<WlanInterface>& out) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Scope scope(m_impl->ctx);
    if (!m_impl->Refresh()) {
        TROV_LOG_ERROR("the network manager does not answer");
        return false;
    }
    out.clear();
    const GPtrArray* devices = nm_client_get_devices(m_impl->client);
    for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
        auto* device = NM_DEVICE(devices->pdata[i]);
        if (!NM_IS_DEVICE_WIFI(device) || nm_device_get_iface(device) == nullptr)
            continue;
        WlanInterface item;
        item.name = nm_device_get_iface(device);
        item.guid = WlanGuidFromName(item.name);
        item.connected = nm_device_get_state(device) == NM_DEVICE_STATE_ACTIVATED;
        out.push_back(std::move(item));
    }
    return true;
}

// Reads the access-point list the daemon already holds. No new scan is requested here.
bool CNmBackend::Scan(const WlanGuid& iface, std::vector<WlanNetwork>& out) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Scope scope(m_impl->ctx);
    NMDeviceWifi* wifi = m_impl->Refresh() ? m_impl->FindWifi(iface) : nullptr;
    if (wifi == nullptr) {
        TROV_LOG_ERROR("no Wi-Fi interface %s", WlanNameFromGuid(iface).c_str());
        return false;
    }
    // An access point counts as active only when the device is fully ACTIVATED.
    NMAccessPoint* activeAp = nm_device_get_state(NM_DEVICE(wifi)) == NM_DEVICE_STATE_ACTIVATED
                                  ? nm_device_wifi_get_active_access_point(wifi)
                                  : nullptr;
    const std::string activeSsid =
        activeAp != nullptr ? BytesOf(nm_access_point_get_ssid(activeAp)) : std::string();
    // The SSIDs of all stored profiles, gathered once so each access point needs only a lookup.
    std::vector<std::string> profiled;
    const GPtrArray* all = nm_client_get_connections(m_impl->client);
    for (guint i = 0; all != nullptr && i < all->len; ++i)
        profiled.push_back(SsidOfProfile(NM_CONNECTION(all->pdata[i])));

    // The map finds an SSID's entry, and order keeps the SSIDs in the order the daemon first lists
    // them, which is the order of out.
    std::map<std::string, WlanNetwork> bySsid;  // one entry per network, the strongest
    std::vector<std::string> order;
    const GPtrArray* aps = nm_device_wifi_get_access_points(wifi);
    for (guint i = 0; aps != nullptr && i < aps->len; ++i) {
        auto* ap = NM_ACCESS_POINT(aps->pdata[i]);
        WlanNetwork net;
        net.ssid = BytesOf(nm_access_point_get_ssid(ap));
        // The strength is clamped to 0..100, so any value above 100 reads as 100.
        net.quality = std::min<int>(nm_access_point_get_strength(ap), 100);
        // Matching by SSID marks every access point of the joined network. For example, two access
        // points both named "Home" are both marked connected.
        net.connected = activeAp != nullptr && (ap == activeAp || net.ssid == activeSsid);
        // Hidden access points (empty SSID) never get hasProfile, and all of them collapse into a
        // single "" entry.
        net.hasProfile = !net.ssid.empty() &&
                         std::find(profiled.begin(), profiled.end(), net.ssid) != profiled.end();
        // The first entry for an SSID keeps its flags, and later entries only raise the quality.
        // For example, "Cafe" at 40 and then at 70 yields one entry with quality 70.
        auto it = bySsid.find(net.ssid);
        if (it == bySsid.end()) {
            order.push_back(net.ssid);
            bySsid.emplace(net.ssid, net);
        } else if (net.quality > it->second.quality) {
            it->second.quality = net.quality;
        }
    }
    out.clear();
    for (const auto& ssid : order)
        out.push_back(bySsid[ssid]);
    return true;
}

namespace {

// The profile keywords as the daemon's settings; false for keywords it has no form for.
bool AddSecurity(NMConnection* connection, const WlanProfile& p) {
    // An open profile with encryption "none" or empty gets no security setting. Otherwise WPA2PSK
    // maps to proto "rsn" and WPAPSK to "wpa"; AES maps to cipher "ccmp" and TKIP to "tkip". For
    // example, WPA2PSK with AES gives wpa-psk, rsn and ccmp. Any other pair, such as "open" with
    // "AES", is refused.
    if (p.authentication == "open" && (p.encryption == "none" || p.encryption.empty()))
        return true;
    const char* proto = p.authentication == "WPA2PSK"  ? "rsn"
                        : p.authentication == "WPAPSK" ? "wpa"
                                                       : nullptr;
    const char* cipher = p.encryption == "AES" ? "ccmp" : p.encryption == "TKIP" ? "tkip" : nullptr;
    if (proto == nullptr || cipher == nullptr)
        return false;
    auto* sec = NM_SETTING_WIRELESS_SECURITY(nm_setting_wireless_security_new());
    // Secret flag "none": the daemon owns the pass phrase and keeps it in its own store
    // (readable by root only), so the connection also comes up without this program.
    g_object_set(sec, NM_SETTING_WIRELESS_SECURITY_KEY_MGMT, "wpa-psk",
                 NM_SETTING_WIRELESS_SECURITY_PSK, p.passphrase.c_str(),
                 NM_SETTING_WIRELESS_SECURITY_PSK_FLAGS, NM_SETTING_SECRET_FLAG_NONE, nullptr);
    nm_setting_wireless_security_add_proto(sec, proto);
    nm_setting_wireless_security_add_pairwise(sec, cipher);
    // The connection takes ownership of the setting, so the setting is not unreferenced here.
    nm_connection_add_setting(connection, NM_SETTING(sec));
    return true;
}

// The profile's id is the SSID, so ProfilesNamed finds it by SSID. It has a fresh UUID, connects
// automatically, uses infrastructure mode with a visible SSID, and gets IPv4 and IPv6 addresses
// automatically. The caller owns the result; nullptr means AddSecurity refused the keywords.
NMConnection* BuildProfile(const WlanProfile& p) {
    NMConnection* connection = nm_simple_connection_new();
    auto* con = nm_setting_connection_new();
    gchar* uuid = nm_utils_uuid_generate();
    g_object_set(con, NM_SETTING_CONNECTION_ID, p.ssid.c_str(), NM_SETTING_CONNECTION_UUID, uuid,
                 NM_SETTING_CONNECTION_TYPE, NM_SETTING_WIRELESS_SETTING_NAME,
                 NM_SETTING_CONNECTION_AUTOCONNECT, TRUE, nullptr);
    g_free(uuid);
    nm_connection_add_setting(connection, con);

    auto* wifi = nm_setting_wireless_new();
    // The SSID bytes are built from data and size, so zero bytes inside the SSID are kept.
    GBytes* ssid = g_bytes_new(p.ssid.data(), p.ssid.size());
    g_object_set(wifi, NM_SETTING_WIRELESS_SSID, ssid, NM_SETTING_WIRELESS_MODE,
                 NM_SETTING_WIRELESS_MODE_INFRA, NM_SETTING_WIRELESS_HIDDEN, FALSE, nullptr);
    g_bytes_unref(ssid);
    nm_connection_add_setting(connection, wifi);

    if (!AddSecurity(connection, p)) {
        g_object_unref(connection);
        return nullptr;
    }
    auto* ip4 = nm_setting_ip4_config_new();
    g_object_set(ip4, NM_SETTING_IP_CONFIG_METHOD, NM_SETTING_IP4_CONFIG_METHOD_AUTO, nullptr);
    nm_connection_add_setting(connection, ip4);
    auto* ip6 = nm_setting_ip6_config_new();
    g_object_set(ip6, NM_SETTING_IP_CONFIG_METHOD, NM_SETTING_IP6_CONFIG_METHOD_AUTO, nullptr);
    nm_connection_add_setting(connection, ip6);
    return connection;
}

}  // namespace

// Builds and verifies the profile locally before contacting the daemon. It then requires the
// interface to exist, deletes the old profiles of that name and adds the new one. The connection
// built here is released on every path.
bool CNmBackend::StoreProfile(const WlanGuid& iface, const WlanProfile& profile) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Scope scope(m_impl->ctx);
    NMConnection* connection = BuildProfile(profile);
    if (connection == nullptr) {
        TROV_LOG_ERROR("Wi-Fi profile %s: no settings for \"%s\"/\"%s\"", profile.ssid.c_str(),
                       profile.authentication.c_str(), profile.encryption.c_str());
        return false;
    }
    // The daemon's own checks; their messages are not logged, as they may quote a value.
    if (!nm_connection_verify(connection, nullptr) ||
        !nm_connection_verify_secrets(connection, nullptr)) {
        TROV_LOG_ERROR("Wi-Fi profile %s: settings refused (SSID or pass phrase form)",
                       profile.ssid.c_str());
        g_object_unref(connection);
        return false;
    }
    // Profiles are not bound to the interface, but a missing interface still fails the call before
    // anything is deleted.
    bool ok = m_impl->Refresh();
    if (ok && m_impl->FindWifi(iface) == nullptr) {
        TROV_LOG_ERROR("no Wi-Fi interface %s", WlanNameFromGuid(iface).c_str());
        ok = false;
    }
    // Overwrite: the profile of that name is replaced.
    if (ok)
        for (const ObjectRef& old : m_impl->ProfilesNamed(profile.ssid))
            ok = ok && m_impl->DeleteOne(old.as<NMRemoteConnection>());
    // Reached only when every old profile was deleted, because the ok chain above stops at the
    // first failed deletion. Profiles deleted before that failure stay deleted. The TRUE argument
    // asks the daemon to save the profile to disk.
    if (ok) {
        AsyncCall call;
        GCancellable* cancel = g_cancellable_new();
        nm_client_add_connection_async(m_impl->client, connection, TRUE, cancel,
                                       AsyncCall::Finished, &call);
        ErrorHolder err;
        NMRemoteConnection* added = nullptr;
        if (Await(m_impl->ctx, call, cancel, kCallLimitMs))
            added = nm_client_add_connection_finish(m_impl->client, call.result, &err.error);
        g_object_unref(cancel);
        ok = added != nullptr;
        // The reference returned by the _finish call is dropped, since only success is reported.
        if (added != nullptr)
            g_object_unref(added);
        else {
            // Only the error's name: its text may quote a setting of the profile.
            gchar* name = err.error != nullptr ? g_dbus_error_get_remote_error(err.error) : nullptr;
            TROV_LOG_ERROR(
                "storing Wi-Fi profile %s failed: %s", profile.ssid.c_str(),
                name != nullptr ? name : (err.error != nullptr ? "refused" : "time limit"));
            g_free(name);
        }
    }
    g_object_unref(connection);
    return ok;
}

// The deadline starts on entry, so time spent in Refresh and in the activation request counts
// against limitMs. When it has already passed, the state is checked once and the result is
// TimedOut unless that check settles it.
WlanConnectOutcome CNmBackend::Connect(const WlanGuid& iface, const std::string& name,
                                       int64_t limitMs) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Scope scope(m_impl->ctx);
    const auto deadline = DeadlineIn(limitMs);
    if (!m_impl->Refresh()) {
        TROV_LOG_ERROR("the network manager does not answer");
        return WlanConnectOutcome::Refused;
    }
    // Both the device and the profiles are held, because the waits below iterate ctx and a cache
    // update could otherwise free them.
    ObjectRef wifi(m_impl->FindWifi(iface));
    std::vector<ObjectRef> profiles = m_impl->ProfilesNamed(name);
    if (wifi.as<void>() == nullptr || profiles.empty()) {
        TROV_LOG_ERROR(
            "connect %s: %s", name.c_str(),
            wifi.as<void>() == nullptr ? "no such Wi-Fi interface" : "no profile of that name");
        return WlanConnectOutcome::Refused;
    }
    NMDevice* device = wifi.as<NMDevice>();

    AsyncCall call;
    GCancellable* cancel = g_cancellable_new();
    // When several profiles share the name, the first one is started. A null specific object
    // leaves the choice of access point to the daemon.
    nm_client_activate_connection_async(m_impl->client, profiles.front().as<NMConnection>(), device,
                                        nullptr, cancel, AsyncCall::Finished, &call);
    ErrorHolder err;
    NMActiveConnection* active = nullptr;
    if (Await(m_impl->ctx, call, cancel, kCallLimitMs))
        active = nm_client_activate_connection_finish(m_impl->client, call.result, &err.error);
    g_object_unref(cancel);
    if (active == nullptr) {
        TROV_LOG_ERROR("connect %s refused: %s", name.c_str(), err.text());
        // Both the library's error domain and the plain remote error name are tested, since the
        // refusal may arrive in either form.
        if (ErrorIs(err.error, "nm-manager-error-quark",
                    NM_MANAGER_ERROR_CONNECTION_NOT_AVAILABLE) ||
            RemoteErrorIs(err.error, "org.freedesktop.NetworkManager.ConnectionNotAvailable"))
            return WlanConnectOutcome::NotAvailable;
        if (ErrorIs(err.error, "nm-manager-error-quark", NM_MANAGER_ERROR_INVALID_ARGUMENTS) ||
            g_error_matches(err.error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS))
            return WlanConnectOutcome::InvalidArgument;
        return WlanConnectOutcome::Refused;
    }

    // Wait for the attempt's end, waking on every change the daemon announces.
    WlanConnectOutcome outcome = WlanConnectOutcome::TimedOut;
    // Every pass re-reads the cache after the previous iteration's changes. Success requires the
    // active connection to be ACTIVATED, to be the device's current connection, and the device to
    // be ACTIVATED. The device being up on another connection means OtherProfile. Deactivating
    // means Failed. If none of these holds by the deadline, the result stays TimedOut.
    for (;;) {
        NMActiveConnection* current = nm_device_get_active_connection(device);
        const bool deviceUp = nm_device_get_state(device) == NM_DEVICE_STATE_ACTIVATED;
        const NMActiveConnectionState state = nm_active_connection_get_state(active);
        if (state == NM_ACTIVE_CONNECTION_STATE_ACTIVATED && current == active && deviceUp) {
            const char* id = nm_active_connection_get_id(active);
            // Even at success, an active connection whose id is not name reports OtherProfile.
            outcome = id != nullptr && name == id ? WlanConnectOutcome::Connected
                                                  : WlanConnectOutcome::OtherProfile;
            break;
        }
        if (deviceUp && current != nullptr && current != active) {
            outcome = WlanConnectOutcome::OtherProfile;
            break;
        }
        if (state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATING ||
            state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATED) {
            outcome = WlanConnectOutcome::Failed;
            break;
        }
        if (!IterateUntil(m_impl->ctx, deadline))
            break;
    }
    // Drops the reference returned by nm_client_activate_connection_finish.
    g_object_unref(active);
    if (outcome != WlanConnectOutcome::Connected)
        TROV_LOG_ERROR("connect %s: no connection (outcome %d)", name.c_str(),
                       static_cast<int>(outcome));
    return outcome;
}

// An interface with no active connection returns true without sending a request. A NotActive
// refusal is also success, since the device went down meanwhile.
bool CNmBackend::Disconnect(const WlanGuid& iface) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Scope scope(m_impl->ctx);
    ObjectRef wifi(m_impl->Refresh() ? m_impl->FindWifi(iface) : nullptr);
    if (wifi.as<void>() == nullptr) {
        TROV_LOG_ERROR("no Wi-Fi interface %s", WlanNameFromGuid(iface).c_str());
        return false;
    }
    NMDevice* device = wifi.as<NMDevice>();
    if (nm_device_get_active_connection(device) == nullptr)
        return true;
    AsyncCall call;
    GCancellable* cancel = g_cancellable_new();
    nm_device_disconnect_async(device, cancel, AsyncCall::Finished, &call);
    ErrorHolder err;
    bool ok = Await(m_impl->ctx, call, cancel, kCallLimitMs) &&
              nm_device_disconnect_finish(device, call.result, &err.error);
    g_object_unref(cancel);
    if (!ok && (ErrorIs(err.error, "nm-device-error-quark", NM_DEVICE_ERROR_NOT_ACTIVE) ||
                RemoteErrorIs(err.error, "org.freedesktop.NetworkManager.Device.NotActive")))
        return true;  // it went down meanwhile
    if (!ok) {
        TROV_LOG_ERROR("disconnect %s failed: %s", WlanNameFromGuid(iface).c_str(), err.text());
        return false;
    }
    // The request is taken; the device leaves its connection shortly after.
    const auto deadline = DeadlineIn(kDisconnectSettleMs);
    while (nm_device_get_active_connection(device) != nullptr)
        if (!IterateUntil(m_impl->ctx, deadline))
            break;
    return true;
}

// Unlike StoreProfile, each matching profile is tried even after a failure, because ok comes last
// in the expression. The result is false when no profile has the name or any deletion failed.
bool CNmBackend::DeleteProfile(const WlanGuid& iface, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Impl::Scope scope(m_impl->ctx);
    (void)iface;  // profiles belong to the machine, not to one interface
    if (!m_impl->Refresh()) {
        TROV_LOG_ERROR("the network manager does not answer");
        return false;
    }
    std::vector<ObjectRef> profiles = m_impl->ProfilesNamed(name);
    if (profiles.empty()) {
        TROV_LOG_ERROR("no Wi-Fi profile %s to delete", name.c_str());
        return false;
    }
    bool ok = true;
    for (const ObjectRef& remote : profiles)
        ok = m_impl->DeleteOne(remote.as<NMRemoteConnection>()) && ok;
    return ok;
}

}  // namespace TrovNet
