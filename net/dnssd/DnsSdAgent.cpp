// The DNS-SD agent on libavahi-client: one threaded poll loop owns the client, the entry
// group of the announcement, the service browser and the resolvers; every callback runs on
// that loop's thread. The addresses found are kept under a lock of their own, so that other
// threads read them without touching the loop.
#include "net/dnssd/DnsSdAgent.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "util/log/Logger.h"

namespace TrovNet {

namespace {

// A DNS label holds 63 bytes; TXT strings are kept well below their 255.
constexpr size_t kServiceNameMax = 63;
// Once "id=" or "name=" is prefixed, a value cut to this length stays within a TXT string's 255
// bytes.
constexpr size_t kTxtValueMax = 200;
// Services followed at most (a flood of announcements costs no more than this).
constexpr size_t kMaxServices = 1024;

// Cuts UTF-8 text to at most max bytes, never inside a character.
std::string CutUtf8(const std::string& text, size_t max) {
    // The cut backs up while the first byte to be dropped is a UTF-8 continuation byte. Example:
    // "ab" followed by C3 A9, with max 3: byte 3 (A9) is a continuation, so end becomes 2 and the
    // result is "ab".
    if (text.size() <= max)
        return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// index stays -1 when no interface matched. net and mask let OnResolve test whether an address
// lies in the interface's own subnet.
struct InterfaceInfo {
    int index = -1;
    uint32_t net = 0, mask = 0;  // host byte order
};

// Returns the first non-loopback interface holding exactly this IPv4 address. Unparsable text, a
// getifaddrs failure or no match all give index -1.
InterfaceInfo FindInterface(const std::string& ipv4) {
    InterfaceInfo info;
    in_addr wanted{};
    if (inet_pton(AF_INET, ipv4.c_str(), &wanted) != 1)
        return info;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return info;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET ||
            (a->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (sin->sin_addr.s_addr != wanted.s_addr)
            continue;
        const unsigned index = if_nametoindex(a->ifa_name);
        if (index == 0)
            continue;
        info.index = static_cast<int>(index);
        // Without a netmask the mask is all ones, so only the address itself counts as inside the
        // network.
        const uint32_t mask =
            a->ifa_netmask != nullptr
                ? ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr)
                : 0xFFFFFFFFu;
        info.mask = mask;
        info.net = ntohl(wanted.s_addr) & mask;
        break;
    }
    freeifaddrs(list);
    return info;
}

}  // namespace

// The Impl pointer is the userdata of every Avahi object made here, so Impl must outlive the poll
// loop and the client. Stop frees both before it resets m_impl.
struct CDnsSdAgent::Impl {
    // Set up by Start, read on the loop thread.
    InterfaceInfo iface;
    bool announce = false;
    DnsSdAnnouncement announcement;
    std::string serviceName;
    Listener listener;

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;  // loop thread only (and Stop after the loop ended)
    AvahiEntryGroup* group = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    // This flag keeps the "waiting" message to one line per wait. It is cleared once the client is
    // running again.
    bool waitingLogged = false;

    // The services seen ("interface/name/type/domain" -> address, empty while resolving).
    mutable std::mutex lock;
    mutable std::condition_variable settledCv;
    // Each service key maps to its address, which stays empty while resolving, after a failed
    // resolution, or when the address lies outside the subnet.
    std::map<std::string, std::string> services;
    std::vector<std::string> addresses;  // distinct, in the order found
    // This flag is only ever set to true, never back to false, so after the first all-for-now,
    // settling depends on resolving alone.
    bool allForNow = false;
    // Counts the resolvers that have started and not yet reported; WaitSettled waits until this is
    // zero.
    int resolving = 0;
    bool connected = false;

    // The interface index is part of the key, so the same service seen on two interfaces is
    // tracked twice.
    static std::string Key(AvahiIfIndex i, const char* name, const char* type, const char* domain) {
        return std::to_string(i) + "/" + name + "/" + type + "/" + domain;
    }

    // --- the client ---------------------------------------------------------------------
    static void OnClient(AvahiClient* c, AvahiClientState state, void* self) {
        static_cast<Impl*>(self)->ClientChanged(c, state);
    }
    // Runs on the loop thread, except for calls made during avahi_client_new itself. It is driven
    // by the client's state changes.
    void ClientChanged(AvahiClient* c, AvahiClientState state) {
        client = c;  // also during avahi_client_new, before it returned
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                SetConnected(true);
                TROV_LOG_INFO("dns-sd: connected to the mDNS responder");
                waitingLogged = false;
                if (announce)
                    Announce();
                // The browser is made only once per client. Disconnected sets it back to null so
                // that the replacement client browses again.
                if (browser == nullptr)
                    Browse();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name is being (re)registered: the service comes back once it runs.
                if (group != nullptr)
                    avahi_entry_group_reset(group);
                break;
            case AVAHI_CLIENT_CONNECTING:
                if (!waitingLogged)
                    TROV_LOG_INFO("dns-sd: no mDNS responder running; waiting for one");
                waitingLogged = true;
                SetAllForNow();  // nothing more is coming until it runs
                break;
            case AVAHI_CLIENT_FAILURE:
                Disconnected(c);
                break;
        }
    }
    // Shared state is cleared under the lock, and lost is reported outside it, so a listener can
    // call Addresses without deadlocking. The old client is then replaced with a NO_FAIL client,
    // which waits for the responder to return.
    void Disconnected(AvahiClient* c) {
        const int err = avahi_client_errno(c);
        TROV_LOG_INFO("dns-sd: the mDNS responder went away (%s); waiting for it",
                      avahi_strerror(err));
        SetConnected(false);
        // Every service it reported is gone with it.
        std::vector<std::string> lost;
        {
            std::lock_guard<std::mutex> guard(lock);
            lost = addresses;
            addresses.clear();
            services.clear();
            resolving = 0;
        }
        for (const std::string& a : lost) {
            if (listener.lost)
                listener.lost(a);
        }
        // These are set to null first because avahi_client_free frees the objects they point to.
        // Announce and Browse would otherwise reuse the stale pointers.
        group = nullptr;
        browser = nullptr;
        avahi_client_free(c);  // frees the group, the browser and the resolvers
        client = nullptr;
        int error = 0;
        // If this fails, client stays null: Announce then returns at once, and Stop has no client
        // to free.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, OnClient,
                                  this, &error);
        if (client == nullptr)
            TROV_LOG_ERROR("dns-sd: client not made again: %s", avahi_strerror(error));
    }
    void SetConnected(bool value) {
        std::lock_guard<std::mutex> guard(lock);
        connected = value;
    }
    void SetAllForNow() {
        {
            std::lock_guard<std::mutex> guard(lock);
            allForNow = true;
        }
        settledCv.notify_all();
    }

    // --- the announcement ---------------------------------------------------------------
    static void OnGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
        static_cast<Impl*>(self)->GroupChanged(g, state);
    }
    // g is recorded because this callback can fire inside avahi_entry_group_new, before its return
    // value has been stored in group.
    void GroupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state) {
        group = g;
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            TROV_LOG_INFO("dns-sd: announced as \"%s\"", serviceName.c_str());
        } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // Announce resets the existing group and adds the service again under the new name.
            Rename();
            Announce();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            TROV_LOG_ERROR("dns-sd: announcement failed: %s",
                           avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
        }
    }
    void Rename() {
        char* other = avahi_alternative_service_name(serviceName.c_str());
        if (other != nullptr) {
            TROV_LOG_INFO("dns-sd: the name \"%s\" is taken; trying \"%s\"", serviceName.c_str(),
                          other);
            serviceName = CutUtf8(other, kServiceNameMax);
            avahi_free(other);
        }
    }
    // Does nothing without a client. Otherwise it reuses the group after a reset and adds one IPv4
    // service on the chosen interface with TXT "id=" and "name=". It retries with a new name on a
    // local collision, up to 16 times, then gives up silently.
    void Announce() {
        if (client == nullptr)
            return;
        if (group == nullptr) {
            group = avahi_entry_group_new(client, OnGroup, this);
            if (group == nullptr) {
                TROV_LOG_ERROR("dns-sd: no entry group: %s",
                               avahi_strerror(avahi_client_errno(client)));
                return;
            }
        } else {
            avahi_entry_group_reset(group);
        }
        const std::string id = "id=" + CutUtf8(announcement.id, kTxtValueMax);
        const std::string name = "name=" + CutUtf8(announcement.name, kTxtValueMax);
        // After 16 collisions in a row the loop ends without any service being added or any log
        // line written.
        for (int attempt = 0; attempt < 16; ++attempt) {
            const int rc = avahi_entry_group_add_service(
                group, iface.index, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
                serviceName.c_str(), kDnsSdServiceType, nullptr, nullptr, announcement.port,
                id.c_str(), name.c_str(), static_cast<const char*>(nullptr));
            if (rc == AVAHI_ERR_COLLISION) {
                Rename();
                continue;
            }
            if (rc < 0) {
                TROV_LOG_ERROR("dns-sd: service not added: %s", avahi_strerror(rc));
                return;
            }
            const int committed = avahi_entry_group_commit(group);
            if (committed < 0)
                TROV_LOG_ERROR("dns-sd: announcement not committed: %s",
                               avahi_strerror(committed));
            return;
        }
    }

    // --- browsing -----------------------------------------------------------------------
    void Browse() {
        browser = avahi_service_browser_new(client, iface.index, AVAHI_PROTO_INET,
                                            kDnsSdServiceType, nullptr,
                                            static_cast<AvahiLookupFlags>(0), OnBrowse, this);
        if (browser == nullptr) {
            TROV_LOG_ERROR("dns-sd: no service browser: %s",
                           avahi_strerror(avahi_client_errno(client)));
            SetAllForNow();
        }
    }
    static void OnBrowse(AvahiServiceBrowser* /*b*/, AvahiIfIndex i, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type,
                         const char* domain, AvahiLookupResultFlags /*flags*/, void* self) {
        static_cast<Impl*>(self)->Browsed(i, protocol, event, name, type, domain);
    }
    void Browsed(AvahiIfIndex i, AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                 const char* type, const char* domain) {
        switch (event) {
            // The slot is reserved and resolving is counted before the resolver starts, so
            // WaitSettled cannot settle in between. A key seen before, or any key beyond
            // kMaxServices, is ignored.
            case AVAHI_BROWSER_NEW: {
                const std::string key = Key(i, name, type, domain);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (services.count(key) != 0 || services.size() >= kMaxServices)
                        return;
                    services[key] = std::string();
                    ++resolving;
                }
                // The resolver frees itself in its callback.
                if (avahi_service_resolver_new(client, i, protocol, name, type, domain,
                                               AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0),
                                               OnResolve, this) == nullptr) {
                    TROV_LOG_ERROR("dns-sd: \"%s\" not resolved: %s", name,
                                   avahi_strerror(avahi_client_errno(client)));
                    Resolved(key, std::string(), false);
                }
                break;
            }
            case AVAHI_BROWSER_REMOVE:
                Removed(Key(i, name, type, domain));
                break;
            case AVAHI_BROWSER_ALL_FOR_NOW:
                SetAllForNow();
                break;
            // Only ALL_FOR_NOW settles the wait; reaching the end of the cache does not.
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
                break;
            case AVAHI_BROWSER_FAILURE:
                TROV_LOG_ERROR("dns-sd: browsing failed: %s",
                               avahi_strerror(avahi_client_errno(client)));
                SetAllForNow();
                break;
        }
    }
    // An address is kept only for an IPv4 result inside the interface's subnet. Any other event
    // leaves the text empty, so the service holds its slot but yields no address. The resolver is
    // freed before Resolved runs.
    static void OnResolve(AvahiServiceResolver* r, AvahiIfIndex i, AvahiProtocol /*protocol*/,
                          AvahiResolverEvent event, const char* name, const char* type,
                          const char* domain, const char* /*host*/, const AvahiAddress* address,
                          uint16_t /*port*/, AvahiStringList* /*txt*/,
                          AvahiLookupResultFlags /*flags*/, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const std::string key = Key(i, name, type, domain);
        std::string text;
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr &&
            address->proto == AVAHI_PROTO_INET) {
            char buf[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(buf, sizeof buf, address);
            text = buf;
            // Only members of this interface's own subnet are candidates: an announcement
            // cannot send queries anywhere else.
            const uint32_t host = ntohl(address->data.ipv4.address);
            if ((host & impl->iface.mask) != impl->iface.net) {
                TROV_LOG_INFO("dns-sd: \"%s\" at %s is outside this network; ignored", name,
                              text.c_str());
                text.clear();
            }
        }
        avahi_service_resolver_free(r);
        impl->Resolved(key, text, true);
    }
    // counted says whether this report ends a counted resolver. The address is stored only if the
    // key still exists (a removal or disconnect may have dropped it) and the address is non-empty.
    // found fires, outside the lock, only for the first service at that address.
    void Resolved(const std::string& key, const std::string& address, bool counted) {
        bool isNew = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (counted && resolving > 0)
                --resolving;
            auto it = services.find(key);
            if (it != services.end() && !address.empty()) {
                it->second = address;
                if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
                    addresses.push_back(address);
                    isNew = true;
                }
            }
        }
        // Waiters are notified after every report, because resolving has changed even when no
        // address was added.
        settledCv.notify_all();
        if (isNew) {
            TROV_LOG_INFO("dns-sd: member found at %s", address.c_str());
            if (listener.found)
                listener.found(address);
        }
    }
    void Removed(const std::string& key) {
        std::string gone;
        {
            std::lock_guard<std::mutex> guard(lock);
            auto it = services.find(key);
            if (it == services.end())
                return;
            const std::string address = it->second;
            services.erase(it);
            // An empty address means the service never gave one, so there is nothing to remove
            // from addresses.
            const bool stillThere =
                address.empty() ||
                std::any_of(services.begin(), services.end(),
                            [&](const auto& s) { return s.second == address; });
            if (!stillThere) {
                addresses.erase(std::remove(addresses.begin(), addresses.end(), address),
                                addresses.end());
                gone = address;
            }
        }
        if (!gone.empty()) {
            TROV_LOG_INFO("dns-sd: member at %s left", gone.c_str());
            if (listener.lost)
                listener.lost(gone);
        }
    }
};

CDnsSdAgent::CDnsSdAgent() = default;

// Stop ends the loop thread before the Impl that its callbacks use is destroyed.
CDnsSdAgent::~CDnsSdAgent() {
    Stop();
}

int CDnsSdAgent::InterfaceOf(const std::string& ipv4) {
    return FindInterface(ipv4).index;
}

// Any previous run is stopped first, and m_impl is set only on success, so a failed Start leaves
// the agent stopped, with Addresses returning nothing.
bool CDnsSdAgent::Start(const std::string& localIp, const DnsSdAnnouncement* announce,
                        Listener listener, std::string& error) {
    Stop();
    auto impl = std::make_unique<Impl>();
    impl->iface = FindInterface(localIp);
    if (impl->iface.index < 0) {
        error = "no network interface other than loopback holds the address \"" + localIp + "\"";
        return false;
    }
    impl->listener = std::move(listener);
    if (announce != nullptr) {
        impl->announce = true;
        impl->announcement = *announce;
        // An empty announcement name falls back to a fixed name, which is cut to 63 bytes like any
        // other.
        impl->serviceName = CutUtf8(announce->name.empty() ? std::string("Quillora member")
                                                            : announce->name,
                                    kServiceNameMax);
    }
    impl->poll = avahi_threaded_poll_new();
    if (impl->poll == nullptr) {
        error = "the mDNS client's event loop could not be made";
        return false;
    }
    int err = 0;
    // No daemon is no failure: the client waits for one.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(impl->poll),
                                           AVAHI_CLIENT_NO_FAIL, Impl::OnClient, impl.get(), &err);
    // Because of NO_FAIL, a missing daemon does not make this null; only other errors do.
    if (client == nullptr) {
        error = std::string("the mDNS client could not start: ") + avahi_strerror(err);
        avahi_threaded_poll_free(impl->poll);
        return false;
    }
    // ClientChanged may already have set this during avahi_client_new; the assignment covers the
    // case where no callback fired.
    impl->client = client;
    if (avahi_threaded_poll_start(impl->poll) < 0) {
        error = "the mDNS client's thread could not start";
        avahi_client_free(client);
        avahi_threaded_poll_free(impl->poll);
        return false;
    }
    // The Impl object stays where it is on the heap, so the pointer Avahi holds remains valid
    // after ownership moves into m_impl.
    m_impl = std::move(impl);
    return true;
}

// Harmless when not started. The loop is stopped first so that the client can be freed from this
// thread without racing its callbacks.
void CDnsSdAgent::Stop() {
    if (!m_impl)
        return;
    avahi_threaded_poll_stop(m_impl->poll);
    // The loop has ended: the objects are freed without it. Freeing the client withdraws the
    // announcement (the responder says goodbye for it).
    if (m_impl->client != nullptr)
        avahi_client_free(m_impl->client);
    avahi_threaded_poll_free(m_impl->poll);
    m_impl.reset();
}

// Returns a copy taken under the lock, so callers never share the loop's vector; empty when the
// agent is stopped.
std::vector<std::string> CDnsSdAgent::Addresses() const {
    if (!m_impl)
        return {};
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->addresses;
}

// True at once when stopped. Otherwise true once allForNow is set and no resolver is outstanding,
// and false if limitMs passes first. While no responder runs, CONNECTING sets allForNow, so the
// wait ends as soon as resolving is zero.
bool CDnsSdAgent::WaitSettled(uint32_t limitMs) const {
    if (!m_impl)
        return true;
    std::unique_lock<std::mutex> guard(m_impl->lock);
    return m_impl->settledCv.wait_for(guard, std::chrono::milliseconds(limitMs), [&] {
        return m_impl->allForNow && m_impl->resolving == 0;
    });
}

// Reflects the client's last running or failed state; false when the agent is stopped.
bool CDnsSdAgent::Connected() const {
    if (!m_impl)
        return false;
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->connected;
}

}  // namespace TrovNet
